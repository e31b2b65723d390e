#pragma once
// Clock helpers. Time values are signed 64-bit counts of microseconds.
//
// xtimeNowUs() is the local wall-clock time encoded as if it were UTC: the
// local date and time fields counted from 1970-01-01 00:00:00 without any zone
// offset, at millisecond resolution. xtimeStrftime() of such a value therefore
// prints the local date and time; xtimeLocalToUtc() turns it into real UTC.

#include <cstddef>
#include <cstdint>

int64_t xtimeNowUs();

// strftime of the date and time fields of time / 1000000 seconds since 1970,
// taken without zone conversion. Returns strftime's count (0 when the buffer
// is too small, the buffer's contents then being undefined).
size_t xtimeStrftime(char* buffer, size_t size, const char* format, int64_t time);

// UTC microseconds of the moment whose local time is given (as from
// xtimeNowUs); the sub-second part is kept as it is.
int64_t xtimeLocalToUtc(int64_t localTime);

constexpr int64_t xtimeMsToUs(int64_t x) { return x * 1000; }
constexpr int64_t xtimeSecToUs(int64_t x) { return x * 1000000; }
constexpr int64_t xtimeSecToMs(int64_t x) { return x * 1000; }
// Divisions truncate toward zero (-1500 us is -1 ms).
constexpr uint64_t xtimeUsToMsU(uint64_t x) { return x / 1000; }
constexpr int64_t xtimeUsToMs(int64_t x) { return x / 1000; }
constexpr int64_t xtimeUsToSec(int64_t x) { return x / 1000000; }

void xtimeSleepMs(int64_t milliseconds);

// Re-reads the time-zone settings (the TZ variable) of the standard library.
void xtimeTzset();
