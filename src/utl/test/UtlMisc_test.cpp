/*
 * Checks the helpers of UtlMisc.h against tables of inputs and expected results, and the recursive
 * copy against real folders. The parsing tests pin the error texts as well as the values. The copy
 * tests share a fixture that builds a source tree and a target folder before each test; a test may
 * then change one side, calls the copy, and judges it by its return code, 0 or -1, and by what
 * lies in the target afterwards.
 */
#include "utl/UtlMisc.h"

#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Parent folders are made first because ofstream does not create them. The temporary stream closes
// at the end of its statement, so the text is in the file before the caller goes on. An existing
// file is replaced.
void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(UtlMisc, UrlEncode)
{
    // Escaping works byte by byte with upper-case hex, so the two UTF-8 bytes c3 a9 become %C3%A9.
    // The last case passes its length because its string begins with a NUL byte.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        { "a b/c", "a%20b%2Fc" },
        { "\xc3\xa9", "%C3%A9" },
        { "-._~", "-._~" },
        { "AZaz09", "AZaz09" },
        { "", "" },
        { "100%+&=?#", "100%25%2B%26%3D%3F%23" },
        { std::string("\0\x7f\xff", 3), "%00%7F%FF" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utlUrlEncode(c.in), c.out) << c.in;
}

TEST(UtlMisc, ParseBitList)
{
    // Items are base 36 numbers, taken modulo 64 as bit positions. In "3x!,4" the first item is 3
    // * 36 + 33 = 141, which gives bit 13; the rest of that item is dropped and parsing goes on
    // after the comma with bit 4.
    const struct {
        const char* text;
        uint64_t mask;
    } cases[] = {
        { "0", 1 }, // the key's default
        { "1,a,z", (1ull << 1) | (1ull << 10) | (1ull << 35) },
        { "1s", 1 }, // 36 + 28 = 64 wraps to bit 0
        { "1r", 1ull << 63 }, // 63
        { " 5", 1ull << 5 }, // leading blank
        { "3x!,4", (1ull << 4) | (1ull << ((3 * 36 + 33) % 64)) }, // stops at "!"
        { "A", 1ull << 10 }, // upper case digit
        { "2,2", 1ull << 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utlParseBitList(c.text), c.mask) << c.text;

    // Each item needs at least one digit, so an empty item fails the whole list even when its
    // neighbours are valid.
    for (const char* bad : { "", "1,", ",1", "1,,2", "!", " " }) {
        try {
            utlParseBitList(bad);
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid stoull argument");
        }
    }
    try {
        // Seventeen z digits do not fit in 64 bits (13 base 36 digits can already be too many),
        // and the valid 1 in front does not save the list.
        utlParseBitList("1,zzzzzzzzzzzzzzzzz");
        ADD_FAILURE() << "no error for an overlong number";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "stoull argument out of range");
    }
}

TEST(UtlMisc, ReservedFileNames)
{
    const auto& names = utlGetReservedFileNames();
    // Asserted because the lookups by index below need the full list. The order is fixed but not
    // alphabetical: PRN comes before NUL.
    ASSERT_EQ(names.size(), 22u);
    EXPECT_EQ(names.front(), "AUX");
    EXPECT_EQ(names[1], "COM1");
    EXPECT_EQ(names[9], "COM9");
    EXPECT_EQ(names[10], "CON");
    EXPECT_EQ(names[11], "LPT1");
    EXPECT_EQ(names[19], "LPT9");
    EXPECT_EQ(names[20], "PRN");
    EXPECT_EQ(names.back(), "NUL");
}

TEST(UtlMisc, RandomHexId)
{
    // At most 16 digits and no leading zero: the shape of a 64-bit value printed without padding.
    const std::regex shape("[1-9a-f][0-9a-f]{0,15}|0");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = utlGenerateRandomHexId();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u); // seeded from the system's random source each time
}

TEST(UtlMisc, IsInRange)
{
    // The flag governs the lower bound only. The upper bound is exclusive either way: 10 is
    // outside 5..10 even with the flag set.
    const struct {
        int v, lo, hi;
        bool incl, expected;
    } cases[] = {
        { 5, 5, 10, false, false },
        { 5, 5, 10, true, true },
        { 10, 5, 10, true, false },
        { 9, 5, 10, false, true },
        { 4, 5, 10, true, false },
        { -1, -2, 0, false, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(utlIsInRange(c.v, c.lo, c.hi, c.incl), c.expected) << c.v << " " << c.lo << " " << c.hi;
}

class UtlCopyRecursive : public testing::Test {
protected:
    void SetUp() override
    {
        src = kboTestMakeDir("copy-src");
        dst = kboTestMakeDir("copy-dst");
        writeFile(src / "a.txt", "A");
        writeFile(src / "sub" / "b.txt", "B");
        writeFile(src / "sub" / "deep" / "c.txt", "C");
        writeFile(src / ".hidden", "H");
        writeFile(src / ".hiddendir" / "x.txt", "X");
    }
    fs::path src, dst;
};

TEST_F(UtlCopyRecursive, CopiesTreeWithoutHiddenEntries)
{
    fs::remove(dst); // the target is created when missing
    EXPECT_EQ(utlCopyRecursive(src.string(), dst.string()), 0);
    EXPECT_EQ(kboTestReadFile(dst / "a.txt"), "A");
    EXPECT_EQ(kboTestReadFile(dst / "sub" / "b.txt"), "B");
    EXPECT_EQ(kboTestReadFile(dst / "sub" / "deep" / "c.txt"), "C");
    EXPECT_FALSE(fs::exists(dst / ".hidden"));
    EXPECT_FALSE(fs::exists(dst / ".hiddendir"));
}

TEST_F(UtlCopyRecursive, MergesIntoExistingFoldersAndKeepsExistingFiles)
{
    writeFile(dst / "sub" / "mine.txt", "keep me");
    writeFile(dst / "a.txt", "old A");
    // A result of -1 does not mean that nothing was copied; the files without a conflict still
    // arrive, as the checks below show.
    EXPECT_EQ(utlCopyRecursive(src.string(), dst.string()), -1); // a.txt exists
    EXPECT_EQ(kboTestReadFile(dst / "a.txt"), "old A"); // not overwritten
    EXPECT_EQ(kboTestReadFile(dst / "sub" / "mine.txt"), "keep me"); // folder not wiped
    EXPECT_EQ(kboTestReadFile(dst / "sub" / "b.txt"), "B");
    EXPECT_EQ(kboTestReadFile(dst / "sub" / "deep" / "c.txt"), "C");
}

TEST_F(UtlCopyRecursive, ConflictInsideSubfolderIsReported)
{
    writeFile(dst / "sub" / "deep" / "c.txt", "old C");
    EXPECT_EQ(utlCopyRecursive(src.string(), dst.string()), -1);
    EXPECT_EQ(kboTestReadFile(dst / "sub" / "deep" / "c.txt"), "old C");
    EXPECT_EQ(kboTestReadFile(dst / "a.txt"), "A"); // the rest is still copied
}

TEST_F(UtlCopyRecursive, MissingSourceIsSuccess)
{
    EXPECT_EQ(utlCopyRecursive((src / "nope").string(), dst.string()), 0);
    EXPECT_TRUE(fs::is_empty(dst));
}

TEST_F(UtlCopyRecursive, TargetInsideSourceIsRefused)
{
    // The check after this call shows that the refusal comes before any folder is made. The last
    // call names the source itself, spelled with a trailing slash, which must be refused too.
    EXPECT_EQ(utlCopyRecursive(src.string(), (src / "sub" / "copy").string()), -1);
    EXPECT_FALSE(fs::exists(src / "sub" / "copy"));
    EXPECT_EQ(utlCopyRecursive(src.string(), src.string() + "/"), -1);
}

TEST_F(UtlCopyRecursive, LinksStayLinksAndSpecialFilesAreSkipped)
{
    // The relative target is kept as written, so the copied link leads to the copy's own sub
    // folder.
    fs::create_symlink("sub", src / "link-to-sub"); // would loop if followed into a copy of itself
    fs::create_symlink("a.txt", src / "link-to-a");
    const fs::path sock = src / "sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // strcpy also writes the closing NUL, so the path must be strictly shorter than the array.
    ASSERT_LT(sock.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    EXPECT_EQ(utlCopyRecursive(src.string(), dst.string()), 0);
    close(fd);
    EXPECT_TRUE(fs::is_symlink(dst / "link-to-sub"));
    EXPECT_EQ(fs::read_symlink(dst / "link-to-sub"), "sub");
    EXPECT_TRUE(fs::is_symlink(dst / "link-to-a"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "sock")));
}

} // namespace
