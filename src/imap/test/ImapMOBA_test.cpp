// The battle-arena controls on the manual clock: right clicks, keys, pointer
// moves and pad records in through the engine's entry points, the guest's
// touch records out.
// MOBADpad: the target from the character, the expiry from distance and
// CharSpeed, a quick click against a held release, a second click, steering,
// KeyCancel, the exclusive wait, the origin moved by an image.
// MOBASkill: the aim (vertical ratio, dead zone, minimum swipe, perspective),
// the cast modes and the autocast toggle, AutoAttack, the cancel drag, the
// hand-over between skills, the pad's move ended by a cast, stick aiming,
// calibration tables, the control update.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtMOBA.h"
#include "imap/runtimes/ImapRtSwipe.h"
#include "imap/test/ImapScenario.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "xpl/Xlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapMOBA_test {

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
    // Released no more than 200 ms after the press: still a click.
    rightDown(70, 50);
    engine.clock.advance(200 * kMs);
    rightUp(70, 50);
    EXPECT_TRUE(pad.releasePending);
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Moving);
    key("Space", true);
    key("Space", false);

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

// A click after a quick click, or after a reset, is a move of its own: held,
// it keeps the joystick past its expiry until the button comes up. Releasing
// KeyCancel ends nothing.
TEST_F(ImapMOBA, PadAHeldClickAfterAQuickClickOrAResetLastsUntilItsRelease)
{
    for (const bool reset : { false, true }) {
        SCOPED_TRACE(reset ? "after a reset" : "after a quick click");
        removeRuntimes();
        auto& pad = add<ImapRtMOBADpad>("MOBADpad", kPad);
        key("Space", true); // pressed while idle, released during the move
        rightDown(70, 50);
        rightUp(70, 50); // a click: the move would complete by itself
        if (reset)
            imapResetControls();
        rightDown(55, 50); // 5 right of the character: 500 ms
        const int64_t pressed = engine.clock.nowNs();
        key("Space", false);
        tickUntil(pressed, 600);
        expectAt(26, 70);
        EXPECT_EQ(pad.state, ImapRtMOBADpad::Holding);
        rightUp(55, 50);
        expectNoTouch();
    }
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

// ---- MOBASkill ----

// The skill button at (80, 80), the character at (50, 50): the pointer's
// pixel (800, 450). Speed 200: 3.2 a tick.
const char* const kSkill = R"({"X": 80, "Y": 80, "KeyActivate": "Q", "KeyCancel": "Space",
    "KeyAutocastToggle": "T"})";

// The pointer at (dx, dy) pixels from the character.
constexpr int32_t kOriginX = 800;
constexpr int32_t kOriginY = 450;

TEST_F(ImapMOBA, SkillAims)
{
    const struct {
        const char* what;
        const char* fields; // added to the record
        int32_t dx, dy; // the pointer from the character, pixels
        bool deadZone;
        int64_t sinceStart; // ms since the skill started
        bool perspective;
        double x, y; // the aim
        bool inDeadZone;
    } cases[] = {
        { "2 x 8 x 400 / 100 x 100 / 1600 to the right", "", 400, 0, false, 0, false, 84, 80, false },
        { "straight below: the ratio 1600 / 900 in whole numbers is 1", "", 0, 100, false, 0, false, 80,
            80 + 16.0 * 100 / 900, false },
        { "YAxisRatio scales the vertical", R"(, "YAxisRatio": 2)", 0, 100, false, 0, false, 80,
            80 + 2 * 16.0 * 100 / 900, false },
        { "inside the dead zone: DeadZoneRadius of the width away", R"(, "DeadZoneRadius": 5)", 60, 80, true,
            0, false, 80 + 0.6 * 5, 80 + 0.8 * 80 * 100 / 900, true },
        { "the dead zone only where asked", R"(, "DeadZoneRadius": 5)", 100, 0, false, 0, false, 81, 80,
            false },
        { "outside the dead zone", R"(, "DeadZoneRadius": 0.5)", 100, 0, true, 0, false, 81, 80, false },
        { "MinSwipeRadius during MinSkillHoldTime", R"(, "MinSwipeRadius": 10, "MinSkillHoldTime": 100)", 100,
            0, false, 99, false, 90, 80, false },
        { "MinSwipeRadius no more after it", R"(, "MinSwipeRadius": 10, "MinSkillHoldTime": 100)", 100, 0,
            false, 100, false, 81, 80, false },
        { "on the character: the skill button", R"(, "MinSwipeRadius": 10, "MinSkillHoldTime": 100,
            "DeadZoneRadius": 5)",
            0, 0, true, 0, false, 80, 80, false },
        { "perspective: straight across as without", "", 400, 0, false, 0, true, 84, 80, false },
        { "perspective: the depth narrows the sideways aim", "", 400, 200, false, 0, true,
            80 + 256.0 * 64 / (256 + 32) * 100 / 1600, 80 + 32.0 * 100 / 900, false },
        { "perspective: YAxisRatio shrinks with the depth", R"(, "YAxisRatio": 2)", 0, 200, false, 0, true,
            80, 80 + (1 - 200.0 / 1600) * 2 * 32 * 100 / 900, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeRuntimes();
        auto& skill = add<ImapRtMOBASkill>("MOBASkill", std::string(R"({"X": 80, "Y": 80)") + c.fields + "}");
        gImap->isBrawlStars = c.perspective;
        skill.activatedAt = engine.clock.nowNs() - c.sinceStart * kMs;
        double x = 0;
        double y = 0;
        ImapUtils::aimPosition(skill, kOriginX + c.dx, kOriginY + c.dy, x, y, c.deadZone);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
        EXPECT_EQ(skill.inDeadZone, c.inDeadZone);
    }
    // No display area yet: the skill button.
    removeRuntimes();
    auto& skill = add<ImapRtMOBASkill>("MOBASkill", kSkill);
    gImap->glWindowWidth = 0;
    double x = 0;
    double y = 0;
    ImapUtils::aimPosition(skill, 1000, 100, x, y, true);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 80);
}

TEST_F(ImapMOBA, SkillCastOnReleaseFollowsThePointerWhileHeld)
{
    auto& skill = add<ImapRtMOBASkill>("MOBASkill", kSkill);
    mouseMove(kOriginX + 400, kOriginY);
    key("Q", true);
    expectAt(80, 80); // down on the button at once
    EXPECT_EQ(gImap->aimingSkill, &skill);
    EXPECT_FALSE(gImap->mouseTouchAllowed);
    tick(); // 16 ms: still within the 20 ms before it moves
    expectAt(80, 80);
    tick();
    expectAt(83.2, 80);
    tick();
    expectAt(84, 80);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);
    // Held: the touch follows the pointer at once.
    mouseMove(kOriginX, kOriginY - 225);
    expectAt(80, 80 - 36.0 * 100 / 900);
    // A left press makes no touch of its own while the skill is active.
    mouse(UiMouseLeftDown, kOriginX, kOriginY - 225);
    expectAt(80, 80 - 36.0 * 100 / 900);
    mouse(UiMouseLeftUp, kOriginX, kOriginY - 225); // in mode 0 the left button casts too
    expectNoTouch();
    EXPECT_EQ(gImap->aimingSkill, nullptr);
    EXPECT_TRUE(gImap->mouseTouchAllowed);
    key("Q", false);

    // Released while aiming: the touch finishes its move, then lifts.
    mouseMove(kOriginX - 800, kOriginY);
    key("Q", true);
    tick(2);
    key("Q", false);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Releasing);
    tick();
    expectAt(73.6, 80);
    tick(); // at the aim, then lifted in the same tick: cast there
    expectAt(72, 80, 1);
    expectNoTouch();
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Idle);

    // Pressed while the left button holds the pointer's own touch: that touch
    // lifts and only the skill's finger is down.
    tick(10);
    mouse(UiMouseLeftDown, kOriginX + 400, kOriginY);
    expectAt(75, 50);
    key("Q", true);
    expectAt(80, 80);
}

// With the perspective aim a released skill stays down for MinSkillTime.
TEST_F(ImapMOBA, SkillWithThePerspectiveAimStaysDownForMinSkillTime)
{
    {
        ImapLock lock(gImap->mutex);
        gImap->isBrawlStars = true;
    }
    auto& skill
        = add<ImapRtMOBASkill>("MOBASkill", R"({"X": 80, "Y": 80, "KeyActivate": "Q", "MinSkillTime": 100})");
    mouseMove(kOriginX + 400, kOriginY);
    key("Q", true);
    tick(3); // 48 ms: at the aim
    expectAt(84, 80);
    key("Q", false);
    tick(3); // 96 ms: released, still down
    expectAt(84, 80);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Releasing);
    tick(); // 112 ms: cast
    expectNoTouch();
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Idle);
}

TEST_F(ImapMOBA, SkillCastModesAndTheAutocastToggleSavedInTheRecord)
{
    // AdvancedMode without AutocastEnabled: mode 1 aims only while the left
    // button is held and casts when it is released.
    auto& skill = add<ImapRtMOBASkill>("MOBASkill",
        R"({"X": 80, "Y": 80, "KeyActivate": "Q", "KeyAutocastToggle": "T", "AutocastEnabled": false})");
    EXPECT_EQ(skill.castMode, 1);
    mouseMove(kOriginX + 400, kOriginY);
    key("Q", true);
    tick(3);
    expectAt(80, 80);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);
    mouse(UiMouseLeftDown, kOriginX + 400, kOriginY);
    expectAt(84, 80);
    mouse(UiMouseLeftUp, kOriginX + 400, kOriginY);
    expectNoTouch();
    key("Q", false);

    // The left button coming up while the touch still moves stops it there.
    mouse(UiMouseLeftDown, kOriginX + 400, kOriginY);
    key("Q", true);
    tick(2); // 32 ms: past the 20 ms aim delay, one step of 3.2
    expectAt(83.2, 80);
    mouse(UiMouseLeftUp, kOriginX + 400, kOriginY);
    tick(2);
    expectAt(83.2, 80);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);
    key("Q", false);
    expectNoTouch();

    // The toggle flips the record: a save writes the new value.
    key("T", true);
    key("T", false);
    EXPECT_TRUE(skill.control.AutocastEnabled);
    EXPECT_EQ(skill.castMode, 0);
    boost::json::object written;
    skill.control.toJson(written);
    EXPECT_TRUE(written.at("AutocastEnabled").as_bool());

    // Neither flag: mode 2 aims at once, the key's release casts nothing, a
    // left click does, and a second press starts the skill anew.
    removeRuntimes();
    auto& manual = add<ImapRtMOBASkill>("MOBASkill",
        R"({"X": 80, "Y": 80, "KeyActivate": "Q", "AutocastEnabled": false, "AdvancedMode": false})");
    EXPECT_EQ(manual.castMode, 2);
    key("Q", true);
    tick(3);
    expectAt(84, 80);
    key("Q", false);
    tick(3);
    expectAt(84, 80);
    key("Q", true);
    expectAt(80, 80);
    tick(3);
    mouse(UiMouseLeftDown, kOriginX, kOriginY + 90);
    expectAt(80, 80 + 14.4 * 100 / 900);
    mouse(UiMouseLeftUp, kOriginX, kOriginY + 90);
    expectNoTouch();
    EXPECT_EQ(manual.state, ImapRtMOBASkill::Idle);
}

TEST_F(ImapMOBA, SkillAutoAttackTapsAndWaitsOutNoCancelTime)
{
    auto& aimed = add<ImapRtMOBASkill>("MOBASkill", kSkill);
    auto& attack = add<ImapRtMOBASkill>(
        "MOBASkill", R"({"X": 60, "Y": 90, "KeyActivate": "A", "AutoAttack": true, "NoCancelTime": 100})");
    mouseMove(kOriginX + 400, kOriginY);
    key("Q", true); // marks the skill time
    key("Q", false);
    engine.clock.advance(50 * kMs);
    key("A", true); // within 100 ms of the last skill: ignored
    EXPECT_EQ(attack.state, ImapRtMOBASkill::Idle);
    key("A", false);
    engine.clock.advance(50 * kMs);
    key("A", true); // ends the releasing skill, taps its own button
    EXPECT_EQ(aimed.state, ImapRtMOBASkill::Idle);
    EXPECT_EQ(attack.castMode, 3);
    expectAt(60, 90);
    tick(5); // no aiming
    expectAt(60, 90);
    key("A", false);
    expectNoTouch();
    EXPECT_EQ(gImap->aimingSkill, nullptr);
    key("A", true); // its own taps do not mark the skill time: it taps again at once
    expectAt(60, 90);
    key("A", false);
}

TEST_F(ImapMOBA, SkillDeadZonePointThenThePointer)
{
    auto& skill = add<ImapRtMOBASkill>("MOBASkill",
        R"({"X": 80, "Y": 80, "KeyActivate": "Q", "DeadZoneRadius": 5, "MinSwipeRadius": 3,
            "MinSkillHoldTime": 1000})");
    mouseMove(kOriginX + 16, kOriginY); // 1 percent right
    key("Q", true);
    // The dead zone outranks the minimum swipe at the start.
    EXPECT_TRUE(skill.inDeadZone);
    EXPECT_EQ(skill.targetX, 85);
    tick(3);
    expectAt(85, 80); // 83.2, then stopped on the dead-zone point
    // Then on to the pointer's own aim: MinSwipeRadius 3 during the hold time.
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Aiming);
    EXPECT_FALSE(skill.inDeadZone);
    EXPECT_EQ(skill.targetX, 83);
    tick();
    expectAt(83, 80);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);

    // Without AdvancedMode the touch stays on the dead-zone point.
    removeRuntimes();
    auto& plain = add<ImapRtMOBASkill>("MOBASkill", R"({"X": 80, "Y": 80, "KeyActivate": "Q",
        "DeadZoneRadius": 5, "AdvancedMode": false, "AutocastEnabled": false})");
    key("Q", true);
    tick(4);
    expectAt(85, 80);
    EXPECT_EQ(plain.state, ImapRtMOBASkill::Holding);
}

TEST_F(ImapMOBA, SkillCancelDragsToTheCancelAreaAfterNoCancelTime)
{
    auto& skill = add<ImapRtMOBASkill>("MOBASkill",
        R"({"X": 80, "Y": 80, "KeyActivate": "Q", "KeyCancel": "Space", "CancelX": 90, "CancelY": 40,
            "NoCancelTime": 100, "CancelSpeed": 400})");
    mouseMove(kOriginX + 400, kOriginY);
    key("Q", true);
    tick(3);
    key("Space", true); // within NoCancelTime: nothing
    key("Space", false);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);
    tick(4);
    key("Space", true);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Cancelling);
    // From the button at CancelSpeed 400 (6.4 a tick) straight at (90, 40),
    // 41.2 away: six steps, then the seventh would pass it and lifts.
    const double n = std::sqrt(10.0 * 10 + 40 * 40);
    for (int i = 1; i <= 6; ++i) {
        tick();
        expectAt(80 + i * 6.4 * 10 / n, 80 - i * 6.4 * 40 / n);
    }
    tick();
    expectNoTouch();
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Idle);
    EXPECT_EQ(gImap->aimingSkill, nullptr);
    key("Q", false); // a cancelled skill casts nothing
    tick();
    expectNoTouch();

    // Key mapping switched off while the skill is held: one step from the
    // button towards the cancel area, then the lift, so nothing is cast.
    tick(10);
    key("Q", true);
    tick(3);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);
    engine.guest.clear();
    imapEnableKeyMapping(false);
    expectAt(80 + 6.4 * 10 / n, 80 - 6.4 * 40 / n, 1);
    expectNoTouch();
    EXPECT_EQ(gImap->aimingSkill, nullptr);
    imapEnableKeyMapping(true);

    // Without a cancel area the cancel lifts at the next tick.
    removeRuntimes();
    add<ImapRtMOBASkill>("MOBASkill", kSkill);
    key("Q", true);
    tick(3);
    key("Space", true);
    expectAt(84, 80);
    tick();
    expectNoTouch();
}

TEST_F(ImapMOBA, SkillHandOver)
{
    const char* const first = R"({"X": 80, "Y": 80, "KeyActivate": "Q", "CancelX": 80, "CancelY": 60,
        "NoCancelTime": 100})";
    const struct {
        const char* what;
        const char* second; // fields of the skill on W at (70, 90)
        int64_t after; // ms after the first skill's start
        int cancelTicks; // ticks of the first's cancel drag
        bool secondStarts;
    } cases[] = {
        { "within the first's NoCancelTime: ignored", "", 50, -1, false },
        { "after it: the first is dragged to cancel, then the second starts", "", 112, 7, true },
        { "NoCancelOnSwitch: the first ends at once", R"(, "NoCancelOnSwitch": 1)", 112, 0, true },
        { "the second's key let go during the drag: it does not start", "", 112, 7, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeRuntimes();
        auto& a = add<ImapRtMOBASkill>("MOBASkill", first);
        auto& b = add<ImapRtMOBASkill>(
            "MOBASkill", std::string(R"({"X": 70, "Y": 90, "KeyActivate": "W")") + c.second + "}");
        mouseMove(kOriginX + 400, kOriginY);
        const int64_t started = engine.clock.nowNs();
        key("Q", true);
        tickUntil(started, c.after);
        key("W", true);
        if (c.cancelTicks < 0) {
            EXPECT_EQ(b.state, ImapRtMOBASkill::Idle);
            EXPECT_NE(a.state, ImapRtMOBASkill::Cancelling);
            EXPECT_EQ(a.nextSkill, nullptr);
            EXPECT_EQ(gImap->aimingSkill, &a);
            continue;
        }
        if (c.cancelTicks > 0) {
            EXPECT_EQ(a.state, ImapRtMOBASkill::Cancelling);
            EXPECT_EQ(a.nextSkill, &b);
            if (!c.secondStarts)
                key("W", false);
            tick(c.cancelTicks - 1);
            expectAt(80, 80 - (c.cancelTicks - 1) * 3.2);
            tick(); // 20 away: the seventh step would pass the area
        }
        EXPECT_EQ(a.state, ImapRtMOBASkill::Idle);
        if (!c.secondStarts) {
            EXPECT_EQ(b.state, ImapRtMOBASkill::Idle);
            EXPECT_EQ(gImap->aimingSkill, nullptr);
            expectNoTouch();
            continue;
        }
        EXPECT_EQ(b.state, ImapRtMOBASkill::Aiming);
        EXPECT_EQ(gImap->aimingSkill, &b);
        expectAt(70, 90);
        EXPECT_EQ(b.targetX, 74);
    }
}

TEST_F(ImapMOBA, SkillReleaseStopsAPendingPadMove)
{
    auto& pad = add<ImapRtMOBADpad>("MOBADpad", kPad);
    add<ImapRtMOBASkill>("MOBASkill", R"({"X": 80, "Y": 80, "KeyActivate": "Q", "StopMOBADpad": true})");
    add<ImapRtMOBASkill>("MOBASkill", R"({"X": 60, "Y": 80, "KeyActivate": "E"})");
    rightDown(70, 50);
    rightUp(70, 50); // a quick click: 2000 ms of walking
    tick(4);
    key("Q", true);
    expectTouches({ { 26, 70 }, { 80, 80 } });
    key("Q", false);
    EXPECT_TRUE(pad.stopRequested);
    tick(); // the pad lifts long before its 2000 ms
    expectAt(80, 80);
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Idle);
    EXPECT_FALSE(pad.releasePending);
    tick(3); // the skill finishes its move and casts
    expectNoTouch();

    // The stop ended that move only: the next click walks its whole way.
    rightDown(70, 50);
    rightUp(70, 50);
    tick(10);
    expectAt(26, 70);
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Holding);
    // A skill without StopMOBADpad leaves the move alone.
    key("E", true);
    key("E", false);
    EXPECT_FALSE(pad.stopRequested);
    tick(4);
    EXPECT_EQ(pad.state, ImapRtMOBADpad::Holding);
}

TEST_F(ImapMOBA, SkillStickAimingAndThePad3Rule)
{
    auto& skill = add<ImapRtMOBASkill>("MOBASkill",
        R"({"X": 80, "Y": 80, "KeyActivate": "Q", "KeyActivate_alt1": "GamepadA", "GamepadStick": "LeftStick"})");
    EXPECT_EQ(skill.stickIndex, 1);
    stick(0, 0.5f, 0.5f); // Idle: the stick starts nothing
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Idle);
    // A gamepad key in mode 0 aims at the button itself.
    mouseMove(kOriginX + 400, kOriginY);
    key("GamepadA", true);
    EXPECT_TRUE(skill.fromGamepad);
    EXPECT_EQ(skill.targetX, 80);
    tick(2);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);
    stick(1, 0.5f, 0.5f); // another pad's stick
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Holding);
    stick(0, 0.5f, 0.5f);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::StickAiming);
    EXPECT_FALSE(ImapUtils::stickIsFree(1));
    stick(3, 0.5f, -1.0f); // pad 3 takes the stick over: left stick of pad 3
    EXPECT_EQ(skill.stickIndex, 4);
    EXPECT_EQ(skill.targetX, 84);
    EXPECT_NEAR(skill.targetY, 80 + 8 * kAspect, 1e-9); // y up is the display's up
    tick(2);
    const double n = std::sqrt(4 * 4 + 8 * kAspect * 8 * kAspect);
    expectAt(80 + 6.4 * 4 / n, 80 + 6.4 * 8 * kAspect / n);
    stick(3, 0.5f, 10.0f); // kept on the display
    EXPECT_EQ(skill.targetY, 0);
    key("GamepadA", false); // a stick-aimed skill casts at once
    expectNoTouch();
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Idle);

    // Aimed by pad 3's stick from the start: the cast gives the stick back.
    key("GamepadA", true);
    tick(2);
    stick(3, 0.5f, 0.5f);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::StickAiming);
    EXPECT_FALSE(ImapUtils::stickIsFree(4));
    key("GamepadA", false);
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Idle);
    EXPECT_TRUE(ImapUtils::stickIsFree(4));
}

TEST_F(ImapMOBA, SkillCalibrationTablesReadOrRejected)
{
    const char* const format = "readBicubicData: Incorrect bicubic data format";
    const char* const count = "readBicubicData: Not enough bicubic data";
    const struct {
        const char* what;
        std::vector<double> data;
        const char* error; // null: accepted
        bool curves;
    } cases[] = {
        { "3 numbers", { 1, 1, 0 }, format, false },
        { "7 numbers", { 1, 1, 0, 0, 0, 0, 0 }, format, false },
        { "a number that is not finite", { 1, 1, 0, 0, 0, HUGE_VAL }, format, false },
        { "10 numbers for 1 x 1", { 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 }, count, false },
        { "2 x 2 with 8 numbers", { 2, 2, 0, 0, 0, 0, 0, 0, 0, 0 }, count, false },
        { "negative counts", { -1, -1, 0, 0, 0, 0 }, count, false },
        { "6 numbers for 1 x 1", { 1, 1, 2, 3, 0, 0 }, nullptr, true },
        { "a billion columns of no rows: no points", { 1e9, 0 }, nullptr, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeRuntimes();
        XplTestLog::clear();
        auto record = std::make_unique<ImapControlMOBASkill>();
        record->X = 80;
        record->Y = 80;
        record->ExtraData = c.data;
        auto& skill = add<ImapRtMOBASkill>(std::move(record));
        std::vector<std::string> errors;
        for (const XplLogLine& line : XplTestLog::lines())
            if (line.level == XLOG_LEVEL_E)
                errors.push_back(line.text);
        EXPECT_EQ(errors, c.error ? std::vector<std::string> { c.error } : std::vector<std::string> {});
        EXPECT_EQ(skill.calibrated, c.curves);
        EXPECT_EQ(skill.calibration.columnCurves.empty(), !c.curves);
        // Without curves the formula aims; the 1 x 1 table's curves have
        // one point each, no curve at all, and give the button.
        double x = 0;
        double y = 0;
        ImapUtils::aimPosition(skill, kOriginX + 400, kOriginY, x, y, false);
        EXPECT_EQ(x, c.curves ? 80 : 84);
    }
}

// Samples as the GenericSwipe tool reports them, row by row of the touch's
// offset: a 2 x 3 grid of touch offsets (dx, dy) and the pointer offsets (in
// percent from the character) at which the game put its aim there.
TEST_F(ImapMOBA, SkillCalibrationFromAGenericSwipeReportSteersAsItsSamplesSay)
{
    // The touch's dx of a column differs from row to row at the right: each
    // row's curve is its own.
    const double touchDx[2][3] = { { -6, 0, 6 }, { -6, 0, 8 } };
    const double pointerDx[] = { -15, 0, 12 };
    const double touchDy[] = { -6, 6 };
    const double pointerDy[] = { -20, 18 };
    std::vector<GenericSwipeSample> samples;
    for (size_t row = 0; row < 2; ++row)
        for (size_t col = 0; col < 3; ++col)
            samples.push_back({ touchDx[row][col], touchDy[row], pointerDx[col], pointerDy[row] });
    const std::string report = ImapRtGenericSwipe::report(samples);
    auto& skill = add<ImapRtMOBASkill>("MOBASkill", R"({"X": 50, "Y": 40, )" + report + "}");
    ASSERT_TRUE(skill.calibrated);
    for (const GenericSwipeSample& s : samples) {
        SCOPED_TRACE(testing::Message() << "pointer " << s.mouseDx << ", " << s.mouseDy);
        double x = 0;
        double y = 0;
        ImapUtils::aimPosition(skill, kOriginX + static_cast<int32_t>(s.mouseDx * 16),
            kOriginY + static_cast<int32_t>(s.mouseDy * 9), x, y, false);
        EXPECT_NEAR(x, 50 + s.dx, 1e-9);
        EXPECT_NEAR(y, 40 + s.dy, 1e-9);
    }
    // Between two samples the aim lies between their touch offsets.
    double x = 0;
    double y = 0;
    ImapUtils::aimPosition(skill, kOriginX + 6 * 16, kOriginY - 20 * 9, x, y, false);
    EXPECT_GT(x, 50);
    EXPECT_LT(x, 56);
    EXPECT_NEAR(y, 34, 1e-9);
}

TEST_F(ImapMOBA, SkillControlUpdateMovesItsPointsAndReaimsTheHeldTouch)
{
    auto& skill = add<ImapRtMOBASkill>("MOBASkill",
        R"({"X": 80, "Y": 80, "KeyActivate": "Ctrl + Q", "KeyCancel": "Space", "CancelXExpr": "bin + 2",
            "CancelYExpr": "bin", "OriginXExpr": "hero", "OriginYExpr": "hero", "CancelShowOnOverlayExpr": "bin",
            "EnableCondition": "!Menu", "DeadZoneRadius": 3})");
    mouseMove(kOriginX + 400, kOriginY);
    key("Ctrl", true);
    key("Q", true);
    tick(3);
    expectAt(84, 80);

    // The character moves 24 percent right: the pointer is now 16 px right of
    // it, inside the dead zone, which the re-aim does not apply.
    const ImapImage hero { "hero", 74, 50 };
    const ImapImage bin { "bin", 60, 30 };
    imapAddImageTag(hero);
    imapAddImageTag(bin);
    EXPECT_FALSE(skill.control.IsCancelSkillEnabled);
    imapSetTags({ "hero", "bin" });
    EXPECT_EQ(skill.originX, 74);
    EXPECT_EQ(skill.cancelX, 62);
    EXPECT_EQ(skill.cancelY, 30);
    EXPECT_TRUE(skill.control.IsCancelSkillEnabled);
    expectAt(80 + 2 * 8 * 16.0 / 100 * 100 / 1600, 80);
    EXPECT_EQ(gImap->keyConflicts[uiKeyNameToCode("Q")], std::vector<int32_t> { uiKeyNameToCode("Ctrl") });

    // Disabled while held: the touch lifts and the pointer is free again.
    ImapUtils::activateTag("Menu");
    imapUpdateControls();
    expectNoTouch();
    EXPECT_EQ(skill.state, ImapRtMOBASkill::Idle);
    EXPECT_EQ(gImap->aimingSkill, nullptr);
    EXPECT_TRUE(gImap->mouseTouchAllowed);
}

} // namespace

} // namespace ImapMOBA_test
