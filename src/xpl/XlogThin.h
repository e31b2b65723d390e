#pragma once
// Repeated lines of one source, thinned out: whoever can make the program
// log a line as often as he likes (a guest's malformed messages or bad
// register accesses, a web page's channel messages, requests to a server on
// the loopback, a peer's messages) cannot fill the log with it. One rule for
// all of them: of each XLOG_THIN_WINDOW_MS, the first XLOG_THIN_LINES lines of
// a source are written and the later ones only counted; once the window is
// over, one line of the source tells how many were left out and what they
// were like:
//
//   … 1234 similar lines left out (like "renderer: s: malformed message 99 of 8 bytes dropped")
//
// A source whose lines come again after its window starts a new one with its
// whole allowance. A source is one of:
//
// - a call site (XLOG_THIN): the site keeps its own counts;
//
//     XLOG_THIN(XLOG_MOD_PLR, XLOG_LEVEL_I, "Sign-in server: {} {}", method, path);
//
// - an object that stands for one (XlogLimit): what several call sites share,
//   a device's guest errors, with a reset of its own and a count of every
//   event it had. Several lines about one event share one count:
//
//     XLOG_LIMITED(mGuestErrors, XLOG_MOD_CAM, XLOG_LEVEL_E, "Cannot write IOMEM offset {}", offset);
//     if (mGuestErrors.take(site)) { XLOGE(...); XLOGW(...); }
//
// - a call site on a thread that serves outsiders (a server's thread, every
//   line of which a peer's message caused, at whatever depth it is written),
//   while an XlogThinThread of the thread lives: each "{}" line the thread
//   writes (the XLOG macros) is thinned by its site as though it were an
//   XLOG_THIN, its counts kept in the table of sites below:
//
//     std::thread([] { const XlogThinThread outsiders; serve(); });
//
// - a line that has no call site of its own (a Qt warning, of a release build
//   with no file: its category stands for one; a library that logs through
//   xlogThinFuncs()): a fixed table keyed by module, level, file and line; a
//   key that finds no room shares an entry with others.
//
//     const XlogSite site { XLOG_MOD_UI, level, file, function, line, category };
//     XlogSource* source = xlogThinSiteSource(site);
//     if (xlogThinTake(*source))
//         xlogThinPut(source, site, text.c_str());
//
// The count line goes out with the module, level and place of the source's
// last line written, through the installed pair: a level that is off shows no
// count. The timer thread writes a count at the end of its window; a count
// not yet written when the source's next line comes is written before it.
// Thread-safe. A line left out costs a look at a coarse clock and two atomic
// operations, no lock (but the first of a window, which plans the timer's
// flush: one is planned at a time, for the earliest window's end).

#include "xpl/Xlog.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t XLOG_THIN_LINES = 20;
inline constexpr int64_t XLOG_THIN_WINDOW_MS = 10000;

struct XlogSite {
    int module;
    int level;
    const char* file; // as a line shows it (the file switch)
    const char* function;
    int line;
    // What keys the source in place of file and line when they say nothing
    // (a Qt category); null: file and line. Only the table of sites uses it.
    const char* source = nullptr;
};

// Whether the site's module logs at its level.
inline bool xlogSiteEnabled(const XlogSite& site)
{
    return xlogGetFuncs().isEnabled(site.module, site.level);
}

// The counts of one source and what its count line shows. Constant
// initialised and never in need of destruction, so a call site keeps one in a
// static; only the functions below look inside.
class XlogSource {
public:
    constexpr XlogSource() = default;
    XlogSource(const XlogSource&) = delete;
    XlogSource& operator=(const XlogSource&) = delete;

private:
    friend struct XlogThinCore;
    static constexpr int64_t kNoWindow = INT64_MIN / 4;
    static constexpr size_t kNameMax = 64;
    static constexpr size_t kLikeMax = 80; // bytes of a line the count quotes

    // The window's counts; its start moves under the thinning's lock.
    std::atomic<int64_t> mWindowStartUs { kNoWindow };
    std::atomic<uint32_t> mWritten { 0 };
    std::atomic<uint64_t> mLeftOut { 0 };
    // Under the thinning's lock: the list of sources that had a window (for
    // the timer's counts and the tests' reset), and the source as its count
    // line shows it.
    XlogSource* mNext = nullptr;
    bool mListed = false;
    int mModule = XLOG_MOD_XLOG;
    int mLevel = XLOG_LEVEL_W;
    int mLine = 0;
    char mFile[kNameMax] = {};
    char mFunction[kNameMax] = {};
    char mLike[kLikeMax + 1] = {}; // the start of the last line written
};

// Counts one line of source: true when it is to be written. Writes the count
// of the source's last window first when that window is over and left lines
// out.
bool xlogThinTake(XlogSource& source);
// Writes a line that xlogThinTake let through (text: the message, ended by a
// zero) through the installed pair; the site and the line's start are what
// the source's count line shows. Source null: a line of no source (Qt's last
// words), written whole.
void xlogThinPut(XlogSource* source, const XlogSite& site, const char* text);
// The source of the table that stands for site.
XlogSource* xlogThinSiteSource(const XlogSite& site);
// Writes the counts of every source whose window is over with lines left
// out. The timer thread calls it at the end of each such window.
void xlogThinFlush();

// While one lives, every "{}" line of its thread is thinned by its site (the
// table of sites). Nested ones keep it on until the outermost goes.
class XlogThinThread {
public:
    XlogThinThread();
    ~XlogThinThread();
    XlogThinThread(const XlogThinThread&) = delete;
    XlogThinThread& operator=(const XlogThinThread&) = delete;

private:
    const bool mWasOn;
};
// Whether the calling thread's lines are thinned by their sites now.
bool xlogThinThreadOn();
// Work that a thread serving outsiders hands to another thread (a queued
// call, a task of a pool, a thread of its own) is the outsiders' too: wrapped
// where it is handed on, it runs with its lines thinned when the thread that
// handed it on had them thinned.
//
//     QMetaObject::invokeMethod(app, xlogThinCarry(std::move(fn)), Qt::QueuedConnection);
template <typename F> auto xlogThinCarry(F&& work)
{
    return [thinned = xlogThinThreadOn(), work = std::forward<F>(work)]() mutable {
        if (!thinned)
            return work();
        const XlogThinThread outsiders;
        return work();
    };
}
// Writes a "{}" line of a thinned thread (xlogWriteV hands it here): counted
// against its site's source, written when the source lets it through.
void xlogThinSiteWriteV(const XlogSite& site, fmt::string_view format, fmt::format_args args);

// The pair that thins by call site (the table of sites): isEnabled and write
// of the installed pair, read afresh on each call.
const XlogFuncs& xlogThinFuncs();

// Tests: forget the counts of every source (a line logged meanwhile may
// count in either); shorten the window (0: the default); take the time from
// now (microseconds; null: the coarse steady clock), and then flush
// themselves (the timer thread writes no counts); the flushes the timer
// thread has run so far.
void xlogThinReset();
void xlogThinSetWindowMs(int64_t milliseconds);
void xlogThinSetClockForTest(int64_t (*now)());
uint64_t xlogThinTimerFlushesForTest();

void xlogThinWriteV(XlogSource& source, const XlogSite& site, fmt::string_view format, fmt::format_args args);

template <typename... Args>
void xlogThinWriteFmt(
    XlogSource& source, const XlogSite& site, fmt::format_string<Args...> format, Args&&... args)
{
    xlogThinWriteV(source, site, format, fmt::make_format_args(args...));
}

// A source that an object stands for. Every event is counted (count()),
// whatever the level; of the events, the window's first XLOG_THIN_LINES have
// their lines written. When the object goes, a count of its lines left out is
// written. Thread-safe; one object per source (a device, a server).
class XlogLimit {
public:
    constexpr XlogLimit() = default;
    ~XlogLimit();
    XlogLimit(const XlogLimit&) = delete;
    XlogLimit& operator=(const XlogLimit&) = delete;

    // Counts one event: true when its lines are to be written; site is then
    // what the source's count line shows.
    bool take(const XlogSite& site);
    // Events so far.
    uint64_t count() const { return mEvents.load(std::memory_order_relaxed); }
    // Starts afresh (a device's reset): no events, a new window; a count of
    // lines left out is written first.
    void reset();
    XlogSource& source() { return mSource; }

private:
    void noteTaken(const XlogSite& site);

    // Beside the source's counts, in the cache line they share.
    std::atomic<uint64_t> mEvents { 0 };
    XlogSource mSource;
};

inline bool XlogLimit::take(const XlogSite& site)
{
    mEvents.fetch_add(1, std::memory_order_relaxed);
    if (!xlogThinTake(mSource))
        return false;
    noteTaken(site);
    return true;
}

#define XLOG_THIN(module, level, ...)                                                                        \
    do {                                                                                                     \
        if (xlogGetFuncs().isEnabled((module), (level))) {                                                   \
            static XlogSource xlogSource_;                                                                   \
            if (xlogThinTake(xlogSource_)) {                                                                 \
                const XlogSite xlogS_ { (module), (level), __FILE__, __func__, __LINE__ };                   \
                xlogThinWriteFmt(xlogSource_, xlogS_, __VA_ARGS__);                                          \
            }                                                                                                \
        }                                                                                                    \
    } while (0)

// Counts the event even when the level is off, so that the count stays true.
#define XLOG_LIMITED(limit, module, level, ...)                                                              \
    do {                                                                                                     \
        XlogLimit& xlogL_ = (limit);                                                                         \
        const XlogSite xlogS_ { (module), (level), __FILE__, __func__, __LINE__ };                           \
        if (xlogL_.take(xlogS_) && xlogSiteEnabled(xlogS_))                                                  \
            xlogThinWriteFmt(xlogL_.source(), xlogS_, __VA_ARGS__);                                          \
    } while (0)
