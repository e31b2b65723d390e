#include "xpl/Xsched.h"

#include "xpl/Xerr.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

// The kernel's sched_attr (the first version's 48 bytes); the fair class
// reads sched_runtime as the thread's slice.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
};

// What this thread's spins learnt of its yields (see XschedSpin): spins
// still to come that do not yield, and how many the next long yield holds
// back.
constexpr int64_t kQuietFirst = 16;
constexpr int64_t kQuietMost = 4096;
thread_local int64_t tQuietSpins = 0;
thread_local int64_t tQuietNext = kQuietFirst;

} // namespace

void XschedCpu::update()
{
#if defined(__linux__)
    mCpu.store(sched_getcpu(), std::memory_order_relaxed);
#endif
}

bool XschedCpu::isCurrent() const
{
#if defined(__linux__)
    const int cpu = mCpu.load(std::memory_order_relaxed);
    return cpu >= 0 && cpu == sched_getcpu();
#else
    return false;
#endif
}

XschedSpin::XschedSpin(int64_t budgetNs, const XschedCpu* waitsFor)
    : mEnd(std::chrono::steady_clock::now() + std::chrono::nanoseconds(budgetNs))
    , mNextYield(mEnd - std::chrono::nanoseconds(budgetNs - XSCHED_SPIN_YIELD_NS))
    , mWaitsFor(waitsFor)
    , mSpent(waitsFor && waitsFor->isCurrent())
    , mYields(tQuietSpins == 0)
{
    if (!mYields)
        --tQuietSpins;
}

XschedSpin::~XschedSpin()
{
    if (mShortYields)
        tQuietNext = std::max(kQuietFirst, tQuietNext / 2);
}

void XschedSpin::check()
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= mEnd || (mWaitsFor && mWaitsFor->isCurrent())) {
        mSpent = true;
        return;
    }
    if (!mYields || now < mNextYield)
        return;
    std::this_thread::yield();
    const auto back = std::chrono::steady_clock::now();
    if (back - now > std::chrono::nanoseconds(XSCHED_SPIN_LONG_YIELD_NS)) {
        // A thread that runs long took the processor: spinning on costs
        // the other side its turn, and every further yield as much again.
        tQuietSpins = tQuietNext;
        tQuietNext = std::min(kQuietMost, 2 * tQuietNext);
        mShortYields = false;
        mSpent = true;
        return;
    }
    mShortYields = true;
    mNextYield = back + std::chrono::nanoseconds(XSCHED_SPIN_YIELD_NS);
}

int xschedRequestSlice(int64_t sliceUs)
{
    if (sliceUs < 100 || sliceUs > 100000)
        return XERR_INVAL;
#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)
    // The thread's own policy and nice value are kept.
    SchedAttr attr {};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
        return errno == ENOSYS ? XERR_NOSYS : XERR_INVAL;
    if (attr.policy != 0) // SCHED_OTHER only: another class has slices of its own
        return 0;
    attr.size = sizeof attr;
    attr.flags = 0;
    attr.runtime = static_cast<uint64_t>(sliceUs) * 1000;
    if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0)
        return errno == ENOSYS ? XERR_NOSYS : XERR_INVAL;
    return 0;
#else
    return XERR_NOSYS;
#endif
}
