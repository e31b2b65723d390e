/*
 * Checks the string helpers for splitting, comparing, changing case, trimming, formatting and
 * converting between UTF-8 and UTF-16. Larger groups of cases sit in local tables of inputs and
 * expected results, so a new case is usually one more row, and a failure message identifies the
 * row. The tests share no state and need no order. Several rows exist to fix limits: embedded
 * zeros, bytes outside ASCII, buffers without room for the terminator and ill-formed text.
 */
#include "xpl/Xmem.h"
#include "xpl/Xstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using Items = std::vector<std::string>;

TEST(XstrSplit, Cases)
{
    // An empty piece in front of a delimiter is dropped, but whatever follows the last delimiter
    // stays an item, even when empty. Trimming comes after that decision: the middle piece of "a,
    // ,b" is one space, so it is kept and then trimmed to "".
    const struct {
        const char* text;
        const char* delimiters;
        Items expected;
    } cases[] = {
        { "a::b", ":", { "a", "b" } }, // doubled delimiter makes no item
        { ":a", ":", { "a" } }, // leading delimiter makes no item
        { "a:", ":", { "a", "" } }, // trailing delimiter: empty last item
        { "", ":", { "" } }, // empty text: one empty item
        { " a , b ", ",", { "a", "b" } }, // items are trimmed
        { "a,b;c", ",;", { "a", "b", "c" } }, // every delimiter character counts
        { "a, ,b", ",", { "a", "", "b" } }, // white space only becomes an empty item
        { "*:I  XMEM:D", " ", { "*:I", "XMEM:D" } }, { "*:I ", " ", { "*:I", "" } },
        { "\tx\n", ":", { "x" } }, { "abc", "", { "abc" } }, // no delimiters: the whole text
    };
    for (const auto& c : cases)
        EXPECT_EQ(xstrSplit(c.text, c.delimiters), c.expected)
            << '"' << c.text << "\" at \"" << c.delimiters << '"';
}

TEST(XstrCompare, Cases)
{
    using Fn = bool (*)(const std::string&, const std::string&);
    // The function pointer lets all these helpers share one table. A helper that gained another
    // parameter, even a defaulted one, would no longer convert to Fn.
    const struct {
        const char* name;
        Fn fn;
        // A std::string rather than a char pointer, so that a row can carry a zero inside its
        // text.
        std::string a;
        std::string b;
        bool expected;
    } cases[] = {
        { "Contains", xstrContains, "", "", true },
        { "Contains", xstrContains, "abc", "", true },
        { "Contains", xstrContains, "ab", "abc", false },
        { "Contains", xstrContains, "xAbCx", "abc", false },
        { "ContainsNoCase", xstrContainsNoCase, "xAbCx", "aBc", true },
        { "ContainsNoCase", xstrContainsNoCase, "\xC3\x84", "\xC3\xA4", false }, // only ASCII folds
        { "EqualsNoCase", xstrEqualsNoCase, "Player.LOG", "player.log", true },
        { "EqualsNoCase", xstrEqualsNoCase, "abc", "abcd", false },
        { "EqualsNoCase", xstrEqualsNoCase, std::string("ab\0x", 4), "AB", true }, // up to the zero
        { "StartsWith", xstrStartsWith, "kbo.instance.x", "kbo.", true },
        { "StartsWith", xstrStartsWith, "kb", "kbo", false },
        { "StartsWith", xstrStartsWith, "Kbo.x", "kbo", false },
        { "StartsWith", xstrStartsWith, "abc", "", true },
        { "StartsWithNoCase", xstrStartsWithNoCase, "Kbo.x", "KBO", true },
        { "StartsWithNoCase", xstrStartsWithNoCase, "Kb", "KBO", false },
        { "EndsWith", xstrEndsWith, "Data.vhdx", ".vhdx", true },
        { "EndsWith", xstrEndsWith, "vhdx", ".vhdx", false }, // shorter text
        { "EndsWith", xstrEndsWith, "Data.VHDX", ".vhdx", false },
        { "EndsWith", xstrEndsWith, "", "", true },
        { "EndsWithNoCase", xstrEndsWithNoCase, "Data.VHDX", ".vhdx", true },
        { "EndsWithNoCase", xstrEndsWithNoCase, "x", ".vhdx", false },
    };
    // The name column is printed because the pointer itself would not tell which helper failed.
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.a, c.b), c.expected) << c.name << "(\"" << c.a << "\", \"" << c.b << "\")";
}

TEST(XstrTransform, CaseTrimAndFormat)
{
    // Only ASCII letters change. The bytes C3 84 encode one letter and pass through untouched,
    // which keeps the UTF-8 intact.
    EXPECT_EQ(xstrToLower("AbC-\xC3\x84Z"), "abc-\xC3\x84z");
    EXPECT_EQ(xstrToUpper("AbC-\xC3\xA4z"), "ABC-\xC3\xA4Z");
    EXPECT_EQ(xstrTrim(" \t\r\n a b \v\f"), "a b");
    EXPECT_EQ(xstrTrim(" \t\n"), "");
    EXPECT_EQ(xstrTrim(""), "");
    EXPECT_EQ(xstrFormat("%s=%d", "kbo.x", 42), "kbo.x=42");
    EXPECT_EQ(xstrFormat("%s", ""), "");
    // The result has 10002 characters, so output cut off at a smaller fixed buffer would fail
    // here.
    const std::string longText(10000, 'q');
    EXPECT_EQ(xstrFormat("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(XstrZeroTerminated, CaseCmpAndDup)
{
    EXPECT_EQ(xstrCaseCmp("ABC", "abc"), 0);
    // The result is the difference of the first unequal characters after folding to lower case,
    // here 1.
    EXPECT_EQ(xstrCaseCmp("abD", "ABc"), 'd' - 'c');
    // The shorter text supplies its terminating zero: 0 - 'c' is -99.
    EXPECT_EQ(xstrCaseCmp("ab", "abc"), -'c');
    // The bytes are 32 apart, the same distance as 'A' and 'a', so folding by that bit alone would
    // make them equal.
    EXPECT_EQ(xstrCaseCmp("\xE0", "\xC0"), 0xE0 - 0xC0); // high bytes do not fold
    EXPECT_EQ(xstrNCaseCmp("abcX", "ABCy", 3), 0);
    EXPECT_NE(xstrNCaseCmp("abcX", "ABCy", 4), 0);

    char* copy = xstrDup("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    // The copy belongs to the caller, who gives it back through xmemFree.
    xmemFree(copy);
    EXPECT_EQ(xstrDup(nullptr), nullptr);

    char buffer[8];
    EXPECT_STREQ(xstrCopy(buffer, "abc"), "abc");
    int a = 0, b = 0;
    EXPECT_EQ(xstrSscanf("12x34", "%dx%d", &a, &b), 2);
    // One comparison covers both values: 12 * 100 + 34.
    EXPECT_EQ(a * 100 + b, 1234);
}

TEST(XstrSnprintf, BoundedResults)
{
    // A result equal to size means that the text fitted but its terminator did not, so callers
    // must not read the buffer as a C string then. A longer text gives -1 instead of the length it
    // would have needed.
    const struct {
        size_t size;
        const char* text;
        int expected;
        // Compared by length, because the expected bytes may include a zero, and "abcd" must not
        // be checked for one.
        const char* written; // bytes expected at the start of the buffer
        size_t writtenLength;
    } cases[] = {
        { 8, "abc", 3, "abc\0", 4 }, // fits: written with its zero
        { 4, "abcd", 4, "abcd", 4 }, // exactly size: no zero
        { 4, "abcde", -1, "abcd", 4 }, // longer: first size characters, no zero
        { 1, "", 0, "\0", 1 },
        { 0, "a", -1, "", 0 },
    };
    for (const auto& c : cases) {
        char buffer[16];
        // The filler shows which bytes were left alone. For "abc" with size 8, four bytes are
        // written and buffer[4] must still be '#', so the rest is not padded with zeros either.
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(xstrSnprintf(buffer, c.size, "%s", c.text), c.expected) << c.text << " into " << c.size;
        EXPECT_EQ(std::string(buffer, c.writtenLength), std::string(c.written, c.writtenLength)) << c.text;
        EXPECT_EQ(buffer[c.writtenLength], '#') << "wrote past the result for " << c.text;
    }
}

TEST(XstrUtf, RoundTripsAndNulls)
{
    // U+0041, U+00E9, U+20AC, U+1F600 (outside the BMP: a surrogate pair).
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string utf16 = u"A\u00E9\u20AC\U0001F600";
    EXPECT_EQ(xstrToWide(utf8), utf16);
    // Four code points make five units, since the last one needs two. In UTF-8 they take 1 + 2 + 3
    // + 4 = 10 bytes.
    EXPECT_EQ(utf16.size(), 5u);
    EXPECT_EQ(xstrToUtf8(utf16), utf8);
    EXPECT_EQ(xstrWideToUtf8(utf16.c_str()), utf8);
    EXPECT_EQ(xstrUtf8ToWide(utf8.c_str()), utf16);

    // Null gives a readable text, which a caller cannot tell from a string with that very content.
    EXPECT_EQ(xstrUtf8ToWide(nullptr), u"(nullptr)");
    EXPECT_EQ(xstrWideToUtf8(nullptr), "(nullptr)");

    // Conversions stop at the first zero character.
    EXPECT_EQ(xstrToWide(std::string("ab\0cd", 5)), u"ab");
    // The explicit length puts the zero and "cd" into the argument. Without it the constructor
    // would stop at the zero itself and the check would prove nothing.
    EXPECT_EQ(xstrToUtf8(std::u16string(u"ab\0cd", 5)), "ab");

    EXPECT_EQ(xstrWcharToUtf8(u'\u00E9'), "\xC3\xA9");
    EXPECT_EQ(xstrWcharToUtf8(0xD83D), "\xEF\xBF\xBD"); // a lone surrogate

    EXPECT_EQ(
        xstrPathToUtf8(std::filesystem::path("/tmp/\xC3\xA9t\xC3\xA9.log")), "/tmp/\xC3\xA9t\xC3\xA9.log");
}

TEST(XstrUtf, InvalidInputBecomesReplacement)
{
    // Each maximal ill-formed part becomes one U+FFFD. E2 82 begins a valid sequence, so both
    // bytes give one replacement. E0 cannot be followed by 80, so E0, 80 and AF give one each.
    const struct {
        const char* name;
        std::string utf8;
        std::u16string expected;
    } cases[] = {
        { "lone continuation", "a\x80z", u"a\uFFFDz" },
        { "bad lead byte C0", "\xC0\xAF", u"\uFFFD\uFFFD" },
        { "overlong E0", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD" },
        { "encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "F5 lead", "\xF5x", u"\uFFFDx" },
        { "truncated 3-byte", "\xE2\x82", u"\uFFFD" }, // one maximal subpart
        { "truncated then ASCII", "\xE2\x82z", u"\uFFFDz" },
        { "truncated 4-byte", "\xF0\x9F\x98", u"\uFFFD" },
        { "highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF" },
    };
    // Validity is derived from the expected text, so a row whose valid input contains U+FFFD
    // itself would fail the second check.
    for (const auto& c : cases) {
        EXPECT_EQ(xstrToWide(c.utf8), c.expected) << c.name;
        // The check and the conversion agree on what is ill-formed.
        EXPECT_EQ(xstrIsValidUtf8(c.utf8), c.expected.find(u'\uFFFD') == std::u16string::npos) << c.name;
    }
    EXPECT_TRUE(xstrIsValidUtf8(""));
    EXPECT_TRUE(xstrIsValidUtf8("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_TRUE(xstrIsValidUtf8(std::string("a\0b", 3))); // a zero byte is text like any other
    // The unfinished C3 stands behind the zero, so the check has to read on where xstrToWide would
    // stop.
    EXPECT_FALSE(xstrIsValidUtf8(std::string("a\0\xC3", 3)));

    const struct {
        const char* name;
        std::u16string utf16;
        std::string expected;
    } wideCases[] = {
        { "lone high", std::u16string { 0xD83D, u'x' }, "\xEF\xBF\xBDx" },
        { "lone low", std::u16string { 0xDE00 }, "\xEF\xBF\xBD" },
        { "reversed pair", std::u16string { 0xDE00, 0xD83D }, "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "high at end", std::u16string { u'a', 0xD83D }, "a\xEF\xBF\xBD" },
    };
    for (const auto& c : wideCases)
        EXPECT_EQ(xstrToUtf8(c.utf16), c.expected) << c.name;
}

} // namespace
