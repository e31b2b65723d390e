// Script controls on the manual clock: keys and the mouse in through the
// engine's entry points, the guest's exact records out, tick by tick.
// Scripts run on the key F; "a" and "b" are keys no control binds, so the
// guest sees their scan codes (A 0x1e/0x9e, B 0x30/0xb0, Q 0x10).
// Percent to guest coordinates: x * 32767 / 100, cut (10 -> 3276, 50 -> 16383).

#include "imap/runtimes/ImapRtScript.h"

#include "ImapScenario.h"
#include "imap/ImapUtils.h"
#include "imap/runtimes/ImapPan.h"
#include "imap/runtimes/ImapRtSwipe.h"
#include "imap/runtimes/ImapRtTap.h"
#include "testkit/XplTestLog.h"

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapRtScript_test {

namespace {

const std::string kNone = "input: touch none";
const std::string kADown = "input: key 0x1e";
const std::string kAUp = "input: key 0x9e";
const std::string kBDown = "input: key 0x30";
const std::string kBUp = "input: key 0xb0";

class ImapScriptRt : public ImapScenario {
protected:
    // A Script control on F (or another key) with these lines (and further
    // members, as "\"Exclusive\": true"), its runtime appended to the list.
    ImapRtScript& script(const Lines& lines, const std::string& more = "", const char* binding = "F")
    {
        boost::json::object o { { "X", 0 }, { "Y", 0 }, { "Key", binding } };
        boost::json::array commands;
        for (const std::string& l : lines)
            commands.emplace_back(l.c_str());
        o["Commands"] = commands;
        std::string json = boost::json::serialize(o);
        if (!more.empty())
            json.insert(json.size() - 1, ", " + more);
        return add<ImapRtScript>("Script", json);
    }
    // The lines of n ticks without the time stamps.
    Lines plain(int n)
    {
        Lines out;
        for (const std::string& line : ticks(n))
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }
};

TEST_F(ImapScriptRt, AWaitEndsAtTheFirstTickPastItsTime)
{
    auto& rt = script({ "keydown a", "wait 100", "keyup a" });
    press("F");
    EXPECT_TRUE(take().empty()); // F is bound: the guest does not see it
    // The wait starts at 16 ms; 128 is the first tick more than 100 ms later.
    EXPECT_EQ(ticks(12), (Lines { "16 " + kADown, "128 " + kAUp }));
    EXPECT_FALSE(rt.active); // ran off the end
    take();
    unpress("F");
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(ticks(3).empty());
}

TEST_F(ImapScriptRt, OnReleaseRunsWhenTheCombinationIsLetGo)
{
    auto& rt = script({ "keydown a", "onrelease", "keyup a" });
    press("F");
    EXPECT_EQ(ticks(5), Lines { "16 " + kADown });
    EXPECT_TRUE(rt.active); // waiting at the marker
    unpress("F");
    EXPECT_EQ(ticks(3), Lines { "16 " + kAUp });
    EXPECT_FALSE(rt.active);
    // Pressed again, the key-down section starts from its beginning.
    press("F");
    EXPECT_EQ(ticks(1), Lines { "16 " + kADown });
}

TEST_F(ImapScriptRt, ATapIsHeldItsTimeAndTheNextCommandRunsInTheLiftingTick)
{
    struct Case {
        const char* tap;
        Lines expected;
    };
    const Case cases[] = {
        // Down at 16; 80 is the first tick more than 50 ms later.
        { "tap 50 50", { "16 input: touch 0:(16383,16383)", "80 " + kNone, "80 " + kADown } },
        { "tap 10 10 50 50 20",
            { "16 input: touch 0:(3276,3276) 1:(16383,16383)", "48 " + kNone, "48 " + kADown } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tap);
        restart();
        script({ c.tap, "keydown a" });
        press("F");
        EXPECT_EQ(ticks(8), c.expected);
        imapResetControls();
    }
}

TEST_F(ImapScriptRt, ASwipeStepsEveryTickAndEndsWithoutAnInterpreterStep)
{
    // 80 percent in 1000 ms: 1.28 percent a tick from 10. The 62nd step
    // (at 63 x 16 ms) reaches 89.36; at the next tick a step would pass 90:
    // the point counts as reached, the touch lifts and the tick ends.
    auto& rt = script({ "swipe 10 50 90 50 1000", "keydown a" });
    press("F");
    const Lines lines = ticks(66);
    ASSERT_EQ(lines.size(), 1u + 62 + 1 + 1);
    EXPECT_EQ(lines[0], "16 input: touch 0:(3276,16383)");
    EXPECT_EQ(lines[1], "32 input: touch 0:(3696,16383)"); // 11.28
    EXPECT_EQ(lines[62], "1008 input: touch 0:(29280,16383)"); // 89.36
    EXPECT_EQ(lines[63], "1024 " + kNone);
    EXPECT_EQ(lines[64], "1040 " + kADown);
    EXPECT_DOUBLE_EQ(rt.swipeSpeed, 80);
}

TEST_F(ImapScriptRt, EverySwipeSegmentTakesTheSameTime)
{
    // 1000 ms over three points: 500 ms a segment, whatever its length.
    auto& rt = script({ "swipe 10 50 20 50 90 50 1000" });
    press("F");
    tick();
    EXPECT_EQ(rt.swipeSegmentMs, 500);
    EXPECT_DOUBLE_EQ(rt.swipeSpeed, 20); // 10 percent in 500 ms
    // 0.32 a tick: the 31st step reaches 19.92 (tick 32); tick 33 turns.
    ticks(32);
    EXPECT_EQ(rt.sections[0].swipePoint, 2);
    EXPECT_DOUBLE_EQ(rt.swipeSpeed, 140); // 70 percent in 500 ms
    // 2.24 a tick from 19.92: 31 steps (ticks 34 to 64), lifted at tick 65.
    take();
    EXPECT_EQ(ticks(31).back(), "496 input: touch 0:(29280,16383)"); // 19.92 + 31 x 2.24 = 89.36
    EXPECT_EQ(ticks(1), Lines { "16 " + kNone });
}

TEST_F(ImapScriptRt, ASwipeLiftsOnlyItsOwnFingerAndTheNextStartsAtItsFirstPoint)
{
    // The finger "touch" holds stays down when the swipe's lifts; the next
    // swipe, one point longer, starts at its own first point (60, 50).
    script({ "touch 10 10", "swipe 20 50 30 50 100", "swipe 60 50 70 50 80 50 100" });
    press("F");
    const Lines lines = plain(20);
    const auto second = std::find(lines.begin(), lines.end(), "input: touch 0:(3276,3276) 1:(19660,16383)");
    ASSERT_NE(second, lines.end());
    ASSERT_NE(second, lines.begin());
    EXPECT_EQ(*(second - 1), "input: touch 0:(3276,3276)");
}

TEST_F(ImapScriptRt, SwipesWithoutASegmentEndAtOnce)
{
    for (const char* line : { "swipe 50 50 300", "swipe 300", "swipe 10 10 90 90 0" }) {
        SCOPED_TRACE(line);
        restart();
        script({ line, "keydown a" });
        press("F");
        const Lines lines = plain(3);
        if (std::string(line).ends_with(" 0")) // no time: at the end point in one tick
            EXPECT_EQ(lines, (Lines { "input: touch 0:(3276,3276)", kNone, kADown }));
        else // no segment: no finger at all, and the next command in the same tick
            EXPECT_EQ(lines, Lines { kADown });
        imapResetControls();
    }
}

TEST_F(ImapScriptRt, ACountedLoopRunsItsPassesWithinOneTick)
{
    script({ "loop 3", "keydown a", "keyup a", "loopend", "keydown b" });
    press("F");
    EXPECT_EQ(ticks(2),
        (Lines { "16 " + kADown, "16 " + kAUp, "16 " + kADown, "16 " + kAUp, "16 " + kADown, "16 " + kAUp,
            "32 " + kBDown }));
    // A large count runs its passes one after the other, not nested.
    restart();
    auto& big = script({ "loop 9000", "loopend", "keydown a" });
    press("F");
    EXPECT_EQ(ticks(2), Lines { "32 " + kADown });
    EXPECT_EQ(big.program.commands[0].loopCounter, 0);
}

TEST_F(ImapScriptRt, AnUnboundedLoopEndsEachTickAtTheStepCap)
{
    XplTestLog log;
    script({ "loop", "keydown2 a", "keyup2 a", "loopend" });
    ImapTestRt& after = engine.add(); // a runtime after the script still gets its ticks
    press("F");
    tick();
    // 1 for "loop", then 3 a pass: 3333 passes, two key records each.
    EXPECT_EQ(take().size(), 2u * ((IMAP_SCRIPT_MAX_STEPS - 1) / 3));
    tick();
    // On from the first body command: 3333 passes and one more key-down.
    EXPECT_EQ(take().size(), 2u * (IMAP_SCRIPT_MAX_STEPS / 3) + 1);
    EXPECT_EQ(std::count_if(after.events.begin(), after.events.end(),
                  [](const std::string& e) { return e.starts_with("timer"); }),
        2);
    // The entry points still run between ticks.
    press("B");
    EXPECT_EQ(take(), Lines { kBDown });
    const Lines warnings = XplTestLog::texts(XLOG_MOD_IMAP);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                  "Script stopped after 10000 commands in one tick; it goes on at the next tick"),
        1);
}

TEST_F(ImapScriptRt, AnUnboundedReleaseSectionStopsAtTheCapWhenReleased)
{
    auto& rt = script({ "keydown a", "onrelease", "keyup a", "loop", "keydown2 b", "loopend" });
    press("F");
    tick();
    unpress("F"); // the release section would start at the next tick
    take();
    imapResetControls(); // runs it at once, and its loop stops at the cap
    const Lines lines = take();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], kAUp);
    EXPECT_EQ(lines[1], kBDown);
    EXPECT_LT(lines.size(), static_cast<size_t>(IMAP_SCRIPT_MAX_STEPS));
    EXPECT_FALSE(rt.active);
    EXPECT_FALSE(rt.sections[2].running);
}

TEST_F(ImapScriptRt, UnpairedLoopEndsOnlyAdvance)
{
    // The stray "loopend" stops the pairing pass, so the later pair stays
    // unpaired too: each loopend then steps on, and the body runs once.
    script({ "loopend", "loop", "keydown a", "loopend", "keydown b" });
    press("F");
    EXPECT_EQ(ticks(2), (Lines { "16 " + kADown, "16 " + kBDown }));
}

TEST_F(ImapScriptRt, WaitOnKeyPressedHoldsTheReleaseSectionUntilTheKeyDownSectionStops)
{
    script({ "keydown a", "wait 200", "keydown b", "onrelease", "wait onkeypressed", "keyup a", "keyup b" });
    press("F");
    tick();
    unpress("F");
    take();
    // The key-down section's wait ends at 224 ms (first tick past 16 + 200);
    // the release section's wait sees it stopped in that tick and goes on at
    // the next one.
    EXPECT_EQ(ticks(15), (Lines { "208 " + kBDown, "224 " + kAUp, "224 " + kBUp }));
}

TEST_F(ImapScriptRt, AbortInTheReleaseSection)
{
    struct Case {
        const char* abort;
        Lines atRelease;
    };
    const Case cases[] = {
        // The key-down section stops and lifts its touch; the release section goes on.
        { "abort", { kNone, kADown } },
        { "abort onkeypressed", { kNone, kADown } },
        // A target that names no section resets nothing.
        { "abort foo", { kADown } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abort);
        restart();
        auto& rt = script({ "touch 10 10", "wait 1000", "onrelease", c.abort, "keydown a" });
        press("F");
        EXPECT_EQ(plain(1), Lines { "input: touch 0:(3276,3276)" });
        unpress("F");
        EXPECT_EQ(plain(1), c.atRelease);
        EXPECT_EQ(rt.sections[0].running, std::string(c.abort) == "abort foo");
        imapResetControls();
    }
}

TEST_F(ImapScriptRt, AnExclusiveScriptWaitsItsTurnAndMissesAReleaseMeanwhile)
{
    add<ImapRtTap>("Tap", R"({"X": 50, "Y": 50, "Key": "Q", "Exclusive": true})");
    auto& rt = script({ "keydown a", "onrelease", "keyup a" }, R"("Exclusive": true)");
    press("Q");
    tick();
    take();
    press("F"); // Q lets go at once; the script waits until Q's stamp + 200 ms
    EXPECT_EQ(take(), Lines { kNone });
    unpress("F"); // not noted while waiting
    // Ticks at Q's touch + 16 k: the 13th (208 ms) is the first at or past 200,
    // and the key-down section runs from the tick after it.
    EXPECT_EQ(ticks(16), Lines { "224 " + kADown });
    EXPECT_TRUE(rt.active);
    press("F");
    unpress("F");
    EXPECT_EQ(ticks(2), Lines { "16 " + kAUp });
}

TEST_F(ImapScriptRt, TouchHoldsMovesAndLiftsTheSectionsFingers)
{
    script({ "touch 10 10 20 20", "wait 0", "touch 30 30", "wait 0", "touch" });
    press("F");
    EXPECT_EQ(ticks(3),
        (Lines {
            "16 input: touch 0:(3276,3276) 1:(6553,6553)", "32 input: touch 0:(9830,9830)", "48 " + kNone }));
}

TEST_F(ImapScriptRt, HeldTouchesLiftedByATapAreNotTakenTwice)
{
    // The tap's lift frees the section's held finger too; the next "touch"
    // puts it down again and adds one finger, not the same one twice.
    script({ "touch 10 10", "tap 50 50 20", "touch 20 20 30 30" });
    press("F");
    EXPECT_EQ(plain(3),
        (Lines { "input: touch 0:(3276,3276)", "input: touch 0:(3276,3276) 1:(16383,16383)", kNone,
            "input: touch 0:(9830,9830) 1:(6553,6553)" })); // the new finger takes the lower slot
}

TEST_F(ImapScriptRt, DtouchFollowsThePointerInTheMouseMoveSection)
{
    auto& rt = script({ "onmousemove", "dtouch x+5 y", "onrelease" });
    press("F");
    tick(); // the key-down section stops at the marker; the script stays active
    EXPECT_TRUE(rt.active);
    imapSetGlWindowParams(0, 0, 100, 100); // window pixels are percent
    mouse(UiMouseMove, 40, 60);
    EXPECT_EQ(plain(1), Lines { "input: touch 0:(14745,19660)" }); // a new finger at (45, 60)
    EXPECT_TRUE(plain(1).empty()); // at the marker: back to the section's start
    mouse(UiMouseMove, 50, 70);
    EXPECT_EQ(plain(1), Lines { "input: touch 0:(18021,22936)" }); // the same finger at (55, 70)
}

TEST_F(ImapScriptRt, AnAbortedMouseMoveSectionWaitsForTheNextPress)
{
    script({ "wait 50", "abort onmousemove", "wait 1000", "onmousemove", "dtouch x+5 y", "onrelease" });
    press("F");
    imapSetGlWindowParams(0, 0, 100, 100); // window pixels are percent
    mouse(UiMouseMove, 40, 60);
    EXPECT_EQ(plain(1), Lines { "input: touch 0:(14745,19660)" });
    const Lines beforeAbort = plain(4);
    ASSERT_FALSE(beforeAbort.empty());
    EXPECT_EQ(beforeAbort.back(), kNone); // the abort at 80 ms lifts the finger
    // The key is still held, but the pointer no longer starts the section.
    mouse(UiMouseMove, 50, 70);
    EXPECT_TRUE(plain(3).empty());
}

TEST_F(ImapScriptRt, MouseCommandsDriveOneFinger)
{
    script({ "mousedown 10 10", "mousemove 20 20", "mouseup", "mousemove 30 30", "mouseup" });
    press("F");
    EXPECT_EQ(plain(1),
        (Lines { "input: touch 0:(3276,3276)", "input: touch 0:(6553,6553)", kNone,
            "input: touch 0:(9830,9830)", kNone }));
}

TEST_F(ImapScriptRt, MouseWheelTurnsTheWheelAtItsPoint)
{
    imapSetGlWindowParams(0, 0, 1000, 500);
    script({ "mousewheel 50.7 20 -2" });
    ImapTestRt& seen = engine.add();
    press("F");
    tick();
    // The pixels of the display window, the wheel delta 120 a notch.
    EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), "mouse 14 507 100 -240"), seen.events.end());
}

TEST_F(ImapScriptRt, TextUpToTheRecordLimit)
{
    // "s_" + text + "_e dl=0 en=0 cp=0" is 19 bytes more than the text.
    for (size_t n : { 106u, 107u }) {
        SCOPED_TRACE(n);
        restart();
        const std::string text(n, 'x');
        script({ "text " + text });
        press("F");
        tick();
        if (n == 106) {
            ASSERT_EQ(engine.guest.log, Lines { "input: text of 125 bytes" });
            const ImapBytes& record = engine.guest.records.back();
            EXPECT_NE(std::string(record.begin(), record.end()).find("s_" + text + "_e dl=0 en=0 cp=0"),
                std::string::npos);
        } else {
            EXPECT_TRUE(engine.guest.log.empty());
        }
    }
}

TEST_F(ImapScriptRt, KeyCommandsThroughTheEngineOrStraightToTheGuest)
{
    auto& tap = add<ImapRtTap>("Tap", R"({"X": 50, "Y": 50, "Key": "Q + E"})");
    script({ "keydown2 Q", "wait 100", "keyup2 Q" });
    press("F");
    // keydown2: the scan code to the guest, no control sees it, and Q counts as held.
    EXPECT_EQ(plain(1), Lines { "input: key 0x10" });
    EXPECT_TRUE(imapIsKeyPressed(uiKeyNameToCode("Q")));
    take();
    press("E");
    EXPECT_EQ(take(), Lines { "input: touch 0:(16383,16383)" });
    EXPECT_EQ(tap.state, ImapRtTap::Touching);
    // keyup2: the key-up scan code, and Q no longer counts as held.
    EXPECT_EQ(plain(8), Lines { "input: key 0x90" });
    EXPECT_FALSE(imapIsKeyPressed(uiKeyNameToCode("Q")));
    // keydown of a bound key reaches its control and not the guest.
    restart();
    add<ImapRtTap>("Tap", R"({"X": 50, "Y": 50, "Key": "Q"})");
    script({ "keydown Q" });
    press("F");
    EXPECT_EQ(plain(1), Lines { "input: touch 0:(16383,16383)" });
}

TEST_F(ImapScriptRt, DisablingMidSectionRunsTheReleaseSectionAndLiftsEverything)
{
    auto& rt = script(
        { "keydown a", "touch 10 10", "wait 1000", "onrelease", "keyup a", "tap 50 50", "keydown b" },
        R"("EnableCondition": "aim")");
    {
        ImapLock lock(gImap->mutex);
        ImapUtils::activateTag("aim");
        imapUpdateControls();
    }
    press("F");
    EXPECT_EQ(plain(2), (Lines { kADown, "input: touch 0:(3276,3276)" }));
    take();
    {
        ImapLock lock(gImap->mutex);
        ImapUtils::deactivateTag("aim");
        imapUpdateControls();
    }
    // The release section to its end at once (the tap's time is stepped
    // over), then every script touch lifted, section by section.
    EXPECT_EQ(take(),
        (Lines { kAUp, "input: touch 0:(3276,3276) 1:(16383,16383)", kBDown, "input: touch 1:(16383,16383)",
            kNone }));
    EXPECT_FALSE(imapIsKeyPressed(uiKeyNameToCode("F")));
    EXPECT_FALSE(rt.active);
    EXPECT_TRUE(ticks(5).empty());
}

TEST_F(ImapScriptRt, ShootingCommandsWithoutAPan)
{
    XplTestLog log;
    script({ "toggleshoot", "entershoot", "exitshoot", "keydown a" });
    press("F");
    EXPECT_EQ(plain(1), Lines { kADown });
    const Lines texts = XplTestLog::texts(XLOG_MOD_IMAP);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "No pan config active or available!"), 3);
}

TEST_F(ImapScriptRt, ToggleShootStartsThenStopsThePanAndGivesThePointerBack)
{
    // The second toggle also lets the real right button go, for a script
    // bound to it: the game would see it held once the pointer is back.
    const Lines start
        = { "enableRawMouse 1 0 800 450", "showCursor 0", "queueShowCrosshair 1", "clipMouseCursor 1 0" };
    const Lines stop = { "enableRawMouse 0 0 0 0", "setMouseCursorPos 520 260", "clipMouseCursor 0 0",
        "showCursor 1", "queueShowCrosshair 0" };
    const struct {
        const char* key;
        bool releasesRightButton;
    } cases[] = { { "F", false }, { "MouseRButton", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        restart();
        imapSetGlWindowParams(20, 10, 1000, 500);
        auto& pan = add<ImapRtPan>("Pan", R"({"X": 50, "Y": 50, "KeyStartStop": "F1"})");
        script({ "toggleshoot" }, "", c.key);
        const auto hold = [&](bool down) {
            if (std::string(c.key) == "F")
                key("F", down);
            else
                mouse(down ? UiMouseRightDown : UiMouseRightUp, 300, 200);
        };
        hold(true);
        ticks(1);
        EXPECT_EQ(pan.state, ImapRtPan::Shooting);
        EXPECT_EQ(take(), Lines { imapTestTouchLine({ { 50, 50 } }) });
        EXPECT_EQ(calls(), start);
        hold(false);
        hold(true);
        ticks(1);
        EXPECT_EQ(pan.state, ImapRtPan::Off);
        EXPECT_EQ(take(), Lines { kNone });
        Lines expected = stop;
        if (c.releasesRightButton)
            expected.push_back("sendMouseInput 0x10 0");
        EXPECT_EQ(calls(), expected);
    }
}

TEST_F(ImapScriptRt, EnterAndExitShootSwitchOnlyWhenTheStateDiffers)
{
    // Bit 0x10 of the pan's Tweaks makes the commands start with the short
    // start movement.
    for (const int32_t tweaks : { 0, 0x10 }) {
        SCOPED_TRACE(tweaks);
        restart();
        auto& pan = add<ImapRtPan>(
            "Pan", R"({"X": 50, "Y": 50, "KeyStartStop": "F1", "Tweaks": )" + std::to_string(tweaks) + "}");
        script({ "exitshoot", "entershoot", "entershoot", "wait 20", "exitshoot", "exitshoot" });
        press("F");
        ticks(1);
        EXPECT_EQ(pan.state, tweaks ? ImapRtPan::StartMovement : ImapRtPan::Shooting);
        const Lines started = calls();
        EXPECT_EQ(std::count(started.begin(), started.end(), "enableRawMouse 1 0 800 450"), 1);
        ticks(2);
        EXPECT_EQ(pan.state, ImapRtPan::Off);
        const Lines stopped = calls();
        EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "enableRawMouse 0 0 0 0"), 1);
        EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "showCursor 1"), 1);
    }
}

TEST_F(ImapScriptRt, ASchemeActivationMakesScriptRuntimesAndValidationMatchesLoading)
{
    engine.controls.push_back(imapReadControl("Script",
        boost::json::parse(
            R"({"X": 0, "Y": 0, "Key": "F", "Commands": ["keydown a", "bogus", "keydown b"]})")));
    imapSetActivePackage({ engine.controls.back().get() }, "com.example.game");
    ASSERT_FALSE(gImap->runtimes.empty());
    ASSERT_EQ(gImap->runtimes.front()->kind(), ImapRtKind::Script);
    const auto& rt = static_cast<const ImapRtScript&>(*gImap->runtimes.front());
    EXPECT_EQ(rt.program.commands.size(), 1u); // loading stopped at the bad line
    int32_t bad = -1;
    EXPECT_EQ(imapValidateScriptCommands({ "keydown a", "bogus", "keydown b" }, bad), 22);
    EXPECT_EQ(bad, 1);
    press("F");
    EXPECT_EQ(plain(1), Lines { kADown });
}

} // namespace

} // namespace ImapRtScript_test
