#include "xpl/XlogEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(XlogEscape, ControlsBecomeHexAndNothingElseChanges)
{
    const struct {
        std::string text;
        const char* shown;
    } cases[] = {
        { "Pie64_1", "Pie64_1" },
        { "", "" },
        { "a\r\nINFO: forged", "a\\x0d\\x0aINFO: forged" },
        { "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07" },
        { "a\0b"s, "a\\x00b" },
        { "\t\x7f\x01\x1f", "\\x09\\x7f\\x01\\x1f" },
        // UTF-8 text stays; C1 controls (NEL, CSI) and the line and paragraph
        // separators are escaped byte by byte.
        { "h\xc3\xa9llo \xe2\x82\xac", "h\xc3\xa9llo \xe2\x82\xac" },
        { "a\xc2\x85z\xc2\x9b"
          "1m",
            "a\\xc2\\x85z\\xc2\\x9b1m" },
        { "\xc2\xa0\xc2\x7f", "\xc2\xa0\\xc2\\x7f" }, // NBSP stays; a lone 0xc2 is no text
        { "x\xe2\x80\xa8y\xe2\x80\xa9z\xe2\x80\xaa", "x\\xe2\\x80\\xa8y\\xe2\\x80\\xa9z\xe2\x80\xaa" },
        // Bytes of no well-formed character: cut sequences (at the end too,
        // never read past), stray continuation bytes, Latin-1, overlong
        // forms, encoded surrogates; a four-byte character stays.
        { "\xc2", "\\xc2" },
        { "\xe2\x80", "\\xe2\\x80" },
        { "caf\xe9 \x80\xff", "caf\\xe9 \\x80\\xff" },
        { "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80" },
        { "\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!" },
        // A backslash is doubled: "\x0a" written by the sender is not an escape.
        { "C:\\x0a", "C:\\\\x0a" },
        { "say \"hi\"", "say \"hi\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xlogEscape(c.text), c.shown) << ::testing::PrintToString(c.text);
}

// The logger's scan, sixteen bytes at a time, finds what a byte-by-byte look
// finds: each kind of control and of text at every place within and across
// the blocks, after text of each kind, in short texts and long ones.
TEST(XlogEscape, FindControlFindsTheFirstControlAnywhere)
{
    const struct {
        std::string bytes;
        bool control;
        bool controlButTab;
    } kinds[] = {
        { "\n", true, true },
        { "\x01", true, true },
        { "\x1f", true, true },
        { "\t", true, false },
        { "\x7f", true, true },
        { "\xc2\x80", true, true },
        { "\xc2\x9f", true, true },
        { "\xe2\x80\xa8", true, true },
        { "\xe2\x80\xa9", true, true },
        { " ", false, false },
        { "\x7e", false, false },
        { "\xc2\xa0", false, false },
        { "\xe2\x82\xac", false, false },
        { "\xe2\x80\xaa", false, false },
        { "\xc3\xbf", false, false },
        { "\x80\xff", false, false },
    };
    for (const char* filler : { "a", "\x20", "~", "\xc3\xa9", "\xff" }) {
        for (const auto& kind : kinds) {
            for (size_t at = 0; at < 40; ++at) {
                for (size_t after : { 0, 3, 20 }) {
                    std::string text;
                    while (text.size() < at)
                        text += filler;
                    const size_t place = text.size();
                    text += kind.bytes + std::string(after, 'z');
                    for (bool keepTab : { false, true }) {
                        const bool found = keepTab ? kind.controlButTab : kind.control;
                        EXPECT_EQ(xlogFindControl(text, keepTab), found ? place : text.size())
                            << testing::PrintToString(text) << " keepTab " << keepTab;
                    }
                }
            }
        }
    }
}

TEST(XlogEscape, QuoteIsEscapedOnlyWhenGivenAndTextIsAppended)
{
    std::string out = "(";
    xlogEscapeAppend(out, "say \"hi\"\n", '"');
    EXPECT_EQ(out, "(say \\\"hi\\\"\\x0a");
}

// A text from outside shows its first XLOG_TEXT_LENGTH characters, escaped,
// and how long it was; a character is never split.
TEST(XlogEscape, ALongTextIsCutAtACharacterAndCounted)
{
    const std::string a511(511, 'a');
    const std::string euro = "\xe2\x82\xac"; // one character, three bytes
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        { "short", "ab\ncd", "ab\\x0acd" },
        { "exactly the length", a511 + "b", a511 + "b" },
        { "one over", a511 + "bc", a511 + "b... (513 characters)" },
        { "a sequence at the edge stays whole", a511 + euro + "z", a511 + euro + "... (513 characters)" },
        // 600 stray continuation bytes are 600 characters, each escaped as is
        // (they are no controls).
        { "bytes that start no sequence", std::string(600, '\x80'),
            std::string(512, '\x80') + "... (600 characters)" },
        { "a control in the part shown", "\x1b" + std::string(600, 'x'),
            "\\x1b" + std::string(511, 'x') + "... (601 characters)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xlogEscapeCut(c.text), c.shown) << c.what;
    std::string out = "\"";
    EXPECT_EQ(xlogEscapeCutAppend(out, "say \"hi\"", '"', 5), 8u);
    EXPECT_EQ(out, "\"say \\\"");
    EXPECT_EQ(xlogEscapeCutAppend(out, "ok", '"', 5), 0u);
}

} // namespace
