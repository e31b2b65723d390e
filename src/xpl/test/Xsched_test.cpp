#include "xpl/Xsched.h"

#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#if defined(__linux__)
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
