// The player program as its users meet it: real QV-Player processes on the
// test's own root, two of them where the single-instance protocol is at stake.
// The window is drawn off screen by Qt Quick's software renderer, and every
// dialog is recorded and answered at once (KBO_TEST_DIALOG_LOG).

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/process/PlrMain.h"
#include "plr/process/PlrModules.h"
#include "plr/process/PlrSignals.h"
#include "prpc/PlrRpc.h"

#include "bridge/client/BridgeRpc.h"
#include "cloudfixture/CloudFixture.h"

#include "hcall/Hcall.h"
#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "mns/Mns.h"
#include "mns/MnsLog.h"
#include "mns/MnsStore.h"
#include "testkit/KboTest.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xmutex.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"
#include "xpl/Xshm.h"

#include "PlrTestPlayer.h"
#include "PlrTestUtil.h"

#include <QProcess>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrProcess_test {

namespace fs = std::filesystem;

namespace {

fs::path dialogLog() { return PlrTestPlayer::dialogLog(); }

class Player : public PlrTestPlayer {
public:
    // env changes the player's environment before it starts.
    explicit Player(const QStringList& args, const std::function<void(QProcessEnvironment&)>& env = {})
        : PlrTestPlayer(options(args, env))
    {
    }

    std::vector<std::string> lines() const { return logLines(); }

    // Index of the first line holding text, -1 when none.
    int find(const std::string& text) const
    {
        const auto all = lines();
        for (size_t i = 0; i < all.size(); i++) {
            if (all[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        }
        return -1;
    }
    bool logged(const std::string& text) const { return find(text) >= 0; }

    bool waitForLog(const std::string& text) const
    {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            if (logged(text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "player " << pidText() << " never logged: " << text << "\n" << dump();
        return false;
    }

    void terminate() { process().terminate(); }
    void signal(int sig) const { ::kill(pid(), sig); }

    // Waits until the player has stopped itself at its pause point.
    bool waitUntilPaused() const
    {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            // The state is the first field after the parenthesised name.
            const std::string stat = plrTestReadFile("/proc/" + pidText() + "/stat");
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && stat.compare(close, 4, ") T ") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "player " << pidText() << " never paused\n" << dump();
        return false;
    }

    std::string output() const { return plrTestReadFile(outputPath()); }
    std::string dump() const { return logText(); }

private:
    static Options options(const QStringList& args, const std::function<void(QProcessEnvironment&)>& env)
    {
        // Standard output is the log of a player whose data directory is unknown.
        static int count = 0;
        Options o;
        o.args = args;
        o.env = env;
        o.output = kboTestRoot() / ("player-" + std::to_string(++count) + ".out");
        return o;
    }
};

class PlrProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipcTestEnsureApp();
        data = plrTestInstallInstances({ "Pie64" });
        // The dialogs and problem reports of the tests before this one in
        // the process (a run of the whole binary, --gtest_repeat) are not
        // this test's.
        fs::remove(dialogLog());
        fs::remove_all(kboTestRoot() / "run" / "problem-reports");
    }

    // Whether a player holds the instance's lifetime mutex.
    static bool instanceHeld(const std::string& instance)
    {
        XmutexNamed m;
        m.init(utlGlobalObjectName("plr_" + instance));
        if (!m.try_lock())
            return true;
        m.unlock();
        return false;
    }

    static std::vector<std::string> dialogs()
    {
        std::vector<std::string> out;
        std::istringstream in(plrTestReadFile(dialogLog()));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    fs::path data;
};

// The modules' start-up lines, in their order.
const std::vector<std::string> kModuleOrder = {
    "Initializing cld ...",
    "Setting configuration instance ...",
    "VM Session id: ",
    "Initializing ui ...",
    "Initializing input mapping ...",
    "Initializing graphics ...",
    "Initializing gfilter ...",
    "Initializing ipc ...",
    "Initializing csm ...",
    "Initializing launcher bridge ipc ...",
    "Initializing mns ...",
    "Initializing shortcuts ...",
    "Initializing audio models...",
    "Initialization complete",
};

// Waits until the local cloud was asked for path.
bool cloudAsked(const CloudFixture& cloud, const std::string& path)
{
    return plrTestWaitUntil(
        [&] {
            const std::vector<CloudRequest> requests = cloud.requests();
            return std::any_of(
                requests.begin(), requests.end(), [&](const CloudRequest& r) { return r.path == path; });
        },
        PlrTestPlayer::kWait);
}

TEST_F(PlrProcess, BootsItsMachineOnTheRuntimeAndStopsCleanlyOnSigterm)
{
    // The instance has its "Data.vhdx" disk: the disk-optimisation
    // onboarding marker stays.
    const fs::path marker = data / "Engine" / "diskOptimization_onboarding";
    plrTestWriteFile(marker, "");
    fs::remove(mnsMacroFolder() / MNS_LOG_FILE);
    for (int run = 1; run <= 2; run++) {
        Player player({ "--instance", "Pie64" });
        // The modules start while the guest boots as far as asking for its
        // properties; either may finish first.
        ASSERT_TRUE(player.waitForLog("Initialization complete"));
        ASSERT_TRUE(player.waitForLog("Player state: starting android"));
        // The state change may be the last line written so far; the lines
        // that carry the new state follow it.
        ASSERT_TRUE(player.waitForLog("Pie64 [StartingAndroid]"));
        // The guest's home screen makes the player ready.
        ASSERT_TRUE(player.waitForLog("Player state: ready"));
        int last = -1;
        for (const std::string& line : kModuleOrder) {
            const int i = player.find(line);
            EXPECT_GT(i, last) << line << "\n" << player.dump();
            last = i;
        }
        EXPECT_TRUE(fs::exists(marker));
        // The macro activity log has an entry for each start.
        const std::string macroLog = plrTestReadFile(mnsMacroFolder() / MNS_LOG_FILE);
        const boost::json::value entries = boost::json::parse(macroLog);
        int starts = 0;
        for (const auto& e : entries.at("Logs").as_array())
            starts += e.at("Status").as_int64() == MNS_LOG_STARTED;
        EXPECT_EQ(starts, run) << macroLog;
        // The other players learn that it runs from its status mutex.
        XmutexNamed status;
        ASSERT_EQ(status.init(utlGlobalObjectName("plr_Pie64_status")), 0);
        const bool statusFree = status.try_lock();
        if (statusFree)
            status.unlock();
        EXPECT_FALSE(statusFree);
        // Every start counts one more session, committed before the window.
        EXPECT_TRUE(player.logged("VM Session id: " + std::to_string(run)));
        EXPECT_LT(player.find("VM Session id: "), player.find("Initializing ui ..."));
        EXPECT_NE(plrTestReadFile(data / "kestrabox.conf")
                      .find("kbo.instance.Pie64.status.session_id=\"" + std::to_string(run) + "\""),
            std::string::npos);

        // The machine on the runtime back end, the guest's console, the states.
        EXPECT_TRUE(player.logged("Selected hypervisor vbox"));
        bool console = false;
        for (const std::string& l : player.lines())
            console |= l.find(" SER ") != std::string::npos && l.find("I: GUEST: ") != std::string::npos;
        EXPECT_TRUE(console) << player.dump();
        const int kernel = player.find("Player state: starting kernel");
        const int android = player.find("Player state: starting android");
        EXPECT_LT(player.find("[Initializing] I: Initializing hypervisor..."), kernel);
        EXPECT_LT(kernel, android);
        EXPECT_LE(player.find("Pie64 [StartingKernel]"), android);
        EXPECT_GE(player.find("Pie64 [StartingAndroid]"), android);

        player.terminate();
        EXPECT_EQ(player.exitCode(), 0);
        EXPECT_TRUE(player.logged("plrStopPlayer: reason SIGTERM, Player state: Ready"));
        EXPECT_TRUE(player.logged("VM is powered off"));
        EXPECT_TRUE(player.logged("Player state : Exiting err: 0, coreSvcErr: 0"));
        EXPECT_FALSE(player.logged("Forcing power down"));
        EXPECT_FALSE(player.logged("Sending problem report"));
        EXPECT_FALSE(instanceHeld("Pie64"));
    }
    EXPECT_TRUE(dialogs().empty());
}

// A step that fails: its dialog (recorded, closed at once) and the exit code.
// Each case is a test of its own: each starts a player, and the nine starts
// of one test outlasted CTest's limit of a test on a busy machine.
struct PlrStepFailure {
    const char* name; // of the case
    const char* step;
    int code;
    const char* fatal;
    int exit; // main's result
    const char* text; // of the dialog
};

// A case shows by its name in the test's listing (not its bytes, which hold
// pointers and change from run to run).
void PrintTo(const PlrStepFailure& c, std::ostream* os) { *os << c.name; }

class PlrFailedStep : public PlrProcess, public ::testing::WithParamInterface<PlrStepFailure> { };

TEST_P(PlrFailedStep, ShowsItsDialogAndExitsWithItsCode)
{
    const PlrStepFailure& c = GetParam();
    const std::string spec = std::string(c.step) + "=" + std::to_string(c.code);
    qputenv(PLR_FAIL_STEP_ENV, QByteArray::fromStdString(spec));
    // An install request of the command line: its first-launch popup comes
    // only with the last step, which a failure skips.
    Player player({ "--instance", "Pie64", "--cmd", "installApp", "--package", "com.game", "--store",
        "com.android.vending" });
    qunsetenv(PLR_FAIL_STEP_ENV);
    EXPECT_EQ(player.exitCode(), c.exit & 0xFF) << spec;
    EXPECT_TRUE(player.logged(c.fatal)) << spec << "\n" << player.dump();
    EXPECT_FALSE(player.logged("Initialization complete")) << spec;
    EXPECT_FALSE(player.logged("plrCreateFlePopup")) << spec;
    EXPECT_TRUE(player.logged("Player state : Exiting err: " + std::to_string(c.exit))) << spec;
    const auto shown = dialogs();
    ASSERT_GE(shown.size(), 1u) << spec;
    EXPECT_NE(shown[0].find(c.text), std::string::npos) << shown[0];
    // A failed start always leaves a silent problem report.
    EXPECT_TRUE(player.logged("Sending problem report as one of the core service failed")) << spec;
    EXPECT_FALSE(instanceHeld("Pie64")) << spec;
}

INSTANTIATE_TEST_SUITE_P(StartUp, PlrFailedStep,
    ::testing::Values(
        // The cloud client's own code does not reach the user: 1001 does.
        PlrStepFailure { "Cloud", "cld", 7, "FATAL: cld init failed: err 7", 1001, "(Error code: 1001)" },
        PlrStepFailure { "Configuration", "conf", 22, "FATAL: setting configuration instance failed: err 22",
            22, "(Error code: 22)" },
        PlrStepFailure { "Ui", "ui", 5, "FATAL: ui init failed: err 5", 5, "(Error code: 5)" },
        PlrStepFailure {
            "InputMapping", "imap", 12, "FATAL: imap init failed: err 12", 12, "(Error code: 12)" },
        PlrStepFailure { "Ipc", "ipc", 13, "FATAL: Plr IPC init failed: err 13", 13, "(Error code: 13)" },
        PlrStepFailure { "Csm", "csm", 2, "FATAL: csmLib init failed: err 2", 2, "(Error code: 2)" },
        PlrStepFailure {
            "Bridge", "bridge", 9, "FATAL: Plr bridge IPC client init failed: err 9", 9, "(Error code: 9)" },
        // The renderer cannot be used at all: the short dialog.
        PlrStepFailure { "GraphicsUnusable", "graphics", -1, "FATAL: graphics init failed: err -1", -1,
            "Unable to initialize graphics." },
        // The renderer's own failure: the descriptive dialog with the article.
        PlrStepFailure { "GraphicsFailed", "graphics", 3, "FATAL: graphics init failed: err 3", 3,
            "graphics-related issues" }),
    [](const ::testing::TestParamInfo<PlrStepFailure>& info) { return std::string(info.param.name); });

// The central server hears of the player's state from the moment the
// player's client of it exists: the state of that moment, then each change.
TEST_F(PlrProcess, TheLauncherBridgeHearsTheStateOnceItsClientExistsThenEveryChange)
{
    IpcCapture bridge(utlObjectName("launcher_bridge"));
    // The states of the 3011 messages so far; each names the instance and
    // no error.
    const auto announced = [&] {
        std::vector<int> states;
        for (const IpcCapturedPacket& p : bridge.packets()) {
            if ((p.bytes[0] | p.bytes[1] << 8) != BRIDGE_RPC_ON_INSTANCE_STATE_UPDATED)
                continue;
            std::vector<IpcArg> args;
            EXPECT_EQ(ipcUnpackArgs(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()),
                          bridgeRpcSignature(BRIDGE_RPC_ON_INSTANCE_STATE_UPDATED), args),
                0);
            EXPECT_EQ(args.at(0).bytes, "Pie64");
            EXPECT_EQ(args.at(2).bytes, "");
            states.push_back(args.at(1).i);
        }
        return states;
    };
    Player player({ "--instance", "Pie64" });
    ASSERT_TRUE(player.waitForLog("Initialization complete"));
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            const auto s = announced();
            return std::find(s.begin(), s.end(), PLR_STATE_READY) != s.end();
        },
        PlrTestPlayer::kWait))
        << player.dump();
    // The machine may have moved the state on before the client existed:
    // the state of the lines around that step is the first one announced
    // (their identity names the instance once the state has changed).
    const auto stateOf = [&](const std::string& line) {
        const std::string text = player.lines().at(static_cast<size_t>(player.find(line)));
        for (int s = PLR_STATE_INITIALIZING; s <= PLR_STATE_STOPPING; s++)
            if (text.find(std::string(" [") + plrStateToString(static_cast<PlrState>(s)) + "] I: ")
                != std::string::npos)
                return s;
        ADD_FAILURE() << text;
        return -1;
    };
    const int before = stateOf("Initializing launcher bridge ipc ...");
    const int after = stateOf("Initializing mns ...");
    const std::vector<int> states = announced();
    ASSERT_FALSE(states.empty());
    if (before == after) {
        EXPECT_EQ(states[0], before) << player.dump();
    }
    EXPECT_GE(states[0], before);
    EXPECT_LE(states[0], after);
    // Then each change once, in order, up to Ready.
    const auto ready = std::find(states.begin(), states.end(), PLR_STATE_READY);
    for (auto it = states.begin(); it != ready; it++)
        EXPECT_EQ(*(it + 1), *it + 1) << "after " << *it;
    player.terminate();
    EXPECT_EQ(player.exitCode(), 0);
}

// A machine that cannot start ends the player with -1 once its dialog is
// closed; the problem report goes silently only when nobody saw the dialog.
TEST_F(PlrProcess, AMachineThatCannotStartEndsWithMinusOneAndReportsOnlyWhenHidden)
{
    const fs::path script = kboTestRoot() / "krel-script.json";
    plrTestWriteFile(script, R"({"powerUpErrors": ["VERR_UNSUPPORTED_CPU"]})");
    for (const bool hidden : { false, true }) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        fs::remove(dialogLog());
        QStringList args = { "--instance", "Pie64" };
        if (hidden)
            args << "--hidden";
        Player player(args, [&](QProcessEnvironment& e) {
            e.insert("KBO_TEST_KREL_SCRIPT", QString::fromStdString(script.string()));
        });
        // A process's exit status keeps the low 8 bits of main's result.
        EXPECT_EQ(player.exitCode(), -1 & 0xFF) << player.dump();
        EXPECT_TRUE(player.logged("Player state : Exiting err: 0, coreSvcErr: -1"));
        if (!hidden) {
            const auto shown = dialogs();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(
                shown[0].find("Cannot start KestraBox. Please send a problem report."), std::string::npos)
                << shown[0];
        }
        EXPECT_EQ(player.logged("Sending problem report as one of the core service failed"), hidden);
        EXPECT_FALSE(instanceHeld("Pie64"));
    }
}

TEST_F(PlrProcess, SecondStartHandsItsCommandToTheRunningPlayerAndExits114)
{
    Player first({ "--instance", "Pie64" });
    ASSERT_TRUE(first.waitForLog("Initialization complete"));
    EXPECT_TRUE(instanceHeld("Pie64"));

    Player second({ "--instance", "Pie64", "--cmd", "launchApp", "--package", "com.game", "--source",
        "desktop_shortcut" });
    EXPECT_EQ(second.exitCode(), 114);
    EXPECT_TRUE(second.logged("Handover lock failed passing cmd to another process"));
    EXPECT_TRUE(second.logged("Another process already running. Exiting."));
    EXPECT_TRUE(second.logged("plrBringToFront: SetForegroundWindowStatus = 1, bringWindowToTop = 1"));
    EXPECT_FALSE(second.logged("Initialization complete"));

    // The running player got the action's three messages, in their order.
    ASSERT_TRUE(first.waitForLog("plrLaunchAppClbk: package = com.game"));
    const int front = first.find("plrBringToFrontClbk called");
    const int share = first.find("[effectGetShareData] csid:");
    const int launch = first.find("plrLaunchAppClbk: package = com.game");
    EXPECT_TRUE(front >= 0 && front < share && share < launch) << first.dump();

    first.terminate();
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(first.logged("Released takeover lock before stopping"));
    EXPECT_TRUE(first.logged("Releasing global instance lock"));
    EXPECT_FALSE(instanceHeld("Pie64"));
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(PlrProcess, SecondStartBeforeTheMessageServerListensWaitsForItWhileTheOwnerLives)
{
    const std::string game = "com.kestrabox.neonracer";
    const QStringList launch = { "--instance", "Pie64", "--cmd", "launchApp", "--package",
        QString::fromStdString(game), "--source", "desktop_shortcut" };
    const auto pauseBeforeServer = [](QProcessEnvironment& e) { e.insert(PLR_PAUSE_ENV, "ipc"); };
    const std::string waiting = "waiting for the running player's message server";
    {
        // The owner takes hand-overs and stops itself before its server listens.
        Player first({ "--instance", "Pie64" }, pauseBeforeServer);
        ASSERT_TRUE(first.waitUntilPaused());
        ASSERT_TRUE(first.logged("Acquired donthandover"));
        Player second(launch);
        ASSERT_TRUE(second.waitForLog(waiting));
        first.signal(SIGCONT);
        EXPECT_EQ(second.exitCode(), 114);
        EXPECT_TRUE(second.logged("the running player's message server listens after"));
        EXPECT_FALSE(second.logged("command failed")) << second.dump();
        // The launch is carried out once the guest is ready.
        ASSERT_TRUE(first.waitForLog("plrOnActivityDisplayedHcall: package: " + game));
        EXPECT_LT(first.find("Player state: ready"), first.find("am: start " + game));
        first.terminate();
        EXPECT_EQ(first.exitCode(), 0);
    }
    {
        // The owner ends before its server listens (it dies here; a stop
        // gives the mutex back alike): the wait ends with it, not at its bound.
        Player first({ "--instance", "Pie64" }, pauseBeforeServer);
        ASSERT_TRUE(first.waitUntilPaused());
        Player second(launch);
        ASSERT_TRUE(second.waitForLog(waiting));
        first.signal(SIGKILL);
        EXPECT_EQ(second.exitCode(), 114);
        EXPECT_TRUE(second.logged("the running player stopped before its message server listened"))
            << second.dump();
    }
    EXPECT_TRUE(dialogs().empty());
}

// The guest's game, launched by a second start once the player is ready and
// by the first start's own command line once the guest has booted.
TEST_F(PlrProcess, LaunchRequestsReachTheGuestAndItsGameComesToTheFront)
{
    const std::string game = "com.kestrabox.neonracer";
    const std::string shown = "plrOnActivityDisplayedHcall: package: " + game;
    {
        Player first({ "--instance", "Pie64" });
        ASSERT_TRUE(first.waitForLog("Player state: ready"));
        // The guest may be ready before the window and the message server
        // are: the second start's command needs the server.
        ASSERT_TRUE(first.waitForLog("Initialization complete"));
        EXPECT_TRUE(first.waitForLog("plrSyncInstalledAppsHcall: 3 apps installed"));
        Player second({ "--instance", "Pie64", "--cmd", "launchApp", "--package",
            QString::fromStdString(game), "--source", "desktop_shortcut" });
        EXPECT_EQ(second.exitCode(), 114);
        ASSERT_TRUE(first.waitForLog(shown));
        EXPECT_TRUE(first.logged("am: start " + game + "/" + game + ".GameActivity"));
        EXPECT_LT(first.find("plrLaunchAppClbk: package = " + game), first.find(shown));
        first.terminate();
        EXPECT_EQ(first.exitCode(), 0);
    }
    {
        // A shortcut of shared data: its share id reaches the effects first.
        Player local({ "--instance", "Pie64", "--cmd", "launchApp", "--package", QString::fromStdString(game),
            "--csid", "share7" });
        ASSERT_TRUE(local.waitForLog(shown));
        EXPECT_LT(local.find("Player state: ready"), local.find("am: start " + game));
        const int shared = local.find("[effectGetShareData] csid:share7, pkg:" + game);
        EXPECT_GT(shared, local.find("Player state: ready"));
        EXPECT_LT(shared, local.find("am: start " + game));
        local.terminate();
        EXPECT_EQ(local.exitCode(), 0);
    }
    EXPECT_TRUE(dialogs().empty());
}

// What the local cloud of tools/run.sh answers for a path: a reply of its
// start-up folder, else a file of the folder's static root.
bool localCloudAnswers(const fs::path& folder, const boost::json::object& replies, const std::string& path)
{
    std::error_code ec;
    return replies.contains(path)
        || (path.find("..") == std::string::npos && fs::is_regular_file(folder / ("static" + path), ec));
}

// The start as tools/run.sh makes it on a fresh install: the local cloud
// with its start-up replies, its authority trusted, its echo services set.
TEST_F(PlrProcess, AStartOnTheLocalCloudLogsNoErrorUpToReadyAndFindsEveryReply)
{
    const fs::path folder = fs::path(KBO_SOURCE_DIR) / "platform" / "cloudfixture" / "startup";
    CloudFixture cloud;
    ASSERT_TRUE(cloud.ok());
    ASSERT_EQ(cloud.loadFolder(folder.string()), 0);
    const boost::json::object replies
        = boost::json::parse(plrTestReadFile(folder / "replies.json")).as_object();
    data = plrTestInstallInstances({ "Pie64" }, "kbo.kestrabox_cloud_url=\"" + cloud.httpsBase() + "\"\n");
    const std::string settings = std::string(UTL_PRODUCT_REG_KEY) + "\\Cloud";
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, settings, "Ipv4EchoUrl", cloud.httpsBase() + "/echo/ipv4");
    xregWriteString(XREG_HKEY_LOCAL_MACHINE, settings, "Ipv6EchoUrl", cloud.httpsBase() + "/echo/ipv6");
    // The sibling launcher that starts players is installed beside them.
    utlSetKbxRegString("version", "10.41.0.1012");
    Player player({ "--instance", "Pie64" }, [](QProcessEnvironment& e) {
        e.insert("KBO_CLD_TEST_AUTHORITY", QString::fromStdString(CloudFixture::authorityFile()));
    });
    ASSERT_TRUE(player.waitForLog("Player state: ready"));
    const std::vector<std::string> lines = player.lines();
    const int ready = player.find("Player state: ready");
    for (int i = 0; i <= ready && i < static_cast<int>(lines.size()); i++)
        EXPECT_EQ(lines[i].find(" E: "), std::string::npos) << lines[i];

    // The replies the start asks for, the sealed account block and the first
    // app's statistics among them, are there and read.
    EXPECT_TRUE(player.waitForLog("Account settings read: sign-in page set, account service set"));
    EXPECT_TRUE(player.waitForLog("gcallSetDifferentImagesPkgRpc("));
    EXPECT_TRUE(player.waitForLog("kmmApplyActiveScheme: com.kestrabox.launcher: scheme Local cloud"));
    EXPECT_TRUE(cloudAsked(cloud, "/stats/appclickstats"));
    // The first player of the machine shows the banner ads: it asks for
    // their games' titles.
    EXPECT_TRUE(cloudAsked(cloud, "/qv_suite/app_package_custom_info"));
    player.terminate();
    EXPECT_EQ(player.exitCode(), 0);
    for (const CloudRequest& r : cloud.requests())
        EXPECT_TRUE(localCloudAnswers(folder, replies, r.path)) << r.method << " " << r.url;
    // Nor later, once the effects have read the launcher's version.
    EXPECT_TRUE(player.waitForLog("[initLauncherVersion]: 10.41.0.1012"));
    for (const std::string& line : player.lines())
        EXPECT_EQ(line.find(" E: "), std::string::npos) << line;
    EXPECT_TRUE(dialogs().empty());
}

// The home screen's onboarding is for a player's first start: a player
// started again by the restart of another one does not show it.
TEST_F(PlrProcess, TheHomeScreensOnboardingComesOnAFirstStartNotOnARestart)
{
    CloudFixture cloud;
    ASSERT_TRUE(cloud.ok());
    const std::string page = "/onboarding/home.png";
    cloud.setReply("/qv_suite/get_boot_time_data",
        CloudReply::of(R"({"game_onboardings": [{"package_name": "com.kestrabox.launcher",
            "do_not_show_onboardings": false, "order_behaviour": "circular", "onboardings": [{
            "onboarding_id": "home-1", "show_multiple_instances": false, "launch_delay_seconds": 0,
            "app_version_rule": {"version": "1", "rule": "GreaterOrEqualTo"},
            "trigger_data": {"gamepad_connected": "any", "enable_condition": "", "start_day_from_app_install": 0,
                "end_day_from_app_install": 100000, "max_show_count": 100, "max_session_count": 1,
                "from_product_version": "5.0", "to_product_version": "99.0", "orientation": "*",
                "smart_images": [], "scheme_rules": [], "country": ["ALL"]},
            "images": [{"img_idx": 0, "do_not_show_again": false, "show_close_button": true,
                "close_button_timer": 0, "horizontal_alignment": "center", "vertical_alignment": "center",
                "fill_type": "Stretch", "band_transparency": "#00000000",
                "img_url": {"en-US": ")"
            + cloud.httpsBase() + page + R"(", "en": ")" + cloud.httpsBase() + page
            + R"("}, "close_button_location": "94,2", "buttons": []}]}]}]})"));
    // Not the instance's first boot, whose home screen gets no overlays.
    data = plrTestInstallInstances({ "Pie64" },
        "kbo.kestrabox_cloud_url=\"" + cloud.httpsBase() + "\"\nkbo.instance.Pie64.first_boot=\"0\"\n");
    const fs::path hold = kboTestRoot() / "home-screen-may-show";
    const std::string shown = "plrOnboardingShow: com.kestrabox.launcher";
    // The restarted player first: instead of the onboarding the full-screen
    // hint comes, once.
    for (const bool restarted : { true, false }) {
        SCOPED_TRACE(restarted ? "restarted" : "first start");
        fs::remove(hold);
        cloud.clearRequests();
        QStringList args = { "--instance", "Pie64" };
        if (restarted)
            args << "--restarted";
        Player player(args, [&](QProcessEnvironment& e) {
            e.insert("KBO_CLD_TEST_AUTHORITY", QString::fromStdString(CloudFixture::authorityFile()));
            e.insert("KBO_TEST_GUEST_BOOT_HOLD", QString::fromStdString(hold.string()));
        });
        // Android's home screen comes once the onboardings are known (their
        // page is fetched as soon as they are).
        ASSERT_TRUE(cloudAsked(cloud, page)) << player.dump();
        plrTestWriteFile(hold, "");
        ASSERT_TRUE(player.waitForLog("Player state: ready"));
        if (restarted) {
            const auto hinted = [&] {
                return plrTestReadFile(data / "kestrabox.conf").find("kbo.fullscreen_blurb_shown=\"1\"")
                    != std::string::npos;
            };
            EXPECT_TRUE(plrTestWaitUntil(hinted, PlrTestPlayer::kWait)) << player.dump();
            EXPECT_FALSE(player.logged(shown));
        } else {
            EXPECT_TRUE(player.waitForLog(shown));
        }
        player.terminate();
        EXPECT_EQ(player.exitCode(), 0);
    }
}

TEST_F(PlrProcess, SecondStartWhileTheOwnerWaitsForItsLifetimeGivesUpWithoutHandOver)
{
    // A previous player still shutting down holds the lifetime mutex.
    XmutexNamed lifetime;
    ASSERT_EQ(lifetime.init(utlGlobalObjectName("plr_Pie64")), 0);
    lifetime.lock();

    Player first({ "--instance", "Pie64" });
    ASSERT_TRUE(first.waitForLog("Waiting for lifetime mutex"));

    Player second({ "--instance", "Pie64", "--cmd", "launchApp", "--package", "com.game" });
    EXPECT_EQ(second.exitCode(), 114);
    EXPECT_TRUE(second.logged("DontHandover released and exiting"));
    EXPECT_FALSE(second.logged("Handover lock failed"));

    // Once the previous player is gone the first one goes on; the command is lost.
    lifetime.unlock();
    ASSERT_TRUE(first.waitForLog("Initialization complete"));
    EXPECT_FALSE(first.logged("plrLaunchApp"));

    // A shutdown request over the player's endpoint stops it.
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    plrRequestShutdownRpc(client.get(), false);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(first.logged("plrStopPlayer: reason Close_by_MIM"));
}

// A recording the last exit cut short is told once the main window shows
// at the next start: at once, or, for a player started hidden, when it is
// brought to the front; then the note goes.
TEST_F(PlrProcess, TheNextStartTellsOfARecordingTheLastExitCutOnceItsWindowShows)
{
    const fs::path note = data / "Engine" / "Pie64" / "LastRecordingCut.txt";
    const std::string told = "[cutNote] the last recording was cut short as the player closed";
    {
        plrTestWriteFile(note, "");
        Player player({ "--instance", "Pie64" });
        ASSERT_TRUE(player.waitForLog(told));
        EXPECT_FALSE(fs::exists(note));
        player.terminate();
        EXPECT_EQ(player.exitCode(), 0);
    }
    plrTestWriteFile(note, "");
    Player player({ "--instance", "Pie64", "--hidden" });
    ASSERT_TRUE(player.waitForLog("Initialization complete"));
    EXPECT_FALSE(player.logged(told));
    EXPECT_TRUE(fs::exists(note));
    auto client = ipcClientCreate(utlObjectName("plr_Pie64"));
    ASSERT_EQ(ipcClientWaitForServer(client.get(), static_cast<int>(PlrTestPlayer::kWait.count())), 0);
    EXPECT_NE(plrBringToFrontRpc(client.get()), 0u);
    ASSERT_TRUE(player.waitForLog(told));
    EXPECT_FALSE(fs::exists(note));
    player.terminate();
    EXPECT_EQ(player.exitCode(), 0);
}

TEST_F(PlrProcess, RunningInstallerEnds114WithoutADialogUnlessWarmingUp)
{
    XmutexNamed installer;
    ASSERT_EQ(installer.init(UTL_INSTALLER_LOCK), 0);
    installer.lock();

    Player refused({ "--instance", "Pie64" });
    EXPECT_EQ(refused.exitCode(), 114);
    EXPECT_TRUE(refused.logged("An installer or uninstaller process is running. Exiting."));
    EXPECT_FALSE(refused.logged("Trying to take takeover mutex"));
    EXPECT_TRUE(dialogs().empty());

    // A warm-up start does not ask; it stops by itself once Android is ready.
    // Nobody asked for it: it leaves no entry in the macro activity log.
    const fs::path macroLog = mnsMacroFolder() / MNS_LOG_FILE;
    fs::remove(macroLog);
    Player warm({ "--instance", "Pie64", "--warmup" });
    EXPECT_EQ(warm.exitCode(), 0);
    EXPECT_FALSE(fs::exists(macroLog)) << plrTestReadFile(macroLog);
    EXPECT_TRUE(warm.logged("Initialization complete"));
    EXPECT_TRUE(warm.logged("In warmup mode: Stopping player."));
    // Neither the key mapping nor the effects start for it.
    EXPECT_FALSE(warm.logged("Initializing kmm ..."));
    EXPECT_FALSE(warm.logged("kmmInit: key mapping"));
    EXPECT_FALSE(warm.logged("Initializing effect ..."));
    installer.unlock();
}

TEST_F(PlrProcess, UnreadableConfigurationShowsItsDialogAndExits1000)
{
    // The file missing, then a line that stops its load: the dialog names
    // the line, so that the user can mend the file.
    const std::string file = (data / "kestrabox.conf").string();
    const struct {
        const char* text;
        std::string shown;
    } cases[] = {
        { nullptr, "Failed to read configuration file." },
        { "this is no configuration line\n",
            "Failed to read configuration file. Line 1 of " + file + " is not a setting." },
        { "kbo.guid=\"g\"\nkbo.country=\"at\"\nkbo.no_such_setting=\"1\"\n",
            "Failed to read configuration file. Line 3 of " + file
                + " names a setting KestraBox does not know." },
    };
    for (const auto& [text, expected] : cases) {
        fs::remove(dialogLog());
        if (text)
            plrTestWriteFile(data / "kestrabox.conf", text);
        else
            fs::remove(data / "kestrabox.conf");

        Player player({ "--instance", "Pie64" });
        // A process's exit status keeps the low 8 bits of main's result here.
        EXPECT_EQ(player.exitCode(), PLR_EXIT_CONF_FAILED & 0xFF);
        EXPECT_TRUE(player.logged("FATAL: configuration init failed: err -1"));
        EXPECT_FALSE(player.logged("Trying to take takeover mutex"));
        const auto shown = dialogs();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(R"("title":"Cannot start KestraBox")"), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(R"("text":")" + expected + R"(")"), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(R"("button1":"Okay")"), std::string::npos);
        EXPECT_NE(shown[0].find(R"("type":0)"), std::string::npos);
        // One compact line, the members in the order of their keys.
        EXPECT_EQ(shown[0].rfind(R"({"button1":"Okay","button2":"","checkBox":"",)", 0), 0u) << shown[0];
        EXPECT_LT(shown[0].find(R"("text":)"), shown[0].find(R"("title":)"));
        EXPECT_EQ(shown[0].back(), '}');
    }
    // Each failure leaves a silent problem report.
    const auto reports = plrTestAwaitReports(std::size(cases));
    ASSERT_EQ(reports.size(), std::size(cases));
    for (const auto& r : reports) {
        EXPECT_TRUE(r.at("silent").as_bool());
        EXPECT_EQ(r.at("instance").as_string(), "Pie64");
    }
}

TEST_F(PlrProcess, RunningToolsShowTheirDialogAndExit0)
{
    struct Case {
        std::vector<const char*> locks;
        QStringList extraArgs;
        const char* log;
        const char* title;
        const char* type;
    };
    const Case cases[] = {
        { { "Global\\kbo_dct_vyn" }, {}, "Disk compaction already running....",
            R"("title":"KestraBox could not be started")", R"("type":0)" },
        { { "Global\\kbo_dot_vyn" }, {}, "Disk Optimization already running....",
            R"("title":"KestraBox cannot start")", R"("type":1)" },
        // Started by the compaction tool: its guard is skipped, the others apply.
        { { "Global\\kbo_dct_vyn", UTL_DATA_MANAGER_LOCK }, { "--launchedFromDct" },
            "Backup restore already running....", R"("title":"Cannot launch KestraBox")", R"("type":1)" },
    };
    for (const Case& c : cases) {
        fs::remove(dialogLog());
        std::vector<std::unique_ptr<XmutexNamed>> held;
        for (const char* name : c.locks) {
            held.push_back(std::make_unique<XmutexNamed>());
            ASSERT_EQ(held.back()->init(name), 0);
            held.back()->lock();
        }
        Player player(QStringList { "--instance", "Pie64" } + c.extraArgs);
        EXPECT_EQ(player.exitCode(), 0) << c.log;
        EXPECT_TRUE(player.logged(c.log));
        EXPECT_FALSE(player.logged("Trying to take takeover mutex"));
        const auto shown = dialogs();
        ASSERT_EQ(shown.size(), 1u) << c.log;
        EXPECT_NE(shown[0].find(c.title), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(c.type), std::string::npos) << shown[0];
        // A tool-guard dialog ends the player normally: no problem report.
        EXPECT_FALSE(player.logged("Sending problem report"));
        for (auto& m : held)
            m->unlock();
    }
}

TEST_F(PlrProcess, FirstPlayerClearsStaleFilesAndCreatesTheStartupSharedMemory)
{
    data = plrTestInstallInstances({ "Nougat64", "Pie64" });
    const fs::path shm = xshmPath("KboShm_5.13.200.1028_vyn");
    const fs::path stale = shm.parent_path() / "plr_com.game_launch";
    plrTestWriteFile(shm, "old content, longer than four bytes");
    plrTestWriteFile(stale, "1");

    Player nougat({ "--instance", "Nougat64" });
    ASSERT_TRUE(nougat.waitForLog("Initialization complete"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(plrTestReadFile(shm), std::string(4, '\0'));

    // While another instance's player runs, a new player removes nothing.
    plrTestWriteFile(stale, "1");
    Player pie({ "--instance", "Pie64" });
    ASSERT_TRUE(pie.waitForLog("Initialization complete"));
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_FALSE(pie.logged("Clearing boost interprocess folder"));
    EXPECT_EQ(plrTestReadFile(shm), std::string(4, '\0'));

    pie.terminate();
    nougat.terminate();
    EXPECT_EQ(pie.exitCode(), 0);
    EXPECT_EQ(nougat.exitCode(), 0);
}

TEST_F(PlrProcess, InstanceComesFromTheOptionTheLinkOrTheFirstConfigured)
{
    data = plrTestInstallInstances({ "Nougat64", "Pie64" });
    struct Case {
        QStringList args;
        const char* runs;
        const char* idle;
    };
    const Case cases[] = {
        { { "--instance", "Pie64" }, "Pie64", "Nougat64" },
        { {}, "Nougat64", "Pie64" },
        { { "--instance", "NoSuch" }, "Nougat64", "Pie64" },
        { { R"(kestraboxgp:1234567{"app_pkg":"com.game","instance":"Pie64"})" }, "Pie64", "Nougat64" },
        { { R"(kestraboxgp:1234567{"app_pkg":"com.game","app_name":7,"instance":"Pie64"})" }, "Nougat64",
            "Pie64" },
    };
    for (const Case& c : cases) {
        Player player(c.args);
        ASSERT_TRUE(player.waitForLog("Initialization complete"));
        EXPECT_TRUE(instanceHeld(c.runs)) << c.runs;
        EXPECT_FALSE(instanceHeld(c.idle)) << c.idle;
        player.terminate();
        EXPECT_EQ(player.exitCode(), 0);
    }
}

TEST_F(PlrProcess, NotificationActivationRunsNoInstance)
{
    Player player({ "-NOTIFICATIONACTIVATED" });
    ASSERT_TRUE(player.waitForLog("notification activation, no instance runs"));
    EXPECT_FALSE(instanceHeld("Pie64"));
    player.terminate();
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_FALSE(player.logged("Trying to take takeover mutex"));
}

TEST_F(PlrProcess, StopSignalsAtAnyMomentOfStartUpEndItWithZero)
{
    // Each point of start-up where the player pauses itself; the signal
    // arrives there as it goes on (the module step keys pause before the step).
    struct Moment {
        const char* pause; // the player's pause point; null: the log line below
        const char* line; // a log line to wait for instead
        int sig;
    };
    const Moment moments[] = {
        { "confFile", nullptr, SIGTERM }, // before the configuration is read
        { "app", nullptr, SIGINT }, // before the application object exists
        { "instance", nullptr, SIGTERM }, // before the instance's mutexes
        { "cld", nullptr, SIGINT }, // the first module step
        { "ui", nullptr, SIGTERM }, // the core service thread runs already
        { "bridge", nullptr, SIGINT },
        { "loop", nullptr, SIGTERM }, // every step done, before the event loop
        { nullptr, "Player state: starting kernel", SIGINT },
        // The terminal or session the player ran in ended.
        { "instance", nullptr, SIGHUP },
        { nullptr, "Player state: starting kernel", SIGHUP },
    };
    for (const Moment& m : moments) {
        const std::string where = m.pause ? m.pause : m.line;
        Player player({ "--instance", "Pie64" }, [&](QProcessEnvironment& e) {
            if (m.pause)
                e.insert(PLR_PAUSE_ENV, m.pause);
        });
        if (m.pause) {
            ASSERT_TRUE(player.waitUntilPaused()) << where;
            player.signal(m.sig);
            player.signal(SIGCONT);
        } else {
            ASSERT_TRUE(player.waitForLog(m.line));
            player.signal(m.sig);
        }
        EXPECT_EQ(player.exitCode(), 0) << where;
        const std::string reason = m.sig == SIGINT ? "SIGINT" : m.sig == SIGHUP ? "SIGHUP" : "SIGTERM";
        EXPECT_TRUE(player.logged("plrStopPlayer: reason " + reason)) << where << "\n" << player.dump();
        EXPECT_TRUE(player.logged("Player state : Exiting err: 0, coreSvcErr: 0")) << where;
        // A stop during the module steps skips the steps that did not run.
        if (m.pause && std::string(m.pause) != "loop") {
            EXPECT_FALSE(player.logged("Initialization complete")) << where;
        }
        EXPECT_FALSE(player.logged("Sending problem report")) << where;
        EXPECT_FALSE(instanceHeld("Pie64")) << where;
    }
    EXPECT_TRUE(dialogs().empty());
}

TEST_F(PlrProcess, AStopSignalWhileTheGuestTakesItsTimeToBootPowersItOffAtOnce)
{
    // Android holds its home screen for a minute; the stop comes meanwhile.
    Player player({ "--instance", "Pie64" },
        [](QProcessEnvironment& e) { e.insert("KBO_TEST_GUEST_BOOT_DELAY_MS", "60000"); });
    ASSERT_TRUE(player.waitForLog("plrInitVolumeHcall: "));
    player.terminate();
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(player.logged("plrStopPlayer: reason SIGTERM, Player state: StartingAndroid"))
        << player.dump();
    // The guest took the shutdown record: no forced power-down after 20 s.
    EXPECT_TRUE(player.logged("VM is powered off"));
    EXPECT_FALSE(player.logged("Forcing power down"));
    EXPECT_FALSE(player.logged("Player state: ready"));
    EXPECT_FALSE(instanceHeld("Pie64"));
}

TEST_F(PlrProcess, AStopSignalDuringTheDataDiskRepairEndsThePlayerWithZero)
{
    // The data disk is damaged at power-up; "Repair now" starts the repair on
    // the installer's "Data.vhdx", which runs until the test lets it end.
    const fs::path script = kboTestRoot() / "krel-script.json";
    plrTestWriteFile(script, R"({"powerUpErrors": ["VERR_VD_IMAGE_CORRUPTED"]})");
    const fs::path release = kboTestRoot() / "repair-may-end";
    fs::remove(release); // an earlier run of this test in the process let its repair end
    plrTestWriteFile(
        xplRunDir() / "KrelVMMgr.json", R"({"repairhd": {"holdUntil": ")" + release.string() + R"("}})");
    Player player({ "--instance", "Pie64" }, [&](QProcessEnvironment& e) {
        e.insert("KBO_TEST_KREL_SCRIPT", QString::fromStdString(script.string()));
        e.insert(PLR_DIALOG_ANSWER_ENV, "button1");
    });
    ASSERT_TRUE(player.waitForLog("running disk data corruption Pie64"));
    player.terminate();
    EXPECT_EQ(player.exitCode(), 0);
    plrTestWriteFile(release, "");
    EXPECT_TRUE(player.logged("plrStopPlayer: reason SIGTERM")) << player.dump();
    EXPECT_FALSE(player.logged("return code of KrelVmmgr")); // the player did not wait for the tool
    EXPECT_FALSE(instanceHeld("Pie64"));
}

TEST_F(PlrProcess, OffscreenWithoutOpenGLDrawsWithTheSoftwareRenderer)
{
    // No display to make an OpenGL context on and no renderer asked for.
    Player player({ "--instance", "Pie64" }, [](QProcessEnvironment& e) {
        e.remove("QT_QUICK_BACKEND");
        e.remove("DISPLAY");
        e.remove("WAYLAND_DISPLAY");
    });
    ASSERT_TRUE(player.waitForLog("Initialization complete"));
    ASSERT_TRUE(player.waitForLog("Player state: starting android"));
    EXPECT_TRUE(player.logged("the software renderer draws the window"));
    player.terminate();
    EXPECT_EQ(player.exitCode(), 0);
    EXPECT_TRUE(player.logged("Player state : Exiting err: 0, coreSvcErr: 0"));
}

// A start that the product's files refuse: its one dialog names the cause, the
// player ends with the configuration failure's code, leaves a problem report
// and changes no file.
struct PlrBadFiles {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& data)> spoil;
    std::vector<fs::path> watched; // relative to the test root: must stay as they are
    const char* text; // in the dialog
    const char* logged; // in the log (standard output when no data directory is known)
};

TEST_F(PlrProcess, BadFilesGiveTheConfigurationDialogWithTheirCause)
{
    const fs::path root = kboTestRoot();
    const fs::path hive = root / "registry" / "HKEY_LOCAL_MACHINE.json";
    const PlrBadFiles cases[] = {
        { "hive that is not JSON",
            [&](const fs::path&, const fs::path&) {
                plrTestWriteFile(hive, "{\"SOFTWARE\\\\KestraBox_vyn\": ");
            },
            { "registry/HKEY_LOCAL_MACHINE.json" }, "The registry of KestraBox is damaged: ",
            "HKEY_LOCAL_MACHINE.json: it is not JSON: incomplete JSON" },
        { "instance of an unknown image",
            [](const fs::path&, const fs::path& data) {
                std::ofstream(data / "kestrabox.conf", std::ios::app) << plrTestConfFor({ "Oreo64" });
            },
            { "data/kestrabox.conf", "registry/HKEY_LOCAL_MACHINE.json" },
            "The instance Oreo64 runs an Android image that KestraBox does not know.",
            "FATAL: instance Oreo64 runs no known Android image" },
        { "run folder that is a link",
            [](const fs::path& r, const fs::path&) {
                fs::remove_all(r / "run" / "locks");
                fs::create_directories(r / "elsewhere");
                fs::create_directory_symlink(r / "elsewhere", r / "run" / "locks");
            },
            { "data/kestrabox.conf" }, "KestraBox cannot use its folder ", "locks: it is a symbolic link" },
    };
    for (const PlrBadFiles& c : cases) {
        SCOPED_TRACE(c.name);
        data = plrTestInstallInstances({ "Pie64" });
        fs::remove(dialogLog());
        c.spoil(root, data);
        std::vector<std::string> before;
        for (const fs::path& f : c.watched)
            before.push_back(plrTestReadFile(root / f));

        Player player({ "--instance", "Oreo64" });
        // Not a crash: the configuration failure's code (its low 8 bits).
        EXPECT_EQ(player.exitCode(), PLR_EXIT_CONF_FAILED & 0xFF);
        const std::string log = player.dump() + player.output();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("FATAL: DEBUG BREAK"), std::string::npos) << log;
        EXPECT_NE(log.find("Player state : Exiting err: 1000"), std::string::npos) << log;
        const auto shown = dialogs();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(R"("title":"Cannot start KestraBox")"), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(c.text), std::string::npos) << shown[0];
        EXPECT_EQ(shown[0].find("Failed to read configuration file"), std::string::npos) << shown[0];
        for (size_t i = 0; i < c.watched.size(); i++)
            EXPECT_EQ(plrTestReadFile(root / c.watched[i]), before[i]) << c.watched[i];

        // Undo the damage for the checks of the locks and the next case.
        fs::remove(hive);
        if (fs::is_symlink(root / "run" / "locks"))
            fs::remove(root / "run" / "locks");
        EXPECT_FALSE(instanceHeld("Oreo64"));
        EXPECT_FALSE(instanceHeld("Pie64"));
    }
    // Each failure leaves a silent problem report.
    const auto reports = plrTestAwaitReports(std::size(cases));
    ASSERT_EQ(reports.size(), std::size(cases));
    for (const auto& r : reports)
        EXPECT_TRUE(r.at("silent").as_bool());
}

// The stop after the event loop: a host-call task still queued (eco mode's,
// reading the configuration) runs before the stop returns, that is before
// exit destroys the configuration store; a task posted later is dropped.
TEST(PlrModulesStop, RunsTheQueuedHostCallTasksBeforeItReturns)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> storeAlive { true };
    std::atomic<int> sawStore { -1 };
    hcallPostTask([released] { released.wait(); });
    hcallPostTask([&] { sawStore = storeAlive ? 1 : 0; });

    std::future<void> stopped = std::async(std::launch::async, [] {
        PlrStartedModules modules; // none started
        plrStopModules(modules);
    });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    stopped.get();
    storeAlive = false;
    EXPECT_EQ(sawStore.load(), 1);
    EXPECT_FALSE(hcallPostTask([] {}));
    hcallResetForTest(); // the later tests' worker
}

} // namespace

} // namespace PlrProcess_test
