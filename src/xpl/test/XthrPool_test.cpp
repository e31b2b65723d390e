#include "xpl/XthrPool.h"

#include "testkit/XplTestLog.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;

TEST(XthrPool, OneWorkerRunsTasksInOrder)
{
    XthrPool pool;
    ASSERT_EQ(xthrPoolInit(pool, 1), 0);
    std::vector<int> seen; // one worker: no lock needed among tasks
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(xthrPoolAddTask(pool, [&seen, i] { seen.push_back(i); }), 0);
    xthrPoolStop(pool);

    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i)
        expected[i] = i;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(pool.running, 0);
}

TEST(XthrPool, StopRunsTheQueuedTasksFirst)
{
    XthrPool pool;
    ASSERT_EQ(xthrPoolInit(pool, 1), 0);

    // The first task keeps the worker busy until the pool is stopping, so
    // the three after it are still queued when xthrPoolStop is called.
    bool sawStopping = false;
    xthrPoolAddTask(pool, [&pool, &sawStopping] {
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(pool.mutex);
                if (pool.stopping) {
                    sawStopping = true;
                    return;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    int ran = 0;
    for (int i = 0; i < 3; ++i)
        xthrPoolAddTask(pool, [&ran] { ++ran; });

    xthrPoolStop(pool);
    EXPECT_TRUE(sawStopping);
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(pool.tasks.empty());
}

TEST(XthrPool, WorkersRunSideBySide)
{
    XthrPool pool;
    ASSERT_EQ(xthrPoolInit(pool, 2), 0);
    // Each task waits for the other: only two workers running at once let
    // both finish.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    int met = 0;
    auto meet = [&] {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        if (cv.wait_for(lock, kBound, [&] { return arrived == 2; }))
            ++met;
    };
    xthrPoolAddTask(pool, meet);
    xthrPoolAddTask(pool, meet);
    xthrPoolStop(pool);
    EXPECT_EQ(met, 2);
}

TEST(XthrPool, StopEdgeCases)
{
    XthrPool never;
    xthrPoolStop(never); // never started: returns at once
    EXPECT_EQ(never.stopping, 1);

    XthrPool pool;
    ASSERT_EQ(xthrPoolInit(pool, 3), 0);
    EXPECT_EQ(pool.threadCount, 3);
    xthrPoolStop(pool);
    xthrPoolStop(pool); // a second stop returns as well
    EXPECT_EQ(pool.running, 0);

    XthrPool empty;
    EXPECT_EQ(xthrPoolInit(empty, 0), XERR_INVAL);
    EXPECT_EQ(empty.running, 0);
}

// Runs in the death-test child: lines go to standard error, where the
// death test looks for them.
void addAfterStop()
{
    XplTestLog log(XplTestLogEcho::all);
    XthrPool pool;
    xthrPoolInit(pool, 1);
    xthrPoolStop(pool);
    xthrPoolAddTask(pool, [] {});
}

TEST(XthrPoolDeathTest, AddAfterStopIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(addAfterStop(), "FATAL: DEBUG BREAK: .*XthrPool.cpp:[0-9]+ xthrPoolAddTask\\(\\)");
}

} // namespace
