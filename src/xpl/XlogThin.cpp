// The thinning of repeated lines. A line is counted without a lock: the
// window's start, its lines written and its lines left out are atomics. The
// lock is taken where a window starts (once a window, for the list of
// sources and the count of the last), at a window's first line left out (to
// plan the timer's flush), where a line is written (for what the count line
// shows) and by the timer's flush; never while a line is written.
// Everything here is constant initialised and never destroyed: a flush may
// come from the timer thread while the process ends.
#include "xpl/XlogThin.h"

#include "xpl/Xtimer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kThinSiteSlots = 256;
constexpr size_t kThinSiteProbes = 16;

// Guards every source's list link and what its count line shows; a window
// starts under it.
std::mutex gThinMutex;
XlogSource* gThinSources = nullptr; // every source that had a window (gThinMutex)

// The table of sources that have no call site of their own to keep them.
struct ThinSiteSlot {
    std::atomic<uint64_t> key { 0 }; // 0: free
    XlogSource source;
};
ThinSiteSlot gThinSiteSlots[kThinSiteSlots];

std::atomic<int64_t> gThinWindowUs { XLOG_THIN_WINDOW_MS * 1000 };
std::atomic<int64_t (*)()> gThinClock { nullptr };

// A coarse clock will do for windows of seconds, and costs a fraction of the
// precise one.
int64_t thinNowUs()
{
    if (int64_t(*clock)() = gThinClock.load(std::memory_order_relaxed))
        return clock();
#ifdef CLOCK_MONOTONIC_COARSE
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t { ts.tv_sec } * 1000000 + ts.tv_nsec / 1000;
#else
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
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
// sequence.
void thinCopyCut(char* out, size_t size, std::string_view text)
{
    size_t n = std::min(text.size(), size - 1);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    memcpy(out, text.data(), n);
    out[n] = 0;
}

std::string_view thinBaseName(const char* path)
{
    const char* base = path ? path : "";
    for (const char* p = base; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// The timer's next flush (gThinMutex): when it is due on the thinning's
// clock, 0 when none is planned. One flush is planned at a time, for the
// earliest window's end: a flush planned before an earlier one took its
// place finds another time here and does nothing, so a flood that goes on
// for hours keeps one timer entry, not one more each window.
int64_t gFlushDueUs = 0;
std::atomic<uint64_t> gTimerFlushes { 0 };

void thinTimerFlush(int64_t dueUs);

// Plans the timer's flush for dueUs unless one comes by then (gThinMutex
// held). On a test's clock the test flushes: the timer thread's time is
// another.
void thinPlanFlush(int64_t dueUs, int64_t now)
{
    if (gThinClock.load(std::memory_order_relaxed) || (gFlushDueUs != 0 && gFlushDueUs <= dueUs))
        return;
    gFlushDueUs = dueUs;
    xtimerAdd(std::max<int64_t>(dueUs - now, 0), [dueUs] { thinTimerFlush(dueUs); });
}

} // namespace

struct XlogThinCore {
    static constexpr int64_t kNoWindow = XlogSource::kNoWindow;

    // A count of lines left out, taken under the lock and written after it;
    // the rest is filled only with a count.
    struct Count {
        uint64_t leftOut = 0;
        int module;
        int level;
        int line;
        char file[sizeof(XlogSource::mFile)];
        char function[sizeof(XlogSource::mFunction)];
        char like[sizeof(XlogSource::mLike)];
    };

    // Lock held from here to writeCount.
    static void list(XlogSource& s)
    {
        if (s.mListed)
            return;
        // At the end, so that the counts of one flush come in the order their
        // sources came; a source is listed once.
        XlogSource** end = &gThinSources;
        while (*end)
            end = &(*end)->mNext;
        *end = &s;
        s.mNext = nullptr;
        s.mListed = true;
    }

    static void unlist(XlogSource& s)
    {
        if (!s.mListed)
            return;
        for (XlogSource** p = &gThinSources; *p; p = &(*p)->mNext) {
            if (*p == &s) {
                *p = s.mNext;
                break;
            }
        }
        s.mNext = nullptr;
        s.mListed = false;
    }

    static void takeCount(XlogSource& s, Count& c)
    {
        c.leftOut = s.mLeftOut.exchange(0, std::memory_order_relaxed);
        if (c.leftOut == 0)
            return;
        c.module = s.mModule;
        c.level = s.mLevel;
        c.line = s.mLine;
        memcpy(c.file, s.mFile, sizeof(c.file));
        memcpy(c.function, s.mFunction, sizeof(c.function));
        memcpy(c.like, s.mLike, sizeof(c.like));
    }

    // A new window from now on (or none yet, kNoWindow).
    static void restart(XlogSource& s, int64_t now)
    {
        s.mWritten.store(0, std::memory_order_relaxed);
        s.mWindowStartUs.store(now, std::memory_order_release);
    }

    static void note(XlogSource& s, const XlogSite& site, const char* like)
    {
        s.mModule = site.module;
        s.mLevel = site.level;
        s.mLine = site.line;
        thinCopyCut(s.mFile, sizeof(s.mFile), thinBaseName(site.file));
        thinCopyCut(s.mFunction, sizeof(s.mFunction), site.function ? site.function : "");
        thinCopyCut(s.mLike, sizeof(s.mLike), like ? like : "");
    }

    static void forget(XlogSource& s)
    {
        unlist(s);
        s.mLeftOut.store(0, std::memory_order_relaxed);
        restart(s, kNoWindow);
        s.mLike[0] = 0;
    }

    static void writeCount(const Count& c)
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

    static bool take(XlogSource& s)
    {
        const int64_t windowUs = gThinWindowUs.load(std::memory_order_relaxed);
        const int64_t now = thinNowUs();
        int64_t start = s.mWindowStartUs.load(std::memory_order_acquire);
        if (now - start >= windowUs) {
            XlogThinCore::Count count;
            {
                std::lock_guard lock(gThinMutex);
                start = s.mWindowStartUs.load(std::memory_order_relaxed);
                if (now - start >= windowUs) {
                    takeCount(s, count);
                    restart(s, now);
                    start = now;
                    list(s);
                }
            }
            writeCount(count);
        }
        if (s.mWritten.load(std::memory_order_relaxed) < XLOG_THIN_LINES
            && s.mWritten.fetch_add(1, std::memory_order_relaxed) < XLOG_THIN_LINES)
            return true;
        // The first line left out of a window asks for its count at the end.
        if (s.mLeftOut.fetch_add(1, std::memory_order_relaxed) == 0) {
            std::lock_guard lock(gThinMutex);
            thinPlanFlush(start + windowUs, now);
        }
        return false;
    }

    // plannedUs: the due time of the timer's flush that runs it (0: a call
    // of xlogThinFlush); a flush whose place another took does nothing.
    static void flush(int64_t plannedUs)
    {
        std::vector<XlogThinCore::Count> counts;
        {
            std::lock_guard lock(gThinMutex);
            if (plannedUs != 0) {
                if (plannedUs != gFlushDueUs)
                    return;
                gFlushDueUs = 0;
            }
            const int64_t now = thinNowUs();
            const int64_t windowUs = gThinWindowUs.load(std::memory_order_relaxed);
            int64_t next = 0;
            for (XlogSource* s = gThinSources; s; s = s->mNext) {
                if (s->mLeftOut.load(std::memory_order_relaxed) == 0)
                    continue;
                const int64_t end = s->mWindowStartUs.load(std::memory_order_relaxed) + windowUs;
                if (now >= end)
                    takeCount(*s, counts.emplace_back());
                else // a window still on (a newer one, a coarse clock): at its end
                    next = next == 0 ? end : std::min(next, end);
            }
            if (next != 0)
                thinPlanFlush(next, now);
        }
        for (const XlogThinCore::Count& c : counts)
            writeCount(c);
    }
};

namespace {

int thinIsEnabled(int module, int level) { return xlogGetFuncs().isEnabled(module, level); }

int thinWrite(int level, int module, const char* file, const char* function, int line, const char* format,
    ...) __attribute__((format(printf, 6, 7)));
int thinWrite(
    int level, int module, const char* file, const char* function, int line, const char* format, ...)
{
    const XlogSite site { module, level, file, function, line };
    XlogSource* source = xlogThinSiteSource(site);
    if (!xlogThinTake(*source))
        return 0;
    char text[XLOG_LINE_MAX + 2];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        text[0] = 0;
    xlogThinPut(source, site, text);
    return n < 0 ? 0 : std::min(n, XLOG_LINE_MAX);
}

const XlogFuncs kThinFuncs = { thinIsEnabled, thinWrite };

// Whether this thread's lines are thinned by their sites (XlogThinThread),
// and whether one of them is being counted or written: a line the thinning
// itself causes on the way is written as it is.
thread_local bool tThinThread = false;
thread_local bool tInThinSite = false;

} // namespace

bool xlogThinTake(XlogSource& source) { return XlogThinCore::take(source); }

void xlogThinPut(XlogSource* source, const XlogSite& site, const char* text)
{
    if (source) {
        std::lock_guard lock(gThinMutex);
        XlogThinCore::note(*source, site, text);
    }
    xlogGetFuncs().write(
        site.level, site.module, site.file, site.function, site.line, "%s", text ? text : "");
}

XlogSource* xlogThinSiteSource(const XlogSite& site)
{
    const uint64_t key = thinKeyOf(site);
    const size_t home = key % kThinSiteSlots;
    for (size_t i = 0; i < kThinSiteProbes; ++i) {
        ThinSiteSlot& slot = gThinSiteSlots[(home + i) % kThinSiteSlots];
        uint64_t held = slot.key.load(std::memory_order_acquire);
        if (held == 0 && slot.key.compare_exchange_strong(held, key, std::memory_order_acq_rel))
            return &slot.source;
        if (held == key)
            return &slot.source;
    }
    return &gThinSiteSlots[home].source;
}

namespace {

void thinTimerFlush(int64_t dueUs)
{
    gTimerFlushes.fetch_add(1, std::memory_order_relaxed);
    XlogThinCore::flush(dueUs);
}

} // namespace

void xlogThinFlush() { XlogThinCore::flush(0); }

XlogThinThread::XlogThinThread()
    : mWasOn(tThinThread)
{
    tThinThread = true;
}

XlogThinThread::~XlogThinThread() { tThinThread = mWasOn; }

bool xlogThinThreadOn() { return tThinThread && !tInThinSite; }

void xlogThinSiteWriteV(const XlogSite& site, fmt::string_view format, fmt::format_args args)
{
    struct Inside {
        Inside() { tInThinSite = true; }
        ~Inside() { tInThinSite = false; }
    } inside;
    XlogSource* source = xlogThinSiteSource(site);
    if (!xlogThinTake(*source))
        return;
    fmt::memory_buffer text;
    fmt::vformat_to(fmt::appender(text), format, args);
    text.push_back('\0');
    xlogThinPut(source, site, text.data());
}

const XlogFuncs& xlogThinFuncs() { return kThinFuncs; }

void xlogThinReset()
{
    std::lock_guard lock(gThinMutex);
    while (gThinSources)
        XlogThinCore::forget(*gThinSources);
    for (ThinSiteSlot& slot : gThinSiteSlots)
        slot.key.store(0, std::memory_order_relaxed);
}

void xlogThinSetWindowMs(int64_t milliseconds)
{
    gThinWindowUs.store(
        (milliseconds > 0 ? milliseconds : XLOG_THIN_WINDOW_MS) * 1000, std::memory_order_relaxed);
}

void xlogThinSetClockForTest(int64_t (*now)()) { gThinClock.store(now, std::memory_order_relaxed); }

uint64_t xlogThinTimerFlushesForTest() { return gTimerFlushes.load(std::memory_order_relaxed); }

void xlogThinWriteV(XlogSource& source, const XlogSite& site, fmt::string_view format, fmt::format_args args)
{
    fmt::memory_buffer text;
    fmt::vformat_to(fmt::appender(text), format, args);
    text.push_back('\0');
    xlogThinPut(&source, site, text.data());
}

XlogLimit::~XlogLimit()
{
    XlogThinCore::Count count;
    {
        std::lock_guard lock(gThinMutex);
        XlogThinCore::takeCount(mSource, count);
        XlogThinCore::unlist(mSource);
    }
    XlogThinCore::writeCount(count);
}

void XlogLimit::noteTaken(const XlogSite& site)
{
    std::lock_guard lock(gThinMutex);
    XlogThinCore::note(mSource, site, nullptr);
}

void XlogLimit::reset()
{
    XlogThinCore::Count count;
    {
        std::lock_guard lock(gThinMutex);
        XlogThinCore::takeCount(mSource, count);
        XlogThinCore::restart(mSource, XlogThinCore::kNoWindow);
    }
    mEvents.store(0, std::memory_order_relaxed);
    XlogThinCore::writeCount(count);
}
