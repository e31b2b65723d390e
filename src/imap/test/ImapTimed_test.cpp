// The timed and key controls on the manual clock: keys, wheel and pointer in
// through the engine's entry points, the guest's touch and key records, the
// host's popup calls, the tag set and the log out.
// TapRepeat (cadence, Count, exclusive waits), Swipe (end, Hold, KeyUpStop,
// restart, the enable hook), GenericSwipe (steps, samples, the report),
// SmartScroll (wrap-around, disabled entries), EdgeScroll (margins, speed-up,
// giving way, wind-down, beside a free look), State (Modifier, Toggle,
// Delay), SendOriginalKeys, DontForwardKeys, Alias and Callback.
// Percent to guest coordinates: x * 32767 / 100, cut (10 -> 3276, 50 -> 16383).

#include "ImapScenario.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtFreeLook.h"
#include "imap/runtimes/ImapRtKeys.h"
#include "imap/runtimes/ImapRtSwipe.h"
#include "imap/touch/ImapTouch.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapTimed_test {

namespace {

using Lines = std::vector<std::string>;
constexpr int64_t kMs = IMAP_NS_PER_MS;

class ImapTimed : public ImapScenarioBase {
protected:
    // A scheme of records read from JSON, activated for a package.
    void activate(const std::vector<std::pair<std::string, std::string>>& records)
    {
        std::vector<ImapControl*> controls;
        for (const auto& [type, json] : records) {
            engine.controls.push_back(imapReadControl(type, boost::json::parse(json)));
            controls.push_back(engine.controls.back().get());
        }
        imapSetActivePackage(controls, "com.example.game");
    }

    bool tagActive(const std::string& name) { return gImap->activeTags.count(name) != 0; }
};

const std::string kDown10 = "input: touch 0:(3276,3276)";
const std::string kNone = "input: touch none";

// ---- TapRepeat ----------------------------------------------------------------

TEST_F(ImapTimed, TapRepeatTapsAtTheDelayCadenceWhileHeld)
{
    add<ImapRtTapRepeat>("TapRepeat", R"({"X": 10, "Y": 10, "Key": "A", "Delay": 32})");
    press("A");
    EXPECT_EQ(take(), Lines { kDown10 });
    EXPECT_EQ(ticks(8), (Lines { "32 " + kNone, "64 " + kDown10, "96 " + kNone, "128 " + kDown10 }));
    take();
    unpress("A"); // lifts at once, and no tap follows
    EXPECT_EQ(take(), Lines { kNone });
    EXPECT_TRUE(ticks(8).empty());

    // Key mapping switched off while held: lifted, and no tap follows.
    press("A");
    take();
    imapEnableKeyMapping(false); // the held A goes to the guest as a release
    EXPECT_EQ(take(), (Lines { "input: key 0x9e", kNone }));
    EXPECT_TRUE(ticks(8).empty());
    imapEnableKeyMapping(true);
}

TEST_F(ImapTimed, TapRepeatCountTapsPerPressEvenWhenReleasedEarly)
{
    struct Case {
        int count;
        int touches; // within 20 ticks (320 ms) of a press released at once
    };
    for (const Case c : { Case { 1, 1 }, Case { 3, 3 }, Case { 0, 6 }, Case { -2, 6 } }) {
        SCOPED_TRACE(c.count);
        restart();
        auto& rt = add<ImapRtTapRepeat>("TapRepeat",
            R"({"X": 10, "Y": 10, "Key": "A", "RepeatUntilKeyUp": false, "Delay": 32, "Count": )"
                + std::to_string(c.count) + "}");
        press("A");
        unpress("A");
        Lines all = take();
        const Lines later = ticks(20);
        all.insert(all.end(), later.begin(), later.end());
        int touches = 0;
        for (const std::string& line : all)
            touches += line.ends_with(kDown10) ? 1 : 0;
        EXPECT_EQ(touches, c.touches);
        // A Count of 0 or less taps until the runtime is released.
        imapResetControls();
        EXPECT_EQ(rt.phase, ImapRtTapRepeat::Idle);
        EXPECT_TRUE(ticks(10).empty());
    }
}

TEST_F(ImapTimed, TapRepeatWithAFullTouchTableKeepsTryingForASlot)
{
    auto& rt = add<ImapRtTapRepeat>("TapRepeat", R"({"X": 10, "Y": 10, "Key": "A", "Delay": 32})");
    {
        ImapLock lock(gImap->mutex);
        for (int i = 0; i < IMAP_TOUCH_SLOTS; ++i)
            imapAllocTouchSlot();
    }
    press("A");
    EXPECT_EQ(rt.phase, ImapRtTapRepeat::Down);
    EXPECT_EQ(rt.touch.slot, -1);
    {
        ImapLock lock(gImap->mutex);
        imapFreeTouchSlot(5);
    }
    ticks(4); // 32 ms: the lift that had no slot; 64 ms: the next tap finds slot 5
    EXPECT_EQ(rt.touch.slot, 5);
}

// A press while a tick's touch is down frees that slot first and takes the
// first free one again.
TEST_F(ImapTimed, TapRepeatPressedAgainWhileDownTakesTheFirstFreeSlot)
{
    auto& rt = add<ImapRtTapRepeat>(
        "TapRepeat", R"({"X": 10, "Y": 10, "Key": "A", "RepeatUntilKeyUp": false, "Count": 3, "Delay": 32})");
    {
        ImapLock lock(gImap->mutex);
        imapAllocTouchSlot(); // slot 0 is someone else's
    }
    press("A");
    unpress("A");
    ticks(2); // 32 ms: the second tap goes down in slot 1
    EXPECT_EQ(rt.phase, ImapRtTapRepeat::Down);
    EXPECT_EQ(rt.touch.slot, 1);
    {
        ImapLock lock(gImap->mutex);
        imapFreeTouchSlot(0);
    }
    press("A");
    EXPECT_EQ(rt.touch.slot, 0);
}

TEST_F(ImapTimed, TapRepeatReleasedWhileWaitingForExclusivityStillTapsItsCount)
{
    auto& q = add<ImapRtTapRepeat>("TapRepeat", R"({"X": 50, "Y": 50, "Key": "Q", "Exclusive": true})");
    add<ImapRtTapRepeat>("TapRepeat",
        R"({"X": 10, "Y": 10, "Key": "E", "Exclusive": true, "RepeatUntilKeyUp": false, "Count": 3, "Delay": 48})");
    press("Q");
    EXPECT_EQ(ticks(1), Lines { "16 input: touch 0:(16383,16383)" });
    const int64_t qStamp = q.activationTime;
    take();
    press("E"); // Q lets go at once; E waits for Q's stamp + 200 ms
    EXPECT_EQ(take(), Lines { kNone });
    unpress("E"); // ends the wait: the two remaining taps come at the Delay cadence
    EXPECT_EQ(ticks(12), (Lines { "48 " + kDown10, "96 " + kNone, "144 " + kDown10, "192 " + kNone }));
    EXPECT_LT(engine.clock.nowNs(), qStamp + 200 * kMs);
}

// Once exclusivity is granted the touch stays down Delay ms from then, not
// from the press.
TEST_F(ImapTimed, TapRepeatGrantedExclusivityHoldsItsTouchForTheDelay)
{
    add<ImapRtTapRepeat>("TapRepeat", R"({"X": 50, "Y": 50, "Key": "Q", "Exclusive": true})");
    add<ImapRtTapRepeat>("TapRepeat",
        R"({"X": 10, "Y": 10, "Key": "E", "Exclusive": true, "ExclusiveDelay": 100, "Delay": 100})");
    press("Q"); // Q's stamp: 0 ms
    ticks(1);
    take();
    press("E"); // at 16 ms Q lets go; E waits for Q's stamp + 100 ms
    EXPECT_EQ(take(), Lines { kNone });
    // Down at the first tick past 100 ms, up 100 ms later (not 100 ms after
    // the press).
    EXPECT_EQ(ticks(15), (Lines { "112 " + kDown10, "224 " + kNone }));
}

// ---- Swipe --------------------------------------------------------------------

// 50 percent at Speed 200: 3.2 percent a tick, the end after 16 ticks.
const char* const kSwipe = R"({"X1": 10, "Y1": 50, "X2": 60, "Y2": 50, "Key": "A")";

TEST_F(ImapTimed, SwipeRunsToItsEndAndLiftsAfterAShortTap)
{
    add<ImapRtSwipe>("Swipe", std::string(kSwipe) + "}");
    press("A");
    unpress("A");
    EXPECT_EQ(take(), Lines { "input: touch 0:(3276,16383)" });
    const Lines moves = ticks(16);
    ASSERT_EQ(moves.size(), 17u); // 15 steps, then the end point and the lift
    EXPECT_EQ(moves[0], "16 input: touch 0:(4325,16383)"); // 13.2
    EXPECT_EQ(moves[15], "256 input: touch 0:(19660,16383)");
    EXPECT_EQ(moves[16], "256 " + kNone);
    EXPECT_TRUE(ticks(3).empty());
}

TEST_F(ImapTimed, SwipeHoldAndKeyUpStop)
{
    {
        SCOPED_TRACE("Hold: the touch stays a step short of the end until the release");
        auto& rt = add<ImapRtSwipe>("Swipe", std::string(kSwipe) + R"(, "Hold": true})");
        press("A");
        ticks(20);
        EXPECT_EQ(rt.phase, ImapRtSwipe::Holding);
        EXPECT_NEAR(rt.currentX, 58.0, 1e-9);
        EXPECT_EQ(engine.guest.log.back(), "input: touch 0:(19004,16383)");
        take();
        unpress("A");
        EXPECT_EQ(take(), Lines { kNone });
        imapResetControls();
    }
    {
        SCOPED_TRACE("KeyUpStop: the release lifts mid-way");
        restart();
        auto& rt = add<ImapRtSwipe>("Swipe", std::string(kSwipe) + R"(, "KeyUpStop": true})");
        press("A");
        ticks(3);
        take();
        unpress("A");
        EXPECT_EQ(take(), Lines { kNone });
        EXPECT_EQ(rt.phase, ImapRtSwipe::Idle);
        EXPECT_TRUE(ticks(3).empty());
    }
}

TEST_F(ImapTimed, SwipePressedAgainRestartsFromTheStart)
{
    // Hold without KeyUpStop, released (so lifting at the end) and pressed
    // again while moving: it restarts and still lifts at the end.
    auto& rt = add<ImapRtSwipe>("Swipe", std::string(kSwipe) + R"(, "Hold": true})");
    press("A");
    ticks(2);
    unpress("A");
    EXPECT_EQ(rt.phase, ImapRtSwipe::Moving);
    take();
    press("A");
    EXPECT_EQ(take(), (Lines { kNone, "input: touch 0:(3276,16383)" }));
    ticks(16);
    EXPECT_EQ(engine.guest.log.back(), kNone);
    EXPECT_EQ(rt.phase, ImapRtSwipe::Idle);
}

TEST_F(ImapTimed, SwipeWithStartEqualToEndLiftsAtTheFirstTick)
{
    add<ImapRtSwipe>("Swipe", R"({"X1": 10, "Y1": 10, "X2": 10, "Y2": 10, "Key": "A"})");
    press("A");
    EXPECT_EQ(ticks(2), Lines { "16 " + kNone });
}

TEST_F(ImapTimed, ExclusiveSwipeReleasedWhileWaitingStillSwipesAndHolds)
{
    add<ImapRtTapRepeat>("TapRepeat", R"({"X": 50, "Y": 50, "Key": "Q", "Exclusive": true})");
    auto& rt = add<ImapRtSwipe>("Swipe", std::string(kSwipe) + R"(, "Hold": true, "Exclusive": true})");
    press("Q");
    tick();
    press("A");
    unpress("A"); // ignored while waiting
    take();
    const Lines wait = ticks(13); // Q's stamp + 200 ms
    ASSERT_FALSE(wait.empty());
    EXPECT_EQ(wait.front(), "208 input: touch 0:(3276,16383)");
    ticks(20);
    EXPECT_EQ(rt.phase, ImapRtSwipe::Holding); // until a later key event finds A up
    take();
    press("A");
    unpress("A");
    EXPECT_EQ(take(), Lines { kNone });
}

TEST_F(ImapTimed, SwipeDisabledByItsConditionStopsAndForgetsItsKey)
{
    auto& rt
        = add<ImapRtSwipe>("Swipe", std::string(kSwipe) + R"(, "Hold": true, "EnableCondition": "aim"})");
    bool keyUpStop = true;
    {
        ImapLock lock(gImap->mutex);
        ImapUtils::activateTag("aim");
        imapUpdateControls();
        keyUpStop = static_cast<ImapControlSwipe*>(rt.getControl())->KeyUpStop;
    }
    press("A");
    ticks(2);
    take();
    {
        ImapLock lock(gImap->mutex);
        ImapUtils::deactivateTag("aim");
        imapUpdateControls();
    }
    EXPECT_EQ(take(), Lines { kNone });
    EXPECT_FALSE(imapIsKeyPressed(uiKeyNameToCode("A")));
    EXPECT_EQ(static_cast<ImapControlSwipe*>(rt.getControl())->KeyUpStop, keyUpStop);
}

TEST_F(ImapTimed, SwipeAndCallbackFollowTheirAnchors)
{
    auto& swipe = add<ImapRtSwipe>("Swipe", std::string(kSwipe) + R"(, "XExpr": "btn + 5", "YExpr": "btn"})");
    auto& callback = add<ImapRtCallback>("Callback", R"({"X": 1, "Y": 2, "XExpr": "btn", "YExpr": "btn"})");
    const ImapImage btn { "btn", 30, 40 };
    imapAddImageTag(btn);
    imapSetTags({ "btn" });
    EXPECT_DOUBLE_EQ(swipe.x1, 35);
    EXPECT_DOUBLE_EQ(swipe.y1, 40);
    EXPECT_DOUBLE_EQ(swipe.x2, 85); // moved with the start
    EXPECT_DOUBLE_EQ(swipe.y2, 40);
    EXPECT_DOUBLE_EQ(callback.x, 30);
    EXPECT_DOUBLE_EQ(callback.y, 40);
    press("A"); // a Callback takes no key; the swipe starts at its new point
    EXPECT_EQ(take(), Lines { "input: touch 0:(11468,13106)" });
}

// ---- GenericSwipe -------------------------------------------------------------

TEST_F(ImapTimed, GenericSwipeStepsRecordsClicksAndReports)
{
    ImapRtGenericSwipe::sampleCounter = -1; // the process's first click is the hero point
    XplTestLog log;
    auto& rt = add<ImapRtGenericSwipe>("GenericSwipe",
        R"({"X": 50, "Y": 50, "Activate": "G", "Deactivate": "H", "Left": "Left", "Right": "Right",
            "Up": "Up", "Down": "Down", "Diff2": "2"})");
    press("G");
    EXPECT_EQ(take(), Lines { "input: touch 0:(16383,16383)" });
    EXPECT_FALSE(gImap->mouseTouchAllowed);
    mouseAt(UiMouseLeftDown, 20, 30); // the hero point; the click makes no touch
    mouseAt(UiMouseLeftUp, 20, 30);
    EXPECT_TRUE(log.contains("IMAP I: count -> 0, HeroX -> 20  HeroY -> 30"));
    press("Right"); // 50.5
    unpress("Right");
    press("2"); // steps of 1.5 from here on
    press("Right"); // 52
    press("Left"); // with Left and Right held only Left counts
    EXPECT_DOUBLE_EQ(rt.currentX, 50.5);
    mouseAt(UiMouseLeftDown, 25, 35);
    unpress("Left"); // every key event while a direction is held steps again: 52
    unpress("Right");
    unpress("2");
    press("Down");
    EXPECT_DOUBLE_EQ(rt.currentY, 51.5);
    mouseAt(UiMouseLeftDown, 26, 35);
    take();
    press("H");
    EXPECT_EQ(take(), Lines { kNone });
    EXPECT_TRUE(gImap->mouseTouchAllowed);
    const Lines texts = log.texts(XLOG_MOD_IMAP);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Generic Swipe Data ->");
    EXPECT_EQ(texts.back(), "\"ExtraData\": [1.0,1.0,0.5,0.0,5.0,5.0,2.0,1.5,6.0,5.0]");
    unpress("G");
    unpress("H");
    unpress("Down");
    press("G"); // a new round starts with the base step and no samples
    press("Right");
    EXPECT_DOUBLE_EQ(rt.currentX, 50.5);
    unpress("Right");
    press("H");
    EXPECT_EQ(log.texts(XLOG_MOD_IMAP).back(), "\"ExtraData\": [0.0,0.0]");
    EXPECT_EQ(ImapRtGenericSwipe::sampleCounter, 2);
}

// ---- SmartScroll --------------------------------------------------------------

std::string smartScroll(const std::vector<std::string>& conditions)
{
    std::string swipes;
    for (size_t i = 0; i < conditions.size(); ++i) {
        const std::string x = std::to_string(10 + 10 * i);
        swipes += (i ? "," : "") + std::string(R"({"X1": )") + x + R"(, "Y1": 20, "X2": )" + x
            + R"(, "Y2": 80, "Speed": 400, "Key": ")" + std::to_string(i + 1) + R"(", "EnableCondition": ")"
            + conditions[i] + "\"}";
    }
    return R"({"StartCondition": "any", "Swipes": [)" + swipes + "]}";
}

TEST_F(ImapTimed, SmartScrollWheelWrapsAroundAndSkipsDisabledEntries)
{
    auto& rt = add<ImapRtSmartScroll>("SmartScroll", smartScroll({ "", "", "", "", "" }));
    mouseAt(UiMouseWheel, 50, 50, 120); // backwards from 0: entry 4
    EXPECT_EQ(engine.host.calls.back(), "smartScrollPopup 0,1,2,3,4 at 4");
    EXPECT_EQ(take(), Lines { "input: touch 0:(16383,6553)" });
    mouseAt(UiMouseWheel, 50, 50, -120); // ignored while a swipe moves
    EXPECT_EQ(rt.currentIndex, 4);
    ticks(15); // 60 percent at 6.4 a tick: lifts where it is, short of the end
    EXPECT_FALSE(rt.active);
    EXPECT_EQ(engine.guest.log.back(), kNone);
    mouseAt(UiMouseWheel, 50, 50, -120); // forwards from 4: entry 0
    EXPECT_EQ(rt.currentIndex, 0);

    // Entries 1 and 2 disabled over the image tags: two notches forwards from
    // 0 land on 2 and move on to 3; a key of a disabled entry starts nothing.
    restart();
    gImap->imageTags = { { "b", {} } };
    auto& gated = add<ImapRtSmartScroll>("SmartScroll", smartScroll({ "", "a", "a", "b", "" }));
    gated.start(gated);
    engine.host.calls.clear();
    mouseAt(UiMouseWheel, 50, 50, -240);
    EXPECT_EQ(gated.currentIndex, 3);
    EXPECT_EQ(engine.host.calls, Lines { "smartScrollPopup 0,3,4 at 1" });
    imapResetControls();
    press("2");
    EXPECT_FALSE(gated.active);

    // Nothing enabled: the wheel starts nothing.
    gImap->imageTags.clear();
    gated.start(gated);
    gated.enables[0].enabled = gated.enables[4].enabled = false;
    mouseAt(UiMouseWheel, 50, 50, -120);
    EXPECT_FALSE(gated.active);

    // With image detection switched off a report changes no entry.
    gImap->imageDetectionDisabled = 1;
    gImap->imageTags = { { "a", {} } };
    gated.start(gated);
    EXPECT_FALSE(gated.enables[1].enabled);
}

TEST_F(ImapTimed, SmartScrollKeyDuringASwipeJumpsWithoutALift)
{
    auto& rt = add<ImapRtSmartScroll>("SmartScroll", smartScroll({ "", "", "" }));
    press("1");
    ticks(2);
    take();
    press("3");
    EXPECT_EQ(take(), Lines { "input: touch 0:(9830,6553)" });
    EXPECT_EQ(rt.currentIndex, 2);
    EXPECT_EQ(engine.host.calls.back(), "smartScrollPopup 0,1,2 at 2");
    unpress("1"); // a release starts nothing
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(rt.currentIndex, 2);
    // 6.4 a tick: nine steps to 77.6, then lifted there without a move to 80.
    const Lines rest = ticks(12);
    EXPECT_EQ(rest.size(), 10u);
    EXPECT_TRUE(rest.back().ends_with(kNone));
}

// A key held by two entries belongs to the first; when that one is disabled
// the key starts nothing.
TEST_F(ImapTimed, SmartScrollKeyOfADisabledEntryStartsNoOtherEntry)
{
    auto& rt = add<ImapRtSmartScroll>("SmartScroll",
        R"({"Swipes": [{"X1": 10, "Y1": 20, "X2": 10, "Y2": 80, "Speed": 400, "Key": "1"},
            {"X1": 20, "Y1": 20, "X2": 20, "Y2": 80, "Speed": 400, "Key": "1"}]})");
    {
        ImapLock lock(gImap->mutex);
        rt.enables[0].enabled = false;
    }
    press("1");
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(rt.active);
}

TEST_F(ImapTimed, SmartScrollWithoutEntriesIgnoresTheWheel)
{
    auto& rt = add<ImapRtSmartScroll>("SmartScroll", R"({"Swipes": []})");
    mouseAt(UiMouseWheel, 50, 50, -360);
    EXPECT_FALSE(rt.active);
    EXPECT_TRUE(take().empty());
}

// ---- EdgeScroll ---------------------------------------------------------------

// Velocity 100: 1.6 percent a tick, 3.2 after the 200 ms speed-up wait.
const char* const kEdge = R"({"X": 50, "Y": 50})";

TEST_F(ImapTimed, EdgeScrollDragsAwayFromTheEdgeAndSpeedsUpWhenThePointerRests)
{
    imapEnableScrollOnEdge(true);
    auto& rt = add<ImapRtEdgeScroll>("EdgeScroll", R"({"X": 50, "Y": 50, "SpeedUpWaitTime": 192})");
    mouseAt(UiMouseMove, 3, 50); // at the margin: inside
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Idle);
    mouseAt(UiMouseMove, 99, 50); // the right edge: the touch goes left
    EXPECT_EQ(ticks(1), (Lines { "16 input: touch 0:(16383,16383)", "16 input: touch 0:(15859,16383)" }));
    const double start = rt.currentX;
    ticks(1);
    EXPECT_NEAR(start - rt.currentX, 1.6, 1e-9);
    mouseAt(UiMouseMove, 99, 50); // moving in the zone keeps the normal speed
    for (int i = 0; i < 12; ++i) {
        const double before = rt.currentX;
        tick();
        EXPECT_NEAR(before - rt.currentX, 1.6, 1e-9) << i; // to 192 ms: not yet more than the wait
    }
    const double before = rt.currentX;
    tick(); // 208 ms since the last pointer event
    EXPECT_NEAR(before - rt.currentX, 3.2, 1e-9);

    // Key mapping switched off: the touch is lifted and the drag stops.
    imapEnableKeyMapping(false);
    const double stopped = rt.currentX;
    ticks(3);
    EXPECT_EQ(rt.currentX, stopped);
    EXPECT_EQ(rt.touch.slot, -1);
    // Back on: the drag goes on from there with the pointer still resting.
    imapEnableKeyMapping(true);
    tick();
    EXPECT_NE(rt.touch.slot, -1);
    EXPECT_NEAR(stopped - rt.currentX, 3.2, 1e-9);
}

TEST_F(ImapTimed, EdgeScrollGivesWayToAnotherTouchAndResumesFromTheCentre)
{
    imapEnableScrollOnEdge(true);
    auto& rt = add<ImapRtEdgeScroll>("EdgeScroll", R"({"X": 50, "Y": 50, "YVelocity": 200})");
    add<ImapRtTapRepeat>("TapRepeat", R"({"X": 10, "Y": 10, "Key": "A", "Delay": 1000})");
    mouseAt(UiMouseMove, 50, 1); // the top edge: the touch goes down
    ticks(3);
    press("A"); // the tap takes slot 1
    take();
    EXPECT_EQ(ticks(1), Lines { "16 input: touch 1:(3276,3276)" });
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Starting);
    ticks(3); // waits while the tap holds its touch
    EXPECT_EQ(rt.touch.slot, -1);
    unpress("A");
    take();
    EXPECT_EQ(ticks(1).front(), "16 input: touch 0:(16383,16383)");
    EXPECT_NEAR(rt.currentY, 53.2, 1e-9); // YVelocity 200: 3.2 a tick
    ticks(5); // past SpeedUpWaitTime since the pointer's last move
    double y = rt.currentY;
    tick();
    EXPECT_NEAR(rt.currentY - y, 6.4, 1e-9);
    // The bottom border: the touch is lifted the tick after it got past 100.
    for (int i = 0; i < 10 && rt.phase == ImapRtEdgeScroll::Scrolling; ++i) {
        y = rt.currentY;
        tick();
    }
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Pausing);
    EXPECT_GE(y, 100.0);
    EXPECT_EQ(rt.currentY, 50.0);
    EXPECT_EQ(engine.guest.log.back(), kNone);
}

TEST_F(ImapTimed, EdgeScrollSwitchedOffNeverTouchesAndSwitchedOffWhileScrollingWindsDown)
{
    // Off in its record, or in the engine (a window neither full screen nor
    // holding the cursor).
    for (const bool inRecord : { true, false }) {
        SCOPED_TRACE(inRecord ? "record" : "engine");
        restart();
        imapEnableScrollOnEdge(inRecord); // off in the engine only in the second case
        auto& rt = add<ImapRtEdgeScroll>(
            "EdgeScroll", inRecord ? R"({"X": 50, "Y": 50, "EdgeScrollEnabled": false})" : kEdge);
        mouseAt(UiMouseMove, 99, 50);
        EXPECT_TRUE(ticks(10).empty());
        EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Idle);
    }
    restart();
    imapEnableScrollOnEdge(true);
    auto& rt = add<ImapRtEdgeScroll>("EdgeScroll", kEdge);
    mouseAt(UiMouseMove, 99, 50);
    ticks(3);
    take();
    imapEnableScrollOnEdge(false); // a first wind-down lifts at once
    EXPECT_EQ(ticks(3), Lines { "32 " + kNone });
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Idle);
}

TEST_F(ImapTimed, EdgeScrollResetLetsGoAndTheNextEdgeStartsAtItsCentre)
{
    imapEnableScrollOnEdge(true);
    auto& rt = add<ImapRtEdgeScroll>("EdgeScroll", R"({"X": 40, "Y": 70})");
    mouseAt(UiMouseMove, 50, 99); // the bottom edge: the touch goes up from (40, 70)
    const Lines start = { "16 input: touch 0:(13106,22936)", "16 input: touch 0:(13106,22412)" };
    EXPECT_EQ(ticks(1), start);
    imapResetControls();
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Idle);
    EXPECT_EQ(rt.touch.slot, -1);
    take();
    EXPECT_TRUE(ticks(5).empty()); // the pointer resting at the edge starts nothing
    mouseAt(UiMouseMove, 50, 99);
    EXPECT_EQ(ticks(1), start);
}

TEST_F(ImapTimed, EdgeScrollBorderResetAndWindDown)
{
    imapEnableScrollOnEdge(true);
    auto& rt = add<ImapRtEdgeScroll>(
        "EdgeScroll", R"({"X": 50, "Y": 50, "ResetDelay": 100, "SpeedUpWaitTime": 10000})");
    mouseAt(UiMouseMove, 99, 50);
    ticks(32); // 50 percent at 1.6 a tick: past the border on the 32nd step
    EXPECT_LE(rt.currentX, 0.0);
    EXPECT_EQ(ticks(1), Lines { "16 " + kNone });
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Pausing);
    EXPECT_TRUE(ticks(6).empty()); // 96 ms of ResetDelay
    EXPECT_EQ(ticks(1).front(), "16 input: touch 0:(16383,16383)");

    mouseAt(UiMouseMove, 50, 50); // out of the zone: the first wind-down lifts at once
    take();
    EXPECT_EQ(ticks(2), Lines { "32 " + kNone });
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Idle);
    mouseAt(UiMouseMove, 99, 50);
    ticks(2);
    mouseAt(UiMouseMove, 50, 50); // later ones make three half-percent steps first
    take();
    EXPECT_EQ(ticks(6),
        (Lines { "32 input: touch 0:(15171,16383)", "48 input: touch 0:(15007,16383)",
            "64 input: touch 0:(14843,16383)", "80 " + kNone })); // 46.3, 45.8, 45.3, lifted
}

TEST_F(ImapTimed, EdgeScrollStepsOnBesideAKeyboardFreeLookAndWaitsForAMouseOne)
{
    // A keyboard free look's touch is not waited for: the steps go on from
    // where the scroll touch stands, with no start at the centre, and give
    // way to that touch every other tick. A fresh runtime stands at 0, 0, the
    // border: it pauses first and comes back to its centre.
    imapEnableScrollOnEdge(true);
    add<ImapRtFreeLook>("FreeLook", R"({"X": 20, "Y": 80, "KeyRight": "Right", "Speed": 0})");
    auto& rt = add<ImapRtEdgeScroll>("EdgeScroll", R"({"X": 50, "Y": 50, "ResetDelay": 96})");
    press("Right");
    mouseAt(UiMouseMove, 99, 50);
    tick();
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Pausing);
    take();
    const std::string look = "input: touch 0:(6553,26213)"; // the free look's, again every tick
    EXPECT_EQ(ticks(6),
        (Lines { "16 " + look, "32 " + look, "48 " + look, "64 " + look, "80 " + look,
            // ResetDelay reached: one step left of the centre, beside the free look
            "96 " + look, "96 " + look + " 1:(15859,16383)" }));
    take();
    EXPECT_EQ(ticks(2),
        (Lines { "16 " + look + " 1:(15859,16383)", "16 " + look, // gives way
            "32 " + look, "32 " + look + " 1:(15334,16383)" })); // on from 48.4
    take();
    // The free look ends while the scroll touch is down: it is lifted, and the
    // scroll starts again at the centre.
    unpress("Right");
    EXPECT_EQ(take(), Lines { "input: touch 1:(15334,16383)" });
    EXPECT_EQ(ticks(1),
        (Lines { "16 " + kNone, "16 input: touch 0:(16383,16383)", "16 input: touch 0:(15859,16383)" }));
    EXPECT_EQ(rt.phase, ImapRtEdgeScroll::Scrolling);

    // A mouse free look's touch is waited for, like any other touch.
    restart();
    imapEnableScrollOnEdge(true);
    add<ImapRtFreeLook>("FreeLook", R"({"X": 20, "Y": 80, "Key": "V", "DeviceType": 1})");
    auto& waiting = add<ImapRtEdgeScroll>("EdgeScroll", kEdge);
    press("V");
    mouseAt(UiMouseMove, 99, 50);
    take();
    EXPECT_TRUE(ticks(12).empty()); // past a pause of ResetDelay 150 too
    EXPECT_EQ(waiting.phase, ImapRtEdgeScroll::Starting);
    unpress("V");
    take();
    EXPECT_EQ(ticks(1), (Lines { "16 input: touch 0:(16383,16383)", "16 input: touch 0:(15334,16383)" }));
}

// ---- State --------------------------------------------------------------------

TEST_F(ImapTimed, StateModifierWithoutDelayEnablesTheTaggedControls)
{
    add<ImapRtState>("State", R"({"X": 0, "Y": 0, "Key": "Shift", "Name": "aim"})");
    add<ImapRtTapRepeat>("TapRepeat", R"({"X": 10, "Y": 10, "Key": "A", "EnableCondition": "aim"})");
    imapUpdateControls();
    press("A");
    unpress("A"); // disabled without the tag: A is no mapped key
    EXPECT_EQ(take(), (Lines { "input: key 0x1e", "input: key 0x9e" }));
    press("Shift");
    EXPECT_TRUE(tagActive("aim"));
    press("A");
    EXPECT_EQ(take(), Lines { kDown10 });
    unpress("A");
    unpress("Shift");
    EXPECT_FALSE(tagActive("aim"));
}

TEST_F(ImapTimed, StateModifierWithDelayAppliesTheKeyStateWhenDue)
{
    add<ImapRtState>("State", R"({"X": 0, "Y": 0, "Key": "Shift", "Name": "aim", "Delay": 300})");
    const int64_t t0 = engine.clock.nowNs();
    press("Shift"); // a press shorter than the delay changes nothing
    engine.clock.set(t0 + 100 * kMs);
    unpress("Shift");
    ticks(19); // 304 ms: past the first due time, the key is up
    EXPECT_FALSE(tagActive("aim"));
    engine.clock.set(t0 + 450 * kMs);
    press("Shift"); // held from here on
    // The release came 100 ms after the applied press: it waits 600 ms, so the
    // held key is seen only just after t0 + 700 ms (with the plain 300 ms it
    // would have been taken, the key up, at t0 + 404 ms, and the press of
    // t0 + 450 ms would apply only after t0 + 750 ms).
    engine.clock.set(t0 + 700 * kMs);
    imapTimerTick();
    EXPECT_FALSE(tagActive("aim"));
    engine.clock.set(t0 + 701 * kMs);
    imapTimerTick();
    EXPECT_TRUE(tagActive("aim"));
    engine.clock.set(t0 + 751 * kMs);
    imapTimerTick(); // the press of t0 + 450 ms, due at t0 + 750 ms: the tag is there already
    // A release long after applies just over 300 ms later.
    engine.clock.set(t0 + 2000 * kMs);
    unpress("Shift");
    engine.clock.set(t0 + 2300 * kMs);
    imapTimerTick();
    EXPECT_TRUE(tagActive("aim"));
    engine.clock.set(t0 + 2301 * kMs);
    imapTimerTick();
    EXPECT_FALSE(tagActive("aim"));
}

TEST_F(ImapTimed, StateToggleFlipsOnPressesOnly)
{
    add<ImapRtState>("State", R"({"X": 0, "Y": 0, "Key": "T", "Name": "map", "Model": "Toggle"})");
    add<ImapRtTapRepeat>("TapRepeat", R"({"X": 10, "Y": 10, "Key": "A", "EnableCondition": "map"})");
    imapUpdateControls();
    press("T");
    unpress("T");
    EXPECT_TRUE(tagActive("map"));
    take();
    press("A"); // the tagged control is on with the tag
    EXPECT_EQ(take(), Lines { kDown10 });
    unpress("A");
    press("T");
    EXPECT_FALSE(tagActive("map"));
    unpress("T");
    EXPECT_FALSE(tagActive("map"));
}

TEST_F(ImapTimed, StateToggleWithDelayFlipsOnlyWhenStillHeld)
{
    add<ImapRtState>(
        "State", R"({"X": 0, "Y": 0, "Key": "T", "Name": "map", "Model": "Toggle", "Delay": 100})");
    press("T");
    unpress("T");
    ticks(20);
    EXPECT_FALSE(tagActive("map"));
    press("T");
    ticks(8); // 128 ms, still held
    EXPECT_TRUE(tagActive("map"));
}

TEST_F(ImapTimed, StateWithAnUnexpectedModelChangesNoTag)
{
    for (const char* model : { "modifier", "" }) {
        SCOPED_TRACE(model);
        restart();
        XplTestLog log;
        add<ImapRtState>("State",
            R"({"X": 0, "Y": 0, "Key": "T", "Name": "map", "Model": ")" + std::string(model) + "\"}");
        press("T");
        unpress("T");
        EXPECT_TRUE(gImap->activeTags.empty());
        EXPECT_TRUE(log.contains("IMAP E: Unexpected Model " + std::string(model)));
    }
}

TEST_F(ImapTimed, TwoStatesOnOneTagShareIt)
{
    XplTestLog log;
    add<ImapRtState>("State", R"({"X": 0, "Y": 0, "Key": "Q", "Name": "aim"})");
    add<ImapRtState>("State", R"({"X": 0, "Y": 0, "Key": "E", "Name": "aim"})");
    press("Q");
    press("E");
    EXPECT_TRUE(log.contains("IMAP I: Tag aim already exists"));
    unpress("Q"); // the first release removes the tag for both
    EXPECT_FALSE(tagActive("aim"));
    EXPECT_TRUE(log.contains("IMAP I: Got State with Key Q, pressed 0"));
}

// ---- SendOriginalKeys, DontForwardKeys ------------------------------------------

TEST_F(ImapTimed, SendOriginalKeysTypesTheMappedKeyToo)
{
    activate({ { "TapRepeat", R"({"X": 10, "Y": 10, "Key": "A"})" }, { "SendOriginalKeys", "{}" } });
    take();
    press("A");
    unpress("A");
    // The key goes out while the controls run, the touch at the flush after them.
    EXPECT_EQ(take(), (Lines { "input: key 0x1e", kDown10, "input: key 0x9e", kNone }));
}

TEST_F(ImapTimed, DontForwardKeysKeepsUnmappedKeysFromTheGuestUntilTheNextPackage)
{
    activate({ { "DontForwardKeys", R"({"EnableCondition": "never"})" } });
    take();
    press("Q");
    unpress("Q");
    EXPECT_TRUE(take().empty()); // also while the control itself is disabled
    activate({ { "DontForwardKeys", "{}" }, { "SendOriginalKeys", "{}" } });
    take();
    press("Q");
    EXPECT_EQ(take(), Lines { "input: key 0x10" });
    unpress("Q");
    activate({});
    take();
    press("Q");
    EXPECT_EQ(take(), Lines { "input: key 0x10" });
}

// ---- Alias --------------------------------------------------------------------

TEST_F(ImapTimed, AliasDrivesTheControlsOfItsOutputKey)
{
    add<ImapRtAlias>("Alias", R"({"KeyIn": "Q", "KeyOut": "W"})");
    add<ImapRtTapRepeat>("TapRepeat", R"({"X": 10, "Y": 10, "Key": "W"})");
    press("Q");
    EXPECT_TRUE(imapIsKeyPressed(uiKeyNameToCode("W")));
    EXPECT_EQ(take(), Lines { kDown10 });
    unpress("Q");
    EXPECT_FALSE(imapIsKeyPressed(uiKeyNameToCode("W")));
    EXPECT_EQ(take(), Lines { kNone });

    // The Alias maps its output key itself: with no other control on W,
    // neither the translated W nor W pressed alone reaches the guest.
    activate({ { "Alias", R"({"KeyIn": "Q", "KeyOut": "W"})" } });
    take();
    press("Q");
    unpress("Q");
    press("W");
    unpress("W");
    EXPECT_TRUE(take().empty());
}

TEST_F(ImapTimed, AliasChainsStopAfterOneStep)
{
    const int32_t q = uiKeyNameToCode("Q"), w = uiKeyNameToCode("W"), b = uiKeyNameToCode("B");
    auto watcher = std::make_unique<ImapTestControl>();
    imapParseKeys(watcher->keys, "Q", "");
    ImapTestRt& seen = engine.add(std::move(watcher));
    auto keyEvents = [&] {
        Lines out;
        for (const std::string& e : seen.events)
            if (e.starts_with("key"))
                out.push_back(e);
        seen.events.clear();
        return out;
    };
    auto event = [](int type, int32_t code) {
        return "key " + std::to_string(type) + " " + std::to_string(code) + " 0";
    };
    {
        SCOPED_TRACE("two aliases feeding each other");
        add<ImapRtAlias>("Alias", R"({"KeyIn": "Q", "KeyOut": "W"})");
        add<ImapRtAlias>("Alias", R"({"KeyIn": "W", "KeyOut": "Q"})");
        press("Q");
        EXPECT_EQ(keyEvents(), (Lines { event(1, q), event(1, w) }));
        unpress("Q");
        EXPECT_EQ(keyEvents(), (Lines { event(2, q), event(2, w) }));
    }
    restart();
    auto watcher2 = std::make_unique<ImapTestControl>();
    imapParseKeys(watcher2->keys, "B", "");
    ImapTestRt& seenB = engine.add(std::move(watcher2));
    {
        SCOPED_TRACE("an alias whose output is also its input");
        add<ImapRtAlias>("Alias", R"({"KeyIn": "Q", "KeyIn_alt1": "B", "KeyOut": "B"})");
        press("Q");
        int bPresses = 0;
        for (const std::string& e : seenB.events)
            bPresses += e == event(1, b) ? 1 : 0;
        EXPECT_EQ(bPresses, 1);
        unpress("Q");
        seenB.events.clear();
        press("B"); // its nested press finds B held and is dropped
        bPresses = 0;
        for (const std::string& e : seenB.events)
            bPresses += e == event(1, b) ? 1 : 0;
        EXPECT_EQ(bPresses, 1);
    }
}

} // namespace

} // namespace ImapTimed_test
