// The input entries: every input is handed on first, whatever the states;
// it is recorded only while a recording runs (not paused) and mirrored only
// while this instance is a sync source, to a peer player process over IPC.

#include "MnsTestEnv.h"
#include "MnsTestJson.h"
#include "imap/Imap.h"
#include "imaptest/ImapTestKit.h"
#include "ipctest/IpcTestKit.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroInfo.h"
#include "mns/MnsSync.h"
#include "mns/qml/MnsQml.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

UiMousePoint at(float x, float y)
{
    UiMousePoint p;
    p.x = static_cast<int32_t>(x * 10);
    p.y = static_cast<int32_t>(y * 10);
    p.xPercent = x;
    p.yPercent = y;
    return p;
}

// The engine with a control on key "A" and the mouse, and the player's UI
// handlers: a volume step comes back through the volume entry, as the
// player's own does.
struct InputEnv {
    InputEnv()
    {
        mnsResetForTest();
        mnsTestDataDir();
        mnsInit("Pie64", nullptr);
        engine.start();
        auto control = std::make_unique<ImapTestControl>();
        imapParseKeys(control->keys, "A", "");
        rt = &engine.add(std::move(control));
        mnsSetUiHandlers({ [this](int code) {
                              player.push_back("ui " + std::to_string(code));
                              if (code == 3)
                                  mnsRecordUiVolumeSetEvent(false, 6, 15);
                          },
            [this](bool mute, int level, int max) {
                player.push_back("volume " + std::to_string(mute) + " " + std::to_string(level) + "/"
                    + std::to_string(max));
            } });
    }
    ~InputEnv() { mnsResetForTest(); }

    ImapTestEngine engine;
    ImapTestRt* rt = nullptr;
    std::vector<std::string> player;
};

const int kA = uiKeyNameToCode("A");

// One of each input, in this order.
void everyInput()
{
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, UI_KEY_FLAG_CTRL);
    mnsOnKeyEvent(nullptr, UI_KEY_UP, kA, 0);
    mnsOnMouseEvent(UiMouseMove, at(1, 2), 0); // no button: neither recorded nor mirrored
    mnsOnMouseEvent(UiMouseLeftDown, at(12.349f, 50), 0);
    mnsOnMouseEvent(UiMouseMove, at(13.5f, 51.999f), 0); // a left drag
    mnsOnMouseEvent(UiMouseLeftUp, at(13.5f, 52), 0);
    mnsOnMouseEvent(UiMouseRightDown, at(20, 20), 0);
    mnsOnMouseEvent(UiMouseMove, at(21, 21), 0); // a right drag: left out
    mnsOnMouseEvent(UiMouseRightUp, at(22, 22), 0);
    mnsOnMouseEvent(UiMouseWheel, at(30, 30), 120);
    mnsRecordImeEvent("hello");
    mnsRecordUiEvent("UiBack");
    mnsRecordUiEvent("UiVolumeUp"); // the player's step sets the volume first
    mnsRecordShakeEvent(UI_KEY_DOWN);
    mnsRecordShakeEvent(UI_KEY_UP);
    mnsOnTabletEvent({ 7, 10.5f, 20.5f, 0 });
    mnsOnTouchEvent({ { 1, 5, 6, 0 }, { 2, 7, 8, 0 } });
    mnsRecordGamepadAnalogEvent(1, 2, 3, 4, 5, 6, 7, 8);
}

// What the engine and the player got from everyInput, in every state.
const std::vector<std::string> kEngine
    = { "key 1 " + std::to_string(kA) + " 2", "key 2 " + std::to_string(kA) + " 0", "mouse 3 10 20 0",
          "mouse 4 123 500 0", "mouse 3 135 519 0", "mouse 5 135 520 0", "mouse 8 200 200 0",
          "mouse 3 210 210 0", "mouse 9 220 220 0", "mouse 14 300 300 120" };
const std::vector<std::string> kPlayer = { "ui 0", "ui 3", "volume 0 6/15" };

std::vector<std::string> recordedJson(const MnsMacro& macro)
{
    std::vector<std::string> out;
    for (const auto& e : macro.events) {
        QJsonObject o = mnsTestQt(e->record());
        o.remove("Timestamp");
        out.push_back(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
    }
    return out;
}

TEST(MnsInput, StoppedHandsOnOnlyAndRecordsNothing)
{
    InputEnv env;
    everyInput();
    EXPECT_EQ(env.rt->events, kEngine);
    EXPECT_EQ(env.player, kPlayer);
    EXPECT_EQ(mnsTakeRecording(), nullptr);
}

TEST(MnsInput, RecordingKeepsEachInputAfterHandingItOn)
{
    InputEnv env;
    mnsBeginRecording();
    EXPECT_TRUE(mnsIsInputActive());
    EXPECT_FALSE(mnsIsPlaybackActive());
    everyInput();
    EXPECT_EQ(env.rt->events, kEngine);
    EXPECT_EQ(env.player, kPlayer);
    std::unique_ptr<MnsMacro> macro = mnsTakeRecording();
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_STOPPED);
    const std::vector<std::string> expected = {
        R"({"EventType":"KeyDown","KeyName":"A"})",
        R"({"EventType":"KeyUp","KeyName":"A"})",
        // 12.349 cut to two decimals in single precision
        R"({"Delta":0,"EventType":"MouseDown","X":12.34000015258789,"Y":50})",
        R"({"Delta":0,"EventType":"MouseMove","X":13.5,"Y":51.9900016784668})",
        R"({"Delta":0,"EventType":"MouseUp","X":13.5,"Y":52})",
        R"({"Delta":0,"EventType":"MouseRButtonDown","X":20,"Y":20})",
        R"({"Delta":0,"EventType":"MouseRButtonUp","X":22,"Y":22})",
        R"({"Delta":120,"EventType":"MouseWheel","X":30,"Y":30})",
        R"({"EventType":"IME","Msg":"hello"})",
        R"({"EventType":"UiBack"})",
        R"({"EventType":"UiVolumeSet","Level":6,"MaxLevel":15,"Mute":false})",
        R"({"EventType":"UiVolumeUp"})",
        R"({"EventType":"UiShake"})",
        R"({"Buttons":2,"EventType":"GamepadAnalog","LeftStickX":5,"LeftStickY":6,"LeftTrigger":3,)"
        R"("PacketNumber":1,"RightStickX":7,"RightStickY":8,"RightTrigger":4})",
    };
    EXPECT_EQ(recordedJson(*macro), expected);
    for (size_t k = 1; k < macro->events.size(); ++k)
        EXPECT_LE(macro->events[k - 1]->Timestamp, macro->events[k]->Timestamp) << k;
}

TEST(MnsInput, PausedTimeIsLeftOutOfTheTimeStamps)
{
    InputEnv env;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    mnsBeginRecording();
    mnsPauseResumeRecording();
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_RECORDING_PAUSED);
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0); // paused: handed on, not kept
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mnsPauseResumeRecording();
    mnsOnKeyEvent(nullptr, UI_KEY_UP, kA, 0); // its press was not kept: neither is it
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0);
    // A second pause adds its time to the first one's.
    mnsPauseResumeRecording(); // releases A in the recording
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mnsPauseResumeRecording();
    const int kB = uiKeyNameToCode("B");
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kB, 0);
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::unique_ptr<MnsMacro> macro = mnsTakeRecording();
    ASSERT_EQ(macro->events.size(), 4u); // A's press and release, B's press and its release at the end
    EXPECT_EQ(env.rt->events.size(), 3u); // A's three: B is bound to no control
    EXPECT_GE(macro->events[0]->Timestamp, 0);
    EXPECT_LE(macro->events[0]->Timestamp, total - 300);
    EXPECT_LE(macro->events[2]->Timestamp, total - 600);
}

// A player process for Pie64_1 that prints what it gets.
struct Peer {
    Peer()
        : player({ "player", "Pie64_1", "--no-csm", "--decode", "plr" })
    {
        ipcTestEnsureApp();
        EXPECT_TRUE(player.waitForLine("READY"));
    }
    std::vector<std::string> messages(size_t n)
    {
        std::vector<std::string> out;
        std::string line;
        for (size_t k = 0; k < n && player.waitForLine("MSG", &line); ++k)
            out.push_back(line.substr(4));
        return out;
    }
    IpcPeer player;
};

// This instance (Pie64) starts driving the peer, which it knows as ready and
// idle; the peer's first message is the start.
void beginSource(Peer& peer)
{
    mnsOnInstanceStateChanged("Pie64_1", 2, "Stopped");
    mnsStartSync(std::vector<std::string> { "Pie64_1" });
    EXPECT_EQ(peer.messages(1), std::vector<std::string> { "plrMnsSyncStart(\"Pie64\", \"Pie64_1\")" });
}

TEST(MnsInput, ASourceMirrorsWhatItHandsOnEvenWhileItsRecordingIsPaused)
{
    InputEnv env;
    Peer peer;
    mnsBeginRecording();
    mnsPauseResumeRecording();
    beginSource(peer);
    EXPECT_TRUE(mnsIsPlaybackActive());
    EXPECT_FALSE(mnsIsSyncTarget());
    everyInput();
    EXPECT_EQ(env.rt->events, kEngine);
    const std::string a = std::to_string(kA);
    const std::vector<std::string> expected = {
        "plrMnsSyncKeyEvent(" + a + ", 1)",
        "plrMnsSyncKeyEvent(" + a + ", 0)",
        // the positions as the player had them
        "plrMnsSyncMouseEvent(4, " + fmt::format("{}", static_cast<double>(12.349f)) + ", 50, 0)",
        "plrMnsSyncMouseEvent(3, 13.5, " + fmt::format("{}", static_cast<double>(51.999f)) + ", 0)",
        "plrMnsSyncMouseEvent(5, 13.5, 52, 0)",
        "plrMnsSyncMouseEvent(8, 20, 20, 0)",
        "plrMnsSyncMouseEvent(9, 22, 22, 0)",
        "plrMnsSyncMouseEvent(14, 30, 30, 120)",
        "plrMnsSyncImeEvent(\"hello\")",
        "plrMnsSyncUiEvent(0)",
        "plrMnsSyncUiVolumeEvent(0, 6, 15)",
        "plrMnsSyncUiEvent(3)",
        "plrMnsSyncUiEvent(5)", // one whole shake
        "plrMnsSyncTabletEvent(<16 bytes>)",
        "plrMnsSyncTouchEvent(<32 bytes>)",
    };
    EXPECT_EQ(peer.messages(expected.size()), expected);
    EXPECT_EQ(mnsTakeRecording()->events.size(), 0u);

    // Replayed events mirror too, unless they came from a driving instance.
    MnsKeyEvent(kA, 1).play(false);
    MnsKeyEvent(kA, 2).play(true);
    MnsUiEvent("UiHome").play(false);
    mnsStopSync();
    MnsUiEvent("UiRecentApps").play(false); // no longer a source
    EXPECT_EQ(peer.messages(3),
        (std::vector<std::string> {
            "plrMnsSyncKeyEvent(" + a + ", 1)", "plrMnsSyncUiEvent(1)", "plrMnsSyncStop(\"Pie64\")" }));
    beginSource(peer);
    MnsUiEvent("UiNoSuchButton").play(false); // plays as the back key
    EXPECT_EQ(peer.messages(1), std::vector<std::string> { "plrMnsSyncUiEvent(0)" });
    EXPECT_EQ(
        env.player, (std::vector<std::string> { "ui 0", "ui 3", "volume 0 6/15", "ui 1", "ui 2", "ui 0" }));
}

// A release goes only where its press went: into the recording when the
// press was recorded (one before the recording is not), and a recording that
// pauses or ends before the release gets it then, so that no macro holds a
// key or a button for ever.
TEST(MnsInput, AReleaseIsRecordedWhereItsPressWasAndAnEndingRecordingGetsIt)
{
    InputEnv env;
    const int kB = uiKeyNameToCode("B");
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0); // before the recording
    mnsBeginRecording();
    mnsOnKeyEvent(nullptr, UI_KEY_UP, kA, 0);
    mnsOnMouseEvent(UiMouseRightDown, at(20, 30), 0);
    mnsPauseResumeRecording(); // the pause lets the button go in the macro
    mnsPauseResumeRecording();
    mnsOnMouseEvent(UiMouseRightUp, at(25, 35), 0);
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kB, 0);
    mnsOnMouseEvent(UiMouseLeftDown, at(40, 50), 0);
    std::unique_ptr<MnsMacro> macro = mnsTakeRecording(); // B and the left button still held
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(recordedJson(*macro),
        (std::vector<std::string> {
            R"({"Delta":0,"EventType":"MouseRButtonDown","X":20,"Y":30})",
            R"({"Delta":0,"EventType":"MouseRButtonUp","X":20,"Y":30})",
            R"({"EventType":"KeyDown","KeyName":"B"})",
            R"({"Delta":0,"EventType":"MouseDown","X":40,"Y":50})",
            R"({"EventType":"KeyUp","KeyName":"B"})",
            R"({"Delta":0,"EventType":"MouseUp","X":40,"Y":50})",
        }));
    for (size_t k = 1; k < macro->events.size(); ++k)
        EXPECT_LE(macro->events[k - 1]->Timestamp, macro->events[k]->Timestamp) << k;
    // The releases after the end are the next recording's no more.
    mnsBeginRecording();
    mnsOnKeyEvent(nullptr, UI_KEY_UP, kB, 0);
    mnsOnMouseEvent(UiMouseLeftUp, at(40, 50), 0);
    EXPECT_EQ(mnsTakeRecording()->events.size(), 0u);
}

// The same for the instances a source drives: a press mirrored before the
// sync ends gets its release mirrored before the stop; a release whose press
// was not mirrored is not.
TEST(MnsInput, ASyncThatEndsFirstMirrorsTheReleasesOfWhatItPressed)
{
    InputEnv env;
    Peer peer;
    const std::string a = std::to_string(kA);
    mnsOnMouseEvent(UiMouseLeftDown, at(10, 10), 0); // before the sync
    beginSource(peer);
    mnsOnMouseEvent(UiMouseLeftUp, at(10, 10), 0);
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0);
    mnsOnMouseEvent(UiMouseRightDown, at(20, 30), 0);
    mnsStopSync();
    EXPECT_EQ(peer.messages(5),
        (std::vector<std::string> { "plrMnsSyncKeyEvent(" + a + ", 1)", "plrMnsSyncMouseEvent(8, 20, 30, 0)",
            "plrMnsSyncKeyEvent(" + a + ", 0)", "plrMnsSyncMouseEvent(9, 20, 30, 0)",
            "plrMnsSyncStop(\"Pie64\")" }));
}

// A driven instance lets go of what its source still held when the sync ends.
TEST(MnsInput, ADrivenInstanceLetsGoOfWhatItsSourceHeldWhenTheSyncEnds)
{
    InputEnv env;
    ipcTestEnsureApp();
    mnsOnInstanceStateChanged("Rvc64", 2, "Stopped"); // the source runs
    mnsOnSyncStart("Rvc64", "Pie64");
    QCoreApplication::processEvents(); // key mapping on for the source
    ASSERT_TRUE(mnsOnSyncKeyInput(kA, true));
    ASSERT_TRUE(mnsOnSyncMouseInput(UiMouseLeftDown, 30, 40, 0));
    env.engine.guest.clear();
    mnsOnSyncStop("Rvc64");
    QCoreApplication::processEvents();
    EXPECT_EQ(env.rt->events.back(), "key 2 " + std::to_string(kA) + " 0");
    EXPECT_EQ(env.engine.guest.log, std::vector<std::string> { "input: touch none" });
}

TEST(MnsInput, ADrivenInstanceHandsOnWithoutMirroringAndPlaybackKeepsWhatItPressed)
{
    InputEnv env;
    mnsOnInstanceStateChanged("Rvc64", 2, "Stopped"); // the source runs
    mnsOnSyncStart("Rvc64", "Nougat64 Pie64");
    EXPECT_TRUE(mnsIsSyncTarget());
    EXPECT_TRUE(mnsIsPlaybackActive());
    EXPECT_TRUE(mnsIsInputActive());
    mnsOnKeyEvent(nullptr, UI_KEY_DOWN, kA, 0);
    EXPECT_EQ(env.rt->events.size(), 1u);
    EXPECT_TRUE(mnsGlobals().syncClients.empty());

    MnsKeyEvent(kA, 1).play(false);
    EXPECT_EQ(env.rt->events.back(), "key 1 " + std::to_string(kA) + " 0");
    ASSERT_NE(mnsGlobals().lastKeyDownEvent, nullptr);
    EXPECT_EQ(mnsGlobals().lastKeyDownEvent->keyCode, kA);
    MnsMouseEvent(UiMouseRightDown, 10, 20, 0).play(false);
    MnsMouseEvent(UiMouseMove, 11, 21, 0).play(false); // not a button: the copy stays
    ASSERT_NE(mnsGlobals().lastButtonDownEvent, nullptr);
    EXPECT_EQ(mnsGlobals().lastButtonDownEvent->type, UiMouseRightDown);
    EXPECT_EQ(mnsGlobals().lastButtonDownEvent->X, 10);
}

} // namespace
