#pragma once
// Process-wide logger.
//
// Every module logs under its own tag (XlogModule) at one of five levels.
// Call sites use the XLOG* macros, which ask isEnabled before anything is
// formatted; "{}" messages are formatted with fmt (formats checked at
// compile time) and handed to the writer as "%s".
//
//   XLOGI(XLOG_MOD_CONF, "loaded {} properties", n);
//   XFATAL(XLOG_MOD_VMSG);            // "FATAL: DEBUG BREAK: ..." then abort
//
// The default logger writes every message as one line, whatever it holds: a
// zero byte ends the message, a line feed at its end is the line's own end,
// and every other control (those xlogEscape escapes but the tab: C0, DEL,
// C1, U+2028, U+2029) is written as "\x" and two hex digits, so that no text
// starts a forged line or reaches a terminal as a command. Backslashes stay
// as they are: a field from outside still goes through xlogEscape, which
// makes its escapes unambiguous.

#include <fmt/core.h>

#include <cstdint>
#include <string>

enum XlogLevel : int {
    XLOG_LEVEL_E = 0,
    XLOG_LEVEL_W = 1,
    XLOG_LEVEL_I = 2,
    XLOG_LEVEL_D = 3,
    XLOG_LEVEL_V = 4,
};

// The log modules, one list: each X(TAG) is the module XLOG_MOD_TAG, logging
// under the tag "TAG". The order fixes the indices and is part of the
// contract ("HVUTL" stands before "HST"); a new module goes in its place.
// clang-format off
#define XLOG_MODULES(X) \
    X(AGA) \
    X(APN) \
    X(APPC) \
    X(AUD) \
    X(BRIDGE) \
    X(CAM) \
    X(CLD) \
    X(CONF) \
    X(CSM) \
    X(DCRD) \
    X(DCT) \
    X(DOT) \
    X(EFFECT) \
    X(GCALL) \
    X(GFILTER) \
    X(GR) \
    X(GRM) \
    X(HCALL) \
    X(HVUTL) \
    X(HST) \
    X(IMAP) \
    X(IMGD) \
    X(INP) \
    X(IPC) \
    X(KMM) \
    X(MIM) \
    X(MNS) \
    X(PGA) \
    X(PGAIPC) \
    X(PLR) \
    X(QST) \
    X(SER) \
    X(TMAP) \
    X(UI) \
    X(UIGAMEPAD) \
    X(UTL) \
    X(VMMGR) \
    X(VMSG) \
    X(WERH) \
    X(XCOND) \
    X(XCS) \
    X(XFILE) \
    X(XJSON) \
    X(XLIB) \
    X(XLOCK) \
    X(XLOG) \
    X(XMEM) \
    X(XMUTEX) \
    X(XPROC) \
    X(XSOCK) \
    X(XSTR) \
    X(XTHR) \
    X(XTIME) \
    X(XTIMER)

enum XlogModule : int {
#define XLOG_MODULE_ENUM(tag) XLOG_MOD_##tag,
    XLOG_MODULES(XLOG_MODULE_ENUM)
#undef XLOG_MODULE_ENUM
    XLOG_MOD_COUNT
};
// clang-format on

struct XlogFuncs {
    int (*isEnabled)(int module, int level);
    int (*write)(int level, int module, const char* file, const char* function, int line, const char* format,
        ...) __attribute__((format(printf, 6, 7)));
};

// A line holds at most this many characters before its new line; a longer
// message is cut.
inline constexpr int XLOG_LINE_MAX = 4093;
// The rotation thread renames a log of this size or more to ".1" (the old
// ".1" becoming ".2") and starts a new file; it checks at this interval.
inline constexpr int64_t XLOG_ROTATION_SIZE = 0xA00000;
inline constexpr int64_t XLOG_ROTATION_INTERVAL_MS = 10 * 60 * 1000;

// The installed pair; call sites read it afresh every time. Install another
// pair (xlogLibInit) before other threads log.
XlogFuncs& xlogGetFuncs();

// external != nullptr: route every message through that pair. Otherwise set up
// the default logger on path (empty: standard output).
int xlogLibInit(const XlogFuncs* external, const std::string& path);
// Starts the detached rotation thread once; later calls do nothing. Throws
// std::system_error when the thread cannot be started.
void xlogRotationThreadInit();
// Changes the rotation thread's interval and wakes it (a check runs at once).
void xlogSetRotationIntervalMs(int64_t milliseconds);
// One rotation check, as the rotation thread runs it: rotates the log file
// when it has reached XLOG_ROTATION_SIZE. True when it rotated.
bool xlogRotateCheck();
// Blank-separated "TAG:LETTER" items ("*" for every module), applied in order;
// 22 at the first malformed item, the items before it staying applied.
int xlogSetLevels(const std::string& spec);
void xlogSetIdent(const std::string& text);
// Opens path for appending and makes it the log file (closing the previous
// one). An empty path changes nothing; on failure nothing changes.
int xlogSetPath(const std::string& path);
// Closes the log file; later lines go to standard output.
void xlogCloseFile();
void xlogSetOptions(bool showFile, bool showFunction, bool showLine);
// The current time stamp as a line shows it, with xstrSnprintf's rules.
int xlogFormatTime(char* buffer, int size);
int xlogIsEnabled(int module, int level);
int xlogWrite(int level, int module, const char* file, const char* function, int line, const char* format,
    ...) __attribute__((format(printf, 6, 7)));

// Tag of a module index ("PLR"), for tests and messages.
const char* xlogModuleTag(int module);
// Current level of a module.
int xlogModuleLevel(int module);

// Writes "FATAL: DEBUG BREAK: file:line function()" at "E" and ends the process.
[[noreturn]] void xlogFatal(int module, const char* file, int line, const char* function);

// Writes "EXCEPTION: file:line function()" at "E"; callers throw right after.
void xlogException(int module, const char* file, int line, const char* function);

// Formats a "{}" message (on the stack for ordinary lengths) and hands it to
// the installed write as "%s".
void xlogWriteV(int level, int module, const char* file, const char* function, int line,
    fmt::string_view format, fmt::format_args args);

template <typename... Args>
void xlogWriteFmt(int level, int module, const char* file, const char* function, int line,
    fmt::format_string<Args...> format, Args&&... args)
{
    xlogWriteV(level, module, file, function, line, format, fmt::make_format_args(args...));
}

#define XLOG(module, level, ...)                                                                             \
    do {                                                                                                     \
        const XlogFuncs& xlogF_ = xlogGetFuncs();                                                            \
        if (xlogF_.isEnabled((module), (level)))                                                             \
            xlogWriteFmt((level), (module), __FILE__, __func__, __LINE__, __VA_ARGS__);                      \
    } while (0)

#define XLOGE(module, ...) XLOG(module, XLOG_LEVEL_E, __VA_ARGS__)
#define XLOGW(module, ...) XLOG(module, XLOG_LEVEL_W, __VA_ARGS__)
#define XLOGI(module, ...) XLOG(module, XLOG_LEVEL_I, __VA_ARGS__)
#define XLOGD(module, ...) XLOG(module, XLOG_LEVEL_D, __VA_ARGS__)
#define XLOGV(module, ...) XLOG(module, XLOG_LEVEL_V, __VA_ARGS__)

#define XFATAL(module) xlogFatal((module), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define XLOG_EXCEPTION(module) xlogException((module), __FILE__, __LINE__, __func__)
