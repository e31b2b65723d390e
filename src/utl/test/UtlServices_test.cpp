/*
 * Runs utlLoadDriver against a JSON service table on disk and checks its return code, the log text
 * and the table it leaves behind. Each test first puts the table into a known state, by removing
 * it or writing one, then calls the loader and reads the file back. The table and the host action
 * log sit at fixed paths that the tests share, so each test clears or rewrites what it depends on
 * and removes the table when a later test could trip over it.
 */
#include "utl/UtlServices.h"

#include "UtlTestSupport.h"
#include "testkit/KboTest.h"
#include "xpl/Xerr.h"
#include "xpl/Xroot.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Parses the saved file itself, so a test sees what reached the disk. Damaged JSON, an unlisted
// service or an entry with no state throws, which gtest reports as a failure.
std::string serviceState(const std::string& name)
{
    const std::string text = utlTestReadFile(utlServiceTablePath());
    const boost::json::value v = boost::json::parse(text);
    return std::string(v.at(name).at("state").as_string());
}

TEST(UtlLoadDriver, StartsTheDriverServiceOnce)
{
    // With no table at all the load still has to succeed and leave a saved entry. The action log
    // goes too, so the line looked for below can only come from this run.
    fs::remove(utlServiceTablePath());
    fs::remove(xplHostActionLogPath());
    XplTestLog log;
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), 0);
    EXPECT_EQ(serviceState(UTL_KREL_DRIVER_SERVICE), "running");
    const std::string actions = utlTestReadFile(xplHostActionLogPath());
    EXPECT_NE(actions.find("start driver service kestraboxdrv_vyn"), std::string::npos);

    // Already running: success, nothing logged or recorded.
    const auto before = log.lines().size();
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), 0);
    EXPECT_EQ(log.lines().size(), before);
    // Comparing the whole text shows that the second call appended nothing, not even a repeat of
    // the same line.
    EXPECT_EQ(utlTestReadFile(xplHostActionLogPath()), actions);
}

TEST(UtlLoadDriver, Failures)
{
    XplTestLog log;
    utlTestWriteFile(utlServiceTablePath(),
        R"({"kestraboxdrv_vyn": {"state": "stopped", "startError": 1058}, "other": {"state": "stopped"}})");
    // startError makes the simulated start fail with that number: 1058 comes back through
    // xerrFromWin32 and appears unconverted in the log, while the saved state stays stopped.
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), xerrFromWin32(1058));
    EXPECT_TRUE(log.contains("Failed to start service kestraboxdrv_vyn. Err = 1058\n"));
    EXPECT_EQ(serviceState(UTL_KREL_DRIVER_SERVICE), "stopped");

    EXPECT_EQ(utlLoadDriver("nosuchsvc"), xerrFromWin32(1060));
    EXPECT_TRUE(log.contains("Failed to open service nosuchsvc. Err = 1060\n"));

    EXPECT_EQ(utlLoadDriver("other"), 0);
    EXPECT_EQ(serviceState("other"), "running");
    EXPECT_EQ(serviceState(UTL_KREL_DRIVER_SERVICE), "stopped"); // the rest of the table is kept

    // The start answers that the service runs already: that is success.
    utlTestWriteFile(
        utlServiceTablePath(), R"({"kestraboxdrv_vyn": {"state": "stopped", "startError": 1056}})");
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), 0);
    EXPECT_EQ(serviceState(UTL_KREL_DRIVER_SERVICE), "running");

    // A table that does not parse fails one step earlier than a missing service, so the message
    // names the SCM handle and no service.
    utlTestWriteFile(utlServiceTablePath(), "{ damaged");
    EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), xerrFromWin32(1065));
    EXPECT_TRUE(log.contains("Failed to open SCM handle. Err = 1065\n"));
    EXPECT_EQ(utlTestReadFile(utlServiceTablePath()), "{ damaged"); // left for the user to see
    fs::remove(utlServiceTablePath());
}

TEST(UtlLoadDriver, TableThatCannotBeSavedWholeStaysAsItWas)
{
    XplTestLog log;
    std::string table = R"({"kestraboxdrv_vyn": {"state": "stopped"}, "padding": ")";
    // The padding takes the table past 4000 bytes, so a rewrite cannot fit in the 1000 bytes
    // allowed below.
    table += std::string(4000, 'p') + "\"}";
    utlTestWriteFile(utlServiceTablePath(), table);
    {
        KboTestFileSizeLimit full(1000); // the disk fills half way through the table
        EXPECT_EQ(utlLoadDriver(UTL_KREL_DRIVER_SERVICE), xerrFromWin32(5));
    }
    EXPECT_TRUE(log.contains("Failed to start service kestraboxdrv_vyn. Err = 5\n"));
    EXPECT_EQ(utlTestReadFile(utlServiceTablePath()), table);
    // The trailing dot in the prefix leaves services.json itself out of the check. The lock file
    // may stay; any other services.json.* name is a leftover of the failed save.
    for (const auto& e : fs::directory_iterator(utlServiceTablePath().parent_path())) // no temporary file
        EXPECT_TRUE(!e.path().filename().string().starts_with("services.json.")
            || e.path().filename() == "services.json.lock")
            << e.path();
    fs::remove(utlServiceTablePath());
}

} // namespace
