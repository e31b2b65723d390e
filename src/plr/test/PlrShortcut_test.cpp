// Keyboard and mouse shortcuts: the combination texts, which key downs run
// which shortcut (and never reach the guest), capture for the settings
// page, the mouse buttons and the boss key. Each test runs in a child of its
// own with the player's windows on the private X server (PlrInputEnv.h).

#include "PlrBackendEnv.h"

#include "mns/qml/MnsQml.h"
#include "plr/base/PlrQml.h"
#include "plr/window/PlrShortcut.h"
#include "plr/window/PlrUi.h"

#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "kmm/KmmPopup.h"
#include "kmm/qml/KmmOverlay.h"
#include "mns/Mns.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsMacroInfo.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsStore.h"

#include <QTest>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrShortcut_test {

namespace {

TEST(PlrShortcut, CombinationTextsGiveTheKeyAndExactlyTheirModifiers)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrInputEnv env;
    const int a = uiKeyNameToCode("A");
    struct Case {
        const char* text;
        int key;
        bool ctrl, alt, shift, win;
        const char* unknown; // the name logged as unknown, or null
    };
    const Case cases[] = {
        { "Ctrl + Shift + A", a, true, false, true, false, nullptr },
        { "Ctrl+Shift+A", a, true, false, true, false, nullptr },
        { "  shift+  ctrl +a ", a, true, false, true, false, nullptr },
        { "Ctrl ++ A", a, true, false, false, false, nullptr },
        { "WinCmd + Alt + F4", uiKeyNameToCode("F4"), false, true, false, true, nullptr },
        { "A + B", uiKeyNameToCode("B"), false, false, false, false, nullptr },
        { "Ctrl + Shift", UI_KEY_UNDEFINED, true, false, true, false, nullptr },
        { "", UI_KEY_UNDEFINED, false, false, false, false, nullptr },
        { "Ctrl + Shift + Nope", UI_KEY_UNDEFINED, true, false, true, false, "Nope" },
        { "MouseMButton", UI_KEY_MOUSE_MBUTTON, false, false, false, false, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XplTestLog::clear();
        ASSERT_EQ(confSetString("kbo.shortcut.go_back", c.text), 0);
        PlrShortcutItem item;
        plrCreateShortcutItem(item, "kbo.shortcut.go_back", nullptr, nullptr);
        EXPECT_EQ(item.keyCode, c.key);
        EXPECT_EQ(item.ctrl, c.ctrl);
        EXPECT_EQ(item.alt, c.alt);
        EXPECT_EQ(item.shift, c.shift);
        EXPECT_EQ(item.win, c.win);
        EXPECT_EQ(plrTestLogged("Unknown shortcut key name"), c.unknown != nullptr);
        if (c.unknown) {
            EXPECT_TRUE(
                plrTestLogged(std::string("plrCreateShortcutItem: Unknown shortcut key name: ") + c.unknown));
        }
    }
}

TEST(PlrShortcut, AShortcutKeyRunsItsActionAndNeverReachesTheGuest)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    plrGlobals().backend = &env.backend;
    const int two = uiKeyNameToCode("2");
    const int seven = uiKeyNameToCode("7");
    const uint16_t cs = UI_KEY_FLAG_CTRL | UI_KEY_FLAG_SHIFT;
    const Log back { "input: key 0xe0", "input: key 0x6a", "input: key 0xe0", "input: key 0xea" };
    const Log twoToGuest { "input: key 0x03", "input: key 0x83" };
    const Log sevenToGuest { "input: key 0x08", "input: key 0x88" };
    struct Case {
        const char* name;
        std::function<void()> setup; // the configuration the table is built from
        PlrState state;
        bool textEdit;
        int code;
        uint16_t flags;
        bool swallowed;
        Log guest;
        Log calls;
    };
    const Case cases[] = {
        { "Ctrl+Shift+2 is back", nullptr, PLR_STATE_READY, false, two, cs, true, back, {} },
        { "more modifiers are no shortcut", nullptr, PLR_STATE_READY, false, two, cs | UI_KEY_FLAG_ALT, false,
            twoToGuest, {} },
        { "fewer modifiers neither", nullptr, PLR_STATE_READY, false, two, UI_KEY_FLAG_CTRL, false,
            twoToGuest, {} },
        { "back waits for Ready", nullptr, PLR_STATE_STARTING_ANDROID, false, two, cs, false, twoToGuest,
            {} },
        { "not while the guest edits text: with Ctrl held the key goes on", nullptr, PLR_STATE_READY, true,
            two, cs, false, twoToGuest, {} },
        { "the earlier of two equal shortcuts runs",
            [] { confSetString("kbo.shortcut.go_home", "Ctrl + Shift + 2"); }, PLR_STATE_READY, false, two,
            cs, true, back, {} },
        // The macro module calls its functions on the window it was given.
        { "the macro recorder's key with macros",
            [&env] {
                confSetBool("kbo.feature.macros", true);
                ASSERT_EQ(mnsInit("Pie64", env.main), 0);
            },
            PLR_STATE_READY, false, seven, cs, true, {}, { "fOpenMacroManagerWindow" } },
        { "an ordinary key without macros", [] { confSetBool("kbo.feature.macros", false); }, PLR_STATE_READY,
            false, seven, cs, false, sevenToGuest, {} },
        { "a hidden key: the image-detection point", nullptr, PLR_STATE_READY, false, uiKeyNameToCode("I"),
            cs | UI_KEY_FLAG_ALT, true, {}, {} },
    };
    const Log none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confDiscard(); // the defaults again
        if (c.setup)
            c.setup();
        plrShortcutListReinit();
        plrGlobals().state = c.state;
        plrOnTextEditModeChangedHcall(c.textEdit);
        env.clearCalls();
        env.engine.guest.clear();
        const bool point = plrGlobals().imageDetectionPoint;
        EXPECT_EQ(env.press(env.renderId(), c.code, c.flags), c.swallowed);
        EXPECT_EQ(env.engine.guest.log, c.guest);
        EXPECT_EQ(env.calls(), c.calls);
        EXPECT_EQ(plrGlobals().imageDetectionPoint != point, c.code == uiKeyNameToCode("I"));
    }
    plrGlobals().backend = nullptr;
}

// The back, home, recent-apps, volume and shake shortcuts run the side bar's
// commands: a macro being recorded holds what they did, and the Android keys
// still reach the guest.
TEST(PlrShortcut, TheBarsCommandShortcutsAreRecordedIntoARunningMacro)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    plrGlobals().backend = &env.backend;
    plrSetShakeStepForTest(0);
    ASSERT_EQ(mnsInit("Pie64", env.main), 0);
    plrShortcutListReinit();
    const uint16_t cs = UI_KEY_FLAG_CTRL | UI_KEY_FLAG_SHIFT;
    const struct {
        const char* key; // with Ctrl and Shift, the default combination
        Log events; // the recorded macro's
        Log guest;
    } cases[] = {
        { "2", { "UiBack" }, { "input: key 0xe0", "input: key 0x6a", "input: key 0xe0", "input: key 0xea" } },
        { "1", { "UiHome" }, { "input: key 0xe0", "input: key 0x10", "input: key 0xe0", "input: key 0x90" } },
        { "5", { "UiRecentApps" },
            { "input: key 0xe0", "input: key 0x19", "input: key 0xe0", "input: key 0x99" } },
        { "3", { "UiShake" }, {} },
        // The step is recorded as the level it set, then as the button.
        { "Up", { "UiVolumeSet", "UiVolumeUp" }, {} },
        { "Down", { "UiVolumeSet", "UiVolumeDown" }, {} },
    };
    int macros = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        mnsOnMacroRecordClick();
        env.engine.guest.clear();
        EXPECT_TRUE(env.press(env.renderId(), uiKeyNameToCode(c.key), cs));
        EXPECT_EQ(env.engine.guest.log, c.guest);
        mnsOnMacroStop();
        // An empty recording adds no macro.
        const auto list = mnsMacroList();
        EXPECT_EQ(list->rowCount(), macros + 1);
        Log events;
        if (list->rowCount() > macros) {
            macros = list->rowCount();
            for (const auto& e : mnsLoadMacroEvents(list->rowAt(macros - 1)->name))
                events.push_back(std::string(e->record().at("EventType").as_string()));
        }
        EXPECT_EQ(events, c.events);
    }
    plrGlobals().backend = nullptr;
}

// Ctrl+Shift+F10 flips the key-mapping manager's own flag, which the
// overlay's visibility rule reads: the badges go with key mapping, and
// while it is off the on-screen-controls shortcut cannot bring them back.
TEST(PlrShortcut, TheGameControlsShortcutSwitchesTheKeyMappingTheOverlayFollows)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    ASSERT_TRUE(env.showOverlay());
    // The key-mapping manager's refreshes run on the GUI thread, as the player posts them.
    kmmSetAppPoster([](std::function<void()> task) { plrRunOnGui(PlrHandover::Queued, std::move(task)); });
    const QQuickWindow* overlay = kmmOverlayState().overlayWindow;
    plrShortcutListReinit();
    const uint16_t cs = UI_KEY_FLAG_CTRL | UI_KEY_FLAG_SHIFT;
    const int f10 = uiKeyNameToCode("F10");
    const int f6 = uiKeyNameToCode("F6");

    EXPECT_TRUE(env.press(env.renderId(), f10, cs));
    EXPECT_FALSE(kmmIsKeyMappingEnabled());
    EXPECT_FALSE(imapAreGameControlsEnabled());
    env.calls(); // the overlay's queued refresh
    EXPECT_FALSE(overlay->isVisible()); // the badges go with key mapping
    EXPECT_TRUE(env.press(env.renderId(), f6, cs));
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(env.press(env.renderId(), f6, cs));
    EXPECT_TRUE(confGetBool(KMM_OVERLAY_ENABLED_KEY)); // the setting is on again
    EXPECT_FALSE(overlay->isVisible()); // but key mapping is off

    EXPECT_TRUE(env.press(env.renderId(), f10, cs));
    EXPECT_TRUE(kmmIsKeyMappingEnabled());
    EXPECT_TRUE(imapAreGameControlsEnabled());
    EXPECT_TRUE(env.press(env.renderId(), f6, cs));
    EXPECT_TRUE(env.press(env.renderId(), f6, cs));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(env.calls(),
        (Log { "fToggleGameControlsState false", "fToggleGameControlsVisibility false",
            "fToggleGameControlsVisibility true", "fToggleGameControlsState true",
            "fToggleGameControlsVisibility false", "fToggleGameControlsVisibility true" }));

    // Key mapping as the instance's setting started it: off, and the
    // shortcut turns it on.
    kmmSetKeyMappingEnabled(false);
    env.clearCalls();
    EXPECT_TRUE(env.press(env.renderId(), f10, cs));
    EXPECT_TRUE(kmmIsKeyMappingEnabled());
    EXPECT_EQ(env.calls(), (Log { "fToggleGameControlsState true" }));
    kmmOverlayDestroy();
}

TEST(PlrShortcut, WhileTheSettingsPageEditsAShortcutKeysAndButtonsAreCapturedNotRun)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrBackendEnv env;
    plrGlobals().backend = &env.backend;
    plrShortcutListReinit();
    plrShortcutSetEditing(true);
    struct Step {
        int code; // 0: a middle click
        uint16_t flags;
        std::string captured;
    };
    const Step steps[] = {
        { uiKeyNameToCode("K"), UI_KEY_FLAG_CTRL | UI_KEY_FLAG_SHIFT, "Ctrl + Shift + K" },
        { UI_KEY_SHIFT, UI_KEY_FLAG_SHIFT, "" }, // a modifier alone
        { uiKeyNameToCode("2"), UI_KEY_FLAG_CTRL | UI_KEY_FLAG_ALT | UI_KEY_FLAG_SHIFT | UI_KEY_FLAG_WIN,
            "Ctrl + Alt + Shift + WinCmd + 2" },
        { 0, 0, "MouseMButton" },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.captured);
        if (s.code)
            EXPECT_FALSE(plrShortcutsOnKeyEvent(env.renderId(), UI_KEY_DOWN, s.code, s.flags));
        else
            EXPECT_FALSE(plrShortcutsOnMouseEvent(env.renderId(), UiMouseMiddleDown));
        EXPECT_EQ(plrShortcutGetCapturedCombo(), s.captured);
    }
    plrShortcutSetEditing(false);
    // Ctrl+Shift+K's shortcut did not run while editing; now it opens the
    // location provider in the guest.
    EXPECT_TRUE(plrShortcutsOnKeyEvent(
        env.renderId(), UI_KEY_DOWN, uiKeyNameToCode("K"), UI_KEY_FLAG_CTRL | UI_KEY_FLAG_SHIFT));
    EXPECT_EQ(env.guestCalls(1),
        (Log { "LaunchActivity com.location.provider com.location.provider.MapsActivity " }));
    plrGlobals().backend = nullptr;
}

TEST(PlrShortcut, AMouseButtonShortcutRunsWhateverModifiersAreHeld)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    plrGlobals().backend = &env.backend;
    confSetString("kbo.shortcut.go_back", "MouseXButton1");
    plrShortcutListReinit();
    UiMousePoint p;
    EXPECT_FALSE(plrOnMouseEvent(env.renderId(), UiMouseMiddleDown, &p, 0)); // no shortcut: the game's
    EXPECT_EQ(env.engine.guest.log, Log {});
    EXPECT_TRUE(plrOnMouseEvent(env.renderId(), UiMouseX1Down, &p, 0));
    EXPECT_EQ(env.engine.guest.log,
        (Log { "input: key 0xe0", "input: key 0x6a", "input: key 0xe0", "input: key 0xea" }));
    plrGlobals().backend = nullptr;
}

TEST(PlrShortcut, TheBossKeyHidesAndMutesAndBringsBothBack)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrGlobals& g = plrGlobals();
    plrShortcutListReinit();
    EXPECT_TRUE(plrShortcutBossKeyGrabbed());
    // The sound is on.
    g.muted = false;
    g.volume = 9;
    const int x = uiKeyNameToCode("X");
    const uint16_t cs = UI_KEY_FLAG_CTRL | UI_KEY_FLAG_SHIFT;
    EXPECT_FALSE(plrShortcutsOnGlobalKeyEvent(UI_KEY_DOWN, x, cs | UI_KEY_FLAG_ALT));
    EXPECT_FALSE(plrShortcutsOnGlobalKeyEvent(UI_KEY_UP, x, cs));

    // Hidden and muted, the sound's state kept (and nothing sent before);
    // the windows over the game stay as they were for the way back.
    ASSERT_TRUE(plrShortcutsOnGlobalKeyEvent(UI_KEY_DOWN, x, cs));
    EXPECT_TRUE(g.hidden);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !env.main->isVisible(); }));
    const auto closedChildren = [&] {
        const Log calls = env.calls();
        return std::count(calls.begin(), calls.end(), "fCloseAllChildWindows");
    };
    EXPECT_EQ(closedChildren(), 0);
    EXPECT_EQ(env.guestCalls(1), Log { "SetVolume 1 9" });
    EXPECT_TRUE(g.pendingMuteSet);
    EXPECT_FALSE(g.pendingMute);
    plrOnVolumeChangedHcall(true, 9); // the guest reports its sound off

    // Shown again with the sound back on.
    ASSERT_TRUE(plrShortcutsOnGlobalKeyEvent(UI_KEY_DOWN, x, cs));
    EXPECT_FALSE(g.hidden);
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.main->isVisible(); }));
    EXPECT_EQ(env.guestCalls(2), (Log { "SetVolume 1 9", "SetVolume 0 9" }));
    EXPECT_FALSE(g.pendingMuteSet);

    // Hidden to stay so (the player stops): the windows over the game close.
    plrHideMainWindow(true);
    EXPECT_TRUE(g.hidden);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !env.main->isVisible(); }));
    EXPECT_EQ(closedChildren(), 1);
}

TEST(PlrShortcut, AStoredCombinationShowsItsKeysDisplayNamesJoinedWithSpacedPluses)
{
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        { "", "" },
        { "Ctrl+F1", "Ctrl + F1" },
        { "Ctrl + Shift + F1", "Ctrl + Shift + F1" },
        { "ctrl+a", "Ctrl + A" }, // names match whatever their case
        { "Ctrl+", "Ctrl + Undefined" }, // a trailing plus: an empty last name
        { "Bogus + Z", "Undefined + Z" },
        { "+", "Undefined + Undefined" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrShortcutDisplayText(c.stored), c.shown) << c.stored;
}

} // namespace

} // namespace PlrShortcut_test
