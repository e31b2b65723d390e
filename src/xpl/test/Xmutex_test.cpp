#include "xpl/Xmutex.h"

#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"
#include "xpl/Xroot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kCrossName = "Global\\kbo_xmutex_cross_vyn";
const std::string kKillName = "Global\\kbo_xmutex_kill_vyn";

// Another thread's view of the mutex: what try_lock answers there (and the
// take is released again at once).
bool tryFromOtherThread(const std::string& name)
{
    return std::async(std::launch::async, [&name] {
        XmutexNamed other;
        if (other.init(name) != 0)
            return false;
        bool taken = other.try_lock();
        if (taken)
            other.unlock();
        return taken;
    }).get();
}

TEST(XmutexNamed, LockFileNamesStayInsideTheLocksFolder)
{
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        { "Global\\kbo_conf_vyn", "Global%5Ckbo_conf_vyn.lock" },
        { "kbo_plr_Pie64_vyn", "kbo_plr_Pie64_vyn.lock" },
        { "VXLObject", "VXLObject.lock" },
        { "..", "%2E..lock" },
        { "../../escape", "%2E.%2F..%2Fescape.lock" },
        { "a/b", "a%2Fb.lock" },
        { "a%2Fb", "a%252Fb.lock" }, // "%" itself is escaped, so the mapping is one to one
        { ".hidden", "%2Ehidden.lock" },
        { "sp ace\xC3\xA9", "sp%20ace%C3%A9.lock" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xmutexLockFileName(c.name), c.file) << c.name;

    // Mutexes with those names create their files in the locks folder and nowhere else.
    const fs::path locks = xplRunSubDir("locks");
    ASSERT_FALSE(locks.empty());
    for (const auto& c : cases) {
        XmutexNamed m;
        ASSERT_EQ(m.init(c.name), 0) << c.name;
        ASSERT_TRUE(m.try_lock());
        m.unlock();
        EXPECT_TRUE(fs::exists(locks / c.file)) << c.name;
    }
    EXPECT_FALSE(fs::exists(locks.parent_path() / "escape"));
    EXPECT_FALSE(fs::exists(kboTestRoot() / "escape"));
    EXPECT_FALSE(fs::exists(locks / "a"));
}

TEST(XmutexNamed, LongNamesMapToDistinctShortFileNames)
{
    const std::string stem(250, '\\'); // each byte triples when escaped
    std::set<std::string> files;
    for (const char* tail : { "a", "b", "0123456789" }) {
        const std::string file = xmutexLockFileName(stem + tail);
        EXPECT_LE(file.size(), 255u);
        EXPECT_EQ(file.find('/'), std::string::npos);
        files.insert(file);
    }
    EXPECT_EQ(files.size(), 3u);

    XmutexNamed longest;
    EXPECT_EQ(longest.init(std::string(XMUTEX_MAX_NAME, 'x')), 0);
    XplTestLog log;
    XmutexNamed tooLong;
    EXPECT_EQ(tooLong.init(std::string(XMUTEX_MAX_NAME + 1, 'x')), -1);
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_XMUTEX),
        std::vector<std::string> {
            "Failed to create mutex '" + std::string(XMUTEX_MAX_NAME + 1, 'x') + "'. Error = 36" });
    EXPECT_FALSE(tooLong.isInitialized());
    EXPECT_FALSE(tooLong.try_lock()); // like a mutex held elsewhere
}

TEST(XmutexNamed, OwningThreadReentersAndMustReleaseEveryTake)
{
    const std::string name = "Global\\kbo_xmutex_reenter_vyn";
    XmutexNamed m;
    ASSERT_EQ(m.init(name), 0);
    m.lock();
    EXPECT_TRUE(m.try_lock());
    m.lock();
    EXPECT_FALSE(tryFromOtherThread(name));
    m.unlock();
    m.unlock();
    EXPECT_FALSE(tryFromOtherThread(name));
    m.unlock();
    EXPECT_TRUE(tryFromOtherThread(name));

    // A second object of the same name in the owning thread shares the ownership.
    XmutexNamed again;
    ASSERT_EQ(again.init(name), 0);
    m.lock();
    EXPECT_TRUE(again.try_lock());
    again.unlock();
    EXPECT_FALSE(tryFromOtherThread(name));
    m.unlock();
    EXPECT_TRUE(tryFromOtherThread(name));
}

TEST(XmutexNamed, ObjectsOfOneNameExcludeEachOtherAcrossThreads)
{
    const std::string name = "Global\\kbo_xmutex_threads_vyn";
    XmutexNamed first;
    ASSERT_EQ(first.init(name), 0);
    first.lock();

    std::atomic<bool> waiting { false };
    std::atomic<bool> taken { false };
    std::thread other([&] {
        XmutexNamed second;
        ASSERT_EQ(second.init(name), 0);
        EXPECT_FALSE(second.try_lock());
        waiting = true;
        second.lock(); // blocks until the first thread lets go
        taken = true;
        second.unlock();
    });
    const auto deadline = std::chrono::steady_clock::now() + kXplTestWait;
    while (!waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // give a wrong lock the chance to pass
    EXPECT_FALSE(taken);
    first.unlock();
    other.join();
    EXPECT_TRUE(taken);
}

TEST(XmutexNamed, ThreadEndingWhileOwningAbandonsTheMutex)
{
    const std::string name = "Global\\kbo_xmutex_abandon_thread_vyn";
    std::thread([&] {
        XmutexNamed m;
        ASSERT_EQ(m.init(name), 0);
        m.lock();
        m.lock();
    }).join();
    XmutexNamed next;
    ASSERT_EQ(next.init(name), 0);
    EXPECT_TRUE(next.try_lock());
    next.unlock();
}

TEST(XmutexNamedDeath, MisuseIsAFatalStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying child keeps this process's root instead of making its own.
    xprocSetEnv("KBO_TEST_CHILD", "1");
    XmutexNamed never;
    EXPECT_DEATH(never.lock(), "");
    XmutexNamed m;
    ASSERT_EQ(m.init("Global\\kbo_xmutex_death_vyn"), 0);
    EXPECT_DEATH(m.unlock(), ""); // not owned by this thread
    // Owned by another thread. An unnamed mutex, so that the re-run of this
    // test in the dying child does not wait for this process's file lock.
    XmutexNamed local;
    ASSERT_EQ(local.init(""), 0);
    local.lock();
    std::thread([&local] { EXPECT_DEATH(local.unlock(), ""); }).join();
    local.unlock();
    xprocSetEnv("KBO_TEST_CHILD", "");
}

// Child: takes kCrossName twice, then releases one take at a time on the
// parent's signals; at the end reports with its exit code whether it could
// take the mutex while the parent holds it (3: it could not).
void holdTwiceThenTry()
{
    XmutexNamed m;
    ASSERT_EQ(m.init(kCrossName), 0);
    m.lock();
    m.lock();
    xplTestRaise("cross-locked");
    ASSERT_TRUE(xplTestAwait("cross-release1"));
    m.unlock();
    xplTestRaise("cross-released1");
    ASSERT_TRUE(xplTestAwait("cross-release2"));
    m.unlock();
    xplTestRaise("cross-released2");
    ASSERT_TRUE(xplTestAwait("cross-try"));
    const bool taken = m.try_lock();
    _exit(taken ? 0 : 3);
}

TEST(XmutexNamed, TwoProcessesExcludeEachOther)
{
    if (xplTestIsChild())
        return holdTwiceThenTry();
    XmutexNamed m;
    ASSERT_EQ(m.init(kCrossName), 0);
    XprocHandle child;
    ASSERT_EQ(xplTestStartChild(&child), 0);
    ASSERT_TRUE(xplTestAwait("cross-locked"));
    EXPECT_FALSE(m.try_lock());
    xplTestRaise("cross-release1");
    ASSERT_TRUE(xplTestAwait("cross-released1"));
    EXPECT_FALSE(m.try_lock()); // one take of two released: still held
    xplTestRaise("cross-release2");
    ASSERT_TRUE(xplTestAwait("cross-released2"));
    EXPECT_TRUE(m.try_lock());
    xplTestRaise("cross-try");
    EXPECT_EQ(xplTestFinish(&child), 3); // the child could not take it from us
    m.unlock();
}

// Child: holds kKillName until it is killed (or the bounded wait ends).
void holdUntilKilled()
{
    XmutexNamed m;
    ASSERT_EQ(m.init(kKillName), 0);
    m.lock();
    xplTestRaise("kill-locked");
    xplTestAwait("never");
    _exit(0);
}

TEST(XmutexNamed, HolderKilledReleasesTheMutex)
{
    if (xplTestIsChild())
        return holdUntilKilled();
    XmutexNamed m;
    ASSERT_EQ(m.init(kKillName), 0);
    XprocHandle child;
    ASSERT_EQ(xplTestStartChild(&child), 0);
    ASSERT_TRUE(xplTestAwait("kill-locked"));
    EXPECT_FALSE(m.try_lock());
    ASSERT_EQ(xprocKill(&child, 9), 0); // SIGKILL: no chance to release anything
    int code = -1;
    ASSERT_EQ(xprocWait(&child, &code), 0);
    EXPECT_EQ(code, 9);
    EXPECT_TRUE(m.try_lock()); // abandoned counts as free, at once
    m.unlock();
    m.lock();
    m.unlock();
}

} // namespace
