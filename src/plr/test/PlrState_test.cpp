// The player state machine: names, formatting, the log identity, the
// announcements to the central server and the shutdown notification list.

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrHooks.h"
#include "plr/base/PlrStop.h"
#include "plr/process/PlrIpcClbk.h"

#include "bridge/client/BridgeRpc.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "csmtest/CsmTestKit.h"
#include "ipc/Ipc.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "mns/Mns.h"
#include "mns/MnsLog.h"
#include "testkit/KboTest.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"
#include "xpl/Xstr.h"

#include "PlrTestUtil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrState_test {

namespace {

class PlrStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlrGlobals& g = plrGlobals();
        g.state = PLR_STATE_INITIALIZING;
        g.instanceName = "Pie64";
        g.lastError.clear();
        g.bridgeClient = nullptr;
    }
    void TearDown() override { plrGlobals().bridgeClient = nullptr; }

    // The bridge endpoint, and the player's client connected to it.
    void connectBridge()
    {
        ipcTestEnsureApp();
        bridge = std::make_unique<IpcCapture>(utlObjectName("launcher_bridge"));
        client = ipcClientCreate(utlObjectName("launcher_bridge"));
        plrGlobals().bridgeClient = client.get();
    }

    // (instance, state, last error) of each 3011 that arrived.
    struct Announcement {
        std::string instance;
        int state;
        std::string lastError;
    };
    std::vector<Announcement> announcements()
    {
        std::vector<Announcement> out;
        for (const IpcCapturedPacket& p : bridge->packets()) {
            std::vector<IpcArg> args;
            EXPECT_EQ(ipcUnpackArgs(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()),
                          bridgeRpcSignature(BRIDGE_RPC_ON_INSTANCE_STATE_UPDATED), args),
                0);
            EXPECT_EQ(p.bytes[0] | p.bytes[1] << 8, 3011);
            out.push_back({ args.at(0).bytes, args.at(1).i, args.at(2).bytes });
        }
        return out;
    }

    std::unique_ptr<IpcCapture> bridge;
    std::unique_ptr<IpcClient> client;
};

TEST_F(PlrStateTest, NamesOfTheFiveStates)
{
    const std::pair<int, const char*> table[] = {
        { 0, "Initializing" },
        { 1, "StartingKernel" },
        { 2, "StartingAndroid" },
        { 3, "Ready" },
        { 4, "Stopping" },
    };
    for (const auto& [value, name] : table)
        EXPECT_STREQ(plrStateToString(static_cast<PlrState>(value)), name);
    EXPECT_EQ(PLR_STATE_READY, 3);
    EXPECT_EQ(PLR_STATE_STOPPING, 4);
}

TEST_F(PlrStateTest, AValueOutsideTheTableIsAFatalStop)
{
    // Death tests read standard error.
    EXPECT_DEATH(
        (xlogSetPath("/dev/stderr"), plrStateToString(static_cast<PlrState>(5))), "FATAL: DEBUG BREAK");
    EXPECT_DEATH(
        (xlogSetPath("/dev/stderr"), plrStateToString(static_cast<PlrState>(-1))), "FATAL: DEBUG BREAK");
}

TEST_F(PlrStateTest, FormatsWithTheStringOptions)
{
    EXPECT_EQ(fmt::format("{}", PLR_STATE_READY), "Ready");
    EXPECT_EQ(fmt::format("[{:>8}]", PLR_STATE_READY), "[   Ready]");
    EXPECT_EQ(fmt::format("[{:*^9}]", PLR_STATE_READY), "[**Ready**]");
    EXPECT_EQ(fmt::format("[{:.5}]", PLR_STATE_STARTING_KERNEL), "[Start]");
    EXPECT_EQ(fmt::format("[{:<{}}]", PLR_STATE_STOPPING, 10), "[Stopping  ]");
    try {
        (void)fmt::format(fmt::runtime("{:>8"), PLR_STATE_READY);
        ADD_FAILURE() << "no format error";
    } catch (const fmt::format_error& e) {
        EXPECT_STREQ(e.what(), "Missing '}' in format string.");
    }
    try {
        (void)fmt::format(fmt::runtime("{:>8s x}"), PLR_STATE_READY);
        ADD_FAILURE() << "no format error";
    } catch (const fmt::format_error& e) {
        EXPECT_STREQ(e.what(), "Missing '}' in format string.");
    }
}

TEST_F(PlrStateTest, LogIdentityCarriesTheInstanceOnceKnown)
{
    EXPECT_EQ(plrLogIdent("", PLR_STATE_INITIALIZING), "[Initializing]");
    EXPECT_EQ(plrLogIdent("Pie64", PLR_STATE_STARTING_KERNEL), "Pie64 [StartingKernel]");

    // The identity is what every later line of the log shows.
    const auto log = kboTestRoot() / "ident.log";
    ASSERT_EQ(xlogSetLevels("PLR:I"), 0);
    ASSERT_EQ(xlogSetPath(log.string()), 0);
    xlogSetIdent("[Initializing]");
    plrSetState(PLR_STATE_INITIALIZING); // the state it has: nothing changes
    XLOGI(XLOG_MOD_PLR, "line one");
    plrSetState(PLR_STATE_STARTING_KERNEL);
    XLOGI(XLOG_MOD_PLR, "line two");
    xlogCloseFile();
    const std::string text = plrTestReadFile(log);
    EXPECT_NE(text.find("[Initializing] I: line one"), std::string::npos) << text;
    EXPECT_NE(text.find("Pie64 [StartingKernel] I: line two"), std::string::npos) << text;
}

TEST_F(PlrStateTest, EveryChangeIsAnnouncedOnceTheBridgeExists)
{
    // Before the bridge client exists a change is stored, not announced.
    plrSetState(PLR_STATE_STARTING_KERNEL);
    EXPECT_EQ(plrGetState(), PLR_STATE_STARTING_KERNEL);

    connectBridge();
    plrGlobals().lastError = "VmmgrMachineStartFailed";
    // 2 -> 3 -> 2 (a repeated property request) -> 2 (no change) -> 3 -> 4.
    for (PlrState s : { PLR_STATE_STARTING_ANDROID, PLR_STATE_READY, PLR_STATE_STARTING_ANDROID,
             PLR_STATE_STARTING_ANDROID, PLR_STATE_READY, PLR_STATE_STOPPING })
        plrSetState(s);
    ASSERT_TRUE(bridge->waitForPackets(5));
    const auto got = announcements();
    ASSERT_EQ(got.size(), 5u);
    const int expected[] = { 2, 3, 2, 3, 4 };
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].instance, "Pie64");
        EXPECT_EQ(got[i].state, expected[i]) << i;
        EXPECT_EQ(got[i].lastError, "VmmgrMachineStartFailed");
    }
}

TEST_F(PlrStateTest, StoppingIsFinal)
{
    connectBridge();
    plrSetState(PLR_STATE_STOPPING);
    plrSetState(PLR_STATE_STARTING_ANDROID);
    plrSetState(PLR_STATE_READY);
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    ASSERT_TRUE(bridge->waitForPackets(1));
    // Nothing after the stop leaves the process.
    EXPECT_FALSE(bridge->waitForPackets(2, 300));
}

TEST_F(PlrStateTest, StopPlayerMovesToStoppingOnceAndOnlyWhenAsked)
{
    ipcTestEnsureApp();
    PlrGlobals& g = plrGlobals();
    g.hidden = false;
    // Only-if-hidden while the window shows: nothing happens.
    plrStopPlayer(true, "test", false);
    EXPECT_EQ(plrGetState(), PLR_STATE_INITIALIZING);

    connectBridge();
    plrStopPlayer(false, "test", false);
    plrStopPlayer(false, "again", false);
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    ASSERT_TRUE(bridge->waitForPackets(1));
    EXPECT_FALSE(bridge->waitForPackets(2, 300));
    // A core service thread waiting for a machine error's answer is released with -1.
    EXPECT_EQ(g.vmErrorPromise->get_future().get(), -1);
}

// The hooks a stop calls upwards, replaced for one test and put back after.
struct StopHooks {
    static inline int saves = 0;
    static inline int playtimes = 0;
    static inline std::vector<bool> ecoToggles;
    StopHooks()
        : saved(plrHooks())
    {
        saves = 0;
        ecoToggles.clear();
        plrHooks().saveGeometry = [] { ++saves; };
        plrHooks().sendPlaytime = [] { ++playtimes; };
        plrHooks().toggleEcoMode = [](bool enable) {
            // Eco mode goes off while the player is still what it was.
            EXPECT_NE(plrGetState(), PLR_STATE_STOPPING);
            ecoToggles.push_back(enable);
        };
        plrHooks().hideMainWindow = nullptr;
    }
    ~StopHooks() { plrHooks() = saved; }
    PlrHooks saved;
};

TEST_F(PlrStateTest, TheStopSavesTheGeometryOfAShownWindowPastInitializingAndThePlaytimeOfAReadyPlayer)
{
    ipcTestEnsureApp();
    StopHooks hooks;
    PlrGlobals& g = plrGlobals();
    // Each stop ends before the power-off: a machine error waits for its answer.
    g.machineLoopFailed = true;
    struct Case {
        PlrState previous;
        bool hidden;
        int saves;
    };
    const Case cases[] = {
        { PLR_STATE_INITIALIZING, false, 0 }, // no window placed by a start that never ran
        { PLR_STATE_STARTING_KERNEL, true, 0 }, // a warm-up or a hidden player
        { PLR_STATE_READY, true, 0 },
        { PLR_STATE_STARTING_KERNEL, false, 1 },
        { PLR_STATE_STARTING_ANDROID, false, 1 },
        { PLR_STATE_READY, false, 1 },
    };
    for (const Case& c : cases) {
        StopHooks::saves = 0;
        StopHooks::playtimes = 0;
        g.hidden = c.hidden;
        plrCompleteStop(c.previous);
        EXPECT_EQ(StopHooks::saves, c.saves) << plrStateToString(c.previous) << " hidden " << c.hidden;
        // The last app's usage record goes only from a player that was ready.
        EXPECT_EQ(StopHooks::playtimes, c.previous == PLR_STATE_READY ? 1 : 0)
            << plrStateToString(c.previous);
    }
    g.machineLoopFailed = false;
    g.hidden = false;
}

TEST_F(PlrStateTest, StoppingInEcoModeTurnsItOffFirst)
{
    ipcTestEnsureApp();
    StopHooks hooks;
    PlrGlobals& g = plrGlobals();
    g.hidden = false;
    // (The continuation each stop posts takes the short way of a player
    // still Initializing.)
    g.ecoMode = false;
    plrStopPlayer(false, "test", false);
    EXPECT_TRUE(StopHooks::ecoToggles.empty());

    g.state = PLR_STATE_INITIALIZING;
    g.ecoMode = true;
    plrStopPlayer(false, "test", false);
    EXPECT_EQ(StopHooks::ecoToggles, std::vector<bool> { false });
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    g.ecoMode = false;
}

// A stopping player frees the instance's takeover and hand-over locks (a
// start of the instance meanwhile no longer takes it for a running owner)
// and the display-ads lock (another player may show them now).
TEST_F(PlrStateTest, TheStopFreesTheLocksOtherPlayersWaitFor)
{
    if (plrTestInChild())
        return;
    ipcTestEnsureApp();
    PlrGlobals& g = plrGlobals();
    const std::string takeover = utlGlobalObjectName("plr_Pie64_takeover");
    const std::string dontHandover = utlGlobalObjectName("plr_Pie64_dontHandover");
    ASSERT_EQ(g.takeoverMutex.init(takeover), 0);
    ASSERT_EQ(g.dontHandoverMutex.init(dontHandover), 0);
    const std::string displayAds = utlGlobalObjectName("plrDisplayAds");
    XmutexNamed ads;
    ASSERT_EQ(ads.init(displayAds), 0);
    g.displayAdsLock = std::unique_lock<XmutexNamed>(ads, std::try_to_lock);
    ASSERT_TRUE(g.displayAdsLock.owns_lock());
    g.takeoverMutex.lock();
    g.dontHandoverMutex.lock();
    g.instanceLocksHeld = true;
    // Another thread waits like another process.
    const auto freeElsewhere = [](const std::string& name) {
        bool taken = false;
        std::thread([&] {
            XmutexNamed m;
            if (m.init(name) == 0 && m.try_lock()) {
                taken = true;
                m.unlock();
            }
        }).join();
        return taken;
    };
    ASSERT_FALSE(freeElsewhere(dontHandover));
    ASSERT_FALSE(freeElsewhere(displayAds));
    plrCompleteStop(PLR_STATE_INITIALIZING);
    EXPECT_FALSE(g.instanceLocksHeld);
    EXPECT_TRUE(freeElsewhere(takeover));
    EXPECT_TRUE(freeElsewhere(dontHandover));
    EXPECT_TRUE(freeElsewhere(displayAds));
    g.displayAdsLock = {};
}

// The activity-log entry of a stopping player ("Stopped", in the player's
// name) is announced to the other running players, but not to those named
// in the shutdown notification list: they are stopping with it. So is the
// stop's own state.
TEST(PlrStateStop, TheStopsLogEntryIsAnnouncedToRunningPlayersOutsideTheShutdownList)
{
    if (plrTestInChild())
        return;
    ipcTestEnsureApp();
    const auto data = plrTestInstallProduct(
        plrTestConfFor({ "Pie64", "Pie64_1", "Pie64_2" }) + "kbo.instance.Pie64.display_name=\"Pie 64\"\n");
    const std::string conf = xstrPathToUtf8(data / "kestrabox.conf");
    ASSERT_EQ(confInit(conf, false, false), 0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    const CsmTestPlayer player("Pie64");
    ASSERT_TRUE(player.ok());
    const auto peer = [&](const std::string& name) {
        return std::make_unique<IpcPeer>(std::vector<std::string> {
            "player", name, "--conf", conf, "--poll-ms", "50", "--decode", "plr" });
    };
    auto stopping = peer("Pie64_1"); // named in the shutdown list
    auto running = peer("Pie64_2");
    for (IpcPeer* p : { stopping.get(), running.get() }) {
        ASSERT_TRUE(p->waitForLine("READY"));
        p->send("broadcast 2");
    }
    ASSERT_TRUE(ipcTestPump([] {
        const std::vector<CsmInstanceState> states = csmGetInstanceStates();
        return states.size() == 2 && std::all_of(states.begin(), states.end(), [](const CsmInstanceState& s) {
            return s.state == CSM_STATE_READY;
        });
    }));
    plrSetShutdownNotifyList("Pie64_1");
    mnsSetPlayerHooks({ nullptr, nullptr, plrListContains });
    PlrGlobals& g = plrGlobals();
    g.instanceName = "Pie64";
    // A warm-up player, and one stopping before its instance was selected,
    // write no entry: only the last stop below does.
    const struct {
        bool warmup;
        bool confInstanceSet;
    } stops[] = { { true, true }, { false, false }, { false, true } };
    for (const auto& s : stops) {
        g.warmup = s.warmup;
        g.confInstanceSet = s.confInstanceSet;
        g.state = PLR_STATE_READY;
        plrSetState(PLR_STATE_STOPPING);
    }

    const std::string message = "MSG plrMnsOnMacroLogsChanged()";
    ASSERT_TRUE(ipcTestPump([&] { return running->linesWith(message).size() == 1; }));
    EXPECT_TRUE(stopping->linesWith(message).empty());
    const std::vector<MnsMacroHistoryInfo> entries = mnsLogEntriesForTest();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().activity.toStdString(), "Pie 64");
    EXPECT_EQ(entries.front().source.toStdString(), "Pie 64");
    EXPECT_EQ(entries.front().status, MNS_LOG_STOPPED);

    // The stop itself is told to the same players only.
    plrCompleteStop(PLR_STATE_INITIALIZING);
    const std::string stopped = "STATE Pie64 " + std::to_string(CSM_STATE_STOPPING);
    ASSERT_TRUE(ipcTestPump([&] { return running->linesWith(stopped).size() == 1; }));
    // A later state goes to every player, after the stop's on the same
    // connection: once the stopping one has it, it would have had the stop's.
    const std::string later = "STATE Pie64 " + std::to_string(CSM_STATE_STARTING);
    const size_t before = stopping->linesWith(later).size();
    csmBroadcastState(CSM_STATE_STARTING, {});
    ASSERT_TRUE(ipcTestPump([&] { return stopping->linesWith(later).size() > before; }));
    EXPECT_TRUE(stopping->linesWith(stopped).empty());
    mnsSetPlayerHooks({});
}

// A stop asked to discard (the instance manager's close) drops the changes
// of the store not yet committed; any other stop keeps them.
TEST(PlrStateStop, AStopAskedToDiscardDropsTheUncommittedChanges)
{
    if (plrTestInChild())
        return;
    ipcTestEnsureApp();
    const auto data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }));
    ASSERT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    PlrGlobals& g = plrGlobals();
    g.hidden = false;
    g.state = PLR_STATE_READY;
    ASSERT_EQ(confSetString("kbo.locale", "de-DE"), 0);
    plrStopPlayer(false, "test", false);
    EXPECT_EQ(confGetString("kbo.locale"), "de-DE");
    confCommit();
    // A second stop still discards before it finds the player stopping: the
    // instance manager's close asks for it.
    ASSERT_EQ(confSetString("kbo.locale", "fr-FR"), 0);
    plrRequestShutdownClbk(false);
    EXPECT_EQ(confGetString("kbo.locale"), "de-DE");
}

TEST_F(PlrStateTest, ShutdownNotifyListMatchesWholeEntries)
{
    plrSetShutdownNotifyList("");
    EXPECT_FALSE(plrListContains("Pie64"));
    plrSetShutdownNotifyList(" Pie64 , Nougat64_1,Rvc64 ");
    EXPECT_EQ(plrShutdownNotifyList(), (std::vector<std::string> { "Pie64", "Nougat64_1", "Rvc64" }));
    EXPECT_TRUE(plrListContains("Pie64"));
    EXPECT_TRUE(plrListContains("Nougat64_1"));
    EXPECT_FALSE(plrListContains("Nougat64")); // a prefix of an entry
    EXPECT_FALSE(plrListContains("Pie64 "));
    // A new list, as the instance manager sends it, replaces the old one.
    plrUpdateListOnShutdownClbk("Rvc64");
    EXPECT_FALSE(plrListContains("Pie64"));
    EXPECT_TRUE(plrListContains("Rvc64"));
}

} // namespace

} // namespace PlrState_test
