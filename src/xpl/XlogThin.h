#pragma once
// Repeated lines of one source, thinned out: whoever can make the program
// log a line as often as he likes (a guest's malformed messages, a web
// page's channel messages, requests to a server on the loopback) cannot fill
// the log with it. Of each XLOG_THIN_WINDOW_MS, the first XLOG_THIN_LINES
// lines of a source are written and the later ones only counted; once the
// window is over, one line of the source tells how many were left out and
// what they were like:
//
//   … 1234 similar lines left out (like "renderer: s: malformed message 99 of 8 bytes dropped")
//
// A source is a call site: module, level, source file and line. A line that
// has no call site (a Qt warning of a release build) names what stands for
// one instead (its category). The sources live in a fixed table; a source
// that finds no room shares an entry with others.
//
//   XLOG_THIN(XLOG_MOD_PLR, XLOG_LEVEL_I, "Sign-in server: {} {}", method, path);
//
// A line that others format themselves (Qt's message handler):
//
//   const XlogSite site { XLOG_MOD_UI, level, file, function, line, category };
//   if (const uint64_t key = xlogThinTake(site))
//       xlogThinPut(key, site, text.c_str());
//
// xlogThinFuncs() is a logger pair that thins every line written through it
// by its call site: the pair handed to a library that logs through ours
// (the renderer). Lines go out through the installed pair, so a level that
// is off counts nothing. Thread-safe.

#include "xpl/Xlog.h"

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
    // (a Qt category); null: file and line.
    const char* source = nullptr;
};

// Counts one line of the site's source: its key (never 0) when the line is
// to be written, 0 when it is left out. Writes the count of the source's
// last window first when that window left lines out.
uint64_t xlogThinTake(const XlogSite& site);
// Writes a line that xlogThinTake let through (text: the message, ended by
// a zero) through the installed pair, and keeps its start for the count;
// key 0: a line of no source, written whole.
void xlogThinPut(uint64_t key, const XlogSite& site, const char* text);
// Writes the counts of every source whose window is over with lines left
// out. The timer thread calls it at the end of each such window.
void xlogThinFlush();

// The pair that thins by call site: isEnabled and write of the installed
// pair, read afresh on each call.
const XlogFuncs& xlogThinFuncs();

// Tests: forget every source; shorten the window (0: the default); take
// the time from now (microseconds; null: the steady clock), and then flush
// themselves (the timer thread writes no counts).
void xlogThinReset();
void xlogThinSetWindowMs(int64_t milliseconds);
void xlogThinSetClockForTest(int64_t (*now)());

void xlogThinWriteV(uint64_t key, const XlogSite& site, fmt::string_view format, fmt::format_args args);

template <typename... Args>
void xlogThinWriteFmt(uint64_t key, const XlogSite& site, fmt::format_string<Args...> format, Args&&... args)
{
    xlogThinWriteV(key, site, format, fmt::make_format_args(args...));
}

#define XLOG_THIN(module, level, ...)                                                                        \
    do {                                                                                                     \
        if (xlogGetFuncs().isEnabled((module), (level))) {                                                   \
            const XlogSite xlogS_ { (module), (level), __FILE__, __func__, __LINE__ };                       \
            if (const uint64_t xlogK_ = xlogThinTake(xlogS_))                                                \
                xlogThinWriteFmt(xlogK_, xlogS_, __VA_ARGS__);                                               \
        }                                                                                                    \
    } while (0)
