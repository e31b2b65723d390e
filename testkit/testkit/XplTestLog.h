#pragma once
// A logger pair for tests: installed with xlogLibInit, it captures every line
// (level, module, text) so that a test can check exact messages. The
// previous pair is restored when the object goes away. Lines may also be
// echoed to stderr, where death tests look for a child's last words.

#include "xpl/Xlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

struct XplLogLine {
    int level;
    int module;
    std::string text;
};

// Which captured lines also go to stderr.
enum class XplTestLogEcho { none, errors, all };

// A watcher of every line a capturing logger takes (the GUI test kit's check
// that no QML script error is logged while a test runs, KboTestGui.h); null
// for none.
using XplTestLogWatch = void (*)(int level, int module, const char* text);
inline std::atomic<XplTestLogWatch>& xplTestLogWatch()
{
    static std::atomic<XplTestLogWatch> watch { nullptr };
    return watch;
}

class XplTestLog {
public:
    explicit XplTestLog(XplTestLogEcho echo = XplTestLogEcho::none)
        : m_saved(xlogGetFuncs())
        , m_savedEcho(echoMode())
    {
        static const XlogFuncs pair = { &XplTestLog::isEnabled, &XplTestLog::write };
        xlogLibInit(&pair, "");
        echoMode() = echo;
        clear(); // the logger's own line about the new pair
    }
    ~XplTestLog()
    {
        xlogGetFuncs() = m_saved;
        echoMode() = m_savedEcho;
    }
    XplTestLog(const XplTestLog&) = delete;
    XplTestLog& operator=(const XplTestLog&) = delete;

    static std::vector<XplLogLine> lines()
    {
        std::lock_guard lock(mutex());
        return store();
    }
    // The texts of one module's lines (of every line with no module), in order.
    static std::vector<std::string> texts(int module = -1)
    {
        std::vector<std::string> out;
        for (const XplLogLine& l : lines())
            if (module < 0 || l.module == module)
                out.push_back(l.text);
        return out;
    }
    // Every line as "TAG L: text" (the module's tag, the level's letter).
    static std::vector<std::string> formatted()
    {
        std::vector<std::string> out;
        for (const XplLogLine& l : lines())
            out.push_back(format(l));
        return out;
    }
    // Whether some line, as formatted() shows it, contains text.
    static bool contains(const std::string& text)
    {
        for (const std::string& l : formatted())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    static void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }

private:
    static std::string format(const XplLogLine& l)
    {
        static const char letters[] = "EWIDV";
        const char letter = l.level >= 0 && l.level < 5 ? letters[l.level] : '?';
        return std::string(xlogModuleTag(l.module)) + " " + letter + ": " + l.text;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<XplLogLine>& store()
    {
        static std::vector<XplLogLine> s;
        return s;
    }
    static std::atomic<XplTestLogEcho>& echoMode()
    {
        static std::atomic<XplTestLogEcho> e { XplTestLogEcho::none };
        return e;
    }
    static int isEnabled(int, int) { return 1; }
    static int write(int level, int module, const char*, const char*, int, const char* format, ...)
        __attribute__((format(printf, 6, 7)))
    {
        char buf[8192];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof(buf), format, ap);
        va_end(ap);
        if (XplTestLogWatch watch = xplTestLogWatch())
            watch(level, module, buf);
        XplLogLine line { level, module, buf };
        const XplTestLogEcho echo = echoMode();
        if (echo == XplTestLogEcho::all || (echo == XplTestLogEcho::errors && level == XLOG_LEVEL_E))
            fprintf(stderr, "%s\n", XplTestLog::format(line).c_str());
        std::lock_guard lock(mutex());
        store().push_back(std::move(line));
        return 0;
    }

    XlogFuncs m_saved;
    XplTestLogEcho m_savedEcho;
};
