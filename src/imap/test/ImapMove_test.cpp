// The movement controls on the manual clock: keys, mouse and pad records in
// through the engine's entry points, the guest's touch records, accelerometer
// calls and the host calls out.
// Dpad (dead zone, steps per tick, diagonals, opposite keys, the Tweaks
// nudges, expiry, the re-press wait, sticks), FreeLook (keyboard steps and
// the edge re-centre, mouse capture, the injected button-up), Rotate (the
// orbit's radius and steps) and Tilt (the limit, AutoReset, orientations).

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtDpad.h"
#include "imap/runtimes/ImapRtFreeLook.h"
#include "imap/runtimes/ImapRtRotate.h"
#include "imap/test/ImapScenario.h"
#include "imap/touch/ImapTouch.h"
#include "imaptest/ImapTestKit.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapMove_test {

namespace {

class ImapMove : public ImapScenario {
protected:
    // The accelerometer readings sent so far (guest call 1019).
    std::vector<std::array<int32_t, 3>> readings() const
    {
        std::vector<std::array<int32_t, 3>> out;
        const std::string call = "gcall sendAccelerometerData ";
        for (const std::string& line : engine.guest.log) {
            if (line.rfind(call, 0) != 0)
                continue;
            std::array<int32_t, 3> v {};
            std::istringstream in(line.substr(call.size()));
            in >> v[0] >> v[1] >> v[2];
            out.push_back(v);
        }
        return out;
    }
};

// ---- Dpad ----

constexpr double kAspect = 1600.0 / 900;
constexpr double kSqrt2 = 1.4142135623730951;

TEST_F(ImapMove, DpadDeadZoneActivationThenStepsPerTick)
{
    auto& dpad = add<ImapRtDpad>(
        "Dpad", R"({"X": 50, "Y": 50, "KeyRight": "D", "DeadzoneRadius": 2, "XRadius": 8, "Speed": 150})");
    key("D", true);
    expectAt(52, 50); // at the dead-zone point at once
    EXPECT_EQ(dpad.targetX, 58);
    // ActivationTime 50 at ActivationSpeed 0: still for 48 ms.
    tick(3);
    expectAt(52, 50);
    EXPECT_EQ(dpad.state, ImapRtDpad::Activating);
    // Then 150 * 16 / 1000 = 2.4 a tick; the last step would overshoot and
    // lands on the target.
    for (double x : { 54.4, 56.8, 58.0 }) {
        tick();
        expectAt(x, 50);
    }
    EXPECT_EQ(dpad.state, ImapRtDpad::Arrived);
    key("D", false);
    expectNoTouch();
    EXPECT_EQ(dpad.state, ImapRtDpad::Idle);

    // Key mapping switched off while held (the window loses the focus) lifts the pad.
    engine.clock.advance(1000 * kMs);
    key("D", true);
    expectAt(52, 50);
    imapEnableKeyMapping(false);
    expectNoTouch();
    EXPECT_EQ(dpad.state, ImapRtDpad::Idle);
    imapEnableKeyMapping(true);
}

TEST_F(ImapMove, DpadTargetsOfKeyCombinations)
{
    const struct {
        const char* what;
        std::vector<const char*> keys;
        double x, y;
    } cases[] = {
        { "up and right: the diagonal over sqrt 2, y by the aspect", { "W", "D" }, 50 + 8 / kSqrt2,
            50 - 8 * kAspect / kSqrt2 },
        { "left and right cancel, still pressed", { "A", "D" }, 50, 50 },
        { "down alone", { "S" }, 50, 50 + 8 * kAspect },
        { "left with modifier 1: XRadius1", { "LeftShift", "A" }, 46, 50 },
        { "left with modifier 2 only: XRadius2", { "Space", "A" }, 40, 50 },
        { "keyboard targets are not clamped", { "Space", "S" }, 50, 50 + 10 * kAspect },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeRuntimes();
        auto& dpad = add<ImapRtDpad>("Dpad",
            R"({"X": 50, "Y": 50, "KeyUp": "W", "KeyDown": "S", "KeyLeft": "A", "KeyRight": "D",
                "KeySpeedModifier1": "LeftShift", "KeySpeedModifier2": "Space", "XRadius": 8,
                "XRadius1": 4, "XRadius2": 10, "ActivationTime": 0, "Speed": 100000})");
        for (const char* k : c.keys)
            key(k, true);
        EXPECT_NEAR(dpad.targetX, c.x, 1e-9);
        EXPECT_NEAR(dpad.targetY, c.y, 1e-9);
        tick();
        EXPECT_NE(dpad.state, ImapRtDpad::Idle);
        expectAt(c.x, c.y);
    }
}

TEST_F(ImapMove, DpadTweaks)
{
    // Bit 2: each new direction jumps to its dead-zone point, nudged off the axis.
    add<ImapRtDpad>("Dpad",
        R"({"X": 50, "Y": 50, "KeyDown": "S", "KeyRight": "D", "DeadzoneRadius": 3, "Tweaks": 2,
            "Speed": 0})");
    key("D", true);
    expectAt(53, 50 - 0.028);
    key("D", false);
    engine.clock.advance(100 * kMs); // past the re-press wait
    key("S", true);
    expectAt(50 - 0.029, 53);
    key("D", true); // a diagonal: no nudge
    expectAt(53, 53);
}

TEST_F(ImapMove, DpadJitterTweakAddsToEachStep)
{
    add<ImapRtDpad>("Dpad",
        R"({"X": 50, "Y": 50, "KeyRight": "D", "Tweaks": 1, "XRadius": 8, "ActivationTime": 0,
            "Speed": 100})");
    key("D", true);
    tick();
    expectAt(51.601, 50.001);
    tick();
    expectAt(53.202, 50.002);
}

TEST_F(ImapMove, DpadExpiryKeepsAQuickTapDown)
{
    auto& dpad = add<ImapRtDpad>("Dpad", R"({"X": 50, "Y": 50, "KeyRight": "D", "DpadExpiryTime": 300})");
    const int64_t pressed = engine.clock.nowNs();
    key("D", true);
    engine.clock.advance(10 * kMs);
    key("D", false);
    EXPECT_TRUE(dpad.expiryPending);
    expectAt(50, 50);
    // Ticks up to 300 ms after the press keep it; the first after lifts it.
    while (engine.clock.nowNs() + IMAP_TIMER_PERIOD_NS <= pressed + 300 * kMs) {
        tick();
        ASSERT_EQ(touches().size(), 1u);
    }
    tick();
    expectNoTouch();
    EXPECT_EQ(dpad.state, ImapRtDpad::Idle);

    // Without an expiry time the release lifts at once.
    dpad.control.DpadExpiryTime = 0;
    engine.clock.advance(100 * kMs);
    key("D", true);
    expectAt(50, 50);
    key("D", false);
    expectNoTouch();
}

TEST_F(ImapMove, DpadPressedAgainSoonAfterALiftWaitsThenTouchesAtTheCentre)
{
    auto& dpad = add<ImapRtDpad>("Dpad", R"({"X": 50, "Y": 50, "KeyRight": "D", "DeadzoneRadius": 2})");
    key("D", true);
    key("D", false);
    engine.clock.advance(20 * kMs);
    const size_t before = engine.guest.touchRecords().size();
    key("D", true);
    EXPECT_EQ(dpad.state, ImapRtDpad::Waiting);
    EXPECT_EQ(engine.guest.touchRecords().size(), before); // nothing down yet
    tick(); // 36 ms after the lift
    expectNoTouch();
    tick(); // 52 ms: down at the centre, not the dead-zone point
    expectAt(50, 50);
    EXPECT_EQ(dpad.state, ImapRtDpad::Activating);

    // Released while waiting: idle again, nothing sent.
    key("D", false);
    engine.clock.advance(10 * kMs);
    key("D", true);
    EXPECT_EQ(dpad.state, ImapRtDpad::Waiting);
    key("D", false);
    EXPECT_EQ(dpad.state, ImapRtDpad::Idle);
}

TEST_F(ImapMove, DpadWithoutSpeedStaysAtItsTouchDownPoint)
{
    add<ImapRtDpad>("Dpad", R"({"X": 50, "Y": 50, "KeyLeft": "A", "DeadzoneRadius": 1, "Speed": 0,
        "ActivationTime": 0})");
    key("A", true);
    tick(5);
    expectAt(49, 50);
}

TEST_F(ImapMove, DpadWithAFullTouchTableStillRunsAndTakesASlotLater)
{
    auto& dpad = add<ImapRtDpad>(
        "Dpad", R"({"X": 50, "Y": 50, "KeyRight": "D", "ActivationTime": 0, "Speed": 100, "XRadius": 8})");
    ImapLock lock(gImap->mutex);
    for (int i = 0; i < IMAP_TOUCH_SLOTS; ++i)
        imapAllocTouchSlot();
    key("D", true);
    tick();
    EXPECT_EQ(dpad.touch.slot, -1);
    EXPECT_NEAR(dpad.currentX, 51.6, 1e-9); // moving without a touch
    imapFreeTouchSlot(9);
    tick();
    EXPECT_EQ(dpad.touch.slot, 9);
}

TEST_F(ImapMove, DpadExclusiveWaitsForTheHolder)
{
    auto holder = std::make_unique<ImapTestControl>();
    holder->Exclusive = true;
    ImapTestRt& other = engine.add(std::move(holder));
    auto& dpad = add<ImapRtDpad>(
        "Dpad", R"({"X": 50, "Y": 50, "KeyRight": "D", "Exclusive": true, "ExclusiveDelay": 100})");
    {
        ImapLock lock(gImap->mutex);
        other.activationTime = engine.clock.nowNs();
        gImap->exclusiveSet.insert(&other);
    }
    key("D", true);
    EXPECT_EQ(other.events.back(), "release"); // the other exclusive control let go
    EXPECT_EQ(dpad.state, ImapRtDpad::ExclusiveWait);
    tick(6); // 96 ms after the holder's last activity
    expectNoTouch();
    tick(); // 112 ms
    expectAt(50, 50);
    EXPECT_EQ(gImap->exclusiveSet, (std::set<ImapRt*> { &dpad }));
}

TEST_F(ImapMove, DpadOnAStick)
{
    auto& dpad = add<ImapRtDpad>("Dpad",
        R"({"X": 95, "Y": 50, "KeyRight": "D", "GamepadStick": "LeftStick.2", "XRadius": 8,
            "DeadzoneRadius": 1, "ActivationTime": 0, "Speed": 100000})");
    EXPECT_EQ(dpad.stickIndex, 3);
    stick(1, 1, 0); // another pad
    expectNoTouch();
    stick(2, 1, 0.5f);
    expectAt(96, 49.5); // the dead zone along the stick, y up
    tick();
    // Clamped to the display; the stick is used unscaled (no sqrt 2).
    expectAt(100, 50 - 0.5 * 8 * kAspect);
    // Keys are ignored while the stick is deflected (from its second event on).
    stick(2, 1, 0.5f);
    key("D", true);
    tick(); // a key taken now would have turned the target to the right at the centre's height
    expectAt(100, 50 - 0.5 * 8 * kAspect);
    key("D", false);
    tick(); // nor does its release lift the touch
    expectAt(100, 50 - 0.5 * 8 * kAspect);
    // At rest: lifted, the stick idle.
    stick(2, 0, 0);
    expectNoTouch();
    EXPECT_TRUE(gImap->stickFree[3]);
    // A new deflection within 100 ms of the rest starts nothing.
    engine.clock.advance(60 * kMs);
    stick(2, -1, 0);
    expectNoTouch();
    engine.clock.advance(40 * kMs);
    stick(2, -1, 0);
    expectAt(94, 50);
    // Pad 3 takes the control over, onto its own left stick.
    stick(3, -1, 0);
    EXPECT_EQ(dpad.stickIndex, 4);
}

TEST_F(ImapMove, DpadDisabledWhileHeldForgetsItsKeys)
{
    auto& dpad = add<ImapRtDpad>("Dpad", R"({"X": 50, "Y": 50, "KeyRight": "D", "DpadExpiryTime": 500})");
    key("D", true);
    expectAt(50, 50);
    {
        ImapLock lock(gImap->mutex);
        dpad.control.enabled = false;
        dpad.enableChanged(dpad, false);
        imapFlushTouches();
    }
    // Lifted at once (the expiry time keeps no touch of a disabled control),
    // and D no longer counts as held.
    expectNoTouch();
    EXPECT_FALSE(gImap->pressedKeys.count(uiKeyNameToCode("D")));
    const size_t records = engine.guest.records.size();
    key("D", false);
    {
        ImapLock lock(gImap->mutex);
        dpad.control.enabled = true;
        dpad.enableChanged(dpad, true);
    }
    engine.clock.advance(100 * kMs);
    tick(3);
    EXPECT_EQ(engine.guest.records.size(), records);
    EXPECT_EQ(dpad.state, ImapRtDpad::Idle);
    key("D", true);
    expectAt(50, 50);
}

// ---- FreeLook ----

TEST_F(ImapMove, FreeLookKeyboardStepsAndReCentresAfterTheDelay)
{
    auto& look = add<ImapRtFreeLook>("FreeLook", R"({"X": 95, "Y": 50, "KeyRight": "Right", "Speed": 100})");
    key("Right", true);
    expectAt(95, 50);
    EXPECT_EQ(gImap->freeLookSpeed, 1);
    for (double x : { 96.6, 98.2, 99.8 }) {
        tick();
        expectAt(x, 50);
    }
    tick(); // 101.4 would leave the display
    expectNoTouch();
    EXPECT_EQ(look.state, ImapRtFreeLook::Lifted);
    tick(3); // Delay 50: 48 ms
    expectNoTouch();
    tick(); // 64 ms: down at the centre, then on from there
    expectAt(95, 50);
    tick();
    expectAt(96.6, 50);
    key("Right", false);
    expectNoTouch();
    EXPECT_EQ(gImap->freeLookSpeed, 0);

    // A reset lifts the touch, and no later tick puts it down again.
    key("Right", true);
    expectAt(95, 50);
    imapResetControls();
    EXPECT_EQ(look.state, ImapRtFreeLook::Idle);
    EXPECT_EQ(gImap->freeLookSpeed, 0);
    tick(2);
    expectNoTouch();
}

TEST_F(ImapMove, FreeLookKeyboardWithoutDelayReCentresInTheSameTick)
{
    add<ImapRtFreeLook>(
        "FreeLook", R"({"X": 50, "Y": 4, "KeyUp": "Up", "KeyDown": "Down", "Speed": 100, "Delay": 0})");
    key("Up", true);
    tick(); // 1.6 a tick, vertically times the aspect
    expectAt(50, 4 - 1.6 * kAspect);
    const size_t before = engine.guest.touchRecords().size();
    tick();
    // Lifted, then down again at the centre: two records in the tick.
    ASSERT_EQ(engine.guest.touchRecords().size(), before + 2);
    expectAt(50, 4);
    // Up and Down together hold the touch where it is; Down alone moves it down.
    key("Down", true);
    tick(2);
    expectAt(50, 4);
    key("Up", false);
    tick();
    expectAt(50, 4 + 1.6 * kAspect);
}

TEST_F(ImapMove, FreeLookMouseCapturesDragsAndInjectsTheButtonUp)
{
    {
        ImapLock lock(gImap->mutex);
        imapSetGlWindowParams(20, 10, 1000, 500);
    }
    mouse(UiMouseLeftDown, 300, 200); // the physical mouse's own touch, lifted by the key
    expectAt(30, 40);
    auto& look = add<ImapRtFreeLook>("FreeLook",
        R"({"X": 50, "Y": 50, "Key": "MouseRButton", "DeviceType": 1, "Sensitivity": 1, "Delay": 50})");
    key("MouseRButton", true);
    EXPECT_EQ(engine.host.calls,
        (std::vector<std::string> { "enableRawMouse 1 0 500 250", "clipMouseCursor 1 0", "showCursor 0" }));
    EXPECT_FALSE(gImap->mouseTouchAllowed);
    expectAt(50, 50);
    // 100 pixels right of the anchor on a 1000-pixel display: 10 percent.
    mouseMove(600, 250);
    expectAt(60, 50);
    mouseMove(990, 200);
    expectAt(99, 40);
    // Past the edge: lifted; moves within the Delay are ignored.
    mouseMove(1010, 200);
    expectNoTouch();
    EXPECT_EQ(look.state, ImapRtFreeLook::Lifted);
    engine.clock.advance(30 * kMs);
    mouseMove(1020, 200);
    expectNoTouch();
    // After it: down at the centre and the raw pointer back at the anchor.
    engine.clock.advance(30 * kMs);
    engine.host.calls.clear();
    mouseMove(1030, 200);
    expectAt(50, 50);
    EXPECT_EQ(engine.host.calls, (std::vector<std::string> { "enableRawMouse 1 0 500 250" }));
    mouseMove(550, 250);
    expectAt(55, 50);

    // Releasing the key gives everything back and releases the host's button.
    engine.host.calls.clear();
    key("MouseRButton", false);
    EXPECT_EQ(engine.host.calls,
        (std::vector<std::string> { "enableRawMouse 0 0 0 0", "setMouseCursorPos 320 210",
            "clipMouseCursor 0 0", "showCursor 1", "sendMouseInput 0x10 0" }));
    expectNoTouch();
    EXPECT_TRUE(gImap->mouseTouchAllowed);
    EXPECT_EQ(look.state, ImapRtFreeLook::Idle);
}

TEST_F(ImapMove, FreeLookMouseWithoutDelayContinuesFromTheCentre)
{
    {
        ImapLock lock(gImap->mutex);
        imapSetGlWindowParams(0, 0, 1000, 500);
    }
    // Sensitivity 2: each pixel is 0.2 percent of the 1000-pixel display;
    // the raw pointer follows the system's curve.
    add<ImapRtFreeLook>("FreeLook",
        R"({"X": 50, "Y": 50, "Key": "V", "DeviceType": 1, "Delay": 0, "Sensitivity": 2, "MouseAcceleration": true})");
    key("V", true);
    EXPECT_EQ(engine.host.calls,
        (std::vector<std::string> { "enableRawMouse 1 1 500 250", "clipMouseCursor 1 0", "showCursor 0" }));
    mouseMove(750, 250);
    expectAt(100, 50);
    mouseMove(755, 250); // 101: back at the centre in the same event
    expectAt(50, 50);
    mouseMove(760, 250); // and on from there
    expectAt(52, 50);
    // A key that is no mouse button injects nothing.
    engine.host.calls.clear();
    key("V", false);
    EXPECT_EQ(engine.host.calls.front(), "enableRawMouse 0 1 0 0");
    EXPECT_EQ(engine.host.calls.back(), "showCursor 1");
}

TEST_F(ImapMove, FreeLookOfAnotherDeviceTypeIsInert)
{
    add<ImapRtFreeLook>("FreeLook", R"({"X": 50, "Y": 50, "Key": "V", "KeyUp": "Up", "DeviceType": 2})");
    key("V", true);
    key("Up", true);
    mouseMove(10, 10);
    tick(3);
    EXPECT_TRUE(engine.guest.records.empty());
    EXPECT_TRUE(engine.host.calls.empty());
}

// An exclusive free look releases the other exclusive control at once, and
// takes the pointer and puts its touch down at the centre only when the other
// one has been still for ExclusiveDelay: with the mouse at the next motion,
// with the keys at the next tick.
TEST_F(ImapMove, FreeLookExclusiveWaitsForTheOtherControlsDelay)
{
    {
        ImapLock lock(gImap->mutex);
        imapSetGlWindowParams(0, 0, 1000, 500);
    }
    for (const bool mouse : { true, false }) {
        SCOPED_TRACE(mouse ? "mouse" : "keys");
        removeRuntimes();
        {
            ImapLock lock(gImap->mutex);
            gImap->exclusiveSet.clear();
        }
        engine.host.calls.clear();
        auto holder = std::make_unique<ImapTestControl>();
        holder->Exclusive = true;
        ImapTestRt& other = engine.add(std::move(holder));
        other.activationTime = engine.clock.nowNs();
        gImap->exclusiveSet.insert(&other);
        auto& look = add<ImapRtFreeLook>("FreeLook",
            std::string(R"({"X": 50, "Y": 50, "Key": "V", "KeyRight": "Right", "Speed": 100, )")
                + R"("Exclusive": true, "ExclusiveDelay": 100, "DeviceType": )" + (mouse ? "1}" : "0}"));
        key(mouse ? "V" : "Right", true);
        EXPECT_EQ(other.events.back(), "release");
        EXPECT_EQ(look.state, ImapRtFreeLook::ExclusiveWait);
        if (mouse) {
            engine.clock.advance(60 * kMs);
            mouseMove(600, 250);
            EXPECT_TRUE(engine.host.calls.empty());
            EXPECT_TRUE(touches().empty());
            engine.clock.advance(41 * kMs);
            mouseMove(600, 250); // claims, and puts the touch down at the centre
            EXPECT_EQ(engine.host.calls,
                (std::vector<std::string> {
                    "enableRawMouse 1 0 500 250", "clipMouseCursor 1 0", "showCursor 0" }));
        } else {
            tick(6); // 96 ms
            EXPECT_TRUE(touches().empty());
            tick();
        }
        expectAt(50, 50);
        EXPECT_EQ(look.state, ImapRtFreeLook::Active);
        EXPECT_EQ(gImap->exclusiveSet, std::set<ImapRt*> { &look });
        if (mouse)
            mouseMove(600, 250);
        else
            tick();
        expectAt(mouse ? 60 : 51.6, 50);
        key(mouse ? "V" : "Right", false);
        expectNoTouch();
    }
}

// ---- Rotate ----

TEST_F(ImapMove, RotateOrbitsItsCentreInFrameBufferPixels)
{
    auto record = std::make_unique<ImapControlRotate>();
    record->X = 50;
    record->Y = 50;
    auto& rotate = add<ImapRtRotate>(std::move(record));
    EXPECT_EQ(rotate.radiusPx, 96); // 6 percent of 1600
    key("Z", true); // anticlockwise
    expectAt(50, 50); // the centre touch
    tick(6); // 96 ms: still activating
    expectAt(50, 50);
    tick(); // 112 ms: the orbit starts at 90 degrees, straight above
    expectTouches({ { 50, 50 }, { 50, 50 - 10.666667 } });
    tick(); // 0.96 degrees further, anticlockwise
    expectTouches({ { 50, 50 }, { 50 - 0.100526, 50 - 10.665169 } });
    key("Z", false);
    expectNoTouch();
    EXPECT_EQ(rotate.state, ImapRtRotate::Idle);

    // Clockwise goes the other way.
    key("X", true);
    tick(8);
    expectTouches({ { 50, 50 }, { 50 + 0.100526, 50 - 10.665169 } });

    // Key mapping switched off mid-rotation lifts both touches, and the
    // rotation does not come back with it.
    imapEnableKeyMapping(false);
    expectNoTouch();
    EXPECT_EQ(rotate.state, ImapRtRotate::Idle);
    imapEnableKeyMapping(true);
    tick(10);
    expectNoTouch();
}

// An exclusive rotation releases the other exclusive control at once and puts
// its centre touch down only ExclusiveDelay after the other one's activity; the
// orbit follows ActivationTime after the press.
TEST_F(ImapMove, RotateExclusiveWaitsThenHoldsItsCentre)
{
    auto holder = std::make_unique<ImapTestControl>();
    holder->Exclusive = true;
    ImapTestRt& other = engine.add(std::move(holder));
    other.activationTime = engine.clock.nowNs();
    gImap->exclusiveSet.insert(&other);
    auto record = std::make_unique<ImapControlRotate>();
    record->X = 50;
    record->Y = 50;
    record->Exclusive = true;
    record->ExclusiveDelay = 100;
    auto& rotate = add<ImapRtRotate>(std::move(record));
    key("Z", true);
    EXPECT_EQ(other.events.back(), "release");
    EXPECT_EQ(rotate.state, ImapRtRotate::ExclusiveWait);
    tick(6); // 96 ms
    EXPECT_TRUE(touches().empty());
    tick(); // 112 ms: the centre touch, the exclusive set claimed
    expectAt(50, 50);
    EXPECT_EQ(rotate.state, ImapRtRotate::Activating);
    EXPECT_EQ(gImap->exclusiveSet, std::set<ImapRt*> { &rotate });
    tick(); // 128 ms: past ActivationTime, the orbit starts straight above
    expectTouches({ { 50, 50 }, { 50, 50 - 10.666667 } });
    key("Z", false);
    expectNoTouch();
}

TEST_F(ImapMove, RotateWithBothKeysHeldPlacesNoOrbitUntilOneIsReleased)
{
    auto record = std::make_unique<ImapControlRotate>();
    record->X = 50;
    record->Y = 50;
    record->Tweaks = 1; // no centre touch
    record->XRadius = 3;
    record->Speed = 120;
    add<ImapRtRotate>(std::move(record));
    key("X", true);
    key("Z", true);
    tick(10);
    expectNoTouch();
    key("Z", false);
    tick();
    expectAt(50, 50 - 5.333333); // only the orbiting touch, at the starting angle
    tick(); // 1.92 degrees clockwise
    expectAt(50.100512, 44.669661);
}

// ---- Tilt ----

using Reading = std::array<int32_t, 3>;
constexpr Reading kLevel { 0, 0, -1000000 };

TEST_F(ImapMove, TiltRollsToItsLimitAndLevelsOnRelease)
{
    add<ImapRtTilt>(std::make_unique<ImapControlTilt>()); // 90 degrees a second, 20 at most
    key("Right", true);
    EXPECT_TRUE(readings().empty());
    tick();
    EXPECT_EQ(readings().back(), (Reading { 25130, 0, -999684 })); // 1.44 degrees
    tick(12); // 18.72 degrees
    EXPECT_NE(readings().back(), (Reading { 342020, 0, -939692 }));
    tick(); // the 14th tick reaches the limit and stays
    EXPECT_EQ(readings().back(), (Reading { 342020, 0, -939692 }));
    tick(3);
    EXPECT_EQ(readings().back(), (Reading { 342020, 0, -939692 }));
    EXPECT_EQ(readings().size(), 17u);
    key("Right", false); // AutoReset: level at once, and no more readings
    EXPECT_EQ(readings().back(), kLevel);
    tick(3);
    EXPECT_EQ(readings().size(), 18u);

    // Pitch: Down tilts negatively.
    key("Down", true);
    tick(20);
    EXPECT_EQ(readings().back(), (Reading { 0, -342020, -939692 }));
    key("Down", false); // the pitch levels at once too
    EXPECT_EQ(readings().back(), kLevel);
}

TEST_F(ImapMove, TiltWithoutAutoResetKeepsItsAngle)
{
    auto record = std::make_unique<ImapControlTilt>();
    record->AutoReset = false;
    add<ImapRtTilt>(std::move(record));
    key("Left", true);
    tick(20);
    key("Left", false);
    tick(3);
    EXPECT_EQ(readings().back(), (Reading { -342020, 0, -939692 }));
    EXPECT_EQ(readings().size(), 20u);
}

TEST_F(ImapMove, TiltFollowsTheDisplayOrientation)
{
    {
        ImapLock lock(gImap->mutex);
        gImap->orientation = 1;
    }
    add<ImapRtTilt>(std::make_unique<ImapControlTilt>());
    key("Right", true);
    tick(20);
    // A right roll turns into a change of the second value.
    EXPECT_EQ(readings().back(), (Reading { 0, -342020, -939692 }));
}

TEST_F(ImapMove, TiltExclusiveReleasedLevelsOnTheNextTick)
{
    auto record = std::make_unique<ImapControlTilt>();
    record->Exclusive = true;
    auto& tilt = add<ImapRtTilt>(std::move(record));
    key("Up", true);
    EXPECT_EQ(tilt.state, ImapRtTilt::ExclusiveWait);
    tick(); // nobody holds the set: active, nothing else this tick
    EXPECT_EQ(tilt.state, ImapRtTilt::Active);
    EXPECT_TRUE(readings().empty());
    tick(2);
    EXPECT_EQ(readings().back(), (Reading { 0, 50244, -998737 }));
    {
        ImapLock lock(gImap->mutex);
        tilt.release();
    }
    EXPECT_EQ(tilt.state, ImapRtTilt::Released);
    tick();
    EXPECT_EQ(readings().back(), kLevel);
    EXPECT_EQ(tilt.state, ImapRtTilt::Idle);
}

// ---- The control update ----

TEST_F(ImapMove, TheControlUpdateMovesTheCentresToTheirImages)
{
    const char* record = R"({"X": 10, "Y": 20, "XExpr": "Door+5", "YExpr": "Door-2"})";
    auto& dpad = add<ImapRtDpad>(
        "Dpad", R"({"X": 10, "Y": 20, "XExpr": "Door+5", "YExpr": "Door-2", "KeyUp": "W"})");
    auto& look = add<ImapRtFreeLook>("FreeLook", record);
    auto& rotate = add<ImapRtRotate>("Rotate", record);
    const ImapImage door { "Door", 40, 60 };
    {
        ImapLock lock(gImap->mutex);
        gImap->images["Door"] = &door;
        gImap->imageTags["Door"] = ImapPos { 40, 60 };
    }
    imapUpdateControls();
    const std::pair<double, double> want { 45, 58 };
    EXPECT_EQ(std::pair(dpad.centreX, dpad.centreY), want);
    EXPECT_EQ(std::pair(look.centreX, look.centreY), want);
    EXPECT_EQ(std::pair(rotate.centreX, rotate.centreY), want);
    // The pad now touches down there.
    key("W", true);
    expectAt(45, 58);
}

} // namespace

} // namespace ImapMove_test
