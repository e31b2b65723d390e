#pragma once
// Test helper: the clock of the thinning of repeated lines (xpl/XlogThin.h)
// in the test's hands while the object lives. The time stands still until
// the test moves it; the test writes the counts of windows that are over
// itself (xlogThinFlush), since the timer thread's time is another.

#include "xpl/XlogThin.h"

#include <atomic>
#include <cstdint>

class XplThinClock {
public:
    XplThinClock() { xlogThinSetClockForTest(&XplThinClock::now); }
    ~XplThinClock() { xlogThinSetClockForTest(nullptr); }
    XplThinClock(const XplThinClock&) = delete;
    XplThinClock& operator=(const XplThinClock&) = delete;

    static void advanceMs(int64_t milliseconds) { nowUs() += milliseconds * 1000; }
    // On to where the window of every line so far is over.
    static void nextWindow() { advanceMs(XLOG_THIN_WINDOW_MS); }

private:
    static int64_t now() { return nowUs().load(); }
    static std::atomic<int64_t>& nowUs()
    {
        static std::atomic<int64_t> t { 1'000'000'000 };
        return t;
    }
};
