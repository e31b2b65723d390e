// The tap, scroll, zoom, mouse-zoom and raw runtimes on the engine with the
// manual clock: key, wheel and tick sequences in, exact guest records out.
// Percent to guest coordinates: 10 -> 3276, 30 -> 9830, 50 -> 16383,
// 70 -> 22936 (x * 32767 / 100, cut).

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRaw.h"
#include "imap/runtimes/ImapRtTap.h"
#include "imap/runtimes/ImapRtZoom.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapRuntimes_test {

namespace {

using Lines = std::vector<std::string>;

constexpr int64_t kMs = IMAP_NS_PER_MS;
constexpr int32_t kA = 46, kE = 50, kQ = 62;
const int32_t kOemPlus = uiKeyNameToCode("OemPlus");
const int32_t kOemMinus = uiKeyNameToCode("OemMinus");

void down(int32_t code) { imapHandleEventKey(UI_KEY_DOWN, code, 0); }
void up(int32_t code) { imapHandleEventKey(UI_KEY_UP, code, 0); }

std::unique_ptr<ImapControlTap> tap(double x, double y, const char* key)
{
    auto c = std::make_unique<ImapControlTap>();
    c->X = x;
    c->Y = y;
    imapParseKeys(c->Key, key, "");
    return c;
}

// A scheme's own Zoom (Override) across y = 50 on OemPlus and OemMinus alone.
std::unique_ptr<ImapControlZoom> ownZoom(double x1, double x2)
{
    auto c = std::make_unique<ImapControlZoom>();
    c->X1 = x1;
    c->Y1 = 50;
    c->X2 = x2;
    c->Y2 = 50;
    imapParseKeys(c->KeyIn, "OemPlus", "");
    imapParseKeys(c->KeyOut, "OemMinus", "");
    imapParseKeys(c->KeyModifier, "", "");
    return c;
}

// A scheme's own MouseZoom (Override) from (x1, y1) to (x2, y2) on Ctrl.
std::unique_ptr<ImapControlMouseZoom> ownMouseZoom(double x1, double y1, double x2, double y2)
{
    auto c = std::make_unique<ImapControlMouseZoom>();
    c->X1 = x1;
    c->Y1 = y1;
    c->X2 = x2;
    c->Y2 = y2;
    imapParseKeys(c->KeyModifier, "Ctrl", "");
    return c;
}

// A scheme kept alive for the test, activated in the engine.
struct Scheme {
    std::vector<std::unique_ptr<ImapControl>> controls;
    ImapControl& add(std::unique_ptr<ImapControl> c)
    {
        controls.push_back(std::move(c));
        return *controls.back();
    }
    void activate(std::string_view package = "com.example.game")
    {
        std::vector<ImapControl*> records;
        for (auto& c : controls)
            records.push_back(c.get());
        imapSetActivePackage(records, package);
    }
};

template <class Rt> Rt& find(int nth = 0)
{
    for (auto& rt : gImap->runtimes)
        if (auto* r = dynamic_cast<Rt*>(rt.get()); r && nth-- == 0)
            return *r;
    throw std::runtime_error("no such runtime");
}

void wheel(float x, float y, int32_t value)
{
    UiMousePoint p;
    p.xPercent = x;
    p.yPercent = y;
    imapDispatchMouseEvent(UiMouseWheel, p, value);
}

// One tick 16 ms after the last.
void tick(ImapTestEngine& engine)
{
    engine.clock.advance(IMAP_TIMER_PERIOD_NS);
    imapTimerTick();
}

// ---- Tap --------------------------------------------------------------------

TEST(ImapRtTap, TwoKeyCombinationsWinOverTheirSingleKeyPartner)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.add(tap(10, 10, "Ctrl + A"));
    scheme.add(tap(50, 50, "A"));
    scheme.activate();
    down(kA); // the single-key tap only
    up(kA);
    down(UI_KEY_CTRL);
    down(kA); // the combination only: Ctrl is A's partner now
    up(kA); // both see it; the combination lifts
    up(UI_KEY_CTRL);
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: touch 0:(16383,16383)", "input: touch none", "input: touch 0:(3276,3276)",
            "input: touch none" }));
}

TEST(ImapRtTap, WithoutImageDetectionTheConflictMapStaysEmpty)
{
    ImapTestEngine engine;
    engine.start();
    gImap->imageDetectionDisabled = 1;
    Scheme scheme;
    scheme.add(tap(10, 10, "Ctrl + A"));
    scheme.add(tap(50, 50, "A"));
    scheme.activate();
    EXPECT_TRUE(gImap->keyConflicts.empty());
    down(UI_KEY_CTRL);
    down(kA); // both fire, each flushing its own finger
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: touch 0:(3276,3276)", "input: touch 0:(3276,3276) 1:(16383,16383)" }));
}

TEST(ImapRtTap, ExclusiveTapsHandTheScreenOverAfterTheDelay)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    auto& q = static_cast<ImapControlTap&>(scheme.add(tap(10, 10, "Q")));
    auto& e = static_cast<ImapControlTap&>(scheme.add(tap(70, 70, "E")));
    q.Exclusive = e.Exclusive = true;
    scheme.activate();
    const int64_t t0 = engine.clock.nowNs();
    down(kQ);
    EXPECT_TRUE(engine.guest.log.empty()); // waits for the timer
    tick(engine); // nobody held the screen: down at once
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(3276,3276)" }));
    EXPECT_EQ(find<ImapRtTap>(0).activationTime, t0 + 16 * kMs);

    engine.clock.set(t0 + 50 * kMs);
    down(kE); // Q is released at once, E waits until Q's stamp + 200 ms
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    while (engine.clock.nowNs() < t0 + 208 * kMs) {
        tick(engine);
        EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    }
    tick(engine); // 226 ms: past 16 + 200
    EXPECT_EQ(engine.guest.log.back(), "input: touch 0:(22936,22936)");
    EXPECT_EQ(gImap->exclusiveSet, (std::set<ImapRt*> { &find<ImapRtTap>(1) }));
}

TEST(ImapRtTap, NonExclusiveTapsTouchTogether)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.add(tap(10, 10, "Q"));
    scheme.add(tap(70, 70, "E"));
    scheme.activate();
    down(kQ);
    down(kE);
    up(kQ);
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: touch 0:(3276,3276)", "input: touch 0:(3276,3276) 1:(22936,22936)",
            "input: touch 1:(22936,22936)" }));
}

TEST(ImapRtTap, ATapDisabledWhileHeldLiftsAndForgetsItsKey)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    auto& c = static_cast<ImapControlTap&>(scheme.add(tap(10, 10, "Q")));
    c.EnableCondition = "Menu";
    c.XExpr = "Menu+5"; // anchored to the image while it is reported
    scheme.activate();
    const ImapImage menu { "Menu", 40, 60 };
    imapAddImageTag(menu);
    imapSetTags({ "Menu" });
    EXPECT_TRUE(c.enabled);
    EXPECT_DOUBLE_EQ(find<ImapRtTap>().x, 45);
    down(kQ);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(14745,3276)" }));

    imapSetTags({});
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_FALSE(imapIsKeyPressed(kQ));
    up(kQ); // forgotten: no effect
    imapSetTags({ "Menu" });
    EXPECT_EQ(engine.guest.log.size(), 2u); // enabled again, untouched until pressed
}

// ---- Scroll -----------------------------------------------------------------

TEST(ImapRtScroll, OneNotchSwipesTwentyPercentDownFromThePointer)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.activate();
    wheel(30, 50, 120);
    // 100 % a second: 1.6 a tick from 50 towards 70; the 13th step would
    // pass the end, so the finger lifts there.
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(9830,16383)" }));
    double y = 50;
    for (int i = 1; i <= 12; ++i) {
        tick(engine);
        y += 1.6;
        const auto guestY = static_cast<int32_t>(double { static_cast<float>(y) } * 32767 / 100);
        EXPECT_EQ(engine.guest.log.back(), "input: touch 0:(9830," + std::to_string(guestY) + ")") << i;
    }
    tick(engine);
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_EQ(engine.guest.log.size(), 14u);
}

// A reset of the controls (text-edit mode, a new scheme) lifts a wheel swipe
// and a mouse-zoom pinch at once.
TEST(ImapRtScroll, AResetLiftsTheWheelSwipeAndTheMouseZoomPinch)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.activate();
    wheel(30, 50, 120); // the built-in scroll's swipe
    ASSERT_EQ(find<ImapRtScroll>().state, ImapRtScroll::Swiping);
    imapResetControls();
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_EQ(find<ImapRtScroll>().state, ImapRtScroll::Idle);

    down(UI_KEY_CTRL);
    wheel(50, 50, 120); // Ctrl + wheel: the built-in mouse zoom's pinch
    ASSERT_EQ(find<ImapRtMouseZoom>().state, ImapRtMouseZoom::Pinching);
    ASSERT_TRUE(gImap->mouseZoomTouching);
    imapResetControls();
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_EQ(find<ImapRtMouseZoom>().state, ImapRtMouseZoom::Idle);
    EXPECT_FALSE(gImap->mouseZoomTouching);
}

TEST(ImapRtScroll, WheelAmplitudes)
{
    struct Case {
        float y;
        int32_t value;
        double start, end;
    };
    const Case cases[] = {
        { 50, 120, 50, 70 },
        { 50, -120, 50, 30 }, // towards the user: the finger moves up
        { 50, 960, 0, 100 }, // 8 notches: capped at 100
        { 50, 12, 50, 55 }, // a tenth of a notch: the minimum 5
        { 90, 120, 80, 100 }, // near the bottom: starts higher
        { 5, -120, 20, 0 },
    };
    for (const Case& c : cases) {
        ImapTestEngine engine;
        engine.start();
        Scheme scheme;
        scheme.activate();
        wheel(30, c.y, c.value);
        const auto& scroll = find<ImapRtScroll>();
        EXPECT_DOUBLE_EQ(scroll.startY, c.start) << c.y << " " << c.value;
        EXPECT_DOUBLE_EQ(scroll.endY, c.end) << c.y << " " << c.value;
    }
}

TEST(ImapRtScroll, ATurnDuringASwipeTurnsItWithoutLifting)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.activate();
    wheel(30, 50, 120);
    tick(engine);
    tick(engine); // at 53.2
    const size_t records = engine.guest.log.size();
    wheel(80, 10, -120); // from where the finger is, not from the pointer
    auto& scroll = find<ImapRtScroll>();
    EXPECT_NEAR(scroll.endY, 33.2, 1e-9);
    EXPECT_DOUBLE_EQ(scroll.x, 30);
    EXPECT_EQ(engine.guest.log.size(), records);
    tick(engine);
    EXPECT_NEAR(scroll.currentY, 51.6, 1e-9);
    EXPECT_EQ(engine.guest.log.back().find("input: touch 0:(9830,"), 0u);

    // While a skill or the pan owns the pointer the wheel does nothing.
    scroll.release();
    gImap->mouseTouchAllowed = false;
    wheel(30, 50, 120);
    EXPECT_EQ(scroll.state, ImapRtScroll::Idle);

    // Ctrl + wheel is the mouse zoom's: a running swipe stops at once.
    gImap->mouseTouchAllowed = true;
    wheel(30, 50, 120);
    ASSERT_EQ(scroll.state, ImapRtScroll::Swiping);
    down(UI_KEY_CTRL);
    wheel(30, 50, 120);
    EXPECT_EQ(scroll.state, ImapRtScroll::Idle);
}

TEST(ImapRtScroll, AnExclusiveScrollTouchesOnItsTurn)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    auto own = std::make_unique<ImapControlScroll>();
    own->Speed = 100;
    own->Amplitude = 20;
    own->Override = true;
    own->Exclusive = true;
    scheme.add(std::move(own));
    scheme.activate();
    wheel(30, 50, 120);
    auto& scroll = find<ImapRtScroll>();
    EXPECT_EQ(scroll.state, ImapRtScroll::WaitingExclusive);
    EXPECT_TRUE(engine.guest.log.empty());
    tick(engine); // no holder before it: down at its first tick
    EXPECT_EQ(scroll.state, ImapRtScroll::Swiping);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(9830,16383)" }));
}

// A Speed of 0, below 0 or NaN would never bring the finger to its end: the
// swipe of a wheel scroll and the pinch of a mouse zoom lift at once instead
// of holding a finger on the guest for good.
TEST(ImapRtScroll, ASpeedThatNeverArrivesLiftsTheFinger)
{
    for (const double speed : { 0.0, -100.0, std::nan("") }) {
        ImapTestEngine engine;
        engine.start();
        Scheme scheme;
        auto own = std::make_unique<ImapControlScroll>();
        own->Speed = speed;
        own->Amplitude = 20;
        own->Override = true;
        scheme.add(std::move(own));
        auto mouseZoom = ownMouseZoom(30, 50, 70, 50);
        mouseZoom->Speed = speed;
        mouseZoom->WheelSettings = 1; // the plain wheel zooms, Ctrl + wheel scrolls
        scheme.add(std::move(mouseZoom));
        scheme.activate();

        wheel(50, 50, 120);
        EXPECT_EQ(find<ImapRtMouseZoom>().state, ImapRtMouseZoom::Pinching) << speed;
        tick(engine);
        EXPECT_EQ(find<ImapRtMouseZoom>().state, ImapRtMouseZoom::Idle) << speed;
        EXPECT_FALSE(gImap->mouseZoomTouching) << speed;

        down(UI_KEY_CTRL);
        wheel(50, 50, 120);
        EXPECT_EQ(find<ImapRtScroll>().state, ImapRtScroll::Swiping) << speed;
        tick(engine);
        EXPECT_EQ(find<ImapRtScroll>().state, ImapRtScroll::Idle) << speed;
        EXPECT_EQ(engine.guest.log.back(), "input: touch none") << speed;
    }
}

// ---- Zoom -------------------------------------------------------------------

TEST(ImapRtZoom, TheBuiltInZoomNeedsCtrlAndSpreadsBothFingers)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.activate();
    down(kOemPlus);
    tick(engine);
    EXPECT_TRUE(engine.guest.log.empty());
    up(kOemPlus);
    down(UI_KEY_CTRL);
    down(kOemPlus);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(9830,16383) 1:(22936,16383)" }));
    tick(engine); // 3.2 % of the distance a tick: 0.64 each side
    auto& zoom = find<ImapRtZoom>();
    EXPECT_NEAR(zoom.a.x, 29.36, 1e-9);
    EXPECT_NEAR(zoom.b.x, 70.64, 1e-9);
    EXPECT_EQ(engine.guest.log.back(), "input: touch 0:(9620,16383) 1:(23146,16383)");

    // Both keys: no motion; releasing one starts the other's on the next tick.
    down(kOemMinus);
    tick(engine);
    EXPECT_NEAR(zoom.a.x, 29.36, 1e-9);
    up(kOemPlus);
    tick(engine);
    EXPECT_NEAR(zoom.b.x - zoom.a.x, 41.28 * (1 - 0.032), 1e-9);
    // Ctrl up stops it.
    up(UI_KEY_CTRL);
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_EQ(zoom.state, ImapRtZoom::Idle);

    // Key mapping switched off mid-pinch (the window loses the focus) lifts both fingers.
    down(UI_KEY_CTRL);
    up(kOemMinus);
    down(kOemPlus);
    tick(engine);
    ASSERT_EQ(zoom.state, ImapRtZoom::Pinching);
    engine.guest.log.clear();
    imapEnableKeyMapping(false);
    EXPECT_EQ(zoom.state, ImapRtZoom::Idle);
    EXPECT_NE(std::find(engine.guest.log.begin(), engine.guest.log.end(), "input: touch none"),
        engine.guest.log.end());
    imapEnableKeyMapping(true);
}

TEST(ImapRtZoom, ClosingPausesNearTheMinimumAndStartsOverAfterTheResetDelay)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.activate();
    down(UI_KEY_CTRL);
    down(kOemMinus);
    auto& zoom = find<ImapRtZoom>();
    int ticks = 0;
    while (zoom.state == ImapRtZoom::Pinching && ticks < 200) {
        tick(engine);
        ++ticks;
    }
    // 40 * 0.968^n falls below 5 after 64 ticks; the 65th pauses.
    EXPECT_EQ(ticks, 65);
    ASSERT_EQ(zoom.state, ImapRtZoom::Pausing);
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    const int64_t paused = engine.clock.nowNs();
    engine.clock.set(paused + 75 * kMs);
    imapTimerTick(); // not past the delay yet
    EXPECT_EQ(zoom.state, ImapRtZoom::Pausing);
    engine.clock.set(paused + 76 * kMs);
    imapTimerTick(); // from the start points again, and the first step at once
    EXPECT_EQ(zoom.state, ImapRtZoom::Pinching);
    EXPECT_NEAR(zoom.a.x, 30.64, 1e-9);
    EXPECT_EQ(engine.guest.log.back(), "input: touch 0:(10039,16383) 1:(22727,16383)");
}

TEST(ImapRtZoom, AZoomWithoutModifierPinchesAroundThePointerWithTweak0)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    auto zoom = ownZoom(30, 70);
    zoom->Tweaks = 1;
    scheme.add(std::move(zoom));
    scheme.activate();
    ASSERT_EQ(gImap->runtimes.size(), 4u); // its own, the built-ins but the zoom
    struct Case {
        float px, py;
        ImapPos a, b;
    };
    const Case cases[] = {
        { 50, 50, { 30, 50 }, { 70, 50 } }, { 40, 30, { 20, 30 }, { 60, 30 } },
        { 97, 50, { 30, 50 }, { 70, 50 } }, // pointer outside 5..95: the control's points
        { 10, 50, { 5, 50 }, { 25, 50 } }, // a finger would leave the display
        { 90, 50, { 75, 50 }, { 95, 50 } }, // on the right
    };
    auto& rt = find<ImapRtZoom>();
    for (const Case& c : cases) {
        gImap->lastMousePercent = { c.px, c.py };
        down(kOemPlus);
        EXPECT_EQ(rt.a, c.a) << c.px;
        EXPECT_EQ(rt.b, c.b) << c.px;
        up(kOemPlus);
    }
}

// Bit 1 of Tweaks keeps the first finger where it is; Mode 1 steps by the
// control's own span each tick and, once the fingers would pass half of it
// while closing, starts over from the control's points; fingers closer than
// MinDistance across still spread.
TEST(ImapRtZoom, TweakTwoHoldsTheFirstFingerAndModeOneStepsByTheControlsSpan)
{
    struct Case {
        const char* what;
        int32_t tweaks, mode;
        bool in;
        int ticks;
        double x1, x2, ax, bx;
    } const cases[] = {
        { "bit 1: only the second finger moves", 2, 0, true, 1, 30, 70, 30, 70.64 },
        { "mode 1: 1.28 a tick whatever the distance", 0, 1, true, 2, 30, 70, 28.72, 71.28 },
        // 40 - 15 x 1.28 = 20.8 is less than 20 + 1.28 apart: the 16th tick
        // starts over from (30, 70) and takes its step from there.
        { "mode 1: closing starts over", 0, 1, false, 16, 30, 70, 30.64, 69.36 },
        // Closer than MinDistance across only stops a closing pinch.
        { "spreading from 4 apart", 0, 0, true, 1, 48, 52, 47.936, 52.064 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImapTestEngine engine;
        engine.start();
        Scheme scheme;
        auto zoom = ownZoom(c.x1, c.x2);
        zoom->Tweaks = c.tweaks;
        zoom->Mode = c.mode;
        scheme.add(std::move(zoom));
        scheme.activate();
        down(c.in ? kOemPlus : kOemMinus);
        for (int i = 0; i < c.ticks; ++i)
            tick(engine);
        const auto& rt = find<ImapRtZoom>();
        EXPECT_EQ(rt.state, ImapRtZoom::Pinching);
        EXPECT_NEAR(rt.a.x, c.ax, 1e-9);
        EXPECT_NEAR(rt.b.x, c.bx, 1e-9);
    }
}

// ---- MouseZoom --------------------------------------------------------------

TEST(ImapRtMouseZoom, CtrlAndTheWheelPinchAroundThePointerStepByStep)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.activate();
    down(UI_KEY_CTRL);
    wheel(50, 50, 120);
    auto& mz = find<ImapRtMouseZoom>();
    // 12.5 either side of the pointer along the control's line (vertical),
    // heading 6.25 further out.
    EXPECT_EQ(mz.currentA, (ImapPos { 50, 37.5 }));
    EXPECT_EQ(mz.currentB, (ImapPos { 50, 62.5 }));
    EXPECT_EQ(mz.target, (ImapPos { 50, 31.25 }));
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(16383,12287) 1:(16383,20479)" }));
    EXPECT_TRUE(gImap->mouseZoomTouching);
    EXPECT_EQ(find<ImapRtScroll>().state, ImapRtScroll::Idle); // Ctrl + wheel is not the scroll's

    tick(engine); // 40 % a second: 0.64 a tick
    EXPECT_NEAR(mz.currentA.y, 36.86, 1e-9);
    EXPECT_NEAR(mz.currentB.y, 63.14, 1e-9);
    // The next notch: 12.5 further out from where they are.
    wheel(50, 50, 120);
    EXPECT_NEAR(mz.target.y, 36.86 - 12.5, 1e-9);
    int ticks = 0;
    while (mz.state == ImapRtMouseZoom::Pinching && ticks < 100) {
        tick(engine);
        ++ticks;
    }
    EXPECT_EQ(ticks, 20); // 12.5 / 0.64 = 19.5 steps, then the end
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_FALSE(gImap->mouseZoomTouching);
}

TEST(ImapRtMouseZoom, AWheelWithoutCtrlEndsThePinchAndScrolls)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    scheme.activate();
    down(UI_KEY_CTRL);
    wheel(50, 50, -120);
    auto& mz = find<ImapRtMouseZoom>();
    EXPECT_EQ(mz.direction, ImapRtMouseZoom::Closing);
    EXPECT_EQ(mz.currentA, (ImapPos { 50, 25 })); // closing: the full reach
    up(UI_KEY_CTRL);
    engine.guest.clear();
    wheel(50, 50, 120);
    EXPECT_EQ(mz.state, ImapRtMouseZoom::Idle);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch none", "input: touch 0:(16383,16383)" }));
    EXPECT_EQ(find<ImapRtScroll>().state, ImapRtScroll::Swiping);
}

TEST(ImapRtMouseZoom, WheelSettingsSwapTheWheelAndCtrlWheel)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    auto own = ownMouseZoom(30, 50, 70, 50);
    own->WheelSettings = 1;
    scheme.add(std::move(own));
    scheme.activate();
    EXPECT_TRUE(gImap->hasMouseZoomKeys);
    wheel(50, 50, 120); // the plain wheel zooms, horizontally
    EXPECT_EQ(find<ImapRtMouseZoom>().state, ImapRtMouseZoom::Pinching);
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(12287,16383) 1:(20479,16383)" }));
    down(UI_KEY_CTRL);
    wheel(50, 50, 120); // Ctrl + wheel scrolls
    EXPECT_EQ(find<ImapRtMouseZoom>().state, ImapRtMouseZoom::Idle);
    EXPECT_EQ(find<ImapRtScroll>().state, ImapRtScroll::Swiping);
}

// Bit 2 of Tweaks keeps the full reach for a first notch away from the user;
// bit 1 holds the second finger.
TEST(ImapRtMouseZoom, TweakFourKeepsTheFullReachAndTweakTwoHoldsTheSecondFinger)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    auto own = ownMouseZoom(30, 50, 30, 70);
    own->Tweaks = 4 | 2;
    scheme.add(std::move(own));
    scheme.activate();
    down(UI_KEY_CTRL);
    wheel(50, 50, 120);
    auto& mz = find<ImapRtMouseZoom>();
    EXPECT_EQ(mz.currentA, (ImapPos { 50, 25 }));
    EXPECT_EQ(mz.currentB, (ImapPos { 50, 75 }));
    tick(engine); // 40 % a second: 0.64 a tick, A only
    EXPECT_NEAR(mz.currentA.y, 24.36, 1e-9);
    EXPECT_EQ(mz.currentB, (ImapPos { 50, 75 }));
}

TEST(ImapRtMouseZoom, AnExclusiveMouseZoomTouchesOnItsTurn)
{
    ImapTestEngine engine;
    engine.start();
    Scheme scheme;
    auto own = ownMouseZoom(30, 50, 30, 70);
    own->Exclusive = true;
    scheme.add(std::move(own));
    scheme.activate();
    down(UI_KEY_CTRL);
    wheel(50, 50, 120);
    EXPECT_EQ(find<ImapRtMouseZoom>().state, ImapRtMouseZoom::WaitingExclusive);
    EXPECT_TRUE(engine.guest.log.empty());
    tick(engine); // no holder before it: down at its first tick
    ASSERT_FALSE(engine.guest.log.empty());
    EXPECT_EQ(engine.guest.log.front(), "input: touch 0:(16383,12287) 1:(16383,20479)");
}

// ---- Raw --------------------------------------------------------------------

TEST(ImapRtRaw, TheShakeSendsTwentyReadings50MsApart)
{
    ImapTestEngine engine;
    engine.start();
    std::srand(25);
    const int b = std::rand() % 10;
    std::srand(25);
    Scheme scheme;
    scheme.activate();
    const int64_t t0 = engine.clock.nowNs();
    XplTestLog log;
    imapShake();
    EXPECT_TRUE(log.contains("IMAP I: Got Raw with Key Shake, pressed 1"));
    EXPECT_TRUE(log.contains("IMAP I: Got Raw with Key Shake, pressed 0"));
    std::vector<int64_t> sentAt;
    std::vector<int> heights;
    for (int i = 0; i < 70; ++i) {
        const size_t before = engine.guest.log.size();
        tick(engine);
        for (size_t j = before; j < engine.guest.log.size(); ++j) {
            int x = 0, y = 0, z = 0;
            ASSERT_EQ(
                std::sscanf(engine.guest.log[j].c_str(), "gcall sendAccelerometerData %d %d %d", &x, &y, &z),
                3);
            sentAt.push_back((engine.clock.nowNs() - t0) / kMs);
            // Orientation 0 sends x * 1e6 = -(h + 9.81) / 9.81 * 1e6: h back.
            heights.push_back(static_cast<int>(std::lround(-x / 1e6 * 9.81 - 9.81)));
            if (j + 1 == engine.guest.log.size() && heights.size() == 20) {
                EXPECT_EQ(x, -1000000);
                EXPECT_EQ(y, -23445); // -0.23 / 9.81
                EXPECT_EQ(z, -174311); // 1.71 / 9.81, negated
            }
        }
    }
    const std::vector<int> expected { -b, b + 5, -(b + 15), b + 30, -(b + 50), b + 75, -(b + 105), b + 140,
        -(b + 180), b + 225, -(b + 180), b + 140, -(b + 105), b + 75, -(b + 50), b + 30, -(b + 15), b + 5, -b,
        0 };
    EXPECT_EQ(heights, expected);
    ASSERT_EQ(sentAt.size(), 20u);
    for (size_t i = 0; i < 20; ++i) // the first tick at or after 50 * i ms
        EXPECT_EQ(sentAt[i], (50 * static_cast<int64_t>(i) + 15) / 16 * 16 + (i == 0 ? 16 : 0)) << i;
}

TEST(ImapRtRaw, TouchAndTiltEventsRestartAndRotate)
{
    ImapTestEngine engine;
    engine.start();
    ImapControlRaw record;
    imapParseKeys(record.Key, "Q", "");
    ImapRtRaw* raw = nullptr;
    {
        ImapLock lock(gImap->mutex);
        auto rt = record.createRuntime();
        raw = dynamic_cast<ImapRtRaw*>(rt.get());
        ASSERT_NE(raw, nullptr);
        gImap->runtimes.push_back(std::move(rt));
    }
    ImapRawEvent two { "Touch", 0, { { 10, 10 }, { 70, 70 } } };
    ImapRawEvent none { "Touch", 40, {} };
    ImapRawEvent tilt { "Tilt", 40, {}, 0.5, -0.25, 1 };
    ImapRawEvent other { "Swipe", 40, { { 50, 50 } } };
    raw->events = { two, none, other, tilt };
    gImap->orientation = 1; // (x, y) reach the guest as (100 - y, x)
    const std::string both = "input: touch 0:(29490,3276) 1:(9830,22936)";
    down(kQ);
    up(kQ); // a release does not stop playback
    tick(engine);
    EXPECT_EQ(engine.guest.log, (Lines { both }));
    down(kQ); // again: from the first entry
    tick(engine);
    EXPECT_EQ(engine.guest.log, (Lines { both, both }));
    tick(engine); // 32 ms into the playback: nothing due
    EXPECT_EQ(engine.guest.log.size(), 2u);
    tick(engine); // 48 ms: the rest in one tick, in list order
    // Orientation 1 sends (y, -x, -z) in millionths.
    EXPECT_EQ(engine.guest.log,
        (Lines { both, both, "input: touch none", "gcall sendAccelerometerData -250000 -500000 -1000000" }));
    EXPECT_EQ(raw->state, ImapRtRaw::Idle);

    // A reset of the controls (text-edit mode, a new scheme) mid-playback lifts the fingers.
    up(kQ);
    down(kQ);
    tick(engine);
    ASSERT_EQ(engine.guest.log.back(), both);
    imapResetControls();
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_EQ(raw->state, ImapRtRaw::Idle);
}

} // namespace

} // namespace ImapRuntimes_test
