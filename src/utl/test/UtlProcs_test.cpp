/*
 * Checks the process helpers: the parent's id, ending the KrelSVC service, and trimming memory.
 * The service tests start processes through a fixture object and then check which survive, so that
 * both the exact name and the root decide. The trim test points the install folder first at this
 * binary's own folder, so that the test process counts as one of the product's, and then at a
 * folder from which nothing runs.
 */
#include "utl/UtlProcs.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(UtlProcs, ParentProcessId) { EXPECT_EQ(utlGetParentProcessId(), static_cast<int>(getppid())); }

class UtlKillKrelSvc : public testing::Test {
protected:
    UtlTestProcesses procs;
};

TEST_F(UtlKillKrelSvc, KillsExactNameOfThisRootOnly)
{
    const std::string root = kboTestRoot().string();
    const pid_t svc1 = procs.spawn("KrelSVC", root);
    const pid_t svc2 = procs.spawn("KrelSVC", root);
    const pid_t prefixed = procs.spawn("xKrelSVC", root);
    const pid_t suffixed = procs.spawn("KrelSVC2", root);
    const pid_t otherRoot = procs.spawn("KrelSVC", (kboTestRoot() / "other-root").string());

    EXPECT_EQ(utlKillKrelSvc(), 0);
    EXPECT_TRUE(procs.killed(svc1));
    EXPECT_TRUE(procs.killed(svc2));
    EXPECT_TRUE(procs.running(prefixed));
    EXPECT_TRUE(procs.running(suffixed));
    EXPECT_TRUE(procs.running(otherRoot)); // another installation's (or test's) service
}

TEST_F(UtlKillKrelSvc, NothingToKill) { EXPECT_EQ(utlKillKrelSvc(), 0); }

// --- Working sets -------------------------------------------------------------

TEST(UtlProcs, TrimMeasuresTheProductsProcesses)
{
    XplTestLog log;
    utlTestSetDirs(kboTestMakeDir("data-trim"), fs::path(kboTestSelfPath()).parent_path());
    // Nothing frees this process's pages from outside: what is reported is
    // the change measured, near 0, not the memory in use.
    const std::string statm = utlTestReadFile("/proc/self/statm"); // pages: size, resident, ...
    // The text from the first space on starts with the resident page count; stoll skips the space
    // and stops at the next one. With 1200 pages of 4096 bytes, rss is 4915200 and the change must
    // stay below 2457600 in either direction.
    const long long rss = std::stoll(statm.substr(statm.find(' '))) * sysconf(_SC_PAGESIZE);
    EXPECT_LT(std::llabs(utlTrimMemoryAllProcs()), rss / 2);
    EXPECT_TRUE(log.contains(fmt::format("Trimming memory for process {}:{}", getpid(), kboTestSelfPath())));

    XplTestLog quiet;
    utlTestSetDirs(kboTestMakeDir("data-trim"), kboTestMakeDir("install-nothing-runs-here"));
    EXPECT_EQ(utlTrimMemoryAllProcs(), 0);
    EXPECT_TRUE(quiet.lines().empty());
    EXPECT_EQ(utlTrimMemory(), 0);
}

} // namespace
