// Input routing: which consumer sees a key, a mouse event, a focus change
// and a gamepad event of which window, as the input layer delivers them.
// Each test runs in a child of its own on the private X server, with a main
// window whose QML records the functions the player calls, a real render
// window inside it, and the engine's recording guest, which shows exactly
// what reached the guest. At the end, the hold that keeps a combination the
// player takes from the guest, alone.

#include "PlrInputEnv.h"

#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "kmm/qml/KmmOverlay.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroInfo.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsStore.h"
#include "mns/MnsSync.h"
#include "mns/qml/MnsQml.h"
#include "plr/eng/PlrUsageStats.h"
#include "plr/window/PlrInput.h"
#include "qst/Qst.h"
#include "ui/Ui.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>
#include <QWindow>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrInput_test {

namespace {

using InputEnv = PlrInputEnv;

int code(const char* name) { return uiKeyNameToCode(name); }

TEST(PlrInput, KeysReachTheGuestOnlyFromThePlayerWindowsAndNeverPastTheClosePrompt)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    void* const dialog = reinterpret_cast<void*>(uintptr_t(0x7fff01)); // any other window
    const Log aToGuest { "input: key 0x1e", "input: key 0x9e" };
    struct Case {
        const char* name;
        void* window;
        int code;
        uint16_t flags;
        bool textEdit;
        bool swallowed;
        Log guest;
    };
    const Case cases[] = {
        { "a letter on the render window", env.renderId(), code("A"), 0, false, false, aToGuest },
        { "a letter on the main window", env.mainId(), code("A"), 0, false, false, aToGuest },
        { "a letter on a dialog stays there", dialog, code("A"), 0, false, false, {} },
        { "Alt+F4 on the render window", env.renderId(), code("F4"), UI_KEY_FLAG_ALT | UI_KEY_FLAG_ALT_F4,
            false, true, {} },
        { "Alt+F4 on a dialog", dialog, code("F4"), UI_KEY_FLAG_ALT | UI_KEY_FLAG_ALT_F4, false, true, {} },
        { "a key without a code", env.renderId(), UI_KEY_UNDEFINED, 0, false, false, {} },
        { "text edit: a typing key is the text field's", env.renderId(), code("A"), 0, true, false, {} },
        { "text edit: Enter", env.renderId(), code("Enter"), 0, true, false, {} },
        { "text edit: Backspace", env.renderId(), code("Backspace"), 0, true, false, {} },
        { "text edit: an arrow key reaches the guest", env.renderId(), code("Up"), 0, true, false,
            { "input: key 0xe0", "input: key 0x48", "input: key 0xe0", "input: key 0xc8" } },
    };
    int prompts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plrOnTextEditModeChangedHcall(c.textEdit);
        env.engine.guest.clear();
        EXPECT_EQ(env.press(c.window, c.code, c.flags), c.swallowed);
        EXPECT_EQ(env.engine.guest.log, c.guest);
        if (c.flags & UI_KEY_FLAG_ALT_F4)
            ++prompts;
        EXPECT_EQ(env.calls(), Log(size_t(prompts), "fShowClosePlrMsg"));
    }
}

TEST(PlrInput, InTextEditModeCtrlWithALetterReachesTheGuestButAltGrTextDoesNot)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    plrOnTextEditModeChangedHcall(true);
    env.engine.guest.clear();
    // Ctrl+C: exactly one of Ctrl and Alt is held.
    plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, UI_KEY_CTRL, UI_KEY_FLAG_CTRL);
    env.press(env.renderId(), code("C"), UI_KEY_FLAG_CTRL);
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x1d", "input: key 0x2e", "input: key 0xae" }));
    // AltGr (Ctrl and Alt together) types a character: the text field's.
    plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, UI_KEY_ALT, UI_KEY_FLAG_CTRL | UI_KEY_FLAG_ALT);
    env.engine.guest.clear();
    env.press(env.renderId(), code("Q"), UI_KEY_FLAG_CTRL | UI_KEY_FLAG_ALT);
    EXPECT_EQ(env.engine.guest.log, Log {});
}

TEST(PlrInput, EscapeReleasesTheCursorLockInsteadOfReachingTheGuest)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    ASSERT_EQ(plrToggleCursorLock(), PLR_STATE_READY);
    ASSERT_TRUE(plrGlobals().cursorLocked);
    XwinRect clip;
    EXPECT_TRUE(xwinGetClipCursor(&clip));

    env.engine.guest.clear();
    EXPECT_TRUE(env.press(env.renderId(), code("Esc")));
    EXPECT_FALSE(plrGlobals().cursorLocked);
    EXPECT_FALSE(xwinGetClipCursor(&clip));
    EXPECT_EQ(env.engine.guest.log, Log {}); // nor its release: the engine never saw it pressed
    EXPECT_EQ(env.calls(), (Log { "fUiEnableMouseCursorLock true", "fUiEnableMouseCursorLock false" }));

    // Unlocked, Escape is the game's.
    env.engine.guest.clear();
    EXPECT_FALSE(env.press(env.renderId(), code("Esc")));
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x01", "input: key 0x81" }));
}

// One of the player's pop-ups, made from its QML (a file, or the text of
// one), shown over the main window.
QPointer<QQuickWindow> showPopUp(QWindow* main, const char* url, const QByteArray& text = {})
{
    QQmlComponent component(uiGetQmlEngine());
    if (text.isEmpty())
        component.loadUrl(QUrl(QString::fromLatin1(url)));
    else
        component.setData(text, QUrl());
    auto* popUp = qobject_cast<QQuickWindow*>(component.create());
    EXPECT_NE(popUp, nullptr) << component.errorString().toStdString();
    if (!popUp)
        return nullptr;
    popUp->setTransientParent(main);
    popUp->setPosition(main->position() + QPoint(300, 60));
    popUp->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(popUp));
    return popUp;
}

// The player's pop-ups and tool windows over the game take Esc that comes
// to the game (which may still have the keyboard: the volume pop-up never
// takes it, the side bar's take it a moment after they show): each press is
// the topmost one's, as its own Esc (a tool window's cancel button, a
// pop-up's close); a held Esc closes no more, and neither its repeats nor
// its release reach the guest. A window over the game without an Esc of its
// own (a toast) keeps none. Once they have gone, Esc is the game's.
TEST(PlrInput, EscapeOnTheGameClosesThePopUpsOverItTopmostFirst)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    uiInitQml();
    const QPointer<QQuickWindow> volume = showPopUp(env.main, "qrc:/PlrVolumePopup.qml");
    const QPointer<QQuickWindow> orientation = showPopUp(env.main, "qrc:/PlrGameOrientationPopup.qml");
    const QPointer<QQuickWindow> tool = showPopUp(env.main, nullptr, R"(
import QtQuick 2.15
import UiQuickWindow 1.0
UiQuickWindow {
    id: root
    flags: Qt.Tool | Qt.FramelessWindowHint
    width: 120; height: 60
    property int cancels: 0
    pCancelButton: cancel
    QtObject {
        id: cancel
        signal clicked()
        onClicked: { root.cancels++; root.close() }
    }
})");
    ASSERT_TRUE(volume && orientation && tool);
    QWindow toast;
    toast.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    toast.setTransientParent(env.main);
    toast.setGeometry(200, 420, 160, 40);
    toast.show();
    const int esc = code("Esc");
    env.engine.guest.clear();

    EXPECT_TRUE(env.press(env.mainId(), esc));
    EXPECT_EQ(tool->property("cancels").toInt(), 1);
    EXPECT_FALSE(tool->isVisible());
    EXPECT_TRUE(orientation->isVisible());

    EXPECT_TRUE(plrOnKeyboardEvent(env.mainId(), UI_KEY_DOWN, esc, 0));
    EXPECT_TRUE(orientation.isNull() || !orientation->isVisible());
    EXPECT_TRUE(volume->isVisible());
    plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, esc, UI_KEY_FLAG_REPEAT);
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, esc, 0));
    EXPECT_TRUE(volume->isVisible());

    EXPECT_TRUE(env.press(env.renderId(), esc));
    EXPECT_FALSE(volume->isVisible());
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(env.engine.guest.log, Log {});

    EXPECT_FALSE(env.press(env.renderId(), esc));
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x01", "input: key 0x81" }));
}

// A key pressed on another window of the player (Esc on a pop-up, which
// closes with it) is the player's: when the game has the keyboard again
// before the key is let go, its repeats and its release that come to the game
// stay away from the guest. A key the game holds stays the game's when its
// repeats come to another window: its release reaches the guest. (Nearly
// every key message carries the repeat count's flag, the first press too.)
// A pop-up Qt has the keyboard focus in takes the keys the X server reports
// for the game's windows (no window manager gave the pop-up the server's
// focus), as Qt hands them to the pop-up.
TEST(PlrInput, AKeyPressedOnAnotherWindowOrPopUpNeverReachesTheGuest)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    void* const popUp = reinterpret_cast<void*>(uintptr_t(0x7fff01)); // any other window
    const int esc = code("Esc");
    const uint16_t count = UI_KEY_FLAG_REPEAT;
    for (const uint16_t first : { uint16_t(0), count }) {
        SCOPED_TRACE(first ? "the press with the repeat count's flag" : "the press without flags");
        env.engine.guest.clear();
        EXPECT_FALSE(plrOnKeyboardEvent(popUp, UI_KEY_DOWN, esc, first));
        EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, esc, count));
        EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, esc, count));
        EXPECT_EQ(env.engine.guest.log, Log {});
        // The next Esc on the game is the game's.
        EXPECT_FALSE(env.press(env.renderId(), esc, count));
        EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x01", "input: key 0x81" }));
    }
    env.engine.guest.clear();
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("A"), count));
    EXPECT_FALSE(plrOnKeyboardEvent(popUp, UI_KEY_DOWN, code("A"), count));
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, code("A"), count));
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x1e", "input: key 0x9e" }));

    QWindow popup;
    popup.setFlags(Qt::Popup | Qt::FramelessWindowHint);
    popup.setGeometry(200, 200, 100, 60);
    popup.show();
    popup.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &popup; }));
    env.engine.guest.clear();
    EXPECT_FALSE(env.press(env.renderId(), esc));
    EXPECT_FALSE(env.press(env.mainId(), code("A")));
    EXPECT_EQ(env.engine.guest.log, Log {});
    popup.close();
    env.render->requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == env.render; }));
    EXPECT_FALSE(env.press(env.renderId(), esc));
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x01", "input: key 0x81" }));
}

// A release goes where its press went: a key or a button pressed on the game
// and let go while another window of the player has the keyboard or the
// pointer (it came up in between: a dialog, the settings, a pop-up) reaches
// the guest all the same, a held modifier too; a key pressed on that window
// and let go on the game does not.
TEST(PlrInput, WhatIsPressedOnTheGameIsReleasedOnTheGameWhateverWindowHasTheInput)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    void* const dialog = reinterpret_cast<void*>(uintptr_t(0x7fff01));
    UiMousePoint p;
    p.xPercent = 25;
    p.yPercent = 50;
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("Shift"), UI_KEY_FLAG_SHIFT));
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("A"), UI_KEY_FLAG_SHIFT));
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseLeftDown, &p, 0));
    EXPECT_FALSE(plrOnKeyboardEvent(dialog, UI_KEY_DOWN, code("B"), 0));
    EXPECT_FALSE(plrOnKeyboardEvent(dialog, UI_KEY_UP, code("A"), 0));
    EXPECT_FALSE(plrOnKeyboardEvent(dialog, UI_KEY_UP, code("Shift"), 0));
    EXPECT_FALSE(plrOnMouseEvent(dialog, UiMouseLeftUp, &p, 0));
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, code("B"), 0));
    EXPECT_EQ(env.engine.guest.log,
        (Log { "input: key 0x2a", "input: key 0x1e", "input: touch 0:(8191,16383)", "input: key 0x9e",
            "input: key 0xaa", "input: touch none" }));
}

// A modifier key that a control takes acts while it is held: its press goes
// to the engine at once (a Dpad's speed modifier, a State control's
// modifier), not with the next key or its own release. One bound to nothing
// still waits for the key it comes with.
TEST(PlrInput, AModifierAControlTakesActsWhileItIsHeld)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    env.engine.addRecord("Tap", R"({"Type": "Tap", "X": 50, "Y": 50, "Key": "Shift"})");
    const std::string down = imapTestTouchLine({ { 50, 50 } }), up = imapTestTouchLine({});
    env.engine.guest.clear();
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("Shift"), UI_KEY_FLAG_SHIFT));
    EXPECT_EQ(env.engine.guest.log, Log { down });
    EXPECT_FALSE(plrOnKeyboardEvent(
        env.renderId(), UI_KEY_DOWN, code("Shift"), UI_KEY_FLAG_SHIFT | UI_KEY_FLAG_REPEAT));
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, code("Shift"), 0));
    EXPECT_EQ(env.engine.guest.log, (Log { down, up }));

    env.engine.guest.clear();
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("Ctrl"), UI_KEY_FLAG_CTRL));
    EXPECT_EQ(env.engine.guest.log, Log {});
    EXPECT_FALSE(plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, code("Ctrl"), 0));
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x1d", "input: key 0x9d" }));
}

TEST(PlrInput, MouseEventsOfTheRenderWindowTouchTheGuestAndOnlyTheMainWindowsButtonsCount)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    PlrGlobals& g = plrGlobals();
    XwinRect r;
    ASSERT_TRUE(xwinGetWindowRect(env.renderId(), &r));
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;

    // A left click on the game: the engine's touch, and the input method's
    // candidates go 20 pixels below it.
    UiMousePoint p;
    p.x = w / 4;
    p.y = h / 2;
    p.screenX = r.left + p.x;
    p.screenY = r.top + p.y;
    p.xPercent = 25;
    p.yPercent = 50;
    // Any mouse event on the game is the user's activity, for the usage
    // statistics: a game played with the mouse alone is not idle.
    EXPECT_EQ(plrUsageStats().lastActivity(), 0);
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseMove, &p, 0));
    EXPECT_GT(plrUsageStats().lastActivity(), 0);
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseLeftDown, &p, 0));
    EXPECT_DOUBLE_EQ(g.imeAnchorX, 0.25);
    EXPECT_DOUBLE_EQ(g.imeAnchorY, double(h / 2 + 20) / h);
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseLeftUp, &p, 0));
    const auto touches = env.engine.guest.touchRecords();
    ASSERT_EQ(touches.size(), 2u);
    EXPECT_NE(env.engine.guest.log[0], "input: touch none");
    EXPECT_EQ(env.engine.guest.log[1], "input: touch none");
    EXPECT_FALSE(plrIsMouseButtonDown()); // the render window's buttons do not count

    // The main window's own area: a press holds until its release; moves and
    // the wheel in between change nothing. Nothing reaches the guest.
    env.engine.guest.clear();
    struct Step {
        int type;
        bool down;
    };
    for (const Step s :
        { Step { UiMouseLeftDown, true }, Step { UiMouseMove, true }, Step { UiMouseWheel, true },
            Step { UiMouseLeftUp, false }, Step { UiMouseX2Down, true }, Step { UiMouseX2Up, false } }) {
        SCOPED_TRACE(s.type);
        EXPECT_FALSE(plrOnMouseEvent(env.mainId(), s.type, &p, 0));
        EXPECT_EQ(plrIsMouseButtonDown(), s.down);
    }
    void* const dialog = reinterpret_cast<void*>(uintptr_t(0x7fff01));
    EXPECT_FALSE(plrOnMouseEvent(dialog, UiMouseRightDown, &p, 0));
    EXPECT_EQ(env.engine.guest.log, Log {});
}

// The quests count one interaction for each key released on the game (a
// held key's repeats are one), each left or right click on it and each
// gamepad button released; the other mouse buttons, and keys while the guest
// edits text, count nothing.
TEST(PlrInput, AQuestInteractionIsAReleasedKeyOrALeftOrRightClickOnTheGame)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    InputEnv env;
    qstSetPeriodForTest(std::chrono::hours(1)); // no check runs
    qstReadQuest(boost::json::parse(R"({"quest": {"quest_name": "Q", "action_type": "A", "details": [
        {"rule_id": "r", "app_pkg": "com.example.game", "usage_time": 100000, "user_interactions": 100000,
         "num_of_occurrences": 1, "cloud_handler": ""}]}})"));
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().foregroundPackage = "com.example.game";
    }
    const auto counted = [] {
        int n = 0;
        for (const std::string& line : XplTestLog::texts())
            n += line.find("adding clicks for package: com.example.game") != std::string::npos;
        return n;
    };
    UiMousePoint p;
    p.x = p.y = 10;
    const auto click = [&](int down) {
        plrOnMouseEvent(env.renderId(), down, &p, 0);
        plrOnMouseEvent(env.renderId(), down + 1, &p, 0); // each button's release follows its press
    };
    const int a = code("A");
    const struct {
        const char* name;
        std::function<void()> input;
        int interactions;
    } cases[] = {
        { "a key held down, repeating, then released",
            [&] {
                plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, a, UI_KEY_FLAG_REPEAT);
                plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, a, UI_KEY_FLAG_REPEAT);
                plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, a, UI_KEY_FLAG_REPEAT);
                plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, a, UI_KEY_FLAG_REPEAT);
            },
            1 },
        { "keys while the guest edits text",
            [&] {
                plrOnTextEditModeChangedHcall(true);
                env.press(env.renderId(), a);
                env.press(env.renderId(), code("Up"));
                plrOnTextEditModeChangedHcall(false);
            },
            0 },
        { "a left click", [&] { click(UiMouseLeftDown); }, 1 },
        { "a right click", [&] { click(UiMouseRightDown); }, 1 },
        { "the middle and extra buttons",
            [&] {
                click(UiMouseMiddleDown);
                click(UiMouseX1Down);
                click(UiMouseX2Down);
            },
            0 },
        { "a gamepad button",
            [&] {
                const int pad = uiGamepadKeyCode(0, UiPadA);
                plrOnGamepadKeyEvent(env.renderId(), UI_KEY_DOWN, pad, UI_KEY_FLAG_GAMEPAD, true, "Pad");
                plrOnGamepadKeyEvent(env.renderId(), UI_KEY_UP, pad, UI_KEY_FLAG_GAMEPAD, true, "Pad");
            },
            1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XplTestLog::clear();
        c.input();
        EXPECT_EQ(counted(), c.interactions);
    }
}

TEST(PlrInput, TheHiddenKeysImagePickSendsTheRightReleaseOnTheGameToImageDetection)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    InputEnv env;
    PlrGlobals& g = plrGlobals();
    XwinRect r;
    ASSERT_TRUE(xwinGetWindowRect(env.renderId(), &r));
    UiMousePoint p;
    p.x = (r.right - r.left) / 4;
    p.y = (r.bottom - r.top) / 2;
    // The point in percent of the game view, as image detection gets it.
    const float x = static_cast<float>(p.x * 100.0 / (r.right - r.left));
    const float y = static_cast<float>(p.y * 100.0 / (r.bottom - r.top));
    const std::string point = fmt::format("x = {:f}  y = {:f}", x, y);
    const std::string cells = fmt::format("({:f}, {:f})", x, y);
    // Image detection's requests, as it logs them.
    const auto picks = [] {
        std::vector<std::string> out;
        for (const std::string& l : XplTestLog::texts(XLOG_MOD_IMGD))
            if (l.find("found percentage point from windows") != std::string::npos)
                out.push_back(l.substr(0, l.find(" thread_id")));
        return out;
    };

    // Without the hidden key a right click picks nothing.
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseRightDown, &p, 0));
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseRightUp, &p, 0));
    // With it only the release on the game view picks, in percent of the view.
    g.imageDetectionPoint = true;
    EXPECT_FALSE(plrOnMouseEvent(env.mainId(), UiMouseRightUp, &p, 0));
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseRightDown, &p, 0));
    EXPECT_TRUE(picks().empty());
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseRightUp, &p, 0));
    ASSERT_TRUE(plrTestWaitUntil([&] { return !picks().empty(); }, kPlrTestWait));
    EXPECT_EQ(picks(), Log { "::::::: found percentage point from windows : " + point });
    // The callback did not wait for the renderer: the pick is still open, so
    // a second release is refused while the first waits for its answer.
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseRightUp, &p, 0));
    EXPECT_TRUE(plrTestWaitUntil(
        [&] { return plrTestLogged("plrPickImagePoint: no texture point for " + cells + ": err 16"); },
        kPlrTestWait));
    // No renderer draws here: the first pick gives up after its bounded wait.
    EXPECT_TRUE(plrTestWaitUntil(
        [&] { return plrTestLogged("plrPickImagePoint: no texture point for " + cells + ": err 110"); },
        std::chrono::milliseconds(PLR_IMAGE_PICK_WAIT_MS) + kPlrTestWait));
    EXPECT_EQ(picks().size(), 1u);
    g.imageDetectionPoint = false;
}

TEST(PlrInput, LosingTheFocusReleasesTheLockAndHeldKeysUnlessAMacroPlays)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    ASSERT_EQ(mnsInit("Pie64", nullptr), 0);
    plrToggleCursorLock();
    plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("A"), 0);
    env.engine.guest.clear();
    plrOnWindowFocusChanged(env.mainId(), false);
    EXPECT_FALSE(plrGlobals().cursorLocked);
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x9e" })); // key mapping off lets A go
    plrOnWindowFocusChanged(env.mainId(), true);

    // While another instance's synchronisation plays here, key mapping stays on.
    mnsOnInstanceStateChanged("Rvc64", 2, "Stopped"); // the source runs
    mnsOnSyncStart("Rvc64", "Pie64");
    plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("A"), 0);
    env.engine.guest.clear();
    plrOnWindowFocusChanged(env.mainId(), false);
    EXPECT_EQ(env.engine.guest.log, Log {});
}

// The macro "Keys" (A down, A up 20 ms later), saved and listed with the
// given shortcut.
void addKeysMacro(const QString& shortcut = {})
{
    MnsMacro macro;
    macro.events.push_back(std::make_unique<MnsKeyEvent>(code("A"), UI_KEY_DOWN));
    macro.events.push_back(std::make_unique<MnsKeyEvent>(code("A"), UI_KEY_UP));
    macro.events.back()->Timestamp = 20;
    mnsSaveMacroToFile(macro, "Keys");
    auto row = std::make_shared<MnsMacroInfo>();
    row->name = "Keys";
    row->id = -1;
    row->shortcut = shortcut;
    mnsMacroList()->insertMacroRow(row, -1);
}

// The macro manager has the focus (the main window lost it, key mapping went
// off) when its play button starts a macro: the macro's keys reach the
// guest, and once it has ended key mapping is off again.
TEST(PlrInput, AMacroPlayedWhileAnotherWindowHasTheFocusReachesTheGuest)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    InputEnv env;
    ASSERT_EQ(mnsInit("Pie64", nullptr), 0);
    mnsSetPlayerHooks({ {}, {}, {}, plrOnMacroPlaybackChanged });
    addKeysMacro();

    plrOnWindowFocusChanged(env.mainId(), false);
    env.engine.guest.clear();
    mnsPlayMacro("Keys", 0);
    ASSERT_TRUE(QTest::qWaitFor([] { return XplTestLog::contains("playback thread stopped"); }, 20000));
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x1e", "input: key 0x9e" }));
    // The end's turn on the GUI thread: the main window still has no focus.
    QCoreApplication::processEvents();
    env.engine.guest.clear();
    imapHandleEventKey(UI_KEY_DOWN, code("A"), 0);
    EXPECT_EQ(env.engine.guest.log, Log {});
}

// A macro's shortcut pressed on the game plays the macro; its key stays away
// from the guest.
TEST(PlrInput, AMacrosShortcutOnTheGamePlaysItAndKeepsItsKeyFromTheGuest)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    InputEnv env;
    ASSERT_EQ(mnsInit("Pie64", nullptr), 0);
    addKeysMacro(QStringLiteral("Ctrl + J")); // no shortcut of the player's own

    env.engine.guest.clear();
    plrOnKeyboardEvent(env.renderId(), UI_KEY_DOWN, code("J"), UI_KEY_FLAG_CTRL);
    ASSERT_TRUE(QTest::qWaitFor([] { return XplTestLog::contains("playback thread stopped"); }, 20000));
    plrOnKeyboardEvent(env.renderId(), UI_KEY_UP, code("J"), UI_KEY_FLAG_CTRL);
    EXPECT_EQ(env.engine.guest.log, (Log { "input: key 0x1e", "input: key 0x9e" }));
}

TEST(PlrInput, TheMainWindowTakingTheFocusLiftsTheTouchScreensFingers)
{
    if (plrTestInChild())
        return;
    InputEnv env;
    // A finger of the host's touch screen is down on the game.
    imapHandleEventMultiTouch({ { 7, 30, 40, IMAP_TOUCH_PRESSED } });
    ASSERT_EQ(env.engine.guest.touchRecords().size(), 1u);
    ASSERT_NE(env.engine.guest.log.back(), "input: touch none");
    // Its release went elsewhere while the window was away: the focus coming
    // back lifts it in the guest.
    env.engine.guest.clear();
    const XwinMsg focus { xwinHandle(static_cast<uint32_t>(plrGlobals().mainWindowId)), XWIN_WM_SETFOCUS, 0,
        0 };
    EXPECT_FALSE(plrWindowMessage(focus, nullptr));
    EXPECT_EQ(env.engine.guest.log, (Log { "input: touch none" }));
    // The finger is forgotten: its late release sends nothing more.
    env.engine.guest.clear();
    imapHandleEventMultiTouch({ { 7, 30, 40, IMAP_TOUCH_RELEASED } });
    EXPECT_EQ(env.engine.guest.log, Log {});
}

TEST(PlrInput, GamepadStatisticsGoOncePerPackageAndTheDetectionMessageOncePerPeriod)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    InputEnv env;
    PlrGlobals& g = plrGlobals();
    const auto button = [&](const std::string& package) {
        {
            std::lock_guard lock(g.stateMutex);
            g.foregroundPackage = package;
        }
        const int a = uiGamepadKeyCode(0, UiPadA);
        plrOnGamepadKeyEvent(env.renderId(), UI_KEY_DOWN, a, UI_KEY_FLAG_GAMEPAD, true, "Pad");
        plrOnGamepadKeyEvent(env.renderId(), UI_KEY_UP, a, UI_KEY_FLAG_GAMEPAD, true, "Pad");
    };
    button("com.example.game");
    button("com.example.game");
    button("com.kestrabox.launcher");
    button("com.example.game");
    std::vector<std::string> stats;
    for (const std::string& line : plrTestLog())
        if (line.find("gamepad statistics") != std::string::npos)
            stats.push_back(line.substr(line.find(": gamepad statistics: ") + 22));
    EXPECT_EQ(stats, (Log { "com.example.game XBox", "Home XBox" }));

    // (Not Ready from here on: the gamepad state would wait for a guest.)
    g.state = PLR_STATE_STARTING_ANDROID;
    // A short period: the second pad comes after it and is announced too.
    plrSetGamepadMessageTimeForTest(1);
    plrOnGamepadCount(true, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !g.gamepadDetectionShown; }));
    plrOnGamepadCount(true, 2);
    // A long one: the third pad comes within it.
    plrSetGamepadMessageTimeForTest(600000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !g.gamepadDetectionShown; }));
    plrOnGamepadCount(true, 3);
    plrOnGamepadCount(true, 4);
    // Fewer pads (one went) is no new pad.
    plrOnGamepadCount(true, 3);
    EXPECT_EQ(env.calls(), Log(3, "fGamepadDetectionMessage"));
    // The key-mapping manager's gamepad schemes follow the pads.
    EXPECT_TRUE(kmmIsGamepadConnected());
    plrOnGamepadCount(false, 0);
    EXPECT_FALSE(kmmIsGamepadConnected());
    plrOnGamepadCount(true, 1);
    EXPECT_TRUE(kmmIsGamepadConnected());
}

TEST(PlrInput, GuestTextEditingHidesTheKeyControlsOverlayAndConsoleModeTurnsItOff)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    ASSERT_TRUE(env.showOverlay());
    const KmmOverlayState& overlay = kmmOverlayState();

    // The person types in a guest text field: the overlay goes, and comes
    // back when the field is left.
    plrOnTextEditModeChangedHcall(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.overlayWindow->isVisible(); }));
    plrOnTextEditModeChangedHcall(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.overlayWindow->isVisible(); }));

    // Console mode turns it off (not stored) and leaving it turns it on.
    plrOnConsoleModeStateChangedHcall(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.overlayEnabled; }));
    EXPECT_FALSE(overlay.overlayWindow->isVisible());
    EXPECT_TRUE(confGetBool(KMM_OVERLAY_ENABLED_KEY));
    plrOnConsoleModeStateChangedHcall(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.overlayEnabled; }));
    kmmOverlayDestroy();
}

// ---- keys the player takes: what of a combination reaches the guest ----

namespace keyhold {

constexpr int kUp = 40, kA = 41, kWin = 72; // any keys that are not modifiers, and WinCmd
constexpr int D = UI_KEY_DOWN, U = UI_KEY_UP;

struct Step {
    int type, code;
    bool taken = false; // the player takes this press
    bool repeat = false; // a press of the key held down
};

// Plays the steps through a hold; what the guest got, as "+code" and "-code".
std::string guestGets(const std::vector<Step>& steps, PlrKeyHold& hold)
{
    std::string got;
    const auto send = [&](int type, int code, uint16_t) {
        got += (got.empty() ? "" : " ") + std::string(type == D ? "+" : "-") + std::to_string(code);
    };
    for (const Step& s : steps) {
        if (s.taken)
            hold.taken(s.code);
        else
            hold.key(s.type, s.code, s.repeat ? UI_KEY_FLAG_REPEAT : 0, send);
    }
    return got;
}

TEST(PlrKeyHold, ACombinationThePlayerTakesSendsNoneOfItsKeys)
{
    const int C = UI_KEY_CTRL, S = UI_KEY_SHIFT, A = UI_KEY_ALT;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* guest;
    };
    const Case cases[] = {
        { "Ctrl+Shift+Up taken", { { D, C }, { D, S }, { D, kUp, true }, { U, kUp }, { U, S }, { U, C } },
            "" },
        { "released in another order, with repeats",
            { { D, S }, { D, S }, { D, C }, { D, kUp, true }, { D, kUp, true }, { U, C }, { U, kUp },
                { U, S } },
            "" },
        { "Shift+A is the guest's", { { D, S }, { D, kA }, { U, kA }, { U, S } }, "+6 +41 -41 -6" },
        { "modifiers before the key in their order",
            { { D, C }, { D, A }, { D, kA }, { U, A }, { U, C }, { U, kA } }, "+7 +8 +41 -8 -7 -41" },
        { "a modifier alone is a tap", { { D, S }, { D, S }, { U, S } }, "+6 -6" },
        { "after a shortcut the same modifiers go on to a new press",
            { { D, C }, { D, kUp, true }, { U, kUp }, { U, C }, { D, kWin }, { U, kWin } }, "+72 -72" },
        { "the taken modifiers stay away after another key",
            { { D, C }, { D, kUp, true }, { U, kUp }, { D, kA }, { U, kA }, { U, C } }, "+41 -41" },
        { "a key the player took once reaches the guest when pressed as the guest's",
            { { D, kUp, true }, { U, kUp }, { D, kUp }, { U, kUp } }, "+40 -40" },
        { "the repeats of a key the player took stay away too",
            { { D, kUp, true }, { D, kUp, false, true }, { D, kUp, false, true }, { U, kUp } }, "" },
    };
    for (const Case& c : cases) {
        PlrKeyHold hold;
        EXPECT_EQ(guestGets(c.steps, hold), c.guest) << c.what;
    }
}

TEST(PlrKeyHold, AMouseButtonBringsTheWaitingModifiersAndFocusLossForgetsThem)
{
    PlrKeyHold hold;
    std::string got;
    const auto send
        = [&](int type, int code, uint16_t) { got += (type == D ? "+" : "-") + std::to_string(code) + " "; };
    hold.key(D, UI_KEY_SHIFT, 0, send);
    EXPECT_EQ(got, "");
    hold.flush(send); // Shift+click
    EXPECT_EQ(got, "+6 ");
    hold.key(U, UI_KEY_SHIFT, 0, send);
    EXPECT_EQ(got, "+6 -6 ");

    got.clear();
    hold.key(D, UI_KEY_CTRL, 0, send);
    hold.clear(); // the release goes to another window
    hold.key(D, kA, 0, send);
    EXPECT_EQ(got, "+41 ");
}

} // namespace keyhold

} // namespace

} // namespace PlrInput_test
