// The camera pan on the manual clock: keys, mouse, raw motion and sticks in
// through the engine's entry points; the guest's touch records and the host
// calls out. One table walks the state transitions; the other tests pin the
// exact records and calls of the paths that matter.

#include "ImapScenario.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControls.h"
#include "imap/records/ImapTypes.h"
#include "imap/runtimes/ImapPan.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapPan_test {

namespace {

using Lines = std::vector<std::string>;
constexpr int64_t kMs = IMAP_NS_PER_MS;

// Camera point (50, 50) = frame-buffer pixel (800, 450); look-around point
// (30, 40) = (480, 360); shoot point (80, 70). Sensitivity 1 both ways.
const std::string kPan = R"("X": 50, "Y": 50, "KeyStartStop": "F1", "KeySuspend": "F2", "KeyLookAround": "Q",
    "LookAroundX": 30, "LookAroundY": 40, "LButtonX": 80, "LButtonY": 70, "Sensitivity": 1,
    "SensitivityRatioY": 1, "GamepadSensitivity": 1)";

class ImapPan : public ImapScenario {
protected:
    ImapPan() { ImapPan::prepare(); }

    // A 1600 x 900 frame buffer shown in a 1000 x 500 window at (20, 10).
    void prepare() override
    {
        ImapScenario::prepare();
        imapSetGlWindowParams(20, 10, 1000, 500);
    }

    // A pan of the fields above plus extra ones ("\"Tweaks\": 32").
    ImapRtPan& addPan(const std::string& extra = "")
    {
        return engine.add<ImapRtPan>("Pan", "{" + kPan + (extra.empty() ? "" : ", " + extra) + "}");
    }
    // A pointer event at (x, y) in window and screen pixels alike, no percent.
    void pointer(int32_t type, int32_t x, int32_t y)
    {
        UiMousePoint p;
        p.x = p.screenX = x;
        p.y = p.screenY = y;
        ASSERT_EQ(imapDispatchMouseEvent(type, p, 0), 0);
    }
    void move(int32_t x, int32_t y) { pointer(UiMouseMove, x, y); }
    void rightStick(int32_t pad, float rx, float ry)
    {
        UiGamepadAnalogState s;
        s.rightX = rx;
        s.rightY = ry;
        ASSERT_EQ(imapHandleEventGamepadAnalog(pad, s, true), 0);
    }
    // Image detection reports the StartCondition met or not.
    void image(ImapRtPan& pan, bool met)
    {
        ImapLock lock(gImap->mutex);
        pan.startConditionMet = met;
        pan.ImapRt::start(pan);
    }
    std::string lastTouch() const
    {
        return engine.guest.log.empty() ? std::string() : engine.guest.log.back();
    }
};

std::string at(double x, double y) { return imapTestTouchLine({ { x, y } }); }
const std::string kNone = imapTestTouchLine({});

// ---- Transitions ----

// One step of a walk and the state after it. Steps: a key name ("F1" down,
// "^F1" up), "L"/"^L" (left button), "move X Y" (raw pointer pixels),
// "tick N", "wait MS", "pause"/"resume" (a pausing Tap), "img"/"^img" (the
// StartCondition met or not), "disable"/"enable" (the control's enabled
// flag), "off"/"on" (key mapping).
struct Step {
    std::string action;
    int32_t state;
};

struct Walk {
    const char* name;
    std::string extra; // fields added to the pan
    std::vector<Step> steps;
};

TEST_F(ImapPan, TransitionsFollowKeysMouseTimersTapsAndImages)
{
    using P = ImapRtPan;
    const std::vector<Walk> walks = {
        { "toggle and look around", "",
            { { "F1", P::Shooting }, { "^F1", P::Shooting }, { "Q", P::LookAroundRequested },
                { "tick 6", P::LookAroundRequested }, { "tick 1", P::LookingAround },
                { "^Q", P::LookAroundEnded }, { "move 810 450", P::LookAroundEnded }, { "wait 60", -1 },
                { "move 810 450", P::Shooting }, { "Q", P::LookAroundRequested },
                { "^Q", P::LookAroundEnded }, { "Q", P::LookingAround }, { "^Q", P::LookAroundEnded },
                { "F1", P::Off } } },
        { "suspend", "",
            { { "F1", P::Shooting }, { "^F1", P::Shooting }, { "F2", P::Suspended }, { "F1", P::Suspended },
                { "^F2", P::Shooting }, { "^F1", P::Shooting }, { "F1", P::Off } } },
        { "start movement", R"("Tweaks": 65536, "ActivationTimeMs": 40)",
            { { "F1", P::StartMovement }, { "tick 2", P::StartMovement }, { "tick 1", P::Shooting },
                { "F2", P::Suspended }, { "^F2", P::StartMovement } } },
        { "hold mode", R"("Tweaks": 32)",
            { { "F1", P::Shooting }, { "^F1", P::Off }, { "F1", P::Shooting }, { "F2", P::Suspended },
                { "^F1", P::Off }, { "^F2", P::Off } } },
        { "exclusive", R"("Exclusive": true)", { { "F1", P::ExclusiveWait }, { "tick 1", P::Shooting } } },
        { "shoot point and wait after the shot", R"("Tweaks": 256, "WaitAfterShootTime": 100)",
            { { "F1", P::Shooting }, { "L", P::ShootingFromShootPoint }, { "^L", P::ShootWait },
                { "tick 6", P::ShootWait }, { "tick 1", P::Shooting }, { "L", P::ShootingFromShootPoint } } },
        { "shoot point without wait", R"("Tweaks": 256)",
            { { "F1", P::Shooting }, { "L", P::ShootingFromShootPoint }, { "^L", P::Shooting } } },
        { "shoot point with start movement", R"("Tweaks": 65792)",
            { { "F1", P::StartMovement }, { "tick 3", P::Shooting }, { "L", P::ShootingFromShootPoint },
                { "^L", P::StartMovement } } },
        { "left click without the shoot-point bit", "",
            { { "F1", P::Shooting }, { "L", P::Shooting }, { "^L", P::Shooting } } },
        { "pausing taps and the reset wait", R"("WaitAfterResetTime": 50)",
            { { "F1", P::Shooting }, { "pause", P::Paused }, { "pause", P::Paused }, { "resume", P::Paused },
                { "resume", P::ResetWait }, { "tick 3", P::ResetWait }, { "tick 1", P::Shooting } } },
        { "re-centre wait", R"("Tweaks": 2048)",
            { { "F1", P::Shooting }, { "move 1700 450", P::RecentreWait },
                { "move 1700 450", P::RecentreWait }, { "wait 20", -1 }, { "move 1700 450", P::Shooting } } },
        { "re-centre through the start movement", R"("Tweaks": 65536, "ActivationTimeMs": 40)",
            { { "F1", P::StartMovement }, { "tick 3", P::Shooting },
                { "move 1700 450", P::StartMovement } } },
        { "image without waits", "", { { "img", P::Shooting }, { "img", P::Shooting }, { "^img", P::Off } } },
        { "image through the waits", R"("Tweaks": 512)",
            { { "img", P::ActiveWait }, { "tick 3", P::ActiveWait }, { "tick 1", P::Shooting },
                { "^img", P::InactiveWait }, { "tick 31", P::InactiveWait }, { "tick 1", P::Off } } },
        { "image switched off", "", { { "imgoff", -1 }, { "img", P::Off } } },
        // A disabled control does not switch, but remembers the image: no
        // edge once enabled again.
        { "image while the control is off", "",
            { { "disable", -1 }, { "img", P::Off }, { "enable", -1 }, { "img", P::Off } } },
        { "key mapping off and on", "",
            { { "F1", P::Shooting }, { "off", P::Shooting }, { "on", P::Shooting } } },
        { "key mapping off and on in hold mode", R"("Tweaks": 32)",
            { { "F1", P::Shooting }, { "off", P::Shooting }, { "on", P::Off } } },
    };
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.name);
        ImapRtPan& pan = addPan(walk.extra);
        for (const Step& step : walk.steps) {
            std::istringstream in(step.action);
            std::string verb;
            int32_t a = 0, b = 0;
            in >> verb >> a >> b;
            if (verb == "tick")
                tick(a);
            else if (verb == "wait")
                engine.clock.advance(a * kMs);
            else if (verb == "move")
                move(a, b);
            else if (verb == "L" || verb == "^L")
                pointer(verb == "L" ? UiMouseLeftDown : UiMouseLeftUp, 0, 0);
            else if (verb == "pause" || verb == "resume")
                pan.acitvate(verb == "resume");
            else if (verb == "img" || verb == "^img")
                image(pan, verb == "img");
            else if (verb == "imgoff")
                gImap->imageDetectionDisabled = 1;
            else if (verb == "disable" || verb == "enable")
                pan.control.enabled = verb == "enable";
            else if (verb == "off" || verb == "on")
                imapEnableKeyMapping(verb == "on");
            else
                key(verb[0] == '^' ? verb.substr(1) : verb, verb[0] != '^');
            if (step.state >= 0) {
                EXPECT_EQ(pan.state, step.state) << "after " << step.action;
            }
        }
        restart();
    }
}

// ---- The pointer's capture ----

TEST_F(ImapPan, StartCapturesThePointerAndStopGivesItBack)
{
    addPan();
    key("F1", true);
    EXPECT_EQ(calls(),
        (Lines {
            "enableRawMouse 1 0 800 450", "showCursor 0", "queueShowCrosshair 1", "clipMouseCursor 1 0" }));
    EXPECT_EQ(take(), (Lines { at(50, 50) }));
    EXPECT_FALSE(gImap->mouseTouchAllowed);
    // Raw motion: 160 pixels right, 90 down of the camera point's pixel.
    move(960, 540);
    EXPECT_EQ(take(), (Lines { at(60, 60) }));
    key("F1", false);
    key("F1", true);
    // The cursor goes to the middle of the display window (20 + 500, 10 + 250).
    EXPECT_EQ(calls(),
        (Lines { "enableRawMouse 0 0 0 0", "setMouseCursorPos 520 260", "clipMouseCursor 0 0", "showCursor 1",
            "queueShowCrosshair 0" }));
    EXPECT_EQ(take(), (Lines { kNone }));
    EXPECT_TRUE(gImap->mouseTouchAllowed);

    // Started while the left button holds the pointer's own touch: that touch
    // lifts, and only the camera's is down.
    key("F1", false);
    pointer(UiMouseLeftDown, 0, 0);
    EXPECT_EQ(lastTouch(), at(0, 0));
    key("F1", true);
    EXPECT_EQ(lastTouch(), at(50, 50));
}

TEST_F(ImapPan, EveryWayOutOfShootingButThePauseGivesThePointerBack)
{
    struct Case {
        const char* name;
        std::function<void(ImapRtPan&)> leave;
        bool givesBack;
    };
    const std::vector<Case> cases = {
        { "stop key", [this](ImapRtPan&) { key("F1", true); }, true },
        { "suspend key", [this](ImapRtPan&) { key("F2", true); }, true },
        { "key mapping off", [](ImapRtPan&) { imapEnableKeyMapping(false); }, true },
        { "controls reset", [](ImapRtPan&) { imapResetControls(); }, true },
        { "image gone", [this](ImapRtPan& pan) { image(pan, false); }, true },
        { "pausing tap", [](ImapRtPan& pan) { pan.acitvate(false); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImapRtPan& pan = addPan();
        image(pan, true); // shooting, and the image edge known
        calls();
        c.leave(pan);
        const Lines got = calls();
        auto has = [&got](const char* call) { return std::count(got.begin(), got.end(), call) == 1; };
        EXPECT_TRUE(has("enableRawMouse 0 0 0 0"));
        EXPECT_EQ(has("clipMouseCursor 0 0"), c.givesBack);
        EXPECT_EQ(has("showCursor 1"), c.givesBack);
        EXPECT_EQ(has("clipMouseCursor 1 0"), !c.givesBack);
        EXPECT_EQ(lastTouch(), kNone);
        restart();
    }
}

TEST_F(ImapPan, DefaultSensitivityMovesAgainstTheMouseHorizontallyAndWithItVertically)
{
    engine.add<ImapRtPan>("Pan", R"({"X": 50, "Y": 50, "KeyStartStop": "F1"})");
    key("F1", true);
    take();
    move(816, 459); // 1 percent right and 1 percent down
    EXPECT_EQ(take(), (Lines { at(49, 51) }));
}

TEST_F(ImapPan, HoldModeOnTheRightButtonPutsTheCursorBackAndReleasesTheButton)
{
    engine.add<ImapRtPan>("Pan", R"({"X": 50, "Y": 50, "KeyStartStop": "MouseRButton", "Tweaks": 32,
        "Sensitivity": 1, "SensitivityRatioY": 1})");
    engine.host.mouseButtonDown = true; // the right button that starts it
    pointer(UiMouseRightDown, 300, 200);
    EXPECT_EQ(calls(),
        (Lines { "sendMouseInput 0x4 0", "sendMouseInput 0x40 0", "sendMouseInput 0x10 0",
            "sendMouseInput 0x100 1", "sendMouseInput 0x100 2", "enableRawMouse 1 0 800 450", "showCursor 0",
            "queueShowCrosshair 1", "clipMouseCursor 1 0" }));
    move(880, 450);
    EXPECT_EQ(lastTouch(), at(55, 50));
    pointer(UiMouseRightUp, 880, 450);
    EXPECT_EQ(calls(),
        (Lines { "enableRawMouse 0 0 0 0", "sendMouseInput 0x10 0", "setMouseCursorPos 320 210",
            "clipMouseCursor 0 0", "showCursor 1", "queueShowCrosshair 0" }));
    EXPECT_EQ(lastTouch(), kNone);
}

// ---- Motion ----

TEST_F(ImapPan, SteadyMotionReCentresEachTimeTheTouchWouldPassTheEdge)
{
    addPan();
    key("F1", true);
    take();
    // 160 pixels (10 percent) a move.
    const std::vector<Lines> want = { { at(60, 50) }, { at(70, 50) }, { at(80, 50) }, { at(90, 50) },
        { at(100, 50) }, { kNone, at(50, 50), at(60, 50) }, { at(70, 50) }, { at(80, 50) }, { at(90, 50) },
        { at(100, 50) }, { kNone, at(50, 50), at(60, 50) } };
    for (size_t n = 1; n <= want.size(); ++n) {
        move(static_cast<int32_t>(800 + 160 * n), 450);
        EXPECT_EQ(take(), want[n - 1]) << "move " << n;
    }
}

TEST_F(ImapPan, LookingAroundKeepsTheTouchWhereAMoveWouldLeaveTheScreen)
{
    ImapRtPan& pan = addPan();
    key("F1", true);
    key("Q", true);
    tick(7);
    ASSERT_EQ(pan.state, ImapRtPan::LookingAround);
    EXPECT_EQ(lastTouch(), at(30, 40));
    move(480 + 1120, 360); // 70 percent: the right edge
    EXPECT_EQ(lastTouch(), at(100, 40));
    take();
    move(480 + 1136, 360); // past it: no lift, the touch stays
    EXPECT_EQ(take(), (Lines { at(100, 40) }));
    EXPECT_EQ(pan.state, ImapRtPan::LookingAround);
}

TEST_F(ImapPan, BoundsTweaks)
{
    struct Case {
        const char* name;
        int32_t tweaks;
        int32_t x, y; // raw pointer
        bool reCentres;
    };
    const std::vector<Case> cases = {
        { "screen edge", 0, 800 + 1000, 450, true },
        { "never out", 0x2, 800 + 1000, 450, false },
        { "x at least 55", 0x4, 800 - 160, 450, true },
        { "x at least 55, inside", 0x4, 800 + 160, 450, false },
        { "y at least 50", 0x400, 800, 450 - 90, true },
        { "horizontal distance only", 0x10, 800 + 1000, 450 + 1000, true },
        { "horizontal distance only, far down", 0x10, 800, 450 + 1000, false },
        { "box", 0x2000, 800 + 260, 450, true }, // Right 250 pixels
        { "box, inside", 0x2000, 800 + 240, 450, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addPan(R"("Tweaks": )" + std::to_string(c.tweaks));
        key("F1", true);
        key("F1", false);
        take();
        move(c.x, c.y);
        const Lines got = take();
        EXPECT_EQ(got.size() == 3 && got[0] == kNone && got[1] == at(50, 50), c.reCentres) << got.size();
        restart();
    }
}

TEST_F(ImapPan, PixelOffsetMovesLinearlyWithoutTheQuirkAndAlongTheCurveWithIt)
{
    struct Case {
        bool freeFire;
        int32_t tweaks;
        int32_t dx;
        double x;
    };
    // At a knot of the curve (135 pointer pixels: 85.9 camera pixels) the
    // curve gives the knot's value.
    const std::vector<Case> cases = {
        { false, 0x4000, 160, 60 },
        { true, 0x4000, 135, 50 + 85.9 / 16 },
        { true, 0x4000, -135, 50 - 85.9 / 16 },
        { true, 0, 135, 50 + 135.0 / 16 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freeFire << " " << c.tweaks << " " << c.dx);
        gImap->isFreeFire = c.freeFire;
        ImapRtPan& pan = addPan(R"("Tweaks": )" + std::to_string(c.tweaks));
        EXPECT_EQ(pan.curveInUse(), c.freeFire && c.tweaks);
        key("F1", true);
        move(800 + c.dx, 450);
        EXPECT_EQ(lastTouch(), at(c.x, 50));
        restart();
    }
}

TEST_F(ImapPan, PixelOffsetReCentreContinuesFromTheCentre)
{
    addPan(R"("Tweaks": 16384)");
    key("F1", true);
    move(1600, 450);
    EXPECT_EQ(lastTouch(), at(100, 50));
    take();
    // 816 pixels: out; the offset becomes -800 pixels, so the touch goes on
    // 16 pixels (1 percent) from the centre.
    move(1616, 450);
    EXPECT_EQ(take(), (Lines { kNone, at(50, 50), at(51, 50) }));
}

TEST_F(ImapPan, AHugeMotionKeepsTheTouchOnTheScreenAndTheDragGoesOn)
{
    // One raw event far past the edge, then a small step from there. The
    // camera point (50, 50) is pixel (800, 450); 16 pixels are 1 percent
    // across, 9 pixels 1 percent down.
    struct Case {
        const char* name;
        bool freeFire;
        int32_t tweaks;
        int32_t hugeX, hugeY;
        std::pair<double, double> clamped;
        int32_t nextX, nextY;
        std::pair<double, double> next;
    };
    const std::vector<Case> cases = {
        { "right", false, 0, 3800, 450, { 100, 50 }, 3816, 450, { 51, 50 } },
        { "left", false, 0, -2200, 450, { 0, 50 }, -2216, 450, { 49, 50 } },
        { "down", false, 0, 800, 3450, { 50, 100 }, 800, 3459, { 50, 51 } },
        { "never out, and back", false, 0x2, 3800, 450, { 100, 50 }, 816, 450, { 51, 50 } },
        { "horizontal bounds, down", false, 0x10, 800, 3450, { 50, 100 }, 800, 459, { 50, 51 } },
        { "pixel offset", false, 0x4000, 3800, 450, { 100, 50 }, 3816, 450, { 51, 50 } },
        // The curve flattens: 30000 pixels to get off the screen. 135 pointer
        // pixels after the re-centre: the curve's knot (85.9).
        { "speed curve", true, 0x4000, 30800, 450, { 100, 50 }, 30935, 450, { 50 + 85.9 / 16, 50 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gImap->isFreeFire = c.freeFire;
        addPan(R"("Tweaks": )" + std::to_string(c.tweaks));
        key("F1", true);
        move(c.hugeX, c.hugeY);
        expectAt(c.clamped.first, c.clamped.second);
        move(c.nextX, c.nextY);
        expectAt(c.next.first, c.next.second);
        for (size_t back = 0; back < engine.guest.touchRecords().size(); ++back)
            for (const auto& [x, y] : touches(back)) {
                EXPECT_TRUE(x >= 0 && x <= 32767 && y >= 0 && y <= 32767) << x << "," << y;
            }
        restart();
    }
}

TEST_F(ImapPan, ThrottleDropsMovesWithin8Ms)
{
    addPan(R"("Tweaks": 8)");
    key("F1", true);
    take();
    for (int i = 1; i <= 6; ++i) {
        move(800 + 16 * i, 450);
        engine.clock.advance(3 * kMs);
    }
    // Moves at 0, 3, 6, 9, 12 and 15 ms: those at 0, 9 (after 9 ms) pass.
    EXPECT_EQ(take(), (Lines { at(51, 50), at(54, 50) }));
}

TEST_F(ImapPan, StartMovementGoesRightAndBackBeforeShooting)
{
    ImapRtPan& pan = addPan(R"("Tweaks": 65536, "Speed": 100, "ActivationTimeMs": 48)");
    key("F1", true);
    EXPECT_EQ(take(), (Lines { at(50, 50) }));
    tick(3); // 16 ms: +1.6; 32 ms: -1.6; 48 ms: at the centre, shooting
    EXPECT_EQ(take(), (Lines { at(51.6, 50), at(50, 50), at(50, 50) }));
    EXPECT_EQ(pan.state, ImapRtPan::Shooting);
}

TEST_F(ImapPan, IdleTapTouchesTheTapPointOnceTheMouseRests)
{
    addPan(R"("Tweaks": 32768, "TapX": 90, "TapY": -1)");
    key("F1", true);
    tick(10); // the touch is at the centre: no tap
    move(960, 450);
    take();
    tick(6); // 96 ms since the move
    EXPECT_TRUE(take().empty());
    tick(1);
    // A negative TapY takes the camera point's.
    EXPECT_EQ(take(), (Lines { imapTestTouchLine({ { 60, 50 }, { 90, 50 } }), at(60, 50) }));
    tick(6);
    EXPECT_TRUE(take().empty()); // the tap counts as a move
}

// ---- Pausing taps ----

TEST_F(ImapPan, TwoPausingTapsHoldThePanUntilBothAreUp)
{
    ImapRtPan& pan = addPan();
    engine.add<ImapRt>("Tap", R"({"X": 10, "Y": 10, "Key": "1", "Tweaks": 1})");
    engine.add<ImapRt>("Tap", R"({"X": 20, "Y": 20, "Key": "2", "Tweaks": 1})");
    key("F1", true);
    calls();
    take();
    key("1", true);
    // The camera touch is lifted, the cursor stays captured.
    EXPECT_EQ(take(), (Lines { kNone, at(10, 10) }));
    EXPECT_EQ(
        calls(), (Lines { "enableRawMouse 0 0 0 0", "setMouseCursorPos 520 260", "clipMouseCursor 1 0" }));
    key("2", true);
    key("1", false);
    EXPECT_EQ(pan.state, ImapRtPan::Paused);
    key("2", false);
    EXPECT_EQ(pan.state, ImapRtPan::ResetWait);
    take();
    tick();
    EXPECT_EQ(pan.state, ImapRtPan::Shooting);
    EXPECT_EQ(take(), (Lines { at(50, 50) }));
    // The cursor was never shown in between.
    const Lines got = calls();
    EXPECT_EQ(std::count(got.begin(), got.end(), "showCursor 1"), 0);
}

TEST_F(ImapPan, ATapEndingWithoutAPauseDoesNotBlockTheResume)
{
    // Ctrl alone reaches the tap as an unfinished combination: an end
    // without a start.
    ImapRtPan& pan = addPan();
    engine.add<ImapRt>("Tap", R"({"X": 10, "Y": 10, "Key": "Ctrl + 3", "Tweaks": 1})");
    key("F1", true);
    key("Ctrl", true);
    key("3", true);
    EXPECT_EQ(pan.state, ImapRtPan::Paused);
    key("3", false);
    EXPECT_EQ(pan.state, ImapRtPan::ResetWait);
}

// ---- Sticks ----

TEST_F(ImapPan, StickDrivesTheCameraAndZeroValuesOnlyFreeTheStick)
{
    addPan(R"("GamepadStick": "RightStick")"); // identifier 5, pad 0
    rightStick(0, 0.5f, 0);
    EXPECT_FALSE(ImapUtils::stickIsFree(5)); // off: the stick is taken, nothing moves
    EXPECT_TRUE(engine.guest.log.empty());
    rightStick(0, 0, 0);
    EXPECT_TRUE(ImapUtils::stickIsFree(5));
    EXPECT_EQ(ImapUtils::stickFreedAt(5), engine.clock.nowNs());
    key("F1", true);
    take();
    calls();
    rightStick(0, 1, 0); // 20 pixels right
    EXPECT_EQ(calls(), (Lines { "enableRawMouse 1 0 820 450" }));
    EXPECT_EQ(take(), (Lines { at(51.25, 50) }));
    rightStick(0, 0, 0);
    EXPECT_TRUE(take().empty());
    rightStick(1, 1, 0); // another pad
    EXPECT_TRUE(take().empty());
}

TEST_F(ImapPan, PadThreeDrivesAnyStickAsItsOwn)
{
    ImapRtPan& pan = addPan(R"("GamepadStick": "RightStick.1")"); // identifier 6
    rightStick(3, 0.5f, 0); // off: pad 3 takes the right stick of pad 3 and holds it
    EXPECT_EQ(pan.stick, 8);
    EXPECT_FALSE(ImapUtils::stickIsFree(8));
    EXPECT_TRUE(ImapUtils::stickIsFree(6));
    key("F1", true);
    take();
    rightStick(3, 0, -0.5f); // down: 10 pixels
    EXPECT_EQ(lastTouch(), at(50, 50 + 10.0 / 9));
}

// ---- Key mapping ----

TEST_F(ImapPan, KeyMappingOffKeepsShootingAndOnStartsAgainFromTheCameraPoint)
{
    ImapRtPan& pan = addPan();
    key("F1", true);
    move(960, 450);
    calls();
    imapEnableKeyMapping(false);
    EXPECT_EQ(calls(),
        (Lines { "enableRawMouse 0 0 0 0", "clipMouseCursor 0 0", "showCursor 1", "queueShowCrosshair 0" }));
    EXPECT_EQ(lastTouch(), kNone);
    EXPECT_EQ(pan.state, ImapRtPan::Shooting);
    take();
    imapEnableKeyMapping(true);
    EXPECT_EQ(calls(),
        (Lines {
            "enableRawMouse 1 0 800 450", "showCursor 0", "queueShowCrosshair 1", "clipMouseCursor 1 0" }));
    EXPECT_EQ(take(), (Lines { at(50, 50) }));
}

// ---- Shoot touch ----

TEST_F(ImapPan, LeftClickHoldsTheShootTouch)
{
    addPan();
    key("F1", true);
    take();
    pointer(UiMouseLeftDown, 0, 0);
    EXPECT_EQ(take(), (Lines { imapTestTouchLine({ { 50, 50 }, { 80, 70 } }) }));
    pointer(UiMouseLeftUp, 0, 0);
    EXPECT_EQ(take(), (Lines { at(50, 50) }));
}

TEST_F(ImapPan, WithoutAShootPointALeftClickTouchesNothing)
{
    std::string fields = kPan;
    const std::string shoot = R"("LButtonX": 80, "LButtonY": 70, )";
    fields.erase(fields.find(shoot), shoot.size()); // both read as -1
    // Plain, and with the bit that moves the camera to the shoot point.
    for (const char* tweaks : { "0", "256" }) {
        restart();
        ImapRtPan& pan = engine.add<ImapRtPan>("Pan", "{" + fields + R"(, "Tweaks": )" + tweaks + "}");
        key("F1", true);
        take();
        pointer(UiMouseLeftDown, 0, 0);
        EXPECT_EQ(take(), Lines {}) << tweaks;
        EXPECT_EQ(pan.state, ImapRtPan::Shooting) << tweaks;
        pointer(UiMouseLeftUp, 0, 0);
        EXPECT_EQ(take(), Lines {}) << tweaks;
        EXPECT_EQ(pan.state, ImapRtPan::Shooting) << tweaks;
        move(810, 450); // the camera touch still follows the mouse
        EXPECT_EQ(take().size(), 1u) << tweaks;
    }
}

// ---- Control update ----

TEST_F(ImapPan, ControlUpdateMovesTheTapPointWithTheCameraPointOnTheAxesTheRecordLeavesNegative)
{
    ImapRtPan& pan = addPan(R"("XExpr": "scope + 5", "YExpr": "scope", "TapY": 30, "Tweaks": 32768)");
    key("F1", true); // shooting from (50, 50) before the image is seen
    const ImapImage scope { "scope", 60, 40 };
    imapAddImageTag(scope);
    imapSetTags({ "scope" });
    EXPECT_EQ(pan.cameraX, 65);
    EXPECT_EQ(pan.cameraY, 40);
    take();
    move(960, 450); // 10 percent right of the centre this start took
    tick(7);
    // The idle tap: x follows the anchored camera point, y keeps the record's.
    EXPECT_EQ(take(), (Lines { at(60, 50), imapTestTouchLine({ { 60, 50 }, { 65, 30 } }), at(60, 50) }));
    for (bool down : { false, true, false, true }) // stop, and a new start from the moved camera point
        key("F1", down);
    EXPECT_EQ(lastTouch(), at(65, 40));
}

TEST_F(ImapPan, ControlUpdateSetsTheOverlayFlagsFromTheirConditions)
{
    ImapRtPan& pan = engine.add<ImapRtPan>("Pan", R"({"X": 50, "Y": 50, "LButtonX": 80, "LButtonY": 70,
        "CrosshairShowOnOverlayExpr": "scope", "LButtonShowOnOverlayExpr": "!scope"})");
    imapUpdateControls();
    EXPECT_FALSE(pan.control.CrosshairShown);
    EXPECT_TRUE(pan.control.IsShootOnClickEnabled);
    EXPECT_TRUE(pan.control.IsLookAroundEnabled); // an empty condition is true
    ImapUtils::activateTag("scope");
    imapUpdateControls();
    EXPECT_TRUE(pan.control.CrosshairShown);
    EXPECT_FALSE(pan.control.IsShootOnClickEnabled);
    EXPECT_EQ(pan.shootX, 80);
}

} // namespace

} // namespace ImapPan_test
