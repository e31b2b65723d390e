#pragma once
// Scheduling requests of a thread.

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

// A wait's spin bounded in time: step() pauses the processor once and is
// false once the budget is spent (the clock is read every 64 steps; the
// pause is a few dozen to a few hundred cycles, depending on the processor).
class XschedSpin {
public:
    explicit XschedSpin(int64_t budgetNs)
        : mEnd(std::chrono::steady_clock::now() + std::chrono::nanoseconds(budgetNs))
    {
    }
    bool step()
    {
        if (mSpent)
            return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((++mSteps & 63) == 0 && std::chrono::steady_clock::now() >= mEnd)
            mSpent = true;
        return !mSpent;
    }
    bool spent() const { return mSpent; }

private:
    std::chrono::steady_clock::time_point mEnd;
    uint32_t mSteps = 0;
    bool mSpent = false;
};
