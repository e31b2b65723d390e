// What the player starts on its way out: itself again after a restart
// request, and the problem-report tool (its stand-in) after a failure.

#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrStop.h"

#include "ipctest/IpcTestKit.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrExit_test {

namespace fs = std::filesystem;

namespace {

// Waits for a file to exist; its content, or "" after the wait.
std::string awaitFile(const fs::path& path)
{
    const auto end = std::chrono::steady_clock::now() + kPlrTestWait;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path))
            return plrTestReadFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "never written: " << path;
    return {};
}

TEST(PlrExit, RestartStartsThePlayerAgainForItsInstance)
{
    if (plrTestInChild())
        return;
    ipcTestEnsureApp();
    plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
    // A player program of our own in a fake install directory records how
    // it was started.
    const fs::path install = kboTestMakeDir("fake-install");
    const fs::path args = kboTestRoot() / "restart-args";
    plrTestWriteFile(install / "QV-Player",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + args.string() + ".tmp\"\nmv \"" + args.string()
            + ".tmp\" \"" + args.string() + "\"\n");
    fs::permissions(install / "QV-Player", fs::perms::owner_all);
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_INSTALL_DIR, install.string());
    utlResetDirCachesForTest();

    PlrGlobals& g = plrGlobals();
    g.instanceName = "Pie64";
    // Without a request nothing starts.
    plrRelaunchIfRequested();
    // A restart asked for while the player already stops still happens.
    plrStopPlayer(false, "test", false);
    plrRestartPlayer();
    EXPECT_TRUE(g.restartRequested);
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    plrRelaunchIfRequested();
    EXPECT_EQ(awaitFile(args), "--instance\nPie64\n--restarted\n");
}

TEST(PlrExit, LogCollectorGathersTheLogsWithItsArguments)
{
    if (plrTestInChild())
        return;
    const fs::path data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
    plrTestWriteFile(data / "Logs" / "Player.log", "a line of the player's log\n");
    plrGlobals().instanceName = "Pie64";

    plrStartLogCollector(true);
    auto all = plrTestAwaitReports(1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["instance"].as_string(), "Pie64");
    EXPECT_TRUE(all[0]["bootFailure"].as_bool());
    EXPECT_TRUE(all[0]["dontBoot"].as_bool());
    EXPECT_TRUE(all[0]["silent"].as_bool());
    EXPECT_EQ(boost::json::serialize(all[0]["arguments"]),
        R"(["-instance=Pie64","-bootFailure","-dontBoot","-silent"])");
    EXPECT_EQ(boost::json::serialize(all[0]["files"]), R"(["Player.log"])");

    // From a dialog: visible, an empty argument in the place of "-silent".
    plrStartLogCollector(false);
    all = plrTestAwaitReports(2);
    ASSERT_EQ(all.size(), 2u);
    int visible = 0;
    for (auto& r : all) {
        if (r["silent"].as_bool())
            continue;
        visible++;
        EXPECT_EQ(
            boost::json::serialize(r["arguments"]), R"(["-instance=Pie64","-bootFailure","-dontBoot",""])");
    }
    EXPECT_EQ(visible, 1);
}

} // namespace

} // namespace PlrExit_test
