// Provisional logger: the public contract of Xlog.h over a plain stdio writer.
// The complete default logger (file handle, rotation, zone suffix, cut at 4093
// characters) replaces this file.
#include "xpl/Xlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kTags[XLOG_MOD_COUNT] = {
    "AGA", "APN", "APPC", "AUD", "BRIDGE", "CAM", "CLD", "CONF", "CSM", "DCRD",
    "DCT", "DOT", "EFFECT", "GCALL", "GFILTER", "GR", "GRM", "HCALL", "HVUTL", "HST",
    "IMAP", "IMGD", "INP", "IPC", "KMM", "MIM", "MNS", "PGA", "PGAIPC", "PLR",
    "QST", "SER", "TMAP", "UI", "UIGAMEPAD", "UTL", "VMMGR", "VMSG", "WERH", "XCOND",
    "XCS", "XFILE", "XJSON", "XLIB", "XLOCK", "XLOG", "XMEM", "XMUTEX", "XPROC", "XSOCK",
    "XSTR", "XTHR", "XTIME", "XTIMER"};
const char* const kLetters[5] = {"E", "W", "I", "D", "V"};

std::atomic<int> gLevels[XLOG_MOD_COUNT];
XlogFuncs gFuncs = {xlogIsEnabled, xlogWrite};

}  // namespace

XlogFuncs& xlogGetFuncs() { return gFuncs; }

int xlogLibInit(const XlogFuncs* external, const std::string&)
{
    if (external) {
        gFuncs = *external;
        return 0;
    }
    for (auto& l : gLevels)
        l = XLOG_LEVEL_I;
    return 0;
}

void xlogRotationThreadInit() {}
int xlogSetLevels(const std::string&) { return 0; }
void xlogSetIdent(const std::string&) {}
int xlogSetPath(const std::string&) { return 0; }
void xlogSetOptions(bool, bool, bool) {}
int xlogFormatTime(char* buffer, int size) { return snprintf(buffer, static_cast<size_t>(size), "-"); }

int xlogIsEnabled(int module, int level) { return gLevels[module].load(std::memory_order_relaxed) >= level; }

int xlogWrite(int level, int module, const char*, const char*, int, const char* format, ...)
{
    char buf[4096];
    int n = snprintf(buf, sizeof(buf), "%-6s %-1s: ", kTags[module], kLetters[level]);
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf + n, sizeof(buf) - static_cast<size_t>(n) - 1, format, ap);
    va_end(ap);
    size_t len = strlen(buf);
    if (len == 0 || buf[len - 1] != '\n')
        buf[len++] = '\n';
    return static_cast<int>(fwrite(buf, 1, len, stdout));
}

const char* xlogModuleTag(int module) { return kTags[module]; }
int xlogModuleLevel(int module) { return gLevels[module]; }

void xlogFatal(int module, const char* file, int line, const char* function)
{
    xlogGetFuncs().write(XLOG_LEVEL_E, module, file, function, line, "FATAL: DEBUG BREAK: %s:%d %s()", file,
                         line, function);
    abort();
}

void xlogException(int module, const char* file, int line, const char* function)
{
    if (xlogGetFuncs().isEnabled(module, XLOG_LEVEL_E))
        xlogGetFuncs().write(XLOG_LEVEL_E, module, file, function, line, "EXCEPTION: %s:%d %s()", file, line,
                             function);
}
