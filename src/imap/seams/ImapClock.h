#pragma once
// The engine clock: every time the engine and its runtimes read, in signed
// 64-bit nanoseconds of a monotonic clock, and the timer thread's sleep. By
// default the host's monotonic clock; tests put a manual clock in its place
// (testkit/imaptest) and run ticks by hand.

#include <cstdint>

class ImapClock {
public:
    virtual ~ImapClock() = default;
    virtual int64_t nowNs() = 0;
    // Returns once nowNs() has reached the deadline.
    virtual void sleepUntilNs(int64_t deadlineNs) = 0;
};

// The clock in use.
ImapClock& imapClock();
int64_t imapNowNs();
// Puts a clock in place (not owned; it must outlive its use); null restores
// the monotonic clock. Set it before the timer thread starts (imapInit).
void imapSetClock(ImapClock* clock);

inline constexpr int64_t IMAP_NS_PER_MS = 1000000;
// v milliseconds in the clock's nanoseconds.
inline constexpr int64_t imapMs(int64_t v) { return v * IMAP_NS_PER_MS; }
