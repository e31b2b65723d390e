#include "xpl/Xerr.h"
#include "xpl/Xfile.h"
#include "xpl/Xlog.h"

#include "testkit/KboTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(XfileOpen, Modes)
{
    const struct {
        int mode;
        bool exists;
        int expectedRc;
        const char* afterWrite; // content after writing "new"; null when the open fails
    } cases[] = {
        { XFILE_MODE_READ, true, 0, "oldold" }, // the write itself fails
        { XFILE_MODE_READ, false, XERR_NOENT, nullptr },
        { XFILE_MODE_READ_WRITE, true, 0, "newold" },
        { XFILE_MODE_READ_WRITE, false, 0, "new" },
        { XFILE_MODE_APPEND, true, 0, "oldoldnew" },
        { XFILE_MODE_APPEND, false, 0, "new" },
        { XFILE_MODE_TRUNCATE, true, 0, "new" },
        { XFILE_MODE_TRUNCATE, false, 0, "new" },
        { XFILE_MODE_EXISTING, true, 0, "newold" },
        { XFILE_MODE_EXISTING, false, XERR_NOENT, nullptr },
        { 0, true, XERR_INVAL, nullptr },
        { 6, true, XERR_INVAL, nullptr },
    };
    int index = 0;
    for (const auto& c : cases) {
        const fs::path dir = kboTestMakeDir("modes" + std::to_string(index++));
        // Files that do not exist yet sit in a missing folder, two levels deep.
        const fs::path path = c.exists ? dir / "f.txt" : dir / "sub" / "deeper" / "f.txt";
        if (c.exists)
            kboTestWriteFile(path, "oldold");
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.exists ? " existing" : " missing"));

        XfileHandle h = XFILE_INVALID_HANDLE;
        EXPECT_EQ(xfileOpen(&h, path.string(), c.mode), c.expectedRc);
        if (!c.afterWrite) {
            EXPECT_EQ(h, XFILE_INVALID_HANDLE); // nothing stored on failure
            // Only mode 1 leaves a missing folder alone; mode 5 makes it and then fails.
            EXPECT_EQ(fs::exists(path.parent_path()), c.exists || c.mode == XFILE_MODE_EXISTING);
            continue;
        }
        ASSERT_GE(h, 0);
        EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
        int64_t written = -1;
        const int writeRc = xfileWrite(&h, "new", 3, &written);
        if (c.mode == XFILE_MODE_READ)
            EXPECT_EQ(writeRc, XERR_BADF);
        else
            EXPECT_EQ(written, 3);
        EXPECT_EQ(xfileClose(&h), 0);
        EXPECT_EQ(kboTestReadFile(path), c.afterWrite);
    }
}

TEST(XfileOpen, FolderForReadingIsRefused)
{
    const fs::path dir = kboTestMakeDir("dirread");
    XfileHandle h = XFILE_INVALID_HANDLE;
    EXPECT_EQ(xfileOpen(&h, dir.string(), XFILE_MODE_READ), XERR_ISDIR);
    EXPECT_EQ(h, XFILE_INVALID_HANDLE);
}

TEST(XfileIo, ReadWriteAllSeekAndSize)
{
    const std::string path = (kboTestMakeDir("io") / "data.bin").string();
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);

    XfileHandle h;
    ASSERT_EQ(xfileOpen(&h, path, XFILE_MODE_TRUNCATE), 0);
    EXPECT_EQ(xfileWriteAll(&h, data.data(), static_cast<int64_t>(data.size())), 0);
    int64_t size = 0;
    EXPECT_EQ(xfileGetSize(&h, &size), 0);
    EXPECT_EQ(size, 300000);
    int64_t position = -1;
    EXPECT_EQ(xfileSeek(&h, -100, XFILE_SEEK_END, &position), 0);
    EXPECT_EQ(position, 299900);
    EXPECT_EQ(xfileSeek(&h, 0, XFILE_SEEK_SET, &position), 0);

    std::string back(data.size(), 'x');
    EXPECT_EQ(xfileReadAll(&h, back.data(), static_cast<int64_t>(back.size())), 0);
    EXPECT_EQ(back, data);
    char byte;
    int64_t got = -1;
    EXPECT_EQ(xfileRead(&h, &byte, 1, &got), 0); // end of file: success, 0 bytes
    EXPECT_EQ(got, 0);
    EXPECT_EQ(xfileReadAll(&h, &byte, 0), 0);

    // A file that ends before the count ends the loop with an error.
    EXPECT_EQ(xfileSeek(&h, -10, XFILE_SEEK_END, &position), 0);
    char tail[20];
    EXPECT_EQ(xfileReadAll(&h, tail, sizeof(tail)), XERR_NODATA);
    EXPECT_EQ(xfileSeek(&h, 0, 7, &position), XERR_INVAL);
    EXPECT_EQ(xfileClose(&h), 0);

    EXPECT_EQ(xfileGetSizeByPath(path, &size), 0);
    EXPECT_EQ(size, 300000);
    EXPECT_EQ(xfileGetSizeByPath(path + ".none", &size), XERR_NOENT);
}

TEST(XfilePaths, DeleteMkdirCopyLinkExists)
{
    const fs::path dir = kboTestMakeDir("paths");
    const std::string a = (dir / "a.txt").string();
    const std::string b = (dir / "b.txt").string();
    kboTestWriteFile(a, "alpha");
    kboTestWriteFile(b, "beta");

    EXPECT_EQ(xfileDelete((dir / "missing").string()), 0);
    EXPECT_EQ(xfileMkdir(dir.string()), 0);
    EXPECT_EQ(xfileMkdir(a), XERR_EXIST); // a file stands there, not a folder
    EXPECT_EQ(xfileMkdir((dir / "x" / "y").string()), XERR_NOENT);

    EXPECT_EQ(xfileCopy(a, b), XERR_EXIST);
    EXPECT_EQ(kboTestReadFile(b), "beta");
    EXPECT_EQ(xfileCopy(a, (dir / "c.txt").string()), 0);
    EXPECT_EQ(kboTestReadFile(dir / "c.txt"), "alpha");
    EXPECT_EQ(xfileCopy((dir / "none").string(), (dir / "d.txt").string()), XERR_NOENT);
    EXPECT_EQ(xfileCopy(dir.string(), (dir / "d.txt").string()), XERR_ISDIR);
    EXPECT_FALSE(fs::exists(dir / "d.txt"));

    EXPECT_EQ(xfileHardLink(a, (dir / "link.txt").string()), 0);
    EXPECT_TRUE(fs::equivalent(a, dir / "link.txt"));
    EXPECT_EQ(xfileHardLink(a, b), XERR_EXIST);

    EXPECT_EQ(xfileExists(dir.string()), 0);
    EXPECT_EQ(xfileExists(a), 0);
    EXPECT_EQ(xfileExists((dir / "none").string()), XERR_NOENT);

    EXPECT_EQ(xfileDelete(a), 0);
    EXPECT_EQ(xfileExists(a), XERR_NOENT);
    EXPECT_EQ(kboTestReadFile(dir / "link.txt"), "alpha");

    const std::string sub = (dir / "empty").string();
    EXPECT_EQ(xfileMkdir(sub), 0);
    EXPECT_EQ(xfileRemoveDir(dir.string()), XERR_NOTEMPTY);
    EXPECT_EQ(xfileRemoveDir(sub), 0);
    EXPECT_EQ(xfileExists(sub), XERR_NOENT);
}

// What a user or another process may have put at a name the product is
// about to write.
enum class Stands { Nothing, File, HardLink, LinkToFile, DanglingLink, Folder };

// Puts it at path: a file of the text "older", a link to (or the second name
// of) the user's file, a link to notYet that does not exist, a folder.
void plantAt(const fs::path& path, Stands stands, const fs::path& user, const fs::path& notYet)
{
    switch (stands) {
    case Stands::Nothing:
        break;
    case Stands::File:
        kboTestWriteFile(path, "older");
        break;
    case Stands::HardLink:
        fs::create_hard_link(user, path);
        break;
    case Stands::LinkToFile:
        fs::create_symlink(user, path);
        break;
    case Stands::DanglingLink:
        fs::create_symlink(notYet, path);
        break;
    case Stands::Folder:
        fs::create_directory(path);
        break;
    }
}

// A new file is made at the name or nothing is: what stands there is never
// written through, and only a plain file the caller owns may go first.
TEST(XfilePaths, CreateNewNeverWritesThroughALink)
{
    const fs::path dir = kboTestMakeDir("createnew");
    const fs::path outside = dir / "user.txt";
    const struct {
        Stands stands;
        bool replaceFile;
        int rc;
    } cases[] = {
        { Stands::Nothing, false, 0 },
        { Stands::File, false, XERR_EXIST },
        { Stands::File, true, 0 },
        // Only the name goes: the file it shares its content with keeps it.
        { Stands::HardLink, true, 0 },
        { Stands::LinkToFile, false, XERR_EXIST },
        { Stands::LinkToFile, true, XERR_EXIST },
        { Stands::DanglingLink, true, XERR_EXIST },
        { Stands::Folder, true, XERR_EXIST },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const fs::path name = "work" + std::to_string(index++);
        const fs::path path = dir / name;
        kboTestWriteFile(outside, "the user's");
        plantAt(path, c.stands, outside, dir / "not yet");
        const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        XfileHandle h = XFILE_INVALID_HANDLE;
        EXPECT_EQ(xfileCreateNewAt(folder, name.string(), c.replaceFile, &h), c.rc);
        close(folder);
        EXPECT_EQ(kboTestReadFile(outside), "the user's");
        EXPECT_FALSE(fs::exists(dir / "not yet"));
        if (c.rc != 0) {
            EXPECT_EQ(h, XFILE_INVALID_HANDLE);
            EXPECT_EQ(c.stands == Stands::Folder, fs::is_directory(path));
            EXPECT_EQ(
                c.stands == Stands::LinkToFile || c.stands == Stands::DanglingLink, fs::is_symlink(path));
            continue;
        }
        ASSERT_GE(h, 0);
        EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
        EXPECT_EQ(xfileWriteAll(&h, "new", 3), 0);
        EXPECT_EQ(xfileClose(&h), 0);
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(kboTestReadFile(path), "new");
    }
    // A path taken as it is.
    XfileHandle h = XFILE_INVALID_HANDLE;
    EXPECT_EQ(xfileCreateNewAt(AT_FDCWD, (dir / "by path").string(), false, &h), 0);
    EXPECT_EQ(xfileClose(&h), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "by path"));
    EXPECT_EQ(xfileCreateNewAt(AT_FDCWD, "", true, &h), XERR_INVAL);
}

// A copy, and a move to another file system, write a work file of their
// own and rename it into place: what stands at the target is replaced as a
// name or refused, never written through, and no part of a copy ever stands
// there.
TEST(XfilePaths, CopiesAndMovesAcrossFileSystemsNeverWriteThroughALink)
{
    const fs::path from = kboTestOtherFileSystemDir("copy-from");
    if (from.empty())
        GTEST_SKIP() << "no second file system here";
    const fs::path dir = kboTestMakeDir("copy-to");
    const fs::path user = kboTestMakeDir("copy-user") / "user.txt";
    enum class Op { Copy, CopyReplacing, Move };
    const struct {
        Op op;
        Stands stands;
        int rc;
    } cases[] = {
        { Op::Copy, Stands::Nothing, 0 },
        { Op::Copy, Stands::File, XERR_EXIST },
        { Op::Copy, Stands::LinkToFile, XERR_EXIST },
        { Op::Copy, Stands::DanglingLink, XERR_EXIST },
        { Op::CopyReplacing, Stands::LinkToFile, 0 },
        { Op::CopyReplacing, Stands::DanglingLink, 0 },
        { Op::Move, Stands::Nothing, 0 },
        { Op::Move, Stands::File, 0 },
        { Op::Move, Stands::LinkToFile, 0 },
        { Op::Move, Stands::DanglingLink, 0 },
        { Op::Move, Stands::Folder, XERR_ISDIR },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const std::string name = "shot" + std::to_string(index++) + ".png";
        const fs::path source = from / name;
        const fs::path target = dir / name;
        kboTestWriteFile(source, "picture");
        kboTestWriteFile(user, "the user's");
        plantAt(target, c.stands, user, dir / "not yet");
        int rc = -1;
        if (c.op == Op::Move)
            rc = xfileMoveAcross(source.string(), target.string());
        else
            rc = xfileCopy(source.string(), target.string(), { .replace = c.op == Op::CopyReplacing });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(kboTestReadFile(user), "the user's");
        EXPECT_FALSE(fs::exists(dir / "not yet"));
        EXPECT_EQ(fs::exists(source), c.op != Op::Move || c.rc != 0);
        if (c.rc == 0) {
            EXPECT_FALSE(fs::is_symlink(target));
            EXPECT_EQ(kboTestReadFile(target), "picture");
        } else if (c.stands == Stands::File) {
            EXPECT_EQ(kboTestReadFile(target), "older");
        } else if (c.stands == Stands::Folder) {
            EXPECT_TRUE(fs::is_directory(target));
        } else {
            EXPECT_TRUE(fs::is_symlink(target));
        }
        fs::remove_all(target);
    }
    // No work file is left behind, whatever the outcome.
    EXPECT_TRUE(fs::is_empty(dir));

    // A link at the source is not taken along by a move; a copy follows it
    // unless told not to.
    fs::create_symlink(user, from / "link.png");
    EXPECT_EQ(xfileMoveAcross((from / "link.png").string(), (dir / "link.png").string()), XERR_LOOP);
    EXPECT_EQ(xfileCopy((from / "link.png").string(), (dir / "link.png").string(), { .followSource = false }),
        XERR_LOOP);
    EXPECT_FALSE(fs::exists(dir / "link.png"));
    EXPECT_EQ(xfileCopy((from / "link.png").string(), (dir / "link.png").string()), 0);
    EXPECT_EQ(kboTestReadFile(dir / "link.png"), "the user's");
    fs::remove(dir / "link.png");

    // A copy that fails part way (the disk full) leaves nothing at the
    // target, nor a work file.
    kboTestWriteFile(from / "big.png", std::string(256 * 1024, 'x'));
    {
        KboTestFileSizeLimit limit(64 * 1024);
        EXPECT_EQ(xfileMoveAcross((from / "big.png").string(), (dir / "big.png").string()), XERR_FBIG);
    }
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(fs::exists(from / "big.png"));
}

TEST(XfilePaths, MkdirsAndFullPath)
{
    const fs::path dir = kboTestMakeDir("mkdirs");
    const fs::path deep = dir / "one" / "two" / "three";
    EXPECT_EQ(xfileMkdirs(deep.string()), 0);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(xfileMkdirs(dir.string()), 0); // existing: nothing to do
    EXPECT_EQ(xfileMkdirs((dir / "a//b/./c/").string()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    kboTestWriteFile(dir / "file", "x");
    EXPECT_EQ(xfileMkdirs((dir / "file" / "sub").string()), XERR_NOTDIR);

    // Relative paths resolve against the current folder.
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(xfileMkdirs("rel/sub"), 0);
    std::string full;
    EXPECT_EQ(xfileFullPath("rel/./sub/../sub", &full), 0);
    fs::current_path(saved);
    EXPECT_TRUE(fs::is_directory(dir / "rel" / "sub"));
    EXPECT_EQ(full, (dir / "rel" / "sub").string());
}

TEST(XfileMove, FlushesRenamesAndWarnsOnMissingSource)
{
    const fs::path dir = kboTestMakeDir("move");
    const std::string log = (dir / "test.log").string();
    ASSERT_EQ(xlogLibInit(nullptr, log), 0);

    const std::string from = (dir / "from.txt").string();
    const std::string to = (dir / "to.txt").string();
    kboTestWriteFile(from, "new");
    kboTestWriteFile(to, "old");
    EXPECT_EQ(xfileMove(from, to), 0); // replaces the target
    EXPECT_EQ(kboTestReadFile(to), "new");
    EXPECT_FALSE(fs::exists(from));

    EXPECT_EQ(xfileMove(from, to), XERR_NOENT);
    EXPECT_EQ(kboTestReadFile(to), "new");
    const std::string lines = kboTestReadFile(log);
    EXPECT_NE(lines.find(" W: Error in flushing file " + from + " to disk. Error = 2\n"), std::string::npos)
        << lines;
    xlogCloseFile();
}

TEST(XfileOpen, RenameAndDeleteWhileOpen)
{
    const fs::path dir = kboTestMakeDir("renameopen");
    const std::string path = (dir / "live.log").string();
    XfileHandle h;
    ASSERT_EQ(xfileOpen(&h, path, XFILE_MODE_APPEND), 0);
    EXPECT_EQ(xfileWriteAll(&h, "one\n", 4), 0);
    EXPECT_EQ(xfileRename(path, path + ".1"), 0);
    EXPECT_EQ(xfileWriteAll(&h, "two\n", 4), 0); // still lands in the renamed file
    EXPECT_EQ(kboTestReadFile(path + ".1"), "one\ntwo\n");
    EXPECT_EQ(xfileDelete(path + ".1"), 0);
    EXPECT_EQ(xfileWriteAll(&h, "three\n", 6), 0);
    EXPECT_EQ(xfileClose(&h), 0);
}

TEST(XfileAtomic, SavesWholeAndKeepsTheDesignedTemporaryName)
{
    const fs::path dir = kboTestMakeDir("atomic-save");
    const fs::path path = dir / "f.conf";
    kboTestWriteFile(path, "old");
    kboTestWriteFile(dir / "f.conf-temp", "stale temporary file of a crashed save");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    XfileAtomicOptions options;
    options.tempPath = path.string() + "-temp";
    options.mode = 0600;
    XfileAtomic save;
    ASSERT_EQ(save.open(path.string(), options), 0);
    EXPECT_EQ(save.tempPath(), options.tempPath);
    EXPECT_EQ(save.write("new "), 0);
    EXPECT_EQ(save.write("content"), 0);
    EXPECT_EQ(kboTestReadFile(path), "old"); // nothing is in place before the commit
    EXPECT_EQ(kboTestReadFile(options.tempPath), "new content"); // the stale file was made anew
    EXPECT_EQ(save.commit(), 0);
    EXPECT_EQ(save.failedStep(), nullptr);

    EXPECT_EQ(kboTestReadFile(path), "new content");
    EXPECT_FALSE(fs::exists(options.tempPath));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u); // the file is made anew: its own mode, not the old one's

    // keepMode takes the old file's permissions over; the default name is a
    // hidden one beside the target.
    options = {};
    options.keepMode = true;
    XfileAtomic keep;
    ASSERT_EQ(keep.open(path.string(), options), 0);
    EXPECT_EQ(fs::path(keep.tempPath()).parent_path(), dir);
    EXPECT_TRUE(fs::path(keep.tempPath()).filename().string().starts_with(".f.conf.tmp"));
    EXPECT_EQ(keep.commit(), 0);
    EXPECT_EQ(kboTestReadFile(path), "");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(XfileAtomic, PreviousCopyIsTheReplacedFile)
{
    const fs::path dir = kboTestMakeDir("atomic-prev");
    const std::string path = (dir / "m.krel").string();
    XfileAtomicOptions options;
    options.tempPath = path + "-tmp";
    options.previousPath = path + "-prev";
    ASSERT_EQ(xfileWriteAtomic(path, "first", options), 0);
    EXPECT_FALSE(fs::exists(options.previousPath)); // nothing was replaced
    ASSERT_EQ(xfileWriteAtomic(path, "second", options), 0);
    EXPECT_EQ(kboTestReadFile(options.previousPath), "first");
    ASSERT_EQ(xfileWriteAtomic(path, "third", options), 0);
    EXPECT_EQ(kboTestReadFile(options.previousPath), "second");
    EXPECT_EQ(kboTestReadFile(path), "third");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // A save that fails makes no previous copy of the file it leaves alone.
    const char* step = nullptr;
    {
        KboTestFileSizeLimit full(3);
        EXPECT_EQ(xfileWriteAtomic(path, "fourth", options, &step), XERR_FBIG);
    }
    EXPECT_STREQ(step, "cannot write");
    EXPECT_EQ(kboTestReadFile(options.previousPath), "second");
    EXPECT_EQ(kboTestReadFile(path), "third");
}

TEST(XfileAtomic, FollowLinkReplacesWhatTheLinksLeadToAndKeepsThem)
{
    const fs::path dir = kboTestMakeDir("atomic-link");
    fs::create_directory(dir / "real");
    kboTestWriteFile(dir / "real" / "f.json", "old");
    fs::create_symlink("real/f.json", dir / "hop");
    fs::create_symlink(dir / "hop", dir / "f.json"); // two links, the first absolute
    fs::create_symlink("real/new.json", dir / "dangling");
    XfileAtomicOptions follow;
    follow.followLink = true;
    ASSERT_EQ(xfileWriteAtomic((dir / "f.json").string(), "new", follow), 0);
    EXPECT_EQ(kboTestReadFile(dir / "real" / "f.json"), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "f.json"));
    EXPECT_TRUE(fs::is_symlink(dir / "hop"));
    ASSERT_EQ(xfileWriteAtomic((dir / "dangling").string(), "made", follow), 0);
    EXPECT_EQ(kboTestReadFile(dir / "real" / "new.json"), "made");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));

    // Without the option the link itself is replaced.
    ASSERT_EQ(xfileWriteAtomic((dir / "hop").string(), "own"), 0);
    EXPECT_FALSE(fs::is_symlink(dir / "hop"));
    EXPECT_EQ(kboTestReadFile(dir / "real" / "f.json"), "new");
}

TEST(XfileAtomic, SaveThatFailsHalfWayLeavesTheOldFileWhole)
{
    const fs::path dir = kboTestMakeDir("atomic-full");
    const fs::path path = dir / "state.json";
    const std::string old(3000, 'o');
    kboTestWriteFile(path, old);
    const std::string big(64 * 1024, 'n');

    // The disk fills after 16 KiB: the write fails part way.
    XfileAtomic save;
    ASSERT_EQ(save.open(path.string()), 0);
    const std::string temp = save.tempPath();
    {
        KboTestFileSizeLimit full(16 * 1024);
        EXPECT_EQ(save.write(big), XERR_FBIG);
    }
    EXPECT_STREQ(save.failedStep(), "cannot write");
    EXPECT_EQ(save.failedStep(), XFILE_STEP_WRITE);
    EXPECT_EQ(save.write("more"), XERR_FBIG); // a failed save stays failed
    EXPECT_EQ(save.commit(), XERR_FBIG);
    EXPECT_EQ(kboTestReadFile(path), old);
    EXPECT_FALSE(fs::exists(temp));

    // The one-call form reports the same and leaves no temporary file either.
    XfileAtomicOptions options;
    options.tempPath = path.string() + ".tmp";
    {
        KboTestFileSizeLimit full(16 * 1024);
        EXPECT_EQ(xfileWriteAtomic(path.string(), big, options), XERR_FBIG);
    }
    EXPECT_EQ(kboTestReadFile(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A missing folder is not made, and the failure names its step.
    XfileAtomic missing;
    EXPECT_EQ(missing.open((dir / "no" / "f").string()), XERR_NOENT);
    EXPECT_STREQ(missing.failedStep(), "cannot create temporary file");
    EXPECT_EQ(missing.failedStep(), XFILE_STEP_CREATE);
    EXPECT_EQ(missing.commit(), XERR_NOENT);
    EXPECT_FALSE(fs::exists(dir / "no"));

    // A folder in the target's place is not replaced.
    fs::create_directory(dir / "sub");
    EXPECT_EQ(xfileWriteAtomic((dir / "sub").string(), "x"), XERR_ISDIR);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

} // namespace
