// The battle-arena controls on the manual clock: right clicks, keys, pointer
// moves and pad records in through the engine's entry points, the guest's
// touch records out.
// MOBADpad: the target from the character, the expiry from distance and
// CharSpeed, a quick click against a held release, a second click, steering,
// KeyCancel, the exclusive wait, the origin moved by an image.

#include "imap/Imap.h"
#include "imap/ImapControls.h"
#include "imap/ImapRtMOBA.h"
#include "imap/ImapState.h"
#include "imap/test/ImapScenario.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/input/UiInputTypes.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double kAspect = 1600.0 / 900;

// A 1600 x 900 display window over the 1600 x 900 frame buffer: a pixel of
// the window is 1/16 percent across and 1/9 percent down.
class ImapMOBA : public ImapScenario {
protected:
    ImapMOBA()
    {
        ImapLock lock(gImap->mutex);
        gImap->glWindowWidth = 1600;
        gImap->glWindowHeight = 900;
    }

    // A mouse event with the pointer at (x, y) percent of the display.
    void at(int32_t type, double x, double y)
    {
        mouse(type, static_cast<int32_t>(x * 16), static_cast<int32_t>(y * 9));
    }
    void rightDown(double x, double y) { at(UiMouseRightDown, x, y); }
    void rightUp(double x, double y) { at(UiMouseRightUp, x, y); }

    // Ticks while the next tick comes no later than ms after since.
    void tickUntil(int64_t since, int64_t ms)
    {
        while (engine.clock.nowNs() + IMAP_TIMER_PERIOD_NS <= since + ms * kMs)
            tick();
    }

    // The expiry durations the pad logged, in order.
    static std::vector<std::string> expiries()
    {
        std::vector<std::string> out;
        for (const std::string& line : XplTestLog::texts(XLOG_MOD_IMAP))
            if (line.rfind("MOBA: Got Dpad expiry duration of ", 0) == 0)
                out.push_back(line);
        return out;
    }

    XplTestLog log;
};

// The pad at (20, 70), the character at (50, 50), XRadius 6, DpadSpeed 120
// (1.92 a tick), CharSpeed 10.
const char* const kPad = R"({"X": 20, "Y": 70, "KeyCancel": "Space"})";

// ---- MOBADpad ----

TEST_F(ImapMOBA, PadQuickClickHoldsTheJoystickUntilTheCharacterArrives)
{
    auto& pad = add<ImapRtMOBADpad>("MOBADpad", kPad);
    const int64_t clicked = engine.clock.nowNs();
    rightDown(70, 50); // 20 right of the character: 2000 ms at 10 a second
    expectAt(20, 70); // down at the centre at once
    EXPECT_EQ(expiries(), std::vector<std::string> { "MOBA: Got Dpad expiry duration of 2000 ms" });
    EXPECT_EQ(gImap->mobaPadState, &pad);
    rightUp(70, 50); // a click: the move completes by itself
    EXPECT_TRUE(pad.releasePending);
    expectAt(20, 70);

    // 1.92 a tick to XRadius right of the centre, then held there.
    for (double x : { 21.92, 23.84, 25.76, 26.0 }) {
        tick();
        expectAt(x, 70);
    }
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Holding);
    tickUntil(clicked, 1999);
    expectAt(26, 70);
    tick(); // at 2000 ms
    expectNoTouch();
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Idle);
    EXPECT_EQ(gImap->mobaPadState, nullptr);
}

TEST_F(ImapMOBA, PadHeldReleaseLiftsAtOnceAndASecondClickRestartsTheExpiry)
{
    auto& pad = add<ImapRtMOBADpad>("MOBADpad", kPad);
    rightDown(70, 50);
    tick(5);
    engine.clock.advance(201 * kMs - 5 * IMAP_TIMER_PERIOD_NS);
    rightUp(70, 50); // held past the click window, long before the expiry
    expectNoTouch();
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Idle);

    // A second click while moving: new target and expiry from its distance.
    rightDown(70, 50);
    rightUp(70, 50);
    tick(2);
    expectAt(23.84, 70);
    const int64_t second = engine.clock.nowNs();
    rightDown(45, 50); // 5 left of the character: 500 ms
    rightUp(45, 50);
    EXPECT_EQ(expiries().back(), "MOBA: Got Dpad expiry duration of 500 ms");
    tick();
    expectAt(21.92, 70); // turned back towards the left
    tickUntil(second, 499);
    expectAt(14, 70);
    tick(); // the first tick past 500 ms
    expectNoTouch();
}

TEST_F(ImapMOBA, PadTargetsAndExpiries)
{
    const struct {
        const char* what;
        double x, y; // the click, percent
        double tx, ty; // the target
        const char* speed;
        int64_t ms;
    } cases[] = {
        { "straight above: the vertical scaled by 1600 / 900", 50, 30, 20, 70 - 6 * kAspect, "10", 2000 },
        { "3-4-5 down and left", 47, 54, 20 - 6 * 0.6, 70 + 6 * 0.8 * kAspect, "10", 500 },
        { "the time cut to whole ms", 60, 50, 26, 70, "3", 3333 },
        { "on the character: no direction, the pad stays centred", 50, 50, 20, 70, "10", 0 },
        { "a character that never walks holds the longest time", 60, 50, 26, 70, "0", 2147483647 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeRuntimes();
        XplTestLog::clear();
        auto& pad = add<ImapRtMOBADpad>("MOBADpad",
            std::string(R"({"X": 20, "Y": 70, "DpadSpeed": 1000, "CharSpeed": )") + c.speed + "}");
        const int64_t clicked = engine.clock.nowNs();
        rightDown(c.x, c.y);
        EXPECT_NEAR(pad.targetX, c.tx, 1e-4);
        EXPECT_NEAR(pad.targetY, c.ty, 1e-4);
        EXPECT_EQ(pad.expiryTime, clicked + c.ms * kMs);
        EXPECT_EQ(expiries(),
            std::vector<std::string> { "MOBA: Got Dpad expiry duration of " + std::to_string(c.ms) + " ms" });
        tick(3);
        expectAt(c.tx, c.ty);
    }
}

TEST_F(ImapMOBA, PadSteersWhileTheButtonIsHeldAndKeyCancelLifts)
{
    auto& pad = add<ImapRtMOBADpad>("MOBADpad", kPad);
    rightDown(70, 50);
    tick();
    expectAt(21.92, 70);
    // Moving: a new target, the touch keeps sliding from where it is.
    at(UiMouseMove, 50, 30);
    EXPECT_NEAR(pad.targetY, 70 - 6 * kAspect, 1e-4);
    EXPECT_EQ(pad.targetX, 20);
    tick(20);
    expectAt(20, 70 - 6 * kAspect);
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Holding);
    // Holding: the touch jumps to each new target.
    at(UiMouseMove, 30, 50);
    expectAt(14, 70);
    // Without the button the pointer steers nothing.
    rightUp(30, 50);
    expectNoTouch();
    rightDown(70, 50);
    rightUp(70, 50);
    tick();
    at(UiMouseMove, 30, 50);
    EXPECT_EQ(pad.targetX, 26);

    // KeyCancel ends a pending move at once.
    key("Space", true);
    expectNoTouch();
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Idle);
    EXPECT_FALSE(pad.releasePending);
    key("Space", false);
    tick(200);
    expectNoTouch();
}

TEST_F(ImapMOBA, PadExclusiveWaitIgnoresTheReleaseThenMovesUntilTheNextRelease)
{
    auto holder = std::make_unique<ImapTestControl>();
    holder->Exclusive = true;
    ImapTestRt& other = engine.add(std::move(holder));
    other.activationTime = engine.clock.nowNs();
    gImap->exclusiveSet.insert(&other);
    auto& pad
        = add<ImapRtMOBADpad>("MOBADpad", R"({"X": 20, "Y": 70, "Exclusive": true, "ExclusiveDelay": 100})");

    rightDown(70, 50);
    EXPECT_EQ(other.events.back(), "release");
    EXPECT_EQ(pad.state, ImapRtMOBADpad::ExclusiveWait);
    rightUp(70, 50); // ignored during the wait
    tick(6);
    EXPECT_TRUE(touches().empty());
    tick(); // 112 ms: the wait is over
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Moving);
    expectAt(20, 70);
    EXPECT_EQ(gImap->exclusiveSet, std::set<ImapRt*> { &pad });
    tick(200); // no quick click pending: held past the expiry
    expectAt(26, 70);
    rightDown(70, 50);
    engine.clock.advance(300 * kMs);
    rightUp(70, 50);
    expectNoTouch();
}

TEST_F(ImapMOBA, PadOriginAndCentreFollowTheirImages)
{
    auto& pad = add<ImapRtMOBADpad>("MOBADpad",
        R"({"X": 20, "Y": 70, "XExpr": "stick + 1", "OriginXExpr": "hero", "OriginYExpr": "hero - 10"})");
    const ImapImage hero { "hero", 30, 40 };
    const ImapImage stick { "stick", 10, 60 };
    imapAddImageTag(hero);
    imapAddImageTag(stick);
    imapSetTags({ "hero", "stick" });
    EXPECT_EQ(pad.originX, 30);
    EXPECT_EQ(pad.originY, 30);
    EXPECT_EQ(pad.centreX, 11);
    EXPECT_EQ(pad.centreY, 70);
    rightDown(30, 10); // straight above the moved character
    tick(10);
    expectAt(11, 70 - 6 * kAspect);
}

} // namespace
