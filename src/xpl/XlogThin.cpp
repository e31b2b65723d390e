// The thinning of repeated lines: one table of sources under one lock. Only
// lines of the sources that ask for it come here, so the lock is held for a
// few comparisons a line and never while a line is written.
#include "xpl/XlogThin.h"

#include "xpl/Xtimer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kThinSlots = 256;
constexpr size_t kThinProbes = 16;
constexpr size_t kThinNameMax = 64;
// The start of a line that the count quotes, in bytes.
constexpr size_t kThinLikeMax = 80;

struct ThinSlot {
    uint64_t key = 0; // 0: free
    int64_t windowStartUs = 0;
    uint32_t written = 0; // of this window
    uint64_t leftOut = 0; // of this window
    bool flushDue = false; // a flush is asked of the timer thread
    // The source as its count shows it.
    int module = 0;
    int level = 0;
    int line = 0;
    char file[kThinNameMax] = {};
    char function[kThinNameMax] = {};
    char like[kThinLikeMax + 1] = {}; // the start of its last line written
};

// Allocated once and never freed: a flush may come from the timer thread
// while the process ends.
struct ThinTable {
    std::mutex mutex; // guards slots
    ThinSlot slots[kThinSlots];
};

ThinTable& thinTable()
{
    static ThinTable* t = new ThinTable;
    return *t;
}

std::atomic<int64_t> gThinWindowUs { XLOG_THIN_WINDOW_MS * 1000 };
std::atomic<int64_t (*)()> gThinClock { nullptr };

int64_t thinNowUs()
{
    if (int64_t(*clock)() = gThinClock.load(std::memory_order_relaxed))
        return clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// FNV-1a over the module, level, line and the source's text.
uint64_t thinKeyOf(const XlogSite& site)
{
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    for (const int v : { site.module, site.level, site.source ? 0 : site.line })
        for (size_t i = 0; i < sizeof(v); ++i)
            mix(static_cast<unsigned char>(static_cast<unsigned>(v) >> (8 * i)));
    for (const char* p = site.source ? site.source : site.file; p && *p; ++p)
        mix(static_cast<unsigned char>(*p));
    return h ? h : 1;
}

// Copies at most size - 1 bytes of text and a zero, never part of a UTF-8
// sequence; whether it was cut.
bool thinCopyCut(char* out, size_t size, std::string_view text)
{
    size_t n = std::min(text.size(), size - 1);
    const bool cut = n < text.size();
    if (cut)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    memcpy(out, text.data(), n);
    out[n] = 0;
    return cut;
}

std::string_view thinBaseName(const char* path)
{
    const char* base = path ? path : "";
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// The slot of a key (lock held): its own, a free one it takes, or, in a full
// table, one it shares.
ThinSlot& thinSlotOf(ThinTable& t, uint64_t key, const XlogSite& site, int64_t now)
{
    const size_t home = key % kThinSlots;
    for (size_t i = 0; i < kThinProbes; ++i) {
        ThinSlot& s = t.slots[(home + i) % kThinSlots];
        if (s.key == key)
            return s;
        if (s.key == 0) {
            s = ThinSlot {};
            s.key = key;
            s.windowStartUs = now;
            s.module = site.module;
            s.level = site.level;
            s.line = site.line;
            thinCopyCut(s.file, sizeof(s.file), thinBaseName(site.file));
            thinCopyCut(s.function, sizeof(s.function), site.function ? site.function : "");
            return s;
        }
    }
    return t.slots[home];
}

// A count of lines left out, to be written once the lock is released; the
// rest is filled only with a count (each line makes one).
struct ThinCount {
    uint64_t leftOut = 0;
    int module;
    int level;
    int line;
    char file[kThinNameMax];
    char function[kThinNameMax];
    char like[kThinLikeMax + 1];
};

// Takes the slot's count of its window (lock held).
void takeThinCount(ThinSlot& s, ThinCount& c)
{
    c.leftOut = s.leftOut;
    s.leftOut = 0;
    s.flushDue = false;
    if (c.leftOut == 0)
        return;
    c.module = s.module;
    c.level = s.level;
    c.line = s.line;
    memcpy(c.file, s.file, sizeof(c.file));
    memcpy(c.function, s.function, sizeof(c.function));
    memcpy(c.like, s.like, sizeof(c.like));
}

void writeThinCount(const ThinCount& c)
{
    if (c.leftOut == 0)
        return;
    const XlogFuncs& log = xlogGetFuncs();
    if (!log.isEnabled(c.module, c.level))
        return;
    const std::string text = c.like[0]
        ? fmt::format("\u2026 {} similar lines left out (like \"{}\")", c.leftOut, c.like)
        : fmt::format("\u2026 {} similar lines left out", c.leftOut);
    log.write(c.level, c.module, c.file, c.function, c.line, "%s", text.c_str());
}

// On a test's clock the test flushes: the timer thread's time is another.
void thinFlushLater(int64_t delayUs)
{
    if (!gThinClock.load(std::memory_order_relaxed))
        xtimerAdd(std::max<int64_t>(delayUs, 0), [] { xlogThinFlush(); });
}

int thinIsEnabled(int module, int level) { return xlogGetFuncs().isEnabled(module, level); }

int thinWrite(int level, int module, const char* file, const char* function, int line, const char* format,
    ...) __attribute__((format(printf, 6, 7)));
int thinWrite(
    int level, int module, const char* file, const char* function, int line, const char* format, ...)
{
    const XlogSite site { module, level, file, function, line };
    const uint64_t key = xlogThinTake(site);
    if (!key)
        return 0;
    char text[XLOG_LINE_MAX + 2];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        text[0] = 0;
    xlogThinPut(key, site, text);
    return n < 0 ? 0 : std::min(n, XLOG_LINE_MAX);
}

const XlogFuncs kThinFuncs = { thinIsEnabled, thinWrite };

} // namespace

uint64_t xlogThinTake(const XlogSite& site)
{
    const uint64_t key = thinKeyOf(site);
    const int64_t windowUs = gThinWindowUs.load(std::memory_order_relaxed);
    ThinCount count;
    bool write = false;
    int64_t flushIn = -1;
    {
        ThinTable& t = thinTable();
        std::lock_guard lock(t.mutex);
        const int64_t now = thinNowUs();
        ThinSlot& s = thinSlotOf(t, key, site, now);
        if (now - s.windowStartUs >= windowUs) {
            takeThinCount(s, count);
            s.windowStartUs = now;
            s.written = 0;
        }
        write = s.written < XLOG_THIN_LINES;
        if (write) {
            ++s.written;
        } else {
            ++s.leftOut;
            if (!s.flushDue) {
                s.flushDue = true;
                flushIn = s.windowStartUs + windowUs - now;
            }
        }
    }
    writeThinCount(count);
    if (flushIn >= 0)
        thinFlushLater(flushIn);
    return write ? key : 0;
}

void xlogThinPut(uint64_t key, const XlogSite& site, const char* text)
{
    if (key) {
        ThinTable& t = thinTable();
        std::lock_guard lock(t.mutex);
        const size_t home = key % kThinSlots;
        for (size_t i = 0; i < kThinProbes; ++i) {
            ThinSlot& s = t.slots[(home + i) % kThinSlots];
            if (s.key == key) {
                thinCopyCut(s.like, sizeof(s.like), text ? text : "");
                break;
            }
        }
    }
    xlogGetFuncs().write(
        site.level, site.module, site.file, site.function, site.line, "%s", text ? text : "");
}

void xlogThinFlush()
{
    std::vector<ThinCount> counts;
    int64_t next = -1;
    {
        ThinTable& t = thinTable();
        std::lock_guard lock(t.mutex);
        const int64_t now = thinNowUs();
        const int64_t windowUs = gThinWindowUs.load(std::memory_order_relaxed);
        for (ThinSlot& s : t.slots) {
            if (s.key == 0 || s.leftOut == 0)
                continue;
            const int64_t end = s.windowStartUs + windowUs;
            if (now >= end) {
                takeThinCount(s, counts.emplace_back());
            } else if (s.flushDue) {
                // Early (the window was lengthened): once more at its end.
                next = next < 0 ? end - now : std::min(next, end - now);
            }
        }
    }
    for (const ThinCount& c : counts)
        writeThinCount(c);
    if (next >= 0)
        thinFlushLater(next);
}

const XlogFuncs& xlogThinFuncs() { return kThinFuncs; }

void xlogThinReset()
{
    ThinTable& t = thinTable();
    std::lock_guard lock(t.mutex);
    for (ThinSlot& s : t.slots)
        s = ThinSlot {};
}

void xlogThinSetWindowMs(int64_t milliseconds)
{
    gThinWindowUs.store(
        (milliseconds > 0 ? milliseconds : XLOG_THIN_WINDOW_MS) * 1000, std::memory_order_relaxed);
}

void xlogThinSetClockForTest(int64_t (*now)()) { gThinClock.store(now, std::memory_order_relaxed); }

void xlogThinWriteV(uint64_t key, const XlogSite& site, fmt::string_view format, fmt::format_args args)
{
    fmt::memory_buffer text;
    fmt::vformat_to(fmt::appender(text), format, args);
    text.push_back('\0');
    xlogThinPut(key, site, text.data());
}
