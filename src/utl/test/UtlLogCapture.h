#pragma once
// Test helper: routes every log line through a recorder for the lifetime of
// the object (and echoes it to stderr, where death tests look for it).

#include "xpl/Xlog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class UtlLogCapture {
public:
    UtlLogCapture()
        : saved_(xlogGetFuncs())
    {
        lines().clear();
        static const XlogFuncs funcs = { &isEnabled, &write };
        xlogLibInit(&funcs, "");
    }
    ~UtlLogCapture() { xlogLibInit(&saved_, ""); }
    UtlLogCapture(const UtlLogCapture&) = delete;
    UtlLogCapture& operator=(const UtlLogCapture&) = delete;

    // Lines written so far, as "TAG L: text".
    std::vector<std::string> taken() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }

    bool contains(const std::string& text) const
    {
        for (const std::string& l : taken()) {
            if (l.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    static int isEnabled(int, int) { return 1; }

    static int write(int level, int module, const char*, const char*, int, const char* format, ...)
    {
        char buf[4096];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buf, sizeof(buf), format, ap);
        va_end(ap);
        static const char* const letters = "EWIDV";
        std::string line = std::string(xlogModuleTag(module)) + " " + letters[level] + ": " + buf;
        fprintf(stderr, "%s\n", line.c_str());
        std::lock_guard lock(mutex());
        lines().push_back(std::move(line));
        return 0;
    }

    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }

    XlogFuncs saved_;
};
