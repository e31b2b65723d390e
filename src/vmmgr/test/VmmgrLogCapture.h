/*
 * Swaps the process's log callbacks for a pair that formats each line into a list, and puts the
 * saved pair back on destruction. The callbacks are plain functions with no object pointer, so the
 * list and its mutex are static and shared by all instances: a second capture empties what the
 * first has gathered. Tests read the lines through taken() or contains().
 */
#pragma once
// Test helper: records every log line ("TAG L: text") while it lives.

#include "xpl/Xlog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class VmmgrLogCapture {
public:
    VmmgrLogCapture()
        : saved_(xlogGetFuncs())
    {
        // Installing a pair logs "xlog inited using logger" through it at
        // once: outside the lock, and dropped with the earlier lines.
        static const XlogFuncs funcs = { &isEnabled, &write };
        xlogLibInit(&funcs, "");
        std::lock_guard lock(mutex());
        lines().clear();
    }
    ~VmmgrLogCapture() { xlogLibInit(&saved_, ""); }
    VmmgrLogCapture(const VmmgrLogCapture&) = delete;
    VmmgrLogCapture& operator=(const VmmgrLogCapture&) = delete;

    std::vector<std::string> taken() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }

    bool contains(const std::string& text) const
    {
        // Searches a copy, so the mutex, which is not recursive, is held only inside taken().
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
        // level must lie in 0 to 4, as it indexes the letters: 0 gives E, 4 gives V.
        std::string line = std::string(xlogModuleTag(module)) + " " + letters[level] + ": " + buf;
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
