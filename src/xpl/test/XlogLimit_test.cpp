/*
 * Checks which events an XlogLimit lets through and that it counts the others too. XLOG_LIMITED
 * writes a line or drops it, while take() gives the bare decision, nonzero meaning write. The
 * cases cover one thread, a level that is off, and four threads sharing one limit.
 */
#include "xpl/XlogLimit.h"

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(XlogLimit, TheBudgetInFullThenOneInEveryWithTheCount)
{
    XplTestLog log;
    XlogLimit limit(3, 4);
    for (int i = 1; i <= 12; ++i)
        XLOG_LIMITED(limit, XLOG_MOD_SER, XLOG_LEVEL_W, "bad access {}", i);
    // With a budget of 3 and one in 4 after it, events 1 to 3 pass, then those whose number
    // divides by 4: 4, 8 and 12.
    const std::vector<std::string> expected = {
        "bad access 1",
        "bad access 2",
        "bad access 3 (further lines like this: one in 4)",
        "bad access 4 (4 so far)",
        "bad access 8 (8 so far)",
        "bad access 12 (12 so far)",
    };
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_SER), expected);
    EXPECT_EQ(limit.count(), 12u);

    limit.reset();
    EXPECT_EQ(limit.count(), 0u);
    EXPECT_EQ(limit.take(), 1u) << "a reset gives the whole budget back";
}

TEST(XlogLimit, EventsAreCountedWhileTheLevelIsOff)
{
    const int saved = xlogModuleLevel(XLOG_MOD_SER);
    ASSERT_EQ(xlogSetLevels("SER:E"), 0);
    XlogLimit limit(2, 2);
    for (int i = 0; i < 5; ++i)
        XLOG_LIMITED(limit, XLOG_MOD_SER, XLOG_LEVEL_D, "quiet {}", i);
    EXPECT_EQ(limit.count(), 5u);
    // The saved level number picks its letter, so 2 gives "SER:I".
    ASSERT_EQ(xlogSetLevels(std::string("SER:") + "EWIDV"[saved]), 0);
}

TEST(XlogLimit, ConcurrentEventsAreAllCountedAndTheBudgetIsKept)
{
    XlogLimit limit(32, 1024);
    std::atomic<uint64_t> written { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                written += limit.take() != 0;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(limit.count(), 40000u);
    // 40000 / 1024 is 39 in whole numbers, so 71 in all; the first multiple, 1024, lies past the
    // budget of 32, so none counts twice.
    EXPECT_EQ(written.load(), 32u + 40000u / 1024u) << "the budget, then the multiples of 1024";
}

} // namespace
