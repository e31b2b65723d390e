/*
 * Checks how lock names are built, whether the probes for other running programs see the right
 * named locks, and which package and locale names are accepted. To have a lock held by another
 * process, LockHolder starts this same test binary again with a filter that runs only the disabled
 * HoldLocks test. That child takes the locks, prints a marker and waits until its standard input
 * closes. A test must check held() before it trusts a probe result, since the constructor does not
 * throw when the child fails to get a lock.
 */
#include "utl/UtlNames.h"

#include "testkit/KboTest.h"
#include "xpl/Xmutex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare environ. LockHolder copies it to build the child's
// environment.
extern char** environ;

namespace {

TEST(UtlNamesTest, ObjectNameScheme)
{
    // The plain form puts the name between kbo_ and _vyn, and the global form adds a Global prefix
    // with one backslash. An empty name is not refused, which leaves the two underscores side by
    // side.
    const struct {
        const char* name;
        const char* plain;
        const char* global;
    } cases[] = {
        { "conf", "kbo_conf_vyn", "Global\\kbo_conf_vyn" },
        { "plr_Pie64", "kbo_plr_Pie64_vyn", "Global\\kbo_plr_Pie64_vyn" },
        { "plr_Pie64_2_status", "kbo_plr_Pie64_2_status_vyn", "Global\\kbo_plr_Pie64_2_status_vyn" },
        { "", "kbo__vyn", "Global\\kbo__vyn" },
        // Used unchanged: no escaping, no trimming.
        { "a\\b/c d_", "kbo_a\\b/c d__vyn", "Global\\kbo_a\\b/c d__vyn" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utlObjectName(c.name), c.plain);
        EXPECT_EQ(utlGlobalObjectName(c.name), c.global);
    }
    EXPECT_EQ(utlGetProductRegName(), "KestraBox_vyn");
}

// A child process (this binary again) that holds the named locks given in
// UTL_TEST_HOLD_LOCKS ("|"-separated) until its standard input closes.
TEST(UtlLockChild, DISABLED_HoldLocks)
{
    const char* spec = std::getenv("UTL_TEST_HOLD_LOCKS");
    ASSERT_NE(spec, nullptr);
    std::vector<std::unique_ptr<XmutexNamed>> held;
    std::string names = spec;
    // The <= lets the last name through, which has no separator after it. For "a|b" start goes 0,
    // 2, 4 and the loop ends as 4 exceeds the size 3. A trailing separator would yield one more,
    // empty name.
    for (size_t start = 0; start <= names.size();) {
        size_t end = names.find('|', start);
        if (end == std::string::npos)
            end = names.size();
        auto m = std::make_unique<XmutexNamed>();
        // A failed assertion leaves the test before the marker is printed, so the parent sees the
        // output end without it and held() stays false.
        ASSERT_EQ(m->init(names.substr(start, end - start)), 0);
        ASSERT_TRUE(m->try_lock());
        held.push_back(std::move(m));
        start = end + 1;
    }
    fprintf(stdout, "\nUTL_LOCKS_HELD\n");
    // Output to a pipe is buffered in full, so without the flush the marker could stay here while
    // parent and child wait for each other.
    fflush(stdout);
    char c;
    // Input bytes are ignored; only the end of input or a read error ends the wait.
    while (read(STDIN_FILENO, &c, 1) > 0) { }
    for (auto& m : held)
        m->unlock();
}

// Runs the child above; the locks are held from construction until destruction.
class LockHolder {
public:
    explicit LockHolder(const std::string& names)
    {
        int in[2], out[2];
        // With O_CLOEXEC the child keeps only the two ends that dup2 places on its standard
        // streams. If it also inherited the write end of its own input, it would never see that
        // input close.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back("KBO_TEST_CHILD=1");
        env.push_back("UTL_TEST_HOLD_LOCKS=" + names);
        std::vector<char*> envp;
        // The pointers are taken only after env is complete, because a later push_back could move
        // the strings.
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = kboTestSelfPath();
        std::string filter = "--gtest_filter=UtlLockChild.DISABLED_HoldLocks";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = { self.data(), filter.data(), disabled.data(), nullptr };
        const int rc = posix_spawn(&pid_, self.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        // The parent must give up its copy of the write end; otherwise the read loop below would
        // not get EOF from a child that died early.
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (rc != 0)
            throw std::runtime_error("posix_spawn");
        // The child prints its marker once every lock is taken; EOF means it failed.
        std::string seen;
        char c;
        while (seen.find("UTL_LOCKS_HELD\n") == std::string::npos && read(fromChild_, &c, 1) == 1)
            seen += c;
        held_ = seen.find("UTL_LOCKS_HELD\n") != std::string::npos;
    }
    ~LockHolder()
    {
        // Closing the child's input tells it to release its locks and end. The waitpid below makes
        // sure it is gone when the destructor returns, so a probe right after the scope cannot
        // still meet its locks.
        close(toChild_);
        close(fromChild_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool held_ = false;
};

// True when this process can take the lock now (and lets it go again).
bool canTake(const std::string& name)
{
    XmutexNamed m;
    if (m.init(name) != 0 || !m.try_lock())
        return false;
    m.unlock();
    return true;
}

TEST(UtlNamesTest, ProbesSeeNoOtherProgram)
{
    // The baseline for the tests below: with no holder started, each probe must answer false.
    EXPECT_FALSE(utlIsInstallerRunning());
    EXPECT_FALSE(utlIsDataManagerRunning());
    EXPECT_FALSE(utlIsDotLockHeld());
    EXPECT_FALSE(utlIsAppRunning());
}

TEST(UtlNamesTest, EachInstallerLockCounts)
{
    for (const char* lock : { UTL_INSTALLER_LOCK, UTL_MICRO_INSTALLER_LOCK, UTL_UNINSTALLER_LOCK }) {
        SCOPED_TRACE(lock);
        // The holder lives for one pass of the loop, so exactly one of the three locks is held at
        // each check.
        LockHolder holder(lock);
        ASSERT_TRUE(holder.held());
        EXPECT_TRUE(utlIsInstallerRunning());
        EXPECT_FALSE(utlIsDataManagerRunning());
    }
    EXPECT_FALSE(utlIsInstallerRunning());
}

TEST(UtlNamesTest, ProbeReleasesTheLocksItTook)
{
    {
        LockHolder uninstaller(UTL_UNINSTALLER_LOCK);
        ASSERT_TRUE(uninstaller.held());
        EXPECT_TRUE(utlIsInstallerRunning());
        // The probe took the first two locks on its way; another process must be
        // able to take them now.
        LockHolder others(std::string(UTL_INSTALLER_LOCK) + "|" + UTL_MICRO_INSTALLER_LOCK);
        EXPECT_TRUE(others.held());
    }
    // Both children have ended here, so the name must be free again.
    EXPECT_TRUE(canTake(UTL_UNINSTALLER_LOCK));

    // In this process too: a handle of the same name that lives on is not
    // left owned by the thread that probed.
    XmutexNamed kept;
    ASSERT_EQ(kept.init(UTL_INSTALLER_LOCK), 0);
    EXPECT_FALSE(utlIsInstallerRunning());
    bool taken = false;
    // The attempt runs on a second thread because a lock still owned by the probing thread might
    // let that same thread in again. The join comes before taken is read.
    std::thread([&] {
        taken = kept.try_lock();
        if (taken)
            kept.unlock();
    }).join();
    EXPECT_TRUE(taken);
}

TEST(UtlNamesTest, OtherToolLocks)
{
    {
        LockHolder dataManager(UTL_DATA_MANAGER_LOCK);
        ASSERT_TRUE(dataManager.held());
        EXPECT_TRUE(utlIsDataManagerRunning());
        EXPECT_FALSE(utlIsInstallerRunning());
        EXPECT_FALSE(utlIsDotLockHeld());
    }
    {
        LockHolder dot(utlGlobalObjectName("dot"));
        ASSERT_TRUE(dot.held());
        EXPECT_TRUE(utlIsDotLockHeld());
        EXPECT_FALSE(utlIsDataManagerRunning());
    }
    {
        LockHolder app(UTL_APP_OBJECT);
        ASSERT_TRUE(app.held());
        EXPECT_TRUE(utlIsAppRunning());
        EXPECT_FALSE(utlIsDotLockHeld());
    }
    // A holder that ended frees its lock.
    EXPECT_FALSE(utlIsDataManagerRunning());
    EXPECT_FALSE(utlIsDotLockHeld());
    EXPECT_FALSE(utlIsAppRunning());
}

TEST(UtlNamesTest, OnlyDottedAndroidPackageNamesAreValid)
{
    for (const char* good : { "com.example.game", "a.b", "com.Ex_1.g2" })
        EXPECT_TRUE(utlIsValidPackageName(good)) << good;
    // The strings are built as std::string so that the one with an embedded NUL keeps all 7 bytes.
    // A valid name has at least two parts split by dots, each starting with an ASCII letter; the
    // last entry is well formed but too long at 257 characters.
    for (const std::string& bad : std::vector<std::string> { "", "game", "com..game", ".com.game",
             "com.game.", "com.1game", "com.ga me", "com.game\" --cmd x", "com.game;rm", "com.g\xc3\xa9me",
             "com.a/../b", "com.x.png/..", std::string("com.a\0b", 7), "a." + std::string(255, 'b') })
        EXPECT_FALSE(utlIsValidPackageName(bad)) << bad;
}

TEST(UtlNamesTest, OnlyLanguageTagsAreValidLocaleNames)
{
    // Both - and _ separate the parts. The first part is two or three letters, so "e", "engl" and
    // "e1" fail below, while a later part may be digits, as in es-419.
    for (const char* good : { "en", "en-US", "pt_BR", "zh-Hant-TW", "es-419", "fil-PH" })
        EXPECT_TRUE(utlIsValidLocaleName(good)) << good;
    for (const std::string& bad :
        std::vector<std::string> { "", "e", "../../etc", "en-", "-US", "en--US", "e1-US", "engl-US", "en-U",
            "en-US/..", "en US", "en-US\n", std::string("en\0US", 5), "en-" + std::string(40, 'a') })
        EXPECT_FALSE(utlIsValidLocaleName(bad)) << bad;
}

} // namespace
