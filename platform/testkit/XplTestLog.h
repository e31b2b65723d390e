#pragma once
// A logger pair for tests: installed with xlogLibInit, it captures every line
// (level, module, text) so that a test can check exact messages. The
// previous pair is restored when the object goes away.

#include "xpl/Xlog.h"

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

class XplTestLog {
public:
    XplTestLog()
        : m_saved(xlogGetFuncs())
    {
        static const XlogFuncs pair = { &XplTestLog::isEnabled, &XplTestLog::write };
        xlogLibInit(&pair, "");
        clear(); // the logger's own line about the new pair
    }
    ~XplTestLog() { xlogGetFuncs() = m_saved; }
    XplTestLog(const XplTestLog&) = delete;
    XplTestLog& operator=(const XplTestLog&) = delete;

    static std::vector<XplLogLine> lines()
    {
        std::lock_guard lock(mutex());
        return store();
    }
    // The texts of one module's lines, in order.
    static std::vector<std::string> texts(int module)
    {
        std::vector<std::string> out;
        for (const XplLogLine& l : lines())
            if (l.module == module)
                out.push_back(l.text);
        return out;
    }
    static void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }

private:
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
    static int isEnabled(int, int) { return 1; }
    static int write(int level, int module, const char*, const char*, int, const char* format, ...)
        __attribute__((format(printf, 6, 7)))
    {
        char buf[4096];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof(buf), format, ap);
        va_end(ap);
        std::lock_guard lock(mutex());
        store().push_back({ level, module, buf });
        return 0;
    }

    XlogFuncs m_saved;
};
