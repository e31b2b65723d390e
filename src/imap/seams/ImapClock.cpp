/*
 * Serves engine time through one replaceable clock pointer, which starts at the host's monotonic
 * clock and falls back to it on null, so it can be dereferenced unchecked. The release store pairs
 * with the acquire load: a thread that sees a new clock also sees what was written before it was
 * set.
 */
#include "imap/seams/ImapClock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

class MonotonicClock final : public ImapClock {
public:
    int64_t nowNs() override
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    void sleepUntilNs(int64_t deadlineNs) override
    {
        // The deadline is absolute, so a repeated sleep does not add time: 2500000000 becomes 2 s
        // and 500000000 ns.
        const timespec ts { static_cast<time_t>(deadlineNs / 1000000000),
            static_cast<long>(deadlineNs % 1000000000) };
        // A signal wakes the sleeper early; it sleeps on to the same deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
    }
};

MonotonicClock gMonotonic;
std::atomic<ImapClock*> gClock { &gMonotonic };

} // namespace

ImapClock& imapClock() { return *gClock.load(std::memory_order_acquire); }

int64_t imapNowNs() { return imapClock().nowNs(); }

void imapSetClock(ImapClock* clock) { gClock.store(clock ? clock : &gMonotonic, std::memory_order_release); }
