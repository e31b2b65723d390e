// The engine's entry points as scenarios: key, mouse, synthetic pointer and
// gamepad sequences in, the exact guest records (as the simulated guest
// prints them) and host calls out.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapEntry_test {

namespace {

using Lines = std::vector<std::string>;

constexpr int32_t kEsc = 15, kA = 46, kC = 48, kW = 68, kB = 47;
constexpr uint32_t kCtrlFlag = UI_KEY_FLAG_CTRL;
constexpr uint32_t kPad = UI_KEY_FLAG_GAMEPAD;
constexpr int32_t kPadStart = uiGamepadKeyCode(0, UiPadStart);
constexpr int32_t kPadA = uiGamepadKeyCode(0, UiPadA);
constexpr int32_t kPadB = uiGamepadKeyCode(0, UiPadB);
constexpr int32_t kPadX = uiGamepadKeyCode(0, UiPadX);
constexpr int32_t kPadLeftThumb = uiGamepadKeyCode(0, UiPadLeftThumb);

void down(int32_t code, uint32_t flags = 0) { imapHandleEventKey(UI_KEY_DOWN, code, flags); }
void up(int32_t code, uint32_t flags = 0) { imapHandleEventKey(UI_KEY_UP, code, flags); }

// A control binding one key (or none).
ImapTestRt& bind(ImapTestEngine& engine, std::vector<int32_t> keys)
{
    auto c = std::make_unique<ImapTestControl>();
    c->keys = { keys, {} };
    return engine.add(std::move(c));
}

UiMousePoint at(float xPercent, float yPercent)
{
    UiMousePoint p;
    p.x = static_cast<int32_t>(xPercent * 10);
    p.y = static_cast<int32_t>(yPercent * 5);
    p.xPercent = xPercent;
    p.yPercent = yPercent;
    return p;
}

TEST(ImapEntryKeys, RepeatsAndStrayKeyUpsAreDropped)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, { kA });
    down(kA);
    down(kA); // auto-repeat
    up(kA);
    up(kA); // never down again
    up(kW); // never down at all
    EXPECT_EQ(rt.events, (Lines { "key 1 46 0", "key 2 46 0" }));
    EXPECT_TRUE(engine.guest.log.empty());
    EXPECT_FALSE(imapIsKeyPressed(kA));
}

TEST(ImapEntryKeys, BoundKeysGoToTheControlsAndOthersToTheGuest)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, { kA, kEsc });
    ImapTestRt& off = bind(engine, { kW });
    off.control.enabled = false; // a disabled control binds nothing
    down(kA);
    down(kEsc); // Esc reaches the guest whatever binds it
    down(kW);
    up(kW);
    up(kEsc);
    up(kA);
    EXPECT_EQ(rt.events, (Lines { "key 1 46 0", "key 2 46 0" }));
    EXPECT_TRUE(off.events.empty());
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: key 0x01", "input: key 0x11", "input: key 0x91", "input: key 0x81" }));

    // Every key while a control forwards all keys; none with game controls off.
    engine.guest.clear();
    gImap->forwardAllKeys = true;
    down(kB);
    up(kB);
    EXPECT_EQ(rt.events.back(), "key 2 47 0");
    EXPECT_TRUE(engine.guest.log.empty());
    imapEnableGameControls(false);
    down(kA);
    EXPECT_EQ(rt.events.back(), "key 2 47 0");
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x1e" }));
}

TEST(ImapEntryKeys, WithKeyMappingOffAKeyGoesNowhereButIsHeld)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, { kA });
    gImap->keyMappingEnabled = false;
    down(kA);
    down(kW);
    EXPECT_TRUE(rt.events.empty());
    EXPECT_TRUE(engine.guest.log.empty());
    EXPECT_TRUE(imapIsKeyPressed(kA));
    // Esc and text-edit mode still reach the guest; W's release goes where
    // its press went, nowhere.
    down(kEsc);
    gImap->textEditMode = true;
    up(kW);
    down(kC);
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x01", "input: key 0x2e" }));
}

TEST(ImapEntryKeys, CtrlReachesTheGuestForCopyAndPasteWhenAControlHasIt)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& ctrl = bind(engine, { UI_KEY_CTRL });
    down(UI_KEY_CTRL, kCtrlFlag);
    EXPECT_TRUE(engine.guest.log.empty());
    down(kC, kCtrlFlag);
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x1d", "input: key 0x2e" }));
    up(kC, kCtrlFlag);
    EXPECT_EQ(engine.guest.log.back(), "input: key 0xae"); // no second Ctrl
    up(UI_KEY_CTRL);
    EXPECT_EQ(ctrl.events, (Lines { "key 1 7 2", "key 2 7 0" }));
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: key 0x1d", "input: key 0x2e", "input: key 0xae", "input: key 0x9d" }));
    EXPECT_FALSE(gImap->ctrlInjected);

    // C pressed before Ctrl and let go while Ctrl is held: the guest gets a
    // Ctrl key-up with it, never a Ctrl that stays down.
    engine.guest.clear();
    down(kC);
    down(UI_KEY_CTRL, kCtrlFlag);
    up(kC, kCtrlFlag);
    up(UI_KEY_CTRL);
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: key 0x2e", "input: key 0x9d", "input: key 0xae", "input: key 0x9d" }));
    EXPECT_FALSE(gImap->ctrlInjected);
}

TEST(ImapEntryKeys, CtrlCOfABoundCGoesToTheControl)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& c = bind(engine, { kC });
    down(UI_KEY_CTRL, kCtrlFlag);
    down(kC, kCtrlFlag);
    up(kC, kCtrlFlag);
    EXPECT_EQ(c.events, (Lines { "key 1 48 2", "key 2 48 2" }));
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x1d" }));
}

// A Ctrl that went to the guest itself ends the injection too: the next
// Ctrl+C with Ctrl bound again gets its Ctrl.
TEST(ImapEntryKeys, AnInjectedCtrlEndsWithTheCtrlKeyUpOfTheGuest)
{
    ImapTestEngine engine;
    engine.start();
    down(UI_KEY_CTRL, kCtrlFlag); // unbound: to the guest
    down(kC, kCtrlFlag);
    up(kC, kCtrlFlag);
    up(UI_KEY_CTRL);
    EXPECT_FALSE(gImap->ctrlInjected);
    bind(engine, { UI_KEY_CTRL });
    engine.guest.clear();
    down(UI_KEY_CTRL, kCtrlFlag);
    down(kC, kCtrlFlag);
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x1d", "input: key 0x2e" }));
}

TEST(ImapEntryKeys, GamepadStartTogglesGamepadMouseModeAndItsButtonsClick)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, { kPadX, kPadA });
    down(kPadStart, kPad);
    EXPECT_TRUE(imapIsGamepadMouseMode());
    EXPECT_EQ(rt.events, (Lines { "release" })); // the controls were reset
    up(kPadStart, kPad); // its key-up does nothing (the reset forgot it)
    EXPECT_TRUE(imapIsGamepadMouseMode());

    down(kPadA, kPad);
    up(kPadA, kPad);
    down(kPadLeftThumb, kPad);
    up(kPadLeftThumb, kPad);
    down(kPadB, kPad);
    up(kPadB, kPad);
    down(kPadX, kPad); // dropped
    up(kPadX, kPad);
    EXPECT_EQ(engine.host.calls,
        (Lines { "sendMouseInput 0x2 0", "sendMouseInput 0x4 0", "sendMouseInput 0x2 0",
            "sendMouseInput 0x4 0", "sendMouseInput 0x8 0", "sendMouseInput 0x10 0" }));
    EXPECT_EQ(rt.events, (Lines { "release" }));
    EXPECT_TRUE(engine.guest.log.empty());

    down(kPadStart, kPad);
    EXPECT_FALSE(imapIsGamepadMouseMode());
    up(kPadStart, kPad);
    down(kPadA, kPad); // to the controls again
    EXPECT_EQ(rt.events.back(), "key 1 148 2048");
}

TEST(ImapEntryKeys, NativeGamepadModeSendsPadButtonsToTheGuestOnly)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, { kPadX, kPadStart });
    gImap->gamepadMode = 1;
    down(kPadStart, kPad); // no toggle
    down(kPadX, kPad);
    up(kPadX, kPad);
    down(uiGamepadKeyCode(2, UiPadDpadLeft), kPad);
    up(uiGamepadKeyCode(2, UiPadDpadLeft), kPad);
    down(uiGamepadKeyCode(0, UiPadDpadUp), kPad);
    up(uiGamepadKeyCode(0, UiPadDpadUp), kPad);
    down(uiGamepadKeyCode(1, UiPadDpadDown), kPad);
    XplTestLog log;
    down(uiGamepadKeyCode(0, UiPadLStickUp), kPad);
    EXPECT_FALSE(imapIsGamepadMouseMode());
    EXPECT_TRUE(rt.events.empty());
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: gamepad 0 315 1 0", "input: gamepad 0 307 1 0", "input: gamepad 0 307 0 0",
            "input: gamepad 1 16 -1 2", "input: gamepad 1 16 0 2", "input: gamepad 1 17 -1 0",
            "input: gamepad 1 17 0 0", "input: gamepad 1 17 1 1" }));
    EXPECT_TRUE(log.contains("IMAP E: Couldn't find guest key for Gamepad key GamepadLStickUp"));

    // Without gamepad detection pad keys go nowhere; the release of Start,
    // pressed before, goes where its press went.
    engine.guest.clear();
    gImap->gamepadDetection = false;
    down(kPadX, kPad);
    EXPECT_TRUE(engine.guest.log.empty());
    up(kPadStart, kPad);
    EXPECT_EQ(engine.guest.log, (Lines { "input: gamepad 0 315 0 0" }));

    // A key event without the gamepad flag is no pad key.
    engine.guest.clear();
    {
        ImapLock lock(gImap->mutex);
        ImapUtils::sendNativeGamepadKey(UI_KEY_DOWN, kPadX, 0);
    }
    EXPECT_TRUE(engine.guest.log.empty());
}

TEST(ImapEntryMouse, TheLeftButtonTouchesAndTheOtherButtonsAndTheWheelBecomeKeys)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine,
        { UI_KEY_WHEEL_UP, UI_KEY_WHEEL_DOWN, UI_KEY_MOUSE_RBUTTON, UI_KEY_MOUSE_MBUTTON,
            UI_KEY_MOUSE_XBUTTON1, UI_KEY_MOUSE_XBUTTON2 });
    imapDispatchMouseEvent(UiMouseLeftDown, at(50, 20), 0);
    imapDispatchMouseEvent(UiMouseMove, at(120, -3), 0); // clamped into the display
    imapDispatchMouseEvent(UiMouseLeftUp, at(60, 20), 0);
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: touch 0:(16383,6553)", "input: touch 0:(32767,0)", "input: touch none" }));

    rt.events.clear();
    imapDispatchMouseEvent(UiMouseWheel, at(10, 10), 120);
    imapDispatchMouseEvent(UiMouseWheel, at(10, 10), -240);
    imapDispatchMouseEvent(UiMouseRightDown, at(10, 10), 0);
    imapDispatchMouseEvent(UiMouseRightUp, at(10, 10), 0);
    EXPECT_EQ(rt.events,
        (Lines { "mouse 14 100 50 120", "key 1 136 0", "key 2 136 0", "mouse 14 100 50 -240", "key 1 137 0",
            "key 2 137 0", "mouse 8 100 50 0", "key 1 132 0", "mouse 9 100 50 0", "key 2 132 0" }));
    EXPECT_EQ(gImap->lastMousePos.x, 100);
    EXPECT_FLOAT_EQ(gImap->lastMousePercent.y, 10);
    EXPECT_EQ(engine.guest.log.size(), 3u); // bound keys, no records

    // The middle and the two extra buttons are keys of their own.
    rt.events.clear();
    for (const int32_t type :
        { UiMouseMiddleDown, UiMouseMiddleUp, UiMouseX1Down, UiMouseX1Up, UiMouseX2Down, UiMouseX2Up })
        imapDispatchMouseEvent(type, at(10, 10), 0);
    Lines keys;
    std::copy_if(rt.events.begin(), rt.events.end(), std::back_inserter(keys),
        [](const std::string& e) { return e.rfind("key ", 0) == 0; });
    EXPECT_EQ(keys,
        (Lines { "key 1 131 0", "key 2 131 0", "key 1 133 0", "key 2 133 0", "key 1 134 0", "key 2 134 0" }));
}

TEST(ImapEntryMouse, APointerThatMayNotTouchLiftsThePrimaryTouch)
{
    ImapTestEngine engine;
    engine.start();
    imapDispatchMouseEvent(UiMouseLeftDown, at(50, 50), 0);
    gImap->mouseTouchAllowed = false; // a skill is aimed
    imapDispatchMouseEvent(UiMouseMove, at(55, 50), 0);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(16383,16383)", "input: touch none" }));
    EXPECT_EQ(gImap->mouseButtons, IMAP_MOUSE_LEFT);

    // Key mapping off: a new press is not even recorded; the held button's
    // release goes where its press went.
    gImap->keyMappingEnabled = false;
    imapDispatchMouseEvent(UiMouseRightDown, at(55, 50), 0);
    EXPECT_EQ(gImap->mouseButtons, IMAP_MOUSE_LEFT);
    imapDispatchMouseEvent(UiMouseLeftUp, at(55, 50), 0);
    EXPECT_EQ(gImap->mouseButtons, 0u);
}

TEST(ImapEntryMouse, SyntheticSourcesEachDriveTheirOwnFinger)
{
    ImapTestEngine engine;
    XplTestLog log;
    EXPECT_EQ(imapHandleEventMouse(0, UiMouseLeftDown, 10, 10, 0), 22); // before start-up
    engine.start();
    EXPECT_EQ(imapHandleEventMouse(4, UiMouseLeftDown, 10, 10, 0), 22);
    EXPECT_EQ(imapHandleEventMouse(-1, UiMouseLeftDown, 10, 10, 0), 22);
    EXPECT_TRUE(log.contains("IMAP E: imapHandleEventMouse: Invalid auto mouse event src 4"));
    EXPECT_TRUE(engine.guest.log.empty());

    EXPECT_EQ(imapHandleEventMouse(1, UiMouseMove, 10, 10, 0), 0); // button up: nothing
    EXPECT_TRUE(engine.guest.log.empty());
    imapHandleEventMouse(1, UiMouseLeftDown, 10, 10, 0);
    imapHandleEventMouse(3, UiMouseLeftDown, 20, 20, 0);
    imapHandleEventMouse(1, UiMouseMove, 30, 10, 0);
    imapHandleEventMouse(3, UiMouseLeftUp, 20, 20, 0);
    imapHandleEventMouse(1, UiMouseLeftUp, 30, 10, 0);
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: touch 0:(3276,3276)", "input: touch 0:(3276,3276) 1:(6553,6553)",
            "input: touch 0:(9830,3276) 1:(6553,6553)", "input: touch 0:(9830,3276)", "input: touch none" }));
}

TEST(ImapEntryMouse, SyntheticRightButtonsAndWheelsActAsThePhysicalMouseAtTheirPoint)
{
    ImapTestEngine engine;
    engine.start();
    imapSetGlWindowParams(0, 0, 1280, 720);
    ImapTestRt& rt = bind(engine, { UI_KEY_MOUSE_RBUTTON });
    imapHandleEventMouse(2, UiMouseRightDown, 50, 25, 0);
    imapHandleEventMouse(2, UiMouseWheel, 10.5f, 99.9f, -120);
    EXPECT_EQ(rt.events,
        (Lines { "mouse 8 640 180 0", "key 1 132 0", "mouse 14 134 719 -120" })); // 1280 * 0.105 = 134.4
    EXPECT_FLOAT_EQ(gImap->lastMousePercent.x, 10.5f);
}

TEST(ImapEntryGamepad, AnalogEventsReachTheRuntimesOnlyWhenPadsCount)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, {});
    UiGamepadAnalogState s;
    imapHandleEventGamepadAnalog(1, s, false);
    gImap->gamepadDetection = false;
    imapHandleEventGamepadAnalog(2, s, true);
    gImap->gamepadDetection = true;
    gImap->keyMappingEnabled = false;
    imapHandleEventGamepadAnalog(3, s, true);
    EXPECT_EQ(rt.events, (Lines { "analog 1" }));
}

// Gamepad-mouse mode moves the host cursor by the left stick, also while key
// mapping is off as long as a player window is active: 12 pixels a record
// for a full tilt, 8 for a half one, doubled once held more than 200 ms.
TEST(ImapEntryGamepad, GamepadMouseModeMovesTheCursorFasterAfter200Ms)
{
    ImapTestEngine engine;
    engine.start();
    gImap->gamepadMouseMode = true;
    gImap->keyMappingEnabled = false;
    engine.host.cursorX = 100;
    engine.host.cursorY = 100;
    UiGamepadAnalogState full;
    full.leftX = 1;
    UiGamepadAnalogState half;
    half.leftX = 0.5f;
    half.leftY = 0.5f;
    const int64_t t0 = engine.clock.nowNs();
    struct Step {
        int64_t atMs;
        const UiGamepadAnalogState* state;
        const char* expected;
    };
    const UiGamepadAnalogState rest;
    const Step steps[] = {
        { 0, &full, "setCursorPos 112 100" },
        { 200, &full, "setCursorPos 124 100" }, // exactly 200 ms: not yet
        { 201, &full, "setCursorPos 148 100" },
        { 210, &rest, "setCursorPos 148 100" }, // at rest: the clock starts over
        { 220, &half, "setCursorPos 152 96" },
        { 421, &half, "setCursorPos 160 88" },
    };
    for (const Step& step : steps) {
        engine.clock.set(t0 + step.atMs * IMAP_NS_PER_MS);
        imapHandleEventGamepadAnalog(0, *step.state, true);
        EXPECT_EQ(engine.host.calls.back(), step.expected) << step.atMs;
    }
    imapHandleEventGamepadAnalog(0, full, false); // no window active, key mapping off
    EXPECT_EQ(engine.host.calls.size(), std::size(steps));
}

TEST(ImapEntryGamepad, NativeAnalogSendsWhatIsOffRestAndEachReturnToRestOnce)
{
    ImapTestEngine engine;
    engine.start();
    gImap->gamepadMode = 1;
    UiGamepadAnalogState s;
    s.leftTrigger = 200;
    s.rightTrigger = 128; // pressed from 128 on
    s.thumbLX = 7;
    s.thumbLY = 1000;
    s.thumbRY = -300;
    imapHandleEventGamepadAnalog(2, s, false);
    s.leftTrigger = 100;
    s.rightTrigger = 127; // below the threshold: at rest
    s.thumbLX = 0;
    s.thumbLY = 0;
    s.thumbRX = -5;
    s.thumbRY = 0;
    imapHandleEventGamepadAnalog(2, s, false);
    imapHandleEventGamepadAnalog(2, UiGamepadAnalogState {}, false);
    imapHandleEventGamepadAnalog(2, UiGamepadAnalogState {}, false);
    imapHandleEventGamepadAnalog(4, s, false); // no such pad
    // Triggers, left x and y, right x and y: the y axes negated.
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: gamepad 1 10 255 2", "input: gamepad 1 9 255 2", "input: gamepad 1 0 7 2",
            "input: gamepad 1 1 -1000 2", "input: gamepad 1 5 300 2", "input: gamepad 1 10 0 2",
            "input: gamepad 1 9 0 2", "input: gamepad 1 0 0 2", "input: gamepad 1 1 0 2",
            "input: gamepad 1 2 -5 2", "input: gamepad 1 5 0 2", "input: gamepad 1 2 0 2" }));
}

TEST(ImapEntry, ShakeTextAndFakeKeyUps)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, { UI_KEY_SHAKE });
    imapShake();
    EXPECT_EQ(rt.events, (Lines { "key 1 135 0", "key 2 135 0" }));

    EXPECT_EQ(imapSendText("hello"), 0);
    EXPECT_EQ(imapSendText(std::string(125, 'x')), 0);
    EXPECT_EQ(imapSendText(std::string(126, 'x')), 22);
    EXPECT_EQ(engine.guest.log, (Lines { "input: text of 5 bytes", "input: text of 125 bytes" }));

    // Held keys, also those that went to controls, get key-ups, lowest code
    // first; codes without a scan code (the wheel) send nothing.
    bind(engine, { kA });
    down(kW);
    down(kA);
    down(UI_KEY_WHEEL_UP);
    engine.guest.clear();
    XplTestLog log;
    imapGenerateFakeKeyUps();
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x9e", "input: key 0x91" }));
    EXPECT_FALSE(imapIsKeyPressed(kW));
    EXPECT_TRUE(log.contains("IMAP D: Generating fake key up for key W"));
}

} // namespace

} // namespace ImapEntry_test
