#pragma once
// Test helper: every log line of the test process ("TAG L: text"), recorded
// from before the first test on (the device's threads live for the whole
// process, so the logger is swapped once, not per test).

#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AudTestLog : public testing::Environment {
public:
    void SetUp() override
    {
        static const XlogFuncs funcs = { &isEnabled, &write };
        xlogLibInit(&funcs, "");
    }

    // The number of lines so far, to read only later ones.
    static size_t mark()
    {
        std::lock_guard lock(mutex());
        return lines().size();
    }
    static std::vector<std::string> since(size_t from)
    {
        std::lock_guard lock(mutex());
        auto& l = lines();
        return { l.begin() + static_cast<std::ptrdiff_t>(std::min(from, l.size())), l.end() };
    }
    // Lines since from that contain text.
    static size_t count(const std::string& text, size_t from = 0)
    {
        size_t n = 0;
        for (const std::string& l : since(from))
            n += l.find(text) != std::string::npos;
        return n;
    }
    // Waits up to 10 s for a line since from that contains text.
    static bool waitFor(const std::string& text, size_t from = 0)
    {
        for (int i = 0; i < 10000; ++i) {
            if (count(text, from) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        std::lock_guard lock(mutex());
        lines().push_back(std::move(line));
        return 0;
    }
    static std::mutex& mutex()
    {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::vector<std::string>& lines()
    {
        static auto* l = new std::vector<std::string>;
        return *l;
    }
};
