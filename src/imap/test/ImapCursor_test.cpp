// The cursor lock and the native cursor on the manual clock: keys, mouse
// events, enable switches and image reports in; the exact guest calls
// (showNativeMousePointer, sendMouseData, enableNativeMouse) and host calls
// out.

#include "ImapScenario.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapLockCursor.h"
#include "imap/runtimes/ImapNativeCursor.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapCursor_test {

namespace {

using Lines = std::vector<std::string>;
// The manual clock counts in nanoseconds, so time steps are written as multiples of this: 3 * kMs
// is 3 ms.
constexpr int64_t kMs = IMAP_NS_PER_MS;

// The host calls that let go of the mouse buttons, in the order they are made. Lists are compared
// element by element, so a changed order fails a test as surely as a missing call.
const Lines kAllButtonsUp = { "sendMouseInput 0x4 0", "sendMouseInput 0x40 0", "sendMouseInput 0x10 0",
    "sendMouseInput 0x100 1", "sendMouseInput 0x100 2" };

// Takes the first list by value, so a braced list or kAllButtonsUp can be passed and the copy
// extended without touching the original.
Lines join(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Tests feed in keys, mouse events and switches, then read two separate records: calls() for the
// host and take() for the guest. Both hand out what was recorded since they were last read and
// empty the record, so a bare call to either discards the lines of the setup. The order between a
// host call and a guest call is not visible to a test.
class ImapCursor : public ImapScenarioBase {
protected:
    // A virtual call made in a constructor does not go to a more derived override; naming the
    // class states which prepare() runs.
    ImapCursor() { ImapCursor::prepare(); }

    // A 1600 x 900 frame buffer.
    void prepare() override
    {
        ImapLock lock(gImap->mutex);
        gImap->fbWidth = 1600;
        gImap->fbHeight = 900;
        engine.start();
    }
    // The pointer where the game flagged isMinecraft takes it from.
    void pointerAt(int32_t x, int32_t y, float xPercent, float yPercent)
    {
        // Writes the state directly instead of sending a mouse event, so nothing is recorded.
        // Pixels and percentages are stored as given and need not agree.
        gImap->lastMousePos = { x, y };
        gImap->lastMousePercent = { xPercent, yPercent };
    }
    // Native mouse mode on, as its enable hook puts it.
    ImapRtNativeCursor& nativeCursor(const std::string& json)
    {
        auto& rt = engine.add<ImapRtNativeCursor>("NativeCursor", json);
        imapEnableNativeMouse(true);
        // Switching native mouse mode on makes guest and host calls of its own. Emptying both
        // records here lets a test compare exact lists from its first action on.
        take();
        calls();
        return rt;
    }
};

// ---- Cursor lock ----

TEST_F(ImapCursor, LockOutsideTheFlaggedGameIsThePlayersOwnClip)
{
    auto& lock = engine.add<ImapRtLockCursor>("LockCursor", R"({"Key": "P"})");
    lock.unlockCursor(); // without a lock: nothing at all
    EXPECT_TRUE(calls().empty());
    lock.lockCursor();
    lock.lockCursor(); // not guarded: every step again
    EXPECT_EQ(calls(), (Lines { "clipMouseCursor 1 1", "clipMouseCursor 1 1" }));
    EXPECT_TRUE(gImap->cursorClipped);
    // Unlike locking, unlocking is not repeated: the first call clears cursorClipped, and the
    // second adds no host call.
    lock.unlockCursor();
    lock.unlockCursor();
    EXPECT_EQ(calls(), (Lines { "clipMouseCursor 0 1" }));
    EXPECT_FALSE(gImap->cursorClipped);
    EXPECT_TRUE(take().empty());
}

TEST_F(ImapCursor, LockInTheFlaggedGameHandsTheMouseToTheGuest)
{
    gImap->isMinecraft = true;
    auto& lock = engine.add<ImapRtLockCursor>("LockCursor", R"({"Key": "P"})");
    // On a 1600 pixel wide frame 50 percent would be pixel 800, not 300. The mismatch shows which
    // value each call uses: enableRawMouse gets the pixels, sendMouseData the percentages. Scaled
    // values lose their fraction: 32767 * 0.25 = 8191.75 becomes 8191.
    pointerAt(300, 200, 50, 25);
    lock.lockCursor();
    EXPECT_EQ(calls(), (Lines { "enableRawMouse 1 0 300 200", "clipMouseCursor 1 0", "showCursor 0" }));
    // A middle press where the pointer is: 50 and 25 percent of 32767.
    EXPECT_EQ(take(), (Lines { "gcall showNativeMousePointer 0", "gcall sendMouseData 3 16383 8191 0" }));
    lock.unlockCursor();
    EXPECT_EQ(
        calls(), join({ "enableRawMouse 0 0 0 0", "clipMouseCursor 0 0", "showCursor 1" }, kAllButtonsUp));
    // Unlocking gives the guest its pointer back and sends it no mouse data; the button releases
    // go to the host alone.
    EXPECT_EQ(take(), (Lines { "gcall showNativeMousePointer 1" }));
}

TEST_F(ImapCursor, KeyMappingOffKeepsTheLockAndOnLocksAgain)
{
    gImap->isMinecraft = true;
    auto& lock = engine.add<ImapRtLockCursor>("LockCursor", R"({"Key": "P"})");
    pointerAt(300, 200, 50, 25);
    lock.lockCursor();
    calls();
    take();
    imapEnableKeyMapping(false);
    // Compared with unlockCursor(), the button releases are missing, setCursorHidden 0 is added,
    // and the guest's pointer stays off. cursorClipped also stays set, and the lock comes back
    // when key mapping does.
    EXPECT_EQ(calls(),
        (Lines { "enableRawMouse 0 0 0 0", "clipMouseCursor 0 0", "showCursor 1", "setCursorHidden 0" }));
    EXPECT_EQ(take(), (Lines { "gcall showNativeMousePointer 0" }));
    EXPECT_TRUE(gImap->cursorClipped);
    imapEnableKeyMapping(true);
    EXPECT_EQ(calls(),
        join(join({ "setCursorHidden 1" }, kAllButtonsUp),
            { "enableRawMouse 1 0 300 200", "clipMouseCursor 1 0", "showCursor 0" }));
    // Outside the flagged game release does nothing.
    gImap->isMinecraft = false;
    // cursorClipped is still set from the lock taken again above, so it is the cleared game flag
    // that keeps release() silent, not a missing lock.
    lock.release();
    EXPECT_TRUE(calls().empty());
}

TEST_F(ImapCursor, LockKeySwitchesNativePanningOnAndOff)
{
    engine.add<ImapRtNativeCursor>("NativeCursor", "{}");
    imapEnableNativeMouse(true);
    engine.add<ImapRtLockCursor>("LockCursor", R"({"Key": "P"})");
    take();
    calls();
    key("P", true);
    EXPECT_TRUE(gImap->nativePanWanted);
    // Panning is changed by switching native mouse mode off and on again. The second argument is 0
    // while panning is on and 1 while positions are absolute, as the next press shows.
    EXPECT_EQ(take(), (Lines { "gcall enableNativeMouse 0 0", "gcall enableNativeMouse 1 0" }));
    key("P", false); // the key-up does nothing
    EXPECT_TRUE(take().empty());
    // Drops the host calls made when panning went on, so the check at the end sees just those of
    // switching it off.
    calls();
    key("P", true);
    EXPECT_FALSE(gImap->nativePanWanted);
    EXPECT_EQ(take(), (Lines { "gcall enableNativeMouse 0 1", "gcall enableNativeMouse 1 1" }));
    EXPECT_EQ(
        calls(), join({ "enableRawMouse 0 0 0 0", "clipMouseCursor 0 0", "showCursor 1" }, kAllButtonsUp));
}

TEST_F(ImapCursor, ImageReportsLockAndUnlockUnlessSwitchedOff)
{
    struct Case {
        const char* name;
        bool detectionOff;
        bool controlsOff;
        bool controlDisabled;
        bool locks;
    };
    const std::vector<Case> cases = {
        { "on", false, false, false, true },
        { "image detection off", true, false, false, false },
        { "game controls off", false, true, false, false },
        { "control disabled", false, false, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& lock = engine.add<ImapRtLockCursor>("LockCursor", R"({"StartCondition": "menu"})");
        gImap->imageDetectionDisabled = c.detectionOff ? 1 : 0;
        gImap->gameControlsEnabled = !c.controlsOff;
        lock.control.enabled = !c.controlDisabled;
        lock.startConditionMet = true;
        // The qualified name picks the base class's start(), with the runtime passed as its own
        // argument. Both reports take this path; startConditionMet, set just before, decides
        // between locking and unlocking.
        lock.ImapRt::start(lock);
        EXPECT_EQ(gImap->cursorClipped, c.locks);
        lock.startConditionMet = false;
        lock.ImapRt::start(lock);
        EXPECT_FALSE(gImap->cursorClipped);
        // Where the first report did not lock, the second finds nothing to unlock, so no host call
        // is expected at all.
        const Lines want = c.locks ? Lines { "clipMouseCursor 1 1", "clipMouseCursor 0 1" } : Lines {};
        EXPECT_EQ(calls(), want);
        // Restored before the next pass, so that its control is added with game controls on.
        gImap->gameControlsEnabled = true;
    }
}

// ---- Native cursor ----

TEST_F(ImapCursor, NativeCursorScalesPositionsAndMapsActions)
{
    // Its key switches relative panning on, but without Tweaks bit 1 the
    // positions stay absolute.
    nativeCursor(R"({"Key": "R"})");
    key("R", true);
    ASSERT_TRUE(gImap->nativePanWanted);
    // A start away from the origin tells the two modes apart: as a relative move, the first case
    // would send the way from 40 to 0 percent, not position 0.
    gImap->lastMousePercent = { 40, 40 };
    take();
    struct Case {
        int32_t type;
        float x, y;
        int32_t value;
        const char* sent;
    };
    // 10 percent of 32767 is 3276.7, sent as 3276, and 20 percent is 6553.4, sent as 6553. Presses
    // and releases of the left, middle and right buttons have codes 1 to 6. The extra buttons and
    // the wheel share code 0 with plain moves, and the wheel's distance travels in the last
    // argument.
    const std::vector<Case> cases = {
        { UiMouseMove, 0, 0, 0, "gcall sendMouseData 0 0 0 0" },
        { UiMouseMove, 50, 50, 0, "gcall sendMouseData 0 16383 16383 0" },
        { UiMouseLeftDown, 10, 20, 0, "gcall sendMouseData 1 3276 6553 0" },
        { UiMouseLeftUp, 10, 20, 0, "gcall sendMouseData 2 3276 6553 0" },
        { UiMouseMiddleDown, 10, 20, 0, "gcall sendMouseData 3 3276 6553 0" },
        { UiMouseMiddleUp, 10, 20, 0, "gcall sendMouseData 4 3276 6553 0" },
        { UiMouseRightDown, 10, 20, 0, "gcall sendMouseData 5 3276 6553 0" },
        { UiMouseRightUp, 10, 20, 0, "gcall sendMouseData 6 3276 6553 0" },
        { UiMouseX1Down, 10, 20, 0, "gcall sendMouseData 0 3276 6553 0" },
        { UiMouseX2Up, 10, 20, 0, "gcall sendMouseData 0 3276 6553 0" },
        { UiMouseWheel, 10, 20, -120, "gcall sendMouseData 0 3276 6553 -120" },
    };
    for (const Case& c : cases) {
        mouseAt(c.type, c.x, c.y, c.value);
        EXPECT_EQ(take(), (Lines { c.sent })) << c.type;
    }
    // No touch is made for the mouse, and the right button clips nothing.
    EXPECT_TRUE(engine.guest.touchRecords().empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(ImapCursor, ThrottledRelativeMovesCoverTheDroppedOnes)
{
    auto& rt = nativeCursor(R"({"Tweaks": 3, "Key": "R", "RelativeNorm": 2})");
    key("R", true);
    ASSERT_TRUE(gImap->nativePanWanted);
    // The first move is measured from here: 51 - 50 is 1 percent, which RelativeNorm 2 halves to
    // 0.5.
    gImap->lastMousePercent = { 50, 50 };
    // Moves 3 ms apart, 1 percent right each: those at 0 and 9 ms reach the
    // guest, the second with the 3 percent since the first.
    for (int i = 1; i <= 4; ++i) {
        // The pointer reaches 51, 52, 53 and 54 percent at 0, 3, 6 and 9 ms. The moves at 3 and 6
        // ms are dropped, so the one at 9 ms carries 54 - 51 = 3 percent, halved to 1.5.
        mouseAt(UiMouseMove, 50.0f + i, 50);
        engine.clock.advance(3 * kMs);
    }
    // 0.5 and 1.5 percent of 32767.
    EXPECT_EQ(take(), (Lines { "gcall sendMouseData 0 163 0 0", "gcall sendMouseData 0 491 0 0" }));
    // Buttons and the wheel are never throttled.
    mouseAt(UiMouseLeftDown, 54, 50);
    mouseAt(UiMouseWheel, 54, 50, 120);
    EXPECT_EQ(take().size(), 2u);
    // The clock stands at 12 ms while the last move went out at 9 ms, so button and wheel events
    // set the send time too.
    EXPECT_EQ(rt.lastSendTime, engine.clock.nowNs());

    // The key's release changes nothing; its next press switches back to
    // absolute positions.
    key("R", false);
    EXPECT_TRUE(gImap->nativePanWanted);
    key("R", true);
    EXPECT_FALSE(gImap->nativePanWanted);
    // Longer than the 9 ms after which a move got through above, so the throttle cannot swallow
    // the next one.
    engine.clock.advance(10 * kMs);
    mouseAt(UiMouseMove, 50, 50);
    EXPECT_EQ(take(), (Lines { "gcall sendMouseData 0 16383 16383 0" }));
}

TEST_F(ImapCursor, RightButtonClipAndTheFlaggedGamesMiddleRelease)
{
    gImap->isMinecraft = true;
    nativeCursor(R"({"LockCursorOnRightMouseButtonPressed": true})");
    mouseAt(UiMouseRightDown, 0, 0);
    mouseAt(UiMouseRightUp, 0, 0);
    EXPECT_EQ(calls(), (Lines { "clipMouseCursor 1 0", "clipMouseCursor 0 0" }));
    take();
    mouseAt(UiMouseMiddleUp, 10, 20);
    // In the flagged game a middle release (4) is followed at once by a new middle press (3) at
    // the same point, the same press that locking the cursor sends.
    EXPECT_EQ(take(), (Lines { "gcall sendMouseData 4 3276 6553 0", "gcall sendMouseData 3 3276 6553 0" }));
}

TEST_F(ImapCursor, OnlyTheFirstEnabledNativeCursorGetsTheMouse)
{
    auto& first = nativeCursor("{}");
    auto& second = engine.add<ImapRtNativeCursor>("NativeCursor", "{}");
    mouseAt(UiMouseMove, 10, 10);
    EXPECT_EQ(first.lastSendTime, engine.clock.nowNs());
    EXPECT_EQ(second.lastSendTime, 0);
    // The choice is made anew for each event: once the first control is disabled, the next move
    // goes to the second without further setup.
    first.control.enabled = false;
    engine.clock.advance(kMs);
    mouseAt(UiMouseMove, 10, 10);
    EXPECT_EQ(second.lastSendTime, engine.clock.nowNs());
}

TEST_F(ImapCursor, EnableConditionSwitchesNativeMouseAndReleasesTheButtons)
{
    auto& rt = engine.add<ImapRtNativeCursor>(
        "NativeCursor", R"({"EnableCondition": "map", "LockCursorOnRightMouseButtonPressed": true})");
    // Starts from the disabled state, so that the update below has a change to act on. Activating
    // the tag is followed by imapUpdateControls(), which applies the condition.
    rt.control.enabled = false;
    ImapUtils::activateTag("map");
    imapUpdateControls();
    EXPECT_TRUE(gImap->nativeMouse);
    EXPECT_EQ(take(),
        (Lines {
            "gcall enableNativeMouse 1 1", "gcall sendMouseData 1 0 0 0", "gcall sendMouseData 2 0 0 0" }));
    EXPECT_EQ(calls(), join({ "setCursorHidden 1" }, join(kAllButtonsUp, { "refreshOverlay" })));
    ImapUtils::deactivateTag("map");
    imapUpdateControls();
    EXPECT_FALSE(gImap->nativeMouse);
    EXPECT_EQ(take(), (Lines { "gcall enableNativeMouse 0 1" }));
    // The clip is released although no right press ever took it.
    EXPECT_EQ(calls(), (Lines { "setCursorHidden 0", "clipMouseCursor 0 0", "refreshOverlay" }));
}

TEST_F(ImapCursor, KeyMappingOffEndsNativePanningAndOnResumesIt)
{
    nativeCursor(R"({"Tweaks": 2, "Key": "R"})");
    key("R", true);
    key("R", false);
    imapEnableNativeMousePan(true, true);
    take();
    calls();
    imapEnableKeyMapping(false);
    EXPECT_FALSE(gImap->nativePanWanted);
    // Native mouse mode itself ends up on again, now with absolute positions; only panning ends.
    // nativePanWanted is already false at this point, so the later resume cannot rest on that
    // flag.
    EXPECT_EQ(take(), (Lines { "gcall enableNativeMouse 0 1", "gcall enableNativeMouse 1 1" }));
    EXPECT_EQ(
        calls(), join({ "enableRawMouse 0 0 0 0", "clipMouseCursor 0 0", "showCursor 1" }, kAllButtonsUp));
    imapEnableKeyMapping(true);
    EXPECT_TRUE(gImap->nativePanWanted);
    EXPECT_EQ(take(), (Lines { "gcall enableNativeMouse 0 0", "gcall enableNativeMouse 1 0" }));
}

// Key mapping off and on again for the cases the test above leaves out:
// without Tweaks bit 1 native panning is left alone; with it but panning
// off, ending it releases no button and switching on resumes nothing; the
// flagged game shows and hides the host cursor.
TEST_F(ImapCursor, KeyMappingOffAndOnTouchesOnlyWhatTheControlHolds)
{
    struct Case {
        const char* json;
        bool minecraft;
        bool panning;
        Lines offGuest, offHost, onHost;
    };
    const std::vector<Case> cases = {
        { R"({"Key": "R"})", false, true, {}, {}, {} },
        { R"({"Tweaks": 2, "Key": "R"})", false, false,
            { "gcall enableNativeMouse 0 1", "gcall enableNativeMouse 1 1" },
            { "enableRawMouse 0 0 0 0", "clipMouseCursor 0 0", "showCursor 1" }, {} },
        { R"({"Key": "R"})", true, false, {}, { "setCursorHidden 0" }, { "setCursorHidden 1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Begins each case afresh, so that neither the controls nor the panning of the case before
        // can add lines to the exact lists.
        restart();
        gImap->isMinecraft = c.minecraft;
        nativeCursor(c.json);
        if (c.panning)
            imapEnableNativeMousePan(true, true);
        take();
        calls();
        imapEnableKeyMapping(false);
        // Holds for each case: panning survives in the first, where the control leaves it alone,
        // and was never on in the other two.
        EXPECT_EQ(gImap->nativePanWanted, c.panning);
        EXPECT_EQ(take(), c.offGuest);
        EXPECT_EQ(calls(), c.offHost);
        imapEnableKeyMapping(true);
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(calls(), c.onHost);
    }
}

} // namespace

} // namespace ImapCursor_test
