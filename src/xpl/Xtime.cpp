/*
 * Reads the clock as local time and converts such values back to UTC or to text. Each thread
 * caches the local second that belongs to the current UTC second, and a shared generation number
 * makes the caches stale once the zone settings are reloaded. Conversions split a value by floor
 * division, so the sub-second part stays non-negative before 1970 too.
 */
#include "xpl/Xtime.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

namespace {

// Bumped by xtimeTzset so that every thread drops its cached zone offset.
std::atomic<unsigned> gTzGeneration { 0 };

// The local offset is fixed within one UTC second (zone changes happen on
// second boundaries), so each thread converts once a second at most.
struct LocalSecondCache {
    // Matches no real clock reading, so a thread's first call converts.
    int64_t utcSec = INT64_MIN;
    int64_t localSec = 0;
    unsigned generation = 0;
};
thread_local LocalSecondCache tLocalSecond;

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // Plain division truncates toward zero: -1500000 / 1000000 gives -1, corrected here to -2.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

int64_t xtimeNowUs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    LocalSecondCache& c = tLocalSecond;
    const unsigned generation = gTzGeneration.load(std::memory_order_acquire);
    if (ts.tv_sec != c.utcSec || generation != c.generation) {
        tm fields;
        const time_t now = ts.tv_sec;
        localtime_r(&now, &fields);
        c.utcSec = ts.tv_sec;
        c.localSec = static_cast<int64_t>(ts.tv_sec) + fields.tm_gmtoff;
        c.generation = generation;
    }
    // Nanoseconds are cut to whole milliseconds: 123456789 adds 123000.
    return c.localSec * 1000000 + (ts.tv_nsec / 1000000) * 1000;
}

size_t xtimeStrftime(char* buffer, size_t size, const char* format, int64_t time)
{
    const time_t seconds = static_cast<time_t>(floorDiv(time, 1000000));
    tm fields;
    if (!gmtime_r(&seconds, &fields))
        return 0;
    return strftime(buffer, size, format, &fields);
}

int64_t xtimeLocalToUtc(int64_t localTime)
{
    const int64_t seconds = floorDiv(localTime, 1000000);
    const int64_t subSecond = localTime - seconds * 1000000;
    const time_t local = static_cast<time_t>(seconds);
    tm fields;
    gmtime_r(&local, &fields);
    // Lets mktime work out whether daylight-saving time applies to these local fields.
    fields.tm_isdst = -1;
    const time_t utc = mktime(&fields);
    return static_cast<int64_t>(utc) * 1000000 + subSecond;
}

void xtimeSleepMs(int64_t milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void xtimeTzset()
{
    tzset();
    // Raised after tzset, so a thread that sees the new number converts with the reloaded
    // settings.
    gTzGeneration.fetch_add(1, std::memory_order_acq_rel);
}
