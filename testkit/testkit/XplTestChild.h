#pragma once
// Child processes for tests: a test of this binary re-run on its own
// in a child that shares the parent's KBO_ROOT, and files as signals between
// the two (bounded waits, no sleeping for a fixed time).

#include "testkit/KboTest.h"
#include "xpl/Xproc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Upper bound of every wait for the other process; never reached normally.
inline constexpr std::chrono::seconds kXplTestWait { 10 };

// Starts this binary running only the current test, in a child that keeps
// this process's KBO_ROOT (unless env gives it another); the test sees
// xplTestIsChild() there and plays the child's part. The extra variables go
// into the child's environment only: this process's are as they were after.
inline int xplTestStartChild(
    XprocHandle* handle, const std::vector<std::pair<std::string, std::string>>& env = {})
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();
    // The child runs its one test whatever share of the tests this process
    // runs (GoogleTest's sharding would leave it none in most shards).
    std::vector<std::pair<std::string, std::string>> set { { "GTEST_TOTAL_SHARDS", "" },
        { "GTEST_SHARD_INDEX", "" }, { "GTEST_SHARD_STATUS_FILE", "" } };
    set.insert(set.end(), env.begin(), env.end());
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& [name, value] : set)
        before.emplace_back(name, xprocGetEnv(name));
    xprocSetEnv("KBO_TEST_CHILD", "1");
    for (const auto& [name, value] : set)
        xprocSetEnv(name, value);
    int rc = xprocCreate(handle, { kboTestSelfPath(), "--gtest_filter=" + test });
    xprocSetEnv("KBO_TEST_CHILD", "");
    for (auto it = before.rbegin(); it != before.rend(); ++it)
        xprocSetEnv(it->first, it->second);
    return rc;
}

// True in a child started by xplTestStartChild.
inline bool xplTestIsChild() { return xprocGetEnv("KBO_TEST_CHILD") == "1"; }

// A signal file below the test root.
inline std::filesystem::path xplTestSignal(const std::string& name)
{
    return kboTestRoot() / ("signal-" + name);
}

inline void xplTestRaise(const std::string& name) { std::ofstream(xplTestSignal(name)) << "1"; }

// Waits until the signal file exists; false after kXplTestWait (or `limit`).
inline bool xplTestAwait(const std::string& name, std::chrono::milliseconds limit = kXplTestWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(xplTestSignal(name))) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits for a child with the bounded wait; kills it when it hangs. The exit code, or -1.
inline int xplTestFinish(XprocHandle* handle)
{
    int code = -1;
    if (xprocWaitFor(handle, static_cast<int>(std::chrono::milliseconds(kXplTestWait).count()), &code) != 0) {
        xprocKill(handle, 99);
        xprocWait(handle, nullptr);
        return -1;
    }
    return code;
}
