/*
 * Checks where the program's folders lie, with which modes they are made, when a private folder is
 * refused, and how host actions are logged. The fixture points KBO_ROOT at a folder of the test's
 * own; the folder functions look the variable up again after a change, so a test can switch roots
 * midway. Tests prepare links, loose modes or wrong file types on disk, call the folder functions
 * and compare the result with the disk and with the stated reason for a refusal.
 */
#include "xpl/Xroot.h"

#include "testkit/KboTest.h"
#include "xpl/Xmutex.h"
#include "xpl/Xproc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Looks at a link itself, not its target. A failure gives 0, which no test expects, so a missing
// folder fails the comparison with 0700.
mode_t modeOf(const fs::path& p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Points KBO_ROOT (and HOME when asked) somewhere else for one test.
class XrootTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A variable that was not set is saved as empty text, and setting empty text removes it,
        // so TearDown restores that case as well.
        savedRoot_ = xprocGetEnv("KBO_ROOT");
        savedHome_ = xprocGetEnv("HOME");
        base_ = kboTestMakeDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        // The root is only named here, not created, so the tests can see what the folder functions
        // make themselves.
        root_ = base_ / "root";
        xprocSetEnv("KBO_ROOT", root_.string());
    }
    void TearDown() override
    {
        xprocSetEnv("KBO_ROOT", savedRoot_);
        xprocSetEnv("HOME", savedHome_);
    }

    std::string savedRoot_;
    std::string savedHome_;
    fs::path base_;
    fs::path root_;
};

TEST_F(XrootTest, FoldersAreMadeOnDemandWithPrivateModes)
{
    ::umask(0); // even a permissive umask gives private folders
    EXPECT_EQ(xplRootDir(), root_);
    EXPECT_EQ(xplRunDir(), root_ / "run");
    EXPECT_EQ(xplRegistryDir(), root_ / "registry");
    EXPECT_EQ(xplRunSubDir("locks"), root_ / "run" / "locks");
    EXPECT_EQ(xplDefaultDataDir(), root_ / "data");
    ::umask(022);
    for (const char* sub : { "run", "registry", "run/locks" })
        EXPECT_EQ(modeOf(root_ / sub), 0700u) << sub;
    EXPECT_TRUE(fs::is_directory(root_ / "data"));

    // A trailing separator or a relative KBO_ROOT names the same absolute folder.
    xprocSetEnv("KBO_ROOT", root_.string() + "/");
    EXPECT_EQ(xplRootDir(), root_);
    const fs::path cwd = fs::current_path();
    // A relative root is resolved against the current folder. That folder belongs to the whole
    // process, so it is put back afterwards.
    fs::current_path(base_);
    xprocSetEnv("KBO_ROOT", "root");
    EXPECT_EQ(xplRunDir(), root_ / "run");
    fs::current_path(cwd);
}

TEST_F(XrootTest, DefaultRootIsInTheHomeFolder)
{
    xprocSetEnv("KBO_ROOT", "");
    xprocSetEnv("HOME", base_.string());
    EXPECT_EQ(xplRootDir(), base_ / ".kestrabox");
    EXPECT_EQ(xplRunDir(), base_ / ".kestrabox" / "run");
}

TEST_F(XrootTest, LooseRunFolderIsTightened)
{
    fs::create_directories(root_ / "run" / "pipes");
    // The mode is set explicitly because the one given at creation depends on the umask. One call
    // for the subfolder has to tighten its parent too.
    chmod((root_ / "run").c_str(), 0777);
    chmod((root_ / "run" / "pipes").c_str(), 0755);
    EXPECT_EQ(xplRunSubDir("pipes"), root_ / "run" / "pipes");
    EXPECT_EQ(modeOf(root_ / "run"), 0700u);
    EXPECT_EQ(modeOf(root_ / "run" / "pipes"), 0700u);
}

TEST_F(XrootTest, RunFolderThatIsALinkOrAnotherUsersIsRefused)
{
    fs::create_directories(root_);
    EXPECT_EQ(xplRefusedPrivateDir(), "");
    fs::create_directories(base_ / "elsewhere");
    // The target is an ordinary folder of this user, so the link alone is the reason for the
    // refusal.
    fs::create_directory_symlink(base_ / "elsewhere", root_ / "run");
    EXPECT_TRUE(xplRunDir().empty());
    EXPECT_TRUE(xplRunSubDir("locks").empty());
    XmutexNamed m;
    // A named mutex needs the locks folder inside run, so it must fail as well, and nothing may be
    // created through the link.
    EXPECT_EQ(m.init("Global\\kbo_refused_vyn"), -1);
    EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "locks"));
    // The refusal names the folder and why, for the user's error message.
    EXPECT_EQ(xplRefusedPrivateDir(), (root_ / "run").string() + ": it is a symbolic link");

    // A file where a folder belongs.
    fs::remove(root_ / "run");
    fs::create_directories(root_ / "run");
    std::ofstream(root_ / "run" / "locks") << "x";
    EXPECT_EQ(m.init("Global\\kbo_refused_vyn"), -1);
    EXPECT_EQ(xplRefusedPrivateDir(), (root_ / "run" / "locks").string() + ": it is not a folder");
    fs::remove(root_ / "run" / "locks");

    // Skipping ends the test here, but the checks for links and plain files have already run.
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    ASSERT_EQ(chown((root_ / "run").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(xplRunDir().empty());
    EXPECT_EQ(m.init("Global\\kbo_refused_vyn"), -1);
    EXPECT_EQ(xplRefusedPrivateDir(),
        (root_ / "run").string() + ": it belongs to uid 65534, not to this user (uid 0)");
}

TEST_F(XrootTest, RunSubfolderNamesAreSingleComponents)
{
    // A name with a separator could reach outside run or create nested folders, so it is refused
    // before anything is made, as the checks after the loop show.
    for (const char* bad : { "", ".", "..", "a/b", "../registry", "/abs" })
        EXPECT_TRUE(xplRunSubDir(bad).empty()) << bad;
    EXPECT_FALSE(fs::exists(root_ / "registry"));
    EXPECT_FALSE(fs::exists(root_ / "run" / "a"));
}

TEST_F(XrootTest, HostActionsAreAppendedOneLineEach)
{
    // A text that names a file from outside may hold any control: each is
    // written escaped, never as a line break or a terminal's command.
    const struct {
        // Escaping works byte by byte with two lower-case hex digits: a line feed becomes \x0a.
        // The line breaks beyond ASCII are escaped too, so the three bytes of U+2028 give
        // \xe2\x80\xa8.
        std::string_view text;
        std::string_view written;
    } cases[] = {
        { "reboot", "reboot" },
        { "driver load\nkbodrv", "driver load\\x0akbodrv" },
        { "runas a\rb", "runas a\\x0db" },
        { "group \x1b[2Jadd", "group \\x1b[2Jadd" },
        { "copy \xc2\x85x \xe2\x80\xa8y", "copy \\xc2\\x85x \\xe2\\x80\\xa8y" },
        { std::string_view("zero\0byte", 9), "zero\\x00byte" },
    };
    for (const auto& c : cases)
        ASSERT_EQ(xplHostAction(c.text), 0);
    std::string all;
    {
        std::ifstream in(xplHostActionLogPath(), std::ios::binary);
        all.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> lines;
    // Only text closed by a line feed counts as a line, so a last entry without one would make the
    // count too small.
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(all.substr(at, end - at));
    // This has to stop the test on a mismatch, since the loop after it uses the line number as an
    // index into the cases.
    ASSERT_EQ(lines.size(), std::size(cases)) << all;
    const std::string pid = " pid " + std::to_string(getpid()) + " ";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string tail = pid + std::string(cases[i].written);
        // Only the tail is compared, because each line has more text in front of the pid.
        EXPECT_TRUE(lines[i].ends_with(tail)) << lines[i];
        EXPECT_EQ(lines[i].find_first_of("\r\x1b"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(xplHostActionLogPath(), root_ / "run" / "host-actions.log");
}

} // namespace
