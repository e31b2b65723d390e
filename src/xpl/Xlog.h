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

// Fixed indices into the module table; the order is part of the contract
// ("HVUTL" stands before "HST").
enum XlogModule : int {
    XLOG_MOD_AGA,
    XLOG_MOD_APN,
    XLOG_MOD_APPC,
    XLOG_MOD_AUD,
    XLOG_MOD_BRIDGE,
    XLOG_MOD_CAM,
    XLOG_MOD_CLD,
    XLOG_MOD_CONF,
    XLOG_MOD_CSM,
    XLOG_MOD_DCRD,
    XLOG_MOD_DCT,
    XLOG_MOD_DOT,
    XLOG_MOD_EFFECT,
    XLOG_MOD_GCALL,
    XLOG_MOD_GFILTER,
    XLOG_MOD_GR,
    XLOG_MOD_GRM,
    XLOG_MOD_HCALL,
    XLOG_MOD_HVUTL,
    XLOG_MOD_HST,
    XLOG_MOD_IMAP,
    XLOG_MOD_IMGD,
    XLOG_MOD_INP,
    XLOG_MOD_IPC,
    XLOG_MOD_KMM,
    XLOG_MOD_MIM,
    XLOG_MOD_MNS,
    XLOG_MOD_PGA,
    XLOG_MOD_PGAIPC,
    XLOG_MOD_PLR,
    XLOG_MOD_QST,
    XLOG_MOD_SER,
    XLOG_MOD_TMAP,
    XLOG_MOD_UI,
    XLOG_MOD_UIGAMEPAD,
    XLOG_MOD_UTL,
    XLOG_MOD_VMMGR,
    XLOG_MOD_VMSG,
    XLOG_MOD_WERH,
    XLOG_MOD_XCOND,
    XLOG_MOD_XCS,
    XLOG_MOD_XFILE,
    XLOG_MOD_XJSON,
    XLOG_MOD_XLIB,
    XLOG_MOD_XLOCK,
    XLOG_MOD_XLOG,
    XLOG_MOD_XMEM,
    XLOG_MOD_XMUTEX,
    XLOG_MOD_XPROC,
    XLOG_MOD_XSOCK,
    XLOG_MOD_XSTR,
    XLOG_MOD_XTHR,
    XLOG_MOD_XTIME,
    XLOG_MOD_XTIMER,
    XLOG_MOD_COUNT
};
static_assert(XLOG_MOD_COUNT == 54);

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
