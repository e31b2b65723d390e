// The engine utilities: tags, the same-tags test, the key index, the
// exclusive hand-over on the manual clock, finding runtimes, anchored
// coordinates, steps, tilt rotation, sticks, lower case, and the gamepad
// modes' tables.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "xpl/Xerr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapUtils_test {

namespace {

// The clock and the activation times count nanoseconds; the tests state milliseconds and multiply,
// so 200 * kMs is 200 ms.
constexpr int64_t kMs = IMAP_NS_PER_MS;

// Members are built in the order written, so the engine comes up before the lock reaches for
// gImap->mutex, and they go in reverse, so the mutex is released before the engine goes. The test
// bodies therefore run with the engine mutex held.
class ImapUtilsTest : public testing::Test {
protected:
    ImapTestEngine engine;
    ImapLock lock { gImap->mutex };
    ImapImage door { "Door", 40, 60 };
    // Gate's 0 on y matters: AnchoredCoordinate uses it for an image that sits at 0 on the axis
    // asked for.
    ImapImage gate { "Gate", 10, 0 };

    // The table keeps pointers to the fixture's own images, so a test that changes door.x or
    // door.y afterwards moves the image the engine sees.
    void registerImages()
    {
        gImap->images[door.name] = &door;
        gImap->images[gate.name] = &gate;
    }
};

TEST_F(ImapUtilsTest, Tags)
{
    registerImages();
    XplTestLog log;
    // An empty name is refused in both directions and leaves the set of tags as it was.
    ImapUtils::activateTag("");
    ImapUtils::deactivateTag("");
    EXPECT_TRUE(gImap->activeTags.empty());

    ImapUtils::activateTag("Door");
    ImapUtils::activateTag("Aiming"); // no image of that name
    // A tag takes its position from the image of the same name at the moment it is activated;
    // without such an image it gets 0, 0.
    EXPECT_EQ(gImap->activeTags, (ImapTagSet { { "Door", { 40, 60 } }, { "Aiming", { 0, 0 } } }));
    // Activating again keeps the first position; tags are not counted.
    door.x = 45;
    ImapUtils::activateTag("Door");
    EXPECT_EQ(gImap->activeTags.at("Door"), (ImapPos { 40, 60 }));
    ImapUtils::deactivateTag("Door");
    EXPECT_EQ(gImap->activeTags.count("Door"), 0u);
    // Taking away a tag that is already gone changes nothing and is logged at the information
    // level, not as an error.
    ImapUtils::deactivateTag("Door");
    // Seven calls give four messages: the first activation of Door, the activation of Aiming and
    // the first removal of Door are silent.
    EXPECT_EQ(log.formatted(),
        (std::vector<std::string> { "IMAP E: No tag passed in ImapUtils::activateTag",
            "IMAP E: No tag passed in ImapUtils::deactivateTag", "IMAP I: Tag Door already exists",
            "IMAP I: Tag Door doesn't exists in current tag set" }));
}

TEST_F(ImapUtilsTest, SameTags)
{
    registerImages();
    // The tags are written directly, with the positions the images have now, so that only the door
    // moved by each case can make a difference.
    gImap->activeTags = { { "Door", { 40, 60 } }, { "Gate", { 10, 0 } } };
    struct Case {
        const char* what;
        std::set<std::string> reported;
        double doorX, doorY;
        // The expected answer: true needs the same names as the active tags and each image within
        // the tolerance of its tag's position. A shift of 0.000009 passes, one of 0.0001 does not,
        // and either axis is enough to fail.
        bool same;
    } const cases[] = {
        { "the same names, no image moved", { "Door", "Gate" }, 40, 60, true },
        { "moved by less than 0.00001", { "Door", "Gate" }, 40.000009, 59.999991, true },
        { "moved by more", { "Door", "Gate" }, 40.0001, 60, false },
        { "moved by more on y", { "Door", "Gate" }, 40, 60.0001, false },
        { "fewer names", { "Door" }, 40, 60, false },
        { "another name", { "Door", "Wall" }, 40, 60, false },
    };
    for (const Case& c : cases) {
        door.x = c.doorX;
        door.y = c.doorY;
        EXPECT_EQ(ImapUtils::sameTags(c.reported), c.same) << c.what;
    }
    // Put back, so that the checks below can fail only because of the names.
    door.x = 40;
    door.y = 60;
    // An extra tag (a State control's) makes the sizes differ.
    gImap->activeTags["Crouch"] = {};
    EXPECT_FALSE(ImapUtils::sameTags({ "Door", "Gate" }));
    // A reported name that the image table lacks is a change, even when it is
    // an active tag.
    EXPECT_FALSE(ImapUtils::sameTags({ "Door", "Gate", "Crouch" }));
    gImap->activeTags.clear();
    // Nothing reported and nothing active counts as the same, not as a change.
    EXPECT_TRUE(ImapUtils::sameTags({}));
}

TEST_F(ImapUtilsTest, KeyIndex)
{
    // One control is bound through two key texts that both contain A, so its runtime must appear
    // twice under that key's code.
    auto control = std::make_unique<ImapTestControl>();
    imapParseKeys(control->keys, "A", "Ctrl + A");
    // The engine takes over the control; the test keeps a reference to the runtime that add
    // returns.
    ImapTestRt& twice = engine.add(std::move(control));
    auto other = std::make_unique<ImapTestControl>();
    imapParseKeys(other->keys, "B", ""); // the empty text names code 0
    ImapTestRt& b = engine.add(std::move(other));

    // The index holds one entry for each binding and does not drop duplicates. Code 46 is A and 47
    // is B in these tests.
    EXPECT_EQ(gImap->keyIndex[46], (std::vector<ImapRt*> { &twice, &twice }));
    // The empty second text parses to code 0, which must not become an entry; otherwise events
    // without a key would find this control.
    EXPECT_EQ(gImap->keyIndex.count(UI_KEY_NONE), 0u);
    EXPECT_TRUE(ImapUtils::isKeyBound(46));
    EXPECT_TRUE(ImapUtils::isKeyBound(47));
    EXPECT_FALSE(ImapUtils::isKeyBound(48));
    // Bound only by a disabled control: not bound.
    b.control.enabled = false;
    EXPECT_FALSE(ImapUtils::isKeyBound(47));

    // Code 46 and code 7 both go, since forgetting covers every key of the control's bindings, the
    // modifier in "Ctrl + A" included. Code 47 belongs to the other control and stays pressed.
    gImap->pressedKeys = { 7, 46, 47 };
    ImapUtils::forgetKeys(twice.control.keys);
    EXPECT_EQ(gImap->pressedKeys, std::set<int32_t> { 47 });
}

// A runtime that follows the exclusive protocol the way the exclusive
// control types do: a key-down releases the others and waits; each tick
// stamps it and it touches once the previous holder's time plus the delay
// has come.
std::unique_ptr<ImapTestControl> exclusiveTap(const char* key, float x)
{
    auto c = std::make_unique<ImapTestControl>();
    imapParseKeys(c->keys, key, "");
    c->Exclusive = true;
    // The three callbacks outlive this function and must see the same flag, so each captures a
    // copy of one shared pointer and not a bool of its own.
    auto waiting = std::make_shared<bool>(false);
    c->onKey = [waiting](ImapTestRt& rt, int32_t type, int32_t) {
        if (type != 1)
            return;
        // Passing its own runtime leaves it out of the release, so its onRelease does not run here
        // and the wait can start below.
        ImapUtils::releaseOtherExclusives(&rt);
        rt.activationTime = imapNowNs();
        *waiting = true;
    };
    c->onTimer = [waiting, x](ImapTestRt& rt, int64_t now) {
        if (!*waiting)
            return;
        // Stamped before the check of the delay, so that the tick that finally touches leaves its
        // own time behind. The next runtime in line counts its delay from that time.
        rt.activationTime = now;
        // With the earlier holder stamped at 1000 ms and a delay of 200 ms, a tick at 1194 ms
        // returns here and one at 1200 ms goes on, because the comparison is strict.
        if (now < ImapUtils::exclusiveHolderTime(&rt) + rt.control.ExclusiveDelay * kMs)
            return;
        // A released holder is still in the set until this point, which is how the waiting runtime
        // can read its time. Clearing before the insert below leaves one holder.
        gImap->exclusiveSet.clear();
        rt.finger.moveTo(x, 50, false);
        // Sent at once, so the guest sees the touch before this runtime is entered as the holder.
        imapFlushTouches();
        gImap->exclusiveSet.insert(&rt);
        *waiting = false;
    };
    // A release that comes during the wait cancels the touch that was still due.
    c->onRelease = [waiting](ImapTestRt&) { *waiting = false; };
    return c;
}

// The timeline: the first touches at 1000 ms, the second is pressed at 1050 ms and releases it,
// and the second touches at 1200 ms, 200 ms after the first one's stamp and not after its release.
TEST_F(ImapUtilsTest, ExclusiveHandOver)
{
    ImapTestRt& first = engine.add(exclusiveTap("A", 10));
    ImapTestRt& second = engine.add(exclusiveTap("B", 20));
    auto plain = std::make_unique<ImapTestControl>(); // not exclusive: never released
    ImapTestRt& bystander = engine.add(std::move(plain));
    ImapTestRt& off = engine.add(exclusiveTap("C", 30)); // exclusive, its control off
    off.control.enabled = false;

    // The first has no holder before it: it touches at its first tick.
    engine.clock.set(1000 * kMs);
    first.onKeyEvent(1, 46, 0);
    imapTimerTick();
    // 10 % of 32767 is 3276.7 and 50 % is 16383.5; both are cut to whole numbers, giving 3276 and
    // 16383.
    EXPECT_EQ(
        engine.guest.touchRecords(), std::vector<ImapBytes> { imapTestTouchRecord({ { 3276, 16383 } }) });
    EXPECT_EQ(ImapUtils::exclusiveHolderTime(&second), 1000 * kMs);

    // The second releases the first at once and waits until 200 ms after the
    // first one's last activation.
    engine.clock.set(1050 * kMs);
    second.onKeyEvent(1, 47, 0);
    // The slot is given back during the key event itself and does not wait for a tick.
    EXPECT_EQ(first.finger.slot, -1);
    EXPECT_EQ(first.events.back(), "release");
    EXPECT_EQ(std::count(bystander.events.begin(), bystander.events.end(), "release"), 0);
    // Released by each of the two, with its control off too.
    EXPECT_EQ(std::count(off.events.begin(), off.events.end(), "release"), 2);
    imapTimerTick();
    EXPECT_EQ(engine.guest.touchRecords().size(), 2u); // the first lifted
    EXPECT_EQ(engine.guest.touchRecords().back(), imapTestTouchRecord({}));
    // Ticks from 1066 ms to 1194 ms in steps of 16 all fall before the 1200 ms mark, so none of
    // them may add a touch record.
    for (int64_t t = 1066; t < 1200; t += 16) {
        engine.clock.set(t * kMs);
        imapTimerTick();
    }
    EXPECT_EQ(engine.guest.touchRecords().size(), 2u);
    engine.clock.set(1200 * kMs);
    imapTimerTick();
    // 20 % of 32767 is 6553.4, cut to 6553. The record holds this one touch, as the first holder's
    // slot was freed before.
    EXPECT_EQ(engine.guest.touchRecords().back(), imapTestTouchRecord({ { 6553, 16383 } }));
    EXPECT_EQ(gImap->exclusiveSet, std::set<ImapRt*> { &second });
    // A runtime's own stamp does not count as a holder's time; with only itself in the set the
    // answer is 0.
    EXPECT_EQ(ImapUtils::exclusiveHolderTime(&second), 0);

    // releaseOtherExclusives(null) releases every exclusive runtime.
    ImapUtils::releaseOtherExclusives(nullptr);
    EXPECT_EQ(second.events.back(), "release");
}

TEST_F(ImapUtilsTest, FindRuntimes)
{
    // With no runtimes at all the search gives null, not an error.
    EXPECT_EQ(ImapUtils::findPanRuntime(), nullptr);
    auto pan = [](bool enabled) {
        auto c = std::make_unique<ImapTestControl>();
        c->kind = ImapRtKind::Pan;
        c->enabled = enabled;
        return c;
    };
    engine.add();
    // Placed before the enabled ones, so a search that ignored the enabled flag would return this
    // runtime and fail the test.
    engine.add(pan(false));
    ImapTestRt& enabledPan = engine.add(pan(true));
    // A second enabled one, to show that the search takes the first in the order of adding.
    engine.add(pan(true));
    auto cursor = std::make_unique<ImapTestControl>();
    cursor->kind = ImapRtKind::NativeCursor;
    ImapTestRt& nativeCursor = engine.add(std::move(cursor));
    EXPECT_EQ(ImapUtils::findPanRuntime(), &enabledPan);
    EXPECT_EQ(ImapUtils::findNativeCursorRuntime(), &nativeCursor);
    nativeCursor.control.enabled = false;
    EXPECT_EQ(ImapUtils::findNativeCursorRuntime(), nullptr);
}

TEST_F(ImapUtilsTest, AnchoredCoordinate)
{
    registerImages();
    // Both names are reported with empty values. The results below, such as 40 + 5 = 45, can
    // therefore come only from the registered images' positions.
    gImap->imageTags = { { "Door", {} }, { "Gate", {} } };
    // Hidden stands first but is neither registered nor reported, so each use of this list also
    // checks that such an anchor is passed over.
    const ImapAnchorList doorThenGate { { "Hidden", 1 }, { "Door", 5 }, { "Gate", -2.5 } };
    const ImapAnchorList gateFirst { { "Gate", -2.5 }, { "Door", 5 } };
    struct Case {
        const char* what;
        ImapAnchorList anchors;
        const char* axis;
        // The result is the image's coordinate plus the anchor's offset; base is what the in-out
        // argument holds afterwards, the image's coordinate alone. For Gate on X that is 10 - 2.5
        // = 7.5 and 10.
        double result, base;
    } const cases[] = {
        { "an image not reported is skipped", doorThenGate, "X", 45, 40 },
        { "the Y axis", doorThenGate, "Y", 65, 60 },
        { "an image at 0 on the axis keeps looking", gateFirst, "Y", 65, 60 },
        { "the first anchor that places wins", gateFirst, "X", 7.5, 10 },
        { "no anchors", {}, "X", 33, 33 },
        { "any other axis never anchors", doorThenGate, "x", 33, 33 },
    };
    for (const Case& c : cases) {
        // When no anchor places the control, this value comes back as the result and stays in
        // base.
        double base = 33;
        std::string axis = c.axis;
        EXPECT_EQ(ImapUtils::anchoredCoordinate(base, c.anchors, axis), c.result) << c.what;
        EXPECT_EQ(base, c.base) << c.what;
        // The axis is emptied whether or not an anchor was used, so a caller cannot pass the same
        // string twice.
        EXPECT_TRUE(axis.empty()) << c.what;
    }
    // An image the scheme does not register is never used, reported or not.
    gImap->imageTags["Hidden"] = {};
    double base = 33;
    std::string axis = "X";
    EXPECT_EQ(ImapUtils::anchoredCoordinate(base, { { "Hidden", 1 } }, axis), 33);

    ImapUtils::addAnchorNames(doorThenGate);
    ImapUtils::addAnchorNames(gateFirst);
    // The names of both lists are joined without duplicates, and Hidden is kept although no image
    // of that name is registered.
    EXPECT_EQ(gImap->anchorNames, (std::set<std::string> { "Door", "Gate", "Hidden" }));
}

TEST_F(ImapUtilsTest, StepsAndTilt)
{
    double sx, sy, d;
    // 3-4-5 triangle at 100 % a second over one 16 ms tick.
    ImapUtils::stepTowards(13, 14, 10, 10, 100, 16, sx, sy, d);
    EXPECT_DOUBLE_EQ(d, 5);
    // 100 % a second for 16 ms is a step of 1.6, split by the direction 3/5 and 4/5 into 0.96 and
    // 1.28.
    EXPECT_DOUBLE_EQ(sx, 0.6 * 1.6);
    EXPECT_DOUBLE_EQ(sy, 0.8 * 1.6);
    // At the target, or towards NaN, there is no step (and no NaN).
    ImapUtils::stepTowards(10, 10, 10, 10, 100, 16, sx, sy, d);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 0);
    ImapUtils::stepTowards(std::nan(""), 10, 10, 10, 100, 16, sx, sy, d);
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 0);

    struct Case {
        int orientation;
        float x, y;
    } const cases[] = { { 0, -1, -2 }, { 1, -2, 1 }, { 2, 1, 2 }, { 3, 2, -1 } };
    for (const Case& c : cases) {
        gImap->orientation = c.orientation;
        float x = 1, y = 2;
        ImapUtils::rotateTilt(x, y, 3);
        EXPECT_EQ(x, c.x) << c.orientation;
        EXPECT_EQ(y, c.y) << c.orientation;
    }
}

TEST_F(ImapUtilsTest, DisplayAspect)
{
    // Orientations 1 and 3 swap the sides, so 1600 x 900 becomes 9/16. A side of 0 or less gives
    // 1, which keeps a division by zero out.
    const struct {
        int32_t width, height, orientation;
        double aspect;
    } cases[] = { { 1600, 900, 0, 16.0 / 9 }, { 1600, 900, 1, 9.0 / 16 }, { 1600, 900, 2, 16.0 / 9 },
        { 1600, 900, 3, 9.0 / 16 }, { 0, 900, 0, 1 }, { 1600, 0, 1, 1 }, { -5, -5, 0, 1 } };
    for (const auto& c : cases) {
        gImap->fbWidth = c.width;
        gImap->fbHeight = c.height;
        gImap->orientation = c.orientation;
        EXPECT_DOUBLE_EQ(ImapUtils::displayAspect(), c.aspect)
            << c.width << "x" << c.height << " " << c.orientation;
    }
}

TEST_F(ImapUtilsTest, SticksOutsideTheRangeAreIgnored)
{
    // The two ends of the accepted range, 0 and 16, and a value between them.
    for (int stick : { 0, 8, 16 }) {
        ImapUtils::setStickFree(stick, false);
        ImapUtils::setStickFreedAt(stick, 77);
        EXPECT_FALSE(ImapUtils::stickIsFree(stick)) << stick;
        EXPECT_EQ(ImapUtils::stickFreedAt(stick), 77) << stick;
    }
    // Values just outside each end and the largest int: writes are dropped and reads answer with
    // the defaults, free and freed at 0.
    for (int stick : { -1, 17, std::numeric_limits<int>::max() }) {
        ImapUtils::setStickFree(stick, false);
        ImapUtils::setStickFreedAt(stick, 77);
        EXPECT_TRUE(ImapUtils::stickIsFree(stick)) << stick;
        EXPECT_EQ(ImapUtils::stickFreedAt(stick), 0) << stick;
    }
}

TEST(ImapUtils, StickNames)
{
    // An id is the first id of its kind plus the pad number: LeftStick starts at 1, RightStick at
    // 5, LeftTrigger at 9 and RightTrigger at 13, so RIGHTTRIGGER.1 is 13 + 1 = 14. Pads above 3
    // are refused because they would run into the next kind.
    const struct {
        std::string name;
        int32_t id; // from 99: 99 when the name is refused
    } cases[] = {
        { "LeftStick", 1 },
        { "RightStick.3", 8 },
        { "lefttrigger", 9 }, // any case
        { "RIGHTTRIGGER.1", 14 },
        { "LeftStick.", 1 }, // no number: pad 0
        { "LeftStick.2x", 3 }, // the digits that lead
        { "LeftStick.4", 99 }, // would be RightStick of pad 0
        { "RightTrigger.-1", 99 },
        { "Stick", 99 },
        { "", 99 },
        { "LeftStickLeftStickLeftStick", 99 }, // 27 characters
        { std::string(300, 'L') + ".1", 99 },
    };
    for (const auto& c : cases) {
        int32_t id = 99;
        ImapUtils::parseStickName(c.name, id);
        EXPECT_EQ(id, c.id) << c.name;
    }

    const struct {
        int32_t id, pad;
        bool left;
    } sticks[] = { { 1, 0, true }, { 4, 3, true }, { 5, 0, false }, { 8, 3, false }, { 9, 0, false },
        { 16, 3, false } };
    // The pad is (id - 1) % 4, so 8 gives 7 % 4 = 3. The trigger ids 9 and 16 both report false
    // for the side.
    for (const auto& c : sticks) {
        int32_t pad = -1;
        // Starts as the opposite of the expected side, and the pad as -1, so a call that writes
        // nothing fails.
        bool left = !c.left;
        ImapUtils::stickPadAndSide(c.id, pad, left);
        EXPECT_EQ(pad, c.pad) << c.id;
        EXPECT_EQ(left, c.left) << c.id;
    }
}

TEST(ImapUtils, ToLowerIsAsciiOnly)
{
    // The last two bytes are one UTF-8 letter, a capital A with two dots. They must stay
    // untouched, since changing single bytes would break the character.
    std::string text = "GamepadA.1 \xC3\x84";
    ImapUtils::toLower(text);
    EXPECT_EQ(text, "gamepada.1 \xC3\x84");
    char c = 'Q';
    // The overload for one character changes its argument and returns it too; both are checked.
    EXPECT_EQ(ImapUtils::toLower(c), 'q');
    EXPECT_EQ(c, 'q');
}

// ---- Gamepad modes ----

TEST(ImapUtils, GuestMouseActions)
{
    const std::pair<int32_t, int32_t> cases[] = { { UiMouseMove, 0 }, { UiMouseLeftDown, 1 },
        { UiMouseLeftUp, 2 }, { UiMouseMiddleDown, 3 }, { UiMouseMiddleUp, 4 }, { UiMouseRightDown, 5 },
        { UiMouseRightUp, 6 },
        // Kinds the guest's mouse call has no action for: the move action.
        { UiMouseX1Down, 0 }, { UiMouseX2Up, 0 }, { UiMouseWheel, 0 }, { 0, 0 }, { -5, 0 }, { 1000, 0 } };
    for (const auto& [kind, action] : cases)
        EXPECT_EQ(ImapUtils::guestMouseAction(kind), action) << kind;
}

TEST(ImapUtils, PadSuffixesAndGuestButtons)
{
    // The split is made at the last dot, so a.b.1 becomes a.b and pad 1. Without a dot the pad is
    // left alone, while a dot with nothing after it sets pad 0.
    const struct {
        std::string in, name;
        int32_t pad; // from 9: 9 when untouched
    } suffixes[] = { { "GamepadA", "GamepadA", 9 }, { "GamepadA.2", "GamepadA", 2 },
        { "GamepadDpadLeft.3", "GamepadDpadLeft", 3 }, { "a.b.1", "a.b", 1 },
        { "GamepadB.", "GamepadB", 0 } }; // no number: pad 0
    for (const auto& c : suffixes) {
        std::string name = c.in;
        int32_t pad = 9;
        ImapUtils::splitPadSuffix(name, pad);
        EXPECT_EQ(name, c.name) << c.in;
        EXPECT_EQ(pad, c.pad) << c.in;
    }

    const std::pair<const char*, int32_t> buttons[]
        = { { "GamepadA", 304 }, { "GamepadB", 305 }, { "GamepadX", 307 }, { "GamepadY", 308 },
              { "GamepadLeftShoulder", 310 }, { "GamepadRightShoulder", 311 }, { "GamepadLTrigger", 312 },
              { "GamepadRTrigger", 313 }, { "GamepadBack", 314 }, { "GamepadStart", 315 },
              { "GamepadLeftThumb", 317 }, { "GamepadRightThumb", 318 } };
    for (const auto& [name, code] : buttons) {
        int32_t out = 0;
        EXPECT_EQ(ImapUtils::gamepadGuestButton(name, out), 0) << name;
        EXPECT_EQ(out, code) << name;
    }
    // Stick and d-pad directions have no button code, and the lookup minds upper and lower case. A
    // refused name leaves the output as it was.
    for (const char* name : { "GamepadLStickUp", "GamepadDpadUp", "gamepada", "" }) {
        int32_t out = 5;
        EXPECT_EQ(ImapUtils::gamepadGuestButton(name, out), XERR_INVAL) << name;
        EXPECT_EQ(out, 5) << name;
    }
}

} // namespace

} // namespace ImapUtils_test
