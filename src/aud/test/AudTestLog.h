#pragma once
// Test helper: the shared capturing logger (XplTestLog), installed once for
// the whole test process (the device's threads live as long as the process,
// so the logger is not swapped per test), with views from a mark on.

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AudTestLog : public testing::Environment {
public:
    void SetUp() override { mLog = std::make_unique<XplTestLog>(); }
    void TearDown() override { mLog.reset(); }

    // The number of lines so far, to read only later ones.
    static size_t mark() { return XplTestLog::lines().size(); }
    // Lines since from, as "TAG L: text".
    static std::vector<std::string> since(size_t from)
    {
        std::vector<std::string> all = XplTestLog::formatted();
        return { all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end() };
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
    std::unique_ptr<XplTestLog> mLog;
};
