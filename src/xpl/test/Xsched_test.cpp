#include "xpl/Xsched.h"

#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Lengths outside 100 us to 100 ms are refused; a length inside is taken as
// the thread's slice, its policy and nice value kept (on a thread of the
// test's own, whose scheduling ends with it).
TEST(Xsched, TheSliceIsTheCallingThreadsOwn)
{
    EXPECT_EQ(xschedRequestSlice(99), XERR_INVAL);
    EXPECT_EQ(xschedRequestSlice(100001), XERR_INVAL);
    EXPECT_EQ(xschedRequestSlice(-1), XERR_INVAL);
    std::thread([] {
        const int rc = xschedRequestSlice(250);
        ASSERT_TRUE(rc == 0 || rc == XERR_NOSYS) << rc;
#if defined(__linux__) && defined(SYS_sched_getattr)
        if (rc != 0)
            return;
        struct {
            uint32_t size, policy;
            uint64_t flags;
            int32_t nice;
            uint32_t priority;
            uint64_t runtime, deadline, period;
        } attr {};
        ASSERT_EQ(syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0), 0);
        EXPECT_EQ(attr.policy, 0u);
        EXPECT_EQ(attr.runtime, 250000u);
#endif
    }).join();
}

#if defined(__linux__)
namespace Xsched_test {
namespace {

// Pins the calling thread to one processor.
void pinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
}

constexpr int64_t kHour = int64_t { 3600 } * 1000000000;

} // namespace

// A spin for a thread last seen on the spinner's processor ends at once (the
// caller sleeps, and that thread gets the processor); for a thread never
// seen, or seen on another processor, it spins, until that thread is seen
// on the spinner's processor, at the spin's next look at the clock.
TEST(XschedSpin, EndsOnTheProcessorOfTheThreadItWaitsFor)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    std::thread([&] {
        pinTo(cpus[0]);
        XschedCpu here;
        EXPECT_FALSE(here.isCurrent()) << "nothing recorded yet";
        XschedSpin unseen(kHour, &here);
        EXPECT_TRUE(unseen.step());
        here.update();
        EXPECT_TRUE(here.isCurrent());
        XschedSpin same(kHour, &here);
        EXPECT_TRUE(same.spent());
        EXPECT_FALSE(same.step());
        if (cpus.size() < 2)
            return;
        XschedCpu there;
        std::thread([&] {
            pinTo(cpus[1]);
            there.update();
        }).join();
        EXPECT_FALSE(there.isCurrent());
        XschedSpin other(kHour, &there);
        EXPECT_TRUE(other.step());
        std::thread([&] {
            pinTo(cpus[0]);
            there.update();
        }).join();
        // Bounded, so that a spin that never sees the thread fails here
        // instead of spinning for its hour.
        int steps = 1;
        while (steps <= 64 && other.step())
            ++steps;
        EXPECT_LE(steps, 64) << "the clock is read every 64 steps";
    }).join();
}

} // namespace Xsched_test
#endif
