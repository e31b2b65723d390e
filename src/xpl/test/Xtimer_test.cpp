#include "xpl/Xtimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace Xtimer_test {

namespace {

using namespace std::chrono_literals;

// Upper bound of every wait; normally reached in milliseconds.
constexpr auto kBound = 10s;

// What the callbacks ran, in order. Shared with the callbacks, which may
// outlive a test (entries due long after it).
struct Trace {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> seen;

    void add(int id)
    {
        std::lock_guard lock(mutex);
        seen.push_back(id);
        cond.notify_all();
    }
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        return cond.wait_for(lock, kBound, [&] { return seen.size() >= n; });
    }
    std::vector<int> get()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// Holds the timer thread inside a callback until the returned promise is set.
std::promise<void> holdTimerThread()
{
    std::promise<void> release;
    auto gate = std::make_shared<std::shared_future<void>>(release.get_future().share());
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    xtimerAdd(0, [gate, started] {
        started->set_value();
        gate->wait();
    });
    EXPECT_EQ(running.wait_for(kBound), std::future_status::ready);
    return release;
}

TEST(Xtimer, RunsInDueOrder)
{
    auto trace = std::make_shared<Trace>();
    std::promise<void> release = holdTimerThread();

    // Added while the timer thread is busy; they run by due time, and equal
    // delays in the order they were added. A negative delay is already due.
    EXPECT_EQ(xtimerAdd(300'000, [trace] { trace->add(6); }), 0);
    xtimerAdd(100'000, [trace] { trace->add(4); });
    xtimerAdd(0, [trace] { trace->add(2); });
    xtimerAdd(200'000, [trace] { trace->add(5); });
    xtimerAdd(0, [trace] { trace->add(3); });
    xtimerAdd(-1'000'000, [trace] { trace->add(1); });
    release.set_value();

    ASSERT_TRUE(trace->waitFor(6));
    EXPECT_EQ(trace->get(), (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
}

TEST(Xtimer, ShorterEntryWakesTheWaitingThread)
{
    auto trace = std::make_shared<Trace>();
    // The timer thread settles into a long wait for these...
    xtimerAdd(3600LL * 1'000'000, [trace] { trace->add(99); });
    xtimerAdd(INT64_MAX, [trace] { trace->add(98); }); // no overflow into the past
    std::promise<void> release = holdTimerThread();
    release.set_value();
    // (The thread is not seen entering its wait; this gives it the time to,
    // so that an entry added without waking it would wait out the hour.)
    std::this_thread::sleep_for(50ms);
    // ...and must wake for an entry due now, without waiting out the hour.
    xtimerAdd(1'000, [trace] { trace->add(1); });
    ASSERT_TRUE(trace->waitFor(1));
    EXPECT_EQ(trace->get(), std::vector<int> { 1 });
}

TEST(Xtimer, NothingRunsBeforeItsDueTime)
{
    using Clock = std::chrono::steady_clock;
    // The second entry is looked at again right after the first one ran.
    auto first = std::make_shared<std::promise<Clock::time_point>>();
    auto second = std::make_shared<std::promise<Clock::time_point>>();
    std::future<Clock::time_point> ranFirst = first->get_future();
    std::future<Clock::time_point> ranSecond = second->get_future();
    const auto added = Clock::now();
    xtimerAdd(50'000, [first] { first->set_value(Clock::now()); });
    xtimerAdd(200'000, [second] { second->set_value(Clock::now()); });
    ASSERT_EQ(ranSecond.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(ranFirst.wait_for(kBound), std::future_status::ready);
    // Due times are on the wall clock; a millisecond covers the two clocks'
    // different readings.
    EXPECT_GE(ranFirst.get() - added, 49ms);
    EXPECT_GE(ranSecond.get() - added, 199ms);
}

// Each link schedules the next from inside its callback: the timer lock is
// not held while a callback runs.
void chain(std::shared_ptr<Trace> trace, int n)
{
    trace->add(n);
    if (n < 3)
        xtimerAdd(1'000, [trace, n] { chain(trace, n + 1); });
}

TEST(Xtimer, CallbackMayAddEntries)
{
    auto trace = std::make_shared<Trace>();
    xtimerAdd(0, [trace] { chain(trace, 1); });
    ASSERT_TRUE(trace->waitFor(3));
    EXPECT_EQ(trace->get(), (std::vector<int> { 1, 2, 3 }));
}

} // namespace

} // namespace Xtimer_test
