/*
 * These tests cover bounded reading of regular files, the check that a path lies below a base
 * folder, setting a file aside under a new name, clearing leftover temporaries, and a line reader
 * with a length bound. Each test makes its own folders through kboTestMakeDir, plants files, links
 * or FIFOs there, then compares result codes and what is left on disk. The larger tests run from
 * tables, so a new case is usually one more row plus the file it names.
 */
#include "xpl/Xerr.h"
#include "xpl/XfileRead.h"

#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every kind of file a user or another process can put where the player
// reads: only a regular file in reach and within the cap gives its bytes,
// and nothing blocks or grows.
TEST(XfileReadRegular, OnlyRegularFilesWithinTheirFolderAndTheCap)
{
    const fs::path dir = kboTestMakeDir("xfileread");
    const fs::path outside = kboTestMakeDir("xfileread-outside");
    std::ofstream(dir / "plain.json") << "{\"a\":1}";
    std::ofstream(outside / "other.json") << "{\"b\":2}";
    // With the cap of 64 passed in the loop below, 64 bytes must be read and 65 refused, so the
    // limit is inclusive.
    std::ofstream(dir / "cap.json") << std::string(64, 'x');
    std::ofstream(dir / "over.json") << std::string(65, 'x');
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "deep.json") << "deep";
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that lost its
    // protection would hang here instead of failing an expectation.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The target is both outside the folder and not a regular file. The row expects XERR_LOOP, so
    // the link rule decides before the type does.
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink(outside / "other.json", dir / "out.json");
    fs::create_symlink("plain.json", dir / "in.json");
    fs::create_symlink("sub/deep.json", dir / "below.json");
    // This link climbs out with ".." and comes back in by the folder's own name. It must be
    // accepted, because what counts is where the link ends.
    fs::create_symlink("../" + dir.filename().string() + "/plain.json", dir / "roundabout.json");
    fs::create_symlink("nothing.json", dir / "dangling.json");
    // The link stays inside the folder, so it passes the link rule and is refused for the type of
    // its target, with XERR_INVAL.
    fs::create_symlink("fifo.json", dir / "tofifo.json");

    const struct {
        const char* name;
        int rc;
        const char* text;
        const char* why;
    } cases[] = {
        { "plain.json", 0, "{\"a\":1}", "" },
        { "missing.json", XERR_NOENT, "", "No such file or directory" },
        { "fifo.json", XERR_INVAL, "", "not a regular file" },
        { "tofifo.json", XERR_INVAL, "", "not a regular file" },
        { "sub", XERR_INVAL, "", "not a regular file" },
        { "zero.json", XERR_LOOP, "", "a link out of its folder" },
        { "out.json", XERR_LOOP, "", "a link out of its folder" },
        { "in.json", 0, "{\"a\":1}", "" },
        { "below.json", 0, "deep", "" },
        { "roundabout.json", 0, "{\"a\":1}", "" },
        { "dangling.json", XERR_NOENT, "", "No such file or directory" },
        { "cap.json", 0, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "" },
        { "over.json", XERR_FBIG, "", "65 bytes, more than the 64 bytes allowed" },
    };
    for (const auto& c : cases) {
        // The old content makes the refused rows meaningful: they expect an empty text, so a
        // failure has to clear the output and not just leave it alone.
        std::string out = "stale";
        std::string why;
        EXPECT_EQ(xfileReadRegular((dir / c.name).string(), &out, 64, &why), c.rc) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // /dev/zero itself, named directly, is refused by its type.
    std::string out;
    EXPECT_EQ(xfileReadRegular("/dev/zero", &out), XERR_INVAL);
    EXPECT_TRUE(out.empty());
}

// A path in a shared folder is usable only strictly below it and reached
// through no link, whatever the link names.
TEST(XfileCheckBelow, OnlyStrictlyBelowTheBaseAndThroughNoLink)
{
    const fs::path base = kboTestMakeDir("xfilebelow");
    fs::create_directories(base / "dir" / "sub");
    std::ofstream(base / "dir" / "file") << "x";
    // Both links lead to places inside the base, so their rows cannot fail for leaving it;
    // XERR_LOOP comes from the link alone.
    fs::create_directory_symlink(base / "dir", base / "linkdir");
    fs::create_symlink(base / "dir" / "file", base / "dir" / "linkfile");
    const struct {
        std::string base;
        // Joining with "/" does not normalise, so "." and ".." reach the function as written. For
        // example, base/dir/../.. names the parent of the base and must give XERR_PERM.
        fs::path path;
        int rc;
    } cases[] = {
        { base.string(), base / "dir" / "file", 0 },
        { base.string(), base / "dir" / "sub", 0 },
        { base.string(), base / "dir" / "not-yet" / "file", 0 }, // made later by the caller
        { base.string() + "/", base / "dir" / "." / "file", 0 },
        { base.string(), base, XERR_PERM },
        { base.string(), base / "dir" / ".." / "..", XERR_PERM },
        { base.string(), base / ".." / "elsewhere", XERR_PERM },
        { base.string(), "/etc/passwd", XERR_PERM },
        { "", base / "dir" / "file", XERR_PERM },
        { base.string(), base / "linkdir" / "file", XERR_LOOP },
        { base.string(), base / "dir" / "linkfile", XERR_LOOP },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xfileCheckBelow(c.base, c.path.string()), c.rc) << c.base << " " << c.path;
}

TEST(XfileReadRegular, KeepAsideRenamesTheFileAndNeverItsTarget)
{
    const fs::path dir = kboTestMakeDir("xfileaside");
    std::ofstream(dir / "Logs.json") << "broken";
    std::string aside;
    ASSERT_EQ(xfileKeepAside((dir / "Logs.json").string(), &aside), 0);
    EXPECT_FALSE(fs::exists(dir / "Logs.json"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the name is left open.
    EXPECT_EQ(aside.rfind((dir / "Logs.json.bad-").string(), 0), 0u) << aside;
    std::ifstream in(aside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "broken");
    // The first call took the name away, so a second one finds nothing to rename.
    EXPECT_EQ(xfileKeepAside((dir / "Logs.json").string(), &aside), XERR_NOENT);
}

// What saves killed midway leave: removed when their writer is gone or, for
// temporaries that name no writer, once old enough; everything else stays.
TEST(XfileRemoveStaleTemps, OnlyTemporariesOfTheFolderFilesWhoseWriterIsGone)
{
    const fs::path dir = kboTestMakeDir("xfiletemps");
    const std::string self = std::to_string(::getpid());
    // These include near misses: an ending that is not passed to the call, five characters after
    // the last dot where the removed names have six, and a file set aside as bad.
    const char* keep[] = { "MetaData.json", "Farm.json", "a.cfg", "notes.txt.AbC123", "Farm.json.AbC12",
        "Farm.json.bad-20240101T000000000" };
    // The first name carries this process's own id, so its writer is alive. The second has the
    // form of a removable temporary but was written just now.
    const std::string keepToo[] = { ".a.cfg.tmp" + self + "-0", "young.json.Zz9Yy8" };
    // The number in the last name is above the largest process id Linux hands out, so no running
    // process can match it.
    const char* gone[]
        = { "MetaData.json.NycfcV", "Pie64_scheduleMacro.json.a1B2c3", ".a.cfg.tmp999999999-3" };
    for (const char* n : keep)
        std::ofstream(dir / n) << "x";
    for (const std::string& n : keepToo)
        std::ofstream(dir / n) << "x";
    for (const char* n : gone)
        std::ofstream(dir / n) << "x";
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The times are set back only after the files are written, since writing would make them fresh
    // again.
    for (const char* n : gone)
        fs::last_write_time(dir / n, old);
    fs::create_symlink("/etc/hostname", dir / "link.json.QwErTy");
    // Being as old as the removed files, this one can be kept only for its plain name.
    fs::last_write_time(dir / "MetaData.json", old);

    // The result is the number of files removed, here the three names in gone.
    EXPECT_EQ(xfileRemoveStaleTemps(dir.string(), { ".json", ".cfg" }), 3);
    for (const char* n : gone)
        EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const char* n : keep)
        EXPECT_TRUE(fs::exists(dir / n)) << n;
    for (const std::string& n : keepToo)
        EXPECT_TRUE(fs::exists(dir / n)) << n;
    // is_symlink looks at the link itself, so the check does not depend on the target existing on
    // this machine.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json.QwErTy"));
}

} // namespace

namespace XfileLineReader_test {

// Lines come one by one within the bound; a longer one is counted, not
// held; a file that is no regular file is refused at once.
TEST(XfileLineReader, LinesWithinTheBoundLongOnesCountedAndOnlyRegularFiles)
{
    const fs::path dir = kboTestMakeDir("linereader");
    const std::string big(100000, 'x');
    kboTestWriteFile(
        dir / "f", "a\r\n\n" + std::string(8, 'y') + "\n" + std::string(9, 'z') + "\n" + big + "\nend");
    // The bound of 8 counts the bytes before the line end: eight y's are still a line, nine z's
    // are too long.
    XfileLineReader r(8);
    ASSERT_EQ(r.open((dir / "f").string()), 0);
    // Only "\n" ends a line. The "\r" stays in the text and counts, which gives "a\r" the length
    // 2.
    const struct {
        XfileLineReader::Result result;
        const char* line;
        uint64_t length;
    } expected[] = {
        { XfileLineReader::Line, "a\r", 2 },
        { XfileLineReader::Line, "", 0 },
        { XfileLineReader::Line, "yyyyyyyy", 8 },
        { XfileLineReader::Long, "", 9 },
        { XfileLineReader::Long, "", 100000 },
        { XfileLineReader::Line, "end", 3 }, // no final line end
        { XfileLineReader::End, "", 0 },
        { XfileLineReader::End, "", 0 },
    };
    // The rows must follow the file's order, as each next() moves on and line() and length()
    // describe its latest result. The second End row shows that asking again after the end is
    // harmless.
    for (const auto& e : expected) {
        EXPECT_EQ(r.next(), e.result);
        EXPECT_EQ(r.line(), e.line);
        EXPECT_EQ(r.length(), e.length);
    }
    EXPECT_EQ(XfileLineReader(8).open((dir / "missing").string()), XERR_NOENT);
    // A folder gives XERR_ISDIR here, whereas xfileReadRegular answers XERR_INVAL for one.
    EXPECT_EQ(XfileLineReader(8).open(dir.string()), XERR_ISDIR);
    // A FIFO with no writer: refused, not waited for.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(XfileLineReader(8).open((dir / "fifo").string()), XERR_INVAL);
}

} // namespace XfileLineReader_test
