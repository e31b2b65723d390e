// Input sync across instances, seen from this instance (Pie64): the roles it
// takes, what it tells its peers (player processes that print what they
// get), what the main window is asked to show, the offered list, and the
// mirrored input it takes only while driven and only well formed.

#include "MnsTestEnv.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "imap/Imap.h"
#include "imaptest/ImapTestKit.h"
#include "ipc/Ipc.h"
#include "ipctest/IpcTestKit.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsSync.h"
#include "mns/MnsSyncSender.h"
#include "mns/qml/MnsQml.h"
#include "mns/qml/MnsSyncViewModel.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "utl/UtlNames.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QSignalSpy>
#include <QVariant>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace MnsSync_test {

// The main window's sync functions, recorded.
class SyncTestRoot : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void fUpdateSyncUiState(const QVariant& syncing, const QVariant& source)
    {
        calls.push_back(std::string("ui ") + (syncing.toBool() ? "1" : "0") + (source.toBool() ? "1" : "0"));
    }
    Q_INVOKABLE void fCloseSyncWindow() { calls.push_back("close"); }
    Q_INVOKABLE void fPauseResumeSync() { calls.push_back("pause"); }
    std::vector<std::string> calls;
};

namespace {

using Strings = std::vector<std::string>;

const int kA = uiKeyNameToCode("A");
const int kB = uiKeyNameToCode("B"); // bound to no control

// Pie64 with its window functions recorded and an engine whose control on
// "A" records what it gets; the queued GUI work is run by settle().
struct SyncEnv {
    explicit SyncEnv(const std::string& conf = "")
    {
        ipcTestEnsureApp();
        mnsResetForTest();
        // The instances the tests name are configured ones.
        std::string instances;
        for (const char* n :
            { "Pie64", "Pie64_1", "Pie64_2", "Pie64_3", "Pie64_4", "Nougat64", "Rvc64", "Hung64" })
            instances += std::string("kbo.instance.") + n + ".dpi=\"240\"\n";
        mnsTestDataDir(instances + conf);
        mnsInit("Pie64", &root);
        // The tests report the peers' states themselves: a monitor another
        // test of this process started stays out.
        csmSetStateCallback({});
        engine.start();
        auto control = std::make_unique<ImapTestControl>();
        imapParseKeys(control->keys, "A", "");
        rt = &engine.add(std::move(control));
        settle();
        root.calls.clear();
    }
    ~SyncEnv() { mnsResetForTest(); }

    // Runs what was queued to the GUI thread so far.
    void settle()
    {
        bool done = false;
        mnsQueueOnGui([&] { done = true; });
        EXPECT_TRUE(ipcTestPump([&] { return done; }));
    }
    MnsSyncViewModel& offered() { return *mnsGlobals().syncViewModel; }
    Strings offeredNames()
    {
        settle();
        Strings out;
        for (const QString& n : offered().names())
            out.push_back(n.toStdString());
        return out;
    }
    Strings uiCalls()
    {
        settle();
        Strings out = std::move(root.calls);
        root.calls.clear();
        return out;
    }
    // The keys and mouse events the control got.
    Strings inputs() const
    {
        Strings out;
        for (const std::string& e : rt->events)
            if (e.rfind("key", 0) == 0 || e.rfind("mouse", 0) == 0)
                out.push_back(e);
        return out;
    }
    // Everything the engine passed on: those and the guest's records.
    size_t handedOn() const { return inputs().size() + engine.guest.log.size(); }

    SyncTestRoot root;
    ImapTestEngine engine;
    ImapTestRt* rt = nullptr;
};

// A player process of instance name that prints the player messages it gets.
struct Peer {
    explicit Peer(const std::string& name)
        : process({ "player", name, "--no-csm", "--decode", "plr" })
    {
        EXPECT_TRUE(process.waitForLine("READY"));
    }
    Strings messages(size_t n)
    {
        Strings out;
        std::string line;
        for (size_t k = 0; k < n && process.waitForLine("MSG", &line); ++k)
            out.push_back(line.substr(4));
        return out;
    }
    IpcPeer process;
};

void ready(const std::string& name, const std::string& extra) { mnsOnInstanceStateChanged(name, 2, extra); }

std::string keyMsg(bool down)
{
    return "plrMnsSyncKeyEvent(" + std::to_string(kA) + ", " + (down ? "1" : "0") + ")";
}

TEST(MnsSync, ASourceStartsEveryPeerDrivesOnlyItsTargetsAndStopsThemAll)
{
    SyncEnv env;
    ipcTestEnsureApp();
    Peer target("Pie64_1");
    Peer bystander("Pie64_2");
    ready("Pie64_1", "Stopped");
    ready("Pie64_2", "Stopped");
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_1", "Pie64_2" }));

    // A ticked name that is no peer gets nothing.
    mnsStartSync(QVariant(QStringList { "Pie64_1", "Gone64" }));
    EXPECT_EQ(env.uiCalls(), Strings { "ui 11" });
    MnsSyncStatus s = mnsGetSyncState();
    EXPECT_EQ(s.state, MNS_SYNC_SOURCE);
    EXPECT_EQ(s.targets, Strings { "Pie64_1" });
    EXPECT_EQ(s.peers, (std::vector<MnsSyncPeerInfo> { { "Pie64_1", 3, "Pie64" }, { "Pie64_2", 0, "" } }));
    // The source's own list keeps its targets.
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_1", "Pie64_2" }));

    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0);
    mnsOnSyncPauseResume(); // paused: handed on here, not mirrored
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kB, 0);
    mnsOnKeyEvent(nullptr, UI_KEY_UP, kA, 0); // but its press was: mirrored
    mnsOnSyncPauseResumeShortcut(); // resumed
    mnsOnKeyEvent(nullptr, UI_KEY_UP, kB, 0); // its press was not: not mirrored
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0);
    EXPECT_EQ(env.uiCalls(), (Strings { "pause", "pause" }));
    EXPECT_EQ(env.inputs().size(), 3u); // the key of the control, A
    mnsStopSync(); // A is let go on the target first
    EXPECT_EQ(env.uiCalls(), Strings { "ui 00" });
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0); // no longer mirrored

    EXPECT_EQ(target.messages(6),
        (Strings { R"(plrMnsSyncStart("Pie64", "Pie64_1 Gone64"))", keyMsg(true), keyMsg(false), keyMsg(true),
            keyMsg(false), R"(plrMnsSyncStop("Pie64"))" }));
    EXPECT_EQ(bystander.messages(2),
        (Strings { R"(plrMnsSyncStart("Pie64", "Pie64_1 Gone64"))", R"(plrMnsSyncStop("Pie64"))" }));
    s = mnsGetSyncState();
    EXPECT_EQ(s.state, MNS_SYNC_NONE);
    EXPECT_TRUE(s.targets.empty());
    EXPECT_EQ(s.peers[0], (MnsSyncPeerInfo { "Pie64_1", 0, "" }));
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_1", "Pie64_2" }));

    // Pause and stop outside a sync change nothing.
    mnsOnSyncPauseResume();
    mnsStopSync();
    EXPECT_TRUE(env.uiCalls().empty());
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_NONE);
}

TEST(MnsSync, TheSourceLeavesByItselfWhenItsLastTargetStops)
{
    SyncEnv env;
    Peer a("Pie64_1");
    Peer b("Pie64_2");
    Peer bystander("Pie64_3");
    for (const char* n : { "Pie64_1", "Pie64_2", "Pie64_3" })
        ready(n, "Stopped");
    mnsStartSync(Strings { "Pie64_1", "Pie64_2" });
    env.uiCalls();

    mnsOnInstanceStateChanged("Pie64_1", 3, "Stopped"); // stopping
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_SOURCE);
    EXPECT_EQ(mnsGetSyncState().targets, Strings { "Pie64_2" });
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_2", "Pie64_3" }));
    mnsOnInstanceStateChanged("Pie64_2", 4, "");
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_NONE);
    EXPECT_EQ(env.uiCalls(), Strings { "ui 00" });
    EXPECT_EQ(env.offeredNames(), Strings { "Pie64_3" });

    // Nobody was told: the bystander's next message is the next start.
    mnsStartSync(Strings { "Pie64_3" });
    const std::string start = R"(plrMnsSyncStart("Pie64", "Pie64_1 Pie64_2"))";
    EXPECT_EQ(bystander.messages(2), (Strings { start, R"(plrMnsSyncStart("Pie64", "Pie64_3"))" }));
}

TEST(MnsSync, ADrivenInstanceFollowsItsSourceAndAsksItToPause)
{
    SyncEnv env;
    Peer source("Pie64_1");
    ready("Pie64_1", "Stopped");
    ready("Pie64_2", "Stopped");
    mnsOnSyncStart("Pie64_1", "Pie64_2 Pie64  Pie64_3");
    EXPECT_EQ(env.uiCalls(), (Strings { "ui 10", "close" }));
    MnsSyncStatus s = mnsGetSyncState();
    EXPECT_EQ(s.state, MNS_SYNC_DRIVEN);
    EXPECT_EQ(s.source, "Pie64_1");
    EXPECT_EQ(s.peers,
        (std::vector<MnsSyncPeerInfo> {
            { "Pie64_1", 2, "" }, { "Pie64_2", 3, "Pie64_1" }, { "Pie64_3", 3, "Pie64_1" } }));
    EXPECT_TRUE(env.offeredNames().empty());

    // The own input acts here and is not mirrored; the shortcut asks the
    // source, whose pause changes nothing here.
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0);
    EXPECT_EQ(env.inputs().size(), 1u);
    mnsOnSyncPauseResumeShortcut();
    mnsOnSyncPauseResume(); // 2019 reaching a driven instance
    EXPECT_EQ(source.messages(1), Strings { "plrMnsSyncPauseResume()" });
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_DRIVEN);
    EXPECT_TRUE(env.uiCalls().empty());

    mnsOnSyncStop("Pie64_2"); // not its source
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_DRIVEN);
    mnsOnSyncStop("Pie64_1");
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_NONE);
    EXPECT_EQ(env.uiCalls(), Strings { "ui 00" });
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_2", "Pie64_1", "Pie64_3" }));
}

TEST(MnsSync, StartsThatNameThisInstanceWrongly_AreRefusedWithoutAChange)
{
    SyncEnv env;
    ready("Pie64_1", "Stopped");
    ready("Pie64_2", "Stopped");
    IpcLogCapture log;
    struct Case {
        std::string source;
        std::string targets;
    };
    for (const Case& c : { Case { "Pie64", "Pie64_1" }, // in our own name
             Case { "../x", "Pie64" }, Case { "", "Pie64" }, Case { "Pie64_1", "Pie64 a/b" },
             Case { "Pie64_1", "Pie64 .." }, Case { "Pie64_1", "Pie64\tX" },
             Case { "Pie64_1", "Pie64 " + std::string(65, 'A') } }) {
        mnsOnSyncStart(c.source, c.targets);
        EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_NONE) << c.source << " " << c.targets;
    }
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_1", "Pie64_2" }));

    // Driven by one source, another's start is refused; the same source's is not.
    mnsOnSyncStart("Pie64_1", "Pie64");
    mnsOnSyncStart("Pie64_2", "Pie64");
    EXPECT_EQ(mnsGetSyncState().source, "Pie64_1");
    mnsOnSyncStart("Pie64_1", "Pie64 Pie64_2");
    EXPECT_EQ(mnsGetSyncState().source, "Pie64_1");
    mnsOnSyncStop("Pie64_1");

    // A source cannot be made a target.
    mnsStartSync(Strings { "Pie64_2" });
    mnsOnSyncStart("Pie64_1", "Pie64");
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_SOURCE);
    EXPECT_TRUE(log.contains("refused: Pie64_1 names this instance while it is a source"));
    EXPECT_FALSE(log.contains("refused: Pie64_1 names this instance while it is driven by Pie64_1"));
    EXPECT_TRUE(log.contains("refused: Pie64_2 names this instance while it is driven by Pie64_1"));
    EXPECT_TRUE(log.contains("refused: not instance names"));
    mnsStopSync();
}

TEST(MnsSync, MirroredInputActsOnlyWhileDrivenAndOnlyWellFormed)
{
    SyncEnv env;
    std::vector<std::string> player;
    mnsSetUiHandlers({ [&](int code) { player.push_back("ui " + std::to_string(code)); },
        [&](bool mute, int level, int max) {
            player.push_back(
                "volume " + std::to_string(mute) + " " + std::to_string(level) + "/" + std::to_string(max));
        } });
    const ImapTouchEvent finger { 1, 50, 50, IMAP_TOUCH_PRESSED };
    auto bytes = [](std::vector<ImapTouchEvent> points) {
        std::vector<uint8_t> out(points.size() * sizeof(ImapTouchEvent));
        std::memcpy(out.data(), points.data(), out.size());
        return out;
    };
    const std::vector<uint8_t> one = bytes({ finger });
    const std::vector<uint8_t> two = bytes({ finger, { 2, 10, 10, IMAP_TOUCH_MOVED } });

    // Every well-formed input, and what it must leave behind.
    auto wellFormed = [&] {
        return std::vector<bool> { mnsOnSyncKeyInput(kA, true), mnsOnSyncKeyInput(kA, false),
            mnsOnSyncMouseInput(UiMouseLeftDown, 0, 100, 0), mnsOnSyncMouseInput(UiMouseWheel, 50, 50, -120),
            mnsOnSyncUiInput(MNS_UI_HOME), mnsOnSyncVolumeInput(true, 0, 15),
            mnsOnSyncVolumeInput(false, 15, 15), mnsOnSyncTouchInput(two.data(), two.size()),
            mnsOnSyncTabletInput(one.data(), one.size()) };
    };
    IpcLogCapture log;
    EXPECT_EQ(wellFormed(), std::vector<bool>(9, false));
    EXPECT_FALSE(mnsOnSyncImeInput("hi"));
    EXPECT_EQ(env.handedOn(), 0u) << ::testing::PrintToString(env.rt->events)
                                  << ::testing::PrintToString(env.engine.guest.log);
    EXPECT_TRUE(player.empty());
    EXPECT_TRUE(log.contains("refused: this instance is not driven by another"));

    ready("Pie64_1", "Stopped"); // the source runs
    mnsOnSyncStart("Pie64_1", "Pie64");
    EXPECT_EQ(wellFormed(), std::vector<bool>(9, true));
    EXPECT_GE(env.inputs().size(), 2u) << ::testing::PrintToString(env.rt->events);
    EXPECT_EQ(player, (Strings { "ui 1", "volume 1 0/15", "volume 0 15/15" }));
    const size_t before = env.handedOn();

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint8_t> sixteen;
    for (int k = 0; k < 17; ++k)
        sixteen.insert(sixteen.end(), one.begin(), one.end());
    const std::vector<uint8_t> badPhase = bytes({ { 1, 5, 5, 9 } });
    const std::vector<uint8_t> badX = bytes({ { 1, nan, 5, 0 } });
    const std::vector<bool> refused { mnsOnSyncKeyInput(0, true), mnsOnSyncKeyInput(UI_KEY_UNDEFINED, true),
        mnsOnSyncKeyInput(UI_KEY_COUNT, true), mnsOnSyncKeyInput(-7, false),
        mnsOnSyncMouseInput(2, 10, 10, 0), mnsOnSyncMouseInput(15, 10, 10, 0),
        mnsOnSyncMouseInput(UiMouseMove, -0.5, 10, 0), mnsOnSyncMouseInput(UiMouseMove, 10, 100.5, 0),
        mnsOnSyncMouseInput(UiMouseMove, std::nan(""), 10, 0),
        mnsOnSyncMouseInput(UiMouseMove, std::numeric_limits<double>::infinity(), 10, 0),
        mnsOnSyncUiInput(-1), mnsOnSyncUiInput(6), mnsOnSyncVolumeInput(false, 16, 15),
        mnsOnSyncVolumeInput(false, -1, 15), mnsOnSyncVolumeInput(false, 0, 0),
        mnsOnSyncTouchInput(one.data(), 0), mnsOnSyncTouchInput(two.data(), 15),
        mnsOnSyncTouchInput(two.data(), 17),
        mnsOnSyncTouchInput(sixteen.data(), sixteen.size()), // 17 records
        mnsOnSyncTouchInput(sixteen.data(), 16 * 16 + 8),
        mnsOnSyncTouchInput(badPhase.data(), badPhase.size()), mnsOnSyncTouchInput(badX.data(), badX.size()),
        mnsOnSyncTabletInput(two.data(), 15), mnsOnSyncTabletInput(two.data(), two.size()),
        mnsOnSyncTabletInput(badX.data(), badX.size()) };
    for (size_t k = 0; k < refused.size(); ++k)
        EXPECT_FALSE(refused[k]) << k;
    EXPECT_EQ(env.handedOn(), before);
    EXPECT_TRUE(mnsOnSyncTouchInput(sixteen.data(), 16 * 16)); // sixteen records at most
    EXPECT_EQ(player.size(), 3u);
    EXPECT_TRUE(log.contains("refused: mouse event 15"));
    EXPECT_TRUE(log.contains("refused: 272 bytes are not whole touch records"));
    EXPECT_TRUE(log.contains("refused: key code 0"));
}

TEST(MnsSync, TheOfferedListFollowsThePeersAsABystanderSeesThem)
{
    SyncEnv env("kbo.instance.Pie64_2.display_name=\"Second\"\n");
    ready("Pie64_1", "Stopped");
    ready("Pie64_2", "Stopped");
    ready("Pie64_3", "Stopped");
    ready("Pie64_1", "Stopped"); // told again: listed once
    ready("Nougat64", "Source"); // entered, not listed
    ready("Rvc64", "Nougat64");
    ready("Pie64_4", "Stopped");
    ready("Pie64_4", "Nougat64"); // driven now: no longer offered
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_1", "Pie64_2", "Pie64_3" }));
    EXPECT_EQ(
        env.offered().data(env.offered().index(1), MnsSyncViewModel::DisplayNameRole).toString(), "Second");

    // A pair starts and stops.
    mnsOnSyncStart("Pie64_1", "Pie64_2");
    EXPECT_EQ(env.offeredNames(), Strings { "Pie64_3" });
    mnsOnSyncStop("Pie64_1");
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_3", "Pie64_1", "Pie64_2" }));

    // Its target's player stops: the source is free again, unless it drives another.
    mnsOnSyncStart("Pie64_1", "Pie64_2 Pie64_3");
    mnsOnInstanceStateChanged("Pie64_2", 4, "");
    EXPECT_TRUE(env.offeredNames().empty());
    mnsOnInstanceStateChanged("Pie64_3", 3, "Pie64_1");
    EXPECT_EQ(env.offeredNames(), Strings { "Pie64_1" });

    // The other sync's source goes: its target is offered again; an idle peer
    // that goes leaves the list.
    mnsOnInstanceStateChanged("Nougat64", 4, "");
    EXPECT_EQ(env.offeredNames(), (Strings { "Pie64_1", "Pie64_4", "Rvc64" }));
    mnsOnInstanceStateChanged("Pie64_1", 0, "");
    mnsOnInstanceStateChanged("Pie64_4", 3, "");
    mnsOnInstanceStateChanged("NeverSeen", 4, "");
    EXPECT_EQ(env.offeredNames(), Strings { "Rvc64" });

    // The configuration's display names are read again on request.
    confSetString("kbo.instance.Rvc64.display_name", "Eleven");
    QSignalSpy changed(&env.offered(), &QAbstractItemModel::dataChanged);
    mnsRefreshSyncInstances();
    env.settle();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(
        env.offered().data(env.offered().index(0), MnsSyncViewModel::DisplayNameRole).toString(), "Eleven");
}

TEST(MnsSync, TheListModelNumbersItsRolesFromZero)
{
    ipcTestEnsureApp();
    mnsTestDataDir();
    MnsSyncViewModel model;
    EXPECT_EQ(model.roleNames(),
        (QHash<int, QByteArray> { { 0, "name" }, { 1, "isChecked" }, { 2, "displayName" } }));
    model.addInstance("A");
    model.addInstance("B");
    model.addInstance("A");
    model.removeInstance("A"); // the first one
    model.removeInstance("Z");
    EXPECT_EQ(model.names(), (QStringList { "B", "A" }));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(model.index(1), true, MnsSyncViewModel::IsCheckedRole));
    EXPECT_TRUE(model.data(model.index(1), 1).toBool());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][2].value<QVector<int>>(), QVector<int> { 1 });
    EXPECT_FALSE(model.data(model.index(0), 1).toBool());
    EXPECT_FALSE(model.data(model.index(2), 0).isValid());
    EXPECT_FALSE(model.data(model.index(0), 3).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0);
}

TEST(MnsSync, AHungPeerNeverHoldsUpTheInput)
{
    SyncEnv env;
    ipcSetWaitMs(200);
    // An endpoint that takes connections into its backlog and never reads.
    const std::string path = ipcEndpointPath(utlObjectName("plr_Hung64"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    ready("Hung64", "Stopped");
    mnsStartSync(Strings { "Hung64" });
    IpcLogCapture log;
    // Far more than the socket buffers and the queue hold: every key still
    // reaches the engine, and the overflow is dropped with a line.
    const size_t keys = 4 * MnsSyncSender::kMaxQueued;
    for (size_t k = 0; k < keys; ++k)
        mnsOnKeyEvent(nullptr, k % 2 ? UI_KEY_UP : UI_KEY_DOWN, kA, 0);
    EXPECT_EQ(env.inputs().size(), keys);
    EXPECT_TRUE(log.contains("Hung64 does not take sync messages; one dropped"));
    mnsStopSync();
    ::close(fd);
    ::unlink(path.c_str());
    ipcSetWaitMs(IPC_WAIT_MS);
}

TEST(MnsSync, TheMonitorsCallbackAndTheSyncEntriesNeverWaitOnEachOther)
{
    // The monitor calls in holding its mutex; the entries set the extra data,
    // which takes it. Both at once, many times: done only if neither waits
    // for the other.
    SyncEnv env("kbo.instance.Pie64_1.dpi=\"240\"\n");
    csmSetStateCallback(mnsOnInstanceStateChanged); // as mnsInit sets it
    std::atomic<bool> done { false };
    // The reports are bounded: a thread that takes the mutex again at once,
    // forever, can keep the GUI side from ever getting it on an idle machine
    // (the lock is not fair), which is a hang of the test's own making.
    std::thread monitorSide([&] {
        for (int k = 0; !done && k < 100'000; ++k)
            csmOnInstanceStateChangedClbk("Pie64_1", 2, k % 2 ? "Stopped" : "Source");
    });
    for (int k = 0; k < 300; ++k) {
        mnsStartSync(Strings { "Pie64_1" });
        mnsStopSync();
        if (k % 50 == 0)
            env.settle(); // the queued extra data runs meanwhile
    }
    done = true;
    monitorSide.join();
    env.settle();
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_NONE);
}

// What another local process can name in a 2015: only configured instances
// become peers, at most MNS_SYNC_MAX_PEERS of them, a source must be a
// running instance, and a start sends only to running peers.
TEST(MnsSync, PeersAreBoundedRunningConfiguredInstances)
{
    std::string many;
    for (size_t k = 0; k < MNS_SYNC_MAX_PEERS + 20; ++k)
        many += "kbo.instance.Many" + std::to_string(k) + ".dpi=\"240\"\n";
    SyncEnv env(many);
    IpcLogCapture log;
    // A source nobody reported running cannot make this instance driven.
    mnsOnSyncStart("Pie64_3", "Pie64");
    EXPECT_EQ(mnsGetSyncState().state, MNS_SYNC_NONE);
    EXPECT_TRUE(log.contains("refused: the source Pie64_3 is not a running instance"));
    for (const MnsSyncPeerInfo& p : mnsGetSyncState().peers)
        EXPECT_NE(p.name, "Pie64_3");

    // 100,000 names of no instance make no peer and no row.
    ready("Pie64_1", "Stopped");
    std::string ghosts = "Pie64_2";
    for (int k = 0; k < 100000; ++k)
        ghosts += " Ghost" + std::to_string(k);
    const size_t before = mnsGetSyncState().peers.size();
    mnsOnSyncStart("Pie64_1", ghosts);
    EXPECT_LE(mnsGetSyncState().peers.size(), before + 1);
    const std::vector<MnsSyncPeerInfo> peers = mnsGetSyncState().peers;
    EXPECT_EQ(std::count_if(
                  peers.begin(), peers.end(), [](const auto& p) { return p.name.rfind("Ghost", 0) == 0; }),
        0);
    mnsOnSyncStop("Pie64_1");

    // Configured instances beyond the cap become no peer either.
    for (size_t k = 0; k < MNS_SYNC_MAX_PEERS + 20; ++k)
        ready("Many" + std::to_string(k), "Stopped");
    EXPECT_EQ(mnsGetSyncState().peers.size(), MNS_SYNC_MAX_PEERS);
    EXPECT_TRUE(log.contains("sync peers"));

    // A start drives only running peers: Pie64_2 was only named, never ready.
    mnsStartSync(Strings { "Pie64_1", "Pie64_2" });
    EXPECT_EQ(mnsGetSyncState().targets, Strings { "Pie64_1" });
    mnsStopSync();
}

TEST(MnsSync, PlainInstanceNames)
{
    for (const char* ok : { "Pie64", "Pie64_1", "Rvc64-2", "a.b", "X" })
        EXPECT_TRUE(mnsIsPlainInstanceName(ok)) << ok;
    for (const char* bad : { "", ".", "..", ".hidden", "a/b", "a\\b", "a b", "a,b", "\xc3\xa9t\xc3\xa9" })
        EXPECT_FALSE(mnsIsPlainInstanceName(bad)) << bad;
    EXPECT_TRUE(mnsIsPlainInstanceName(std::string(64, 'a')));
    EXPECT_FALSE(mnsIsPlainInstanceName(std::string(65, 'a')));
    EXPECT_FALSE(mnsIsPlainInstanceName(std::string("a\0b", 3)));
}

} // namespace

} // namespace MnsSync_test

#include "MnsSync_test.moc"
