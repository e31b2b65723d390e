#pragma once
// Scheduling requests of a thread.

#include <atomic>
#include <chrono>
#include <cstdint>

// Asks the scheduler for time slices of sliceUs microseconds (100 to 100,000)
// for the calling thread, without changing its priority or its share of the
// processors: a thread that mostly waits for another and answers at once
// runs soon after it is woken, ahead of threads that run long, where it
// would otherwise wait for their slice to end. Returns 0; XERR_INVAL for a
// length outside the range; XERR_NOSYS where the system has no such request
// (Linux before 3.14; from 3.14 to 6.11 the request is taken and changes
// nothing).
int xschedRequestSlice(int64_t sliceUs);

// The processor a thread was last seen on, as that thread records it for
// the spins that wait for it (see XschedSpin): update() on the thread at the
// points where others may start to wait for it, isCurrent() on a waiter.
class XschedCpu {
public:
    // Records the calling thread's processor.
    void update();
    // The calling thread runs on the processor last recorded (false before
    // any, or where the system does not tell).
    bool isCurrent() const;

private:
    std::atomic<int> mCpu { -1 };
};

// A wait's spin bounded in time: step() pauses the processor once and is
// false once the budget is spent (the clock is read every 64 steps; the
// pause is a few dozen to a few hundred cycles, depending on the processor).
//
// The thread it waits for may need this processor: with more busy threads
// than processors, a spin that never lets go keeps it from answering until
// the budget runs out. So the spin yields every XSCHED_SPIN_YIELD_NS, which
// costs a microsecond or two when nothing else waits for the processor, and
// hands it to the other side for its brief turn when that side is the one
// waiting. A yield that a thread running long takes over for its whole
// slice lasts milliseconds, though: a yield longer than XSCHED_SPIN_LONG_YIELD_NS
// ends the spin (the caller sleeps until it is woken, ahead of that thread
// if it asked for short slices), and the thread's next spins do not yield
// (they spin their budget and sleep) until a spin tries again: after 16
// spins, twice as many after each try that met a long yield again (up to
// 4096), half as many after a spin whose yields were all short, so that a
// thread on a busy machine seldom pays for a try and one on a quiet machine
// is soon back to yielding.
//
// Nor does a yield help when the thread it waits for is queued on this
// processor behind the spinner: the scheduler runs the thread with the
// earlier deadline, and a spinner that was just woken, or that sleeps
// often, has it. Woken on the processor of the thread that woke it (which
// the scheduler prefers), a spinner would take the time that thread needs
// to answer. So a spin given the thread it waits for (waitsFor) ends as soon
// as it runs on the processor that thread was last seen on: the caller
// sleeps, and that thread runs.
inline constexpr int64_t XSCHED_SPIN_YIELD_NS = 8000;
inline constexpr int64_t XSCHED_SPIN_LONG_YIELD_NS = 250000;

class XschedSpin {
public:
    explicit XschedSpin(int64_t budgetNs, const XschedCpu* waitsFor = nullptr);
    ~XschedSpin();
    XschedSpin(const XschedSpin&) = delete;
    XschedSpin& operator=(const XschedSpin&) = delete;
    bool step()
    {
        if (mSpent)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((++mSteps & 63) == 0)
            check();
        return !mSpent;
    }
    bool spent() const { return mSpent; }

private:
    // Reads the clock: ends the spin past its budget or on the processor of
    // the thread it waits for, yields when it is time.
    void check();

    std::chrono::steady_clock::time_point mEnd;
    std::chrono::steady_clock::time_point mNextYield;
    const XschedCpu* mWaitsFor;
    uint32_t mSteps = 0;
    bool mSpent = false;
    bool mYields; // this spin yields (the thread's yields were short lately)
    bool mShortYields = false; // it yielded, and no yield was long
};
