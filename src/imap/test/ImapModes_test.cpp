// The engine's modes and touch pass-through: focus loss with held keys,
// text-edit mode, native mouse and panning with the host calls they make,
// single and multi-touch frames, seventeen fingers and edge gestures.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/runtimes/ImapRtTap.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/XplTestLog.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapModes_test {

namespace {

using Lines = std::vector<std::string>;

constexpr int32_t kA = 46, kW = 68;

ImapTestRt& bind(ImapTestEngine& engine, std::vector<int32_t> keys, ImapRtKind kind = ImapRtKind::Other)
{
    auto c = std::make_unique<ImapTestControl>();
    c->keys = { keys, {} };
    c->kind = kind;
    // The control's finger goes down on its key, as a tap's would.
    c->onKey = [](ImapTestRt& rt, int32_t type, int32_t) {
        if (type == UI_KEY_DOWN)
            rt.finger.moveTo(50, 50, false);
    };
    return engine.add(std::move(c));
}

TEST(ImapModes, LosingTheFocusLiftsEverythingTheGuestHolds)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& rt = bind(engine, { kW });
    ImapTestRt& off = bind(engine, {});
    off.control.enabled = false;
    imapHandleEventKey(UI_KEY_DOWN, kW, 0);
    imapHandleEventKey(UI_KEY_DOWN, kA, 0);
    imapHandleEventMultiTouch({ { 7, 20, 20, IMAP_TOUCH_PRESSED } });
    engine.guest.clear();

    imapEnableKeyMapping(false);
    EXPECT_EQ(rt.events.back(), "enableChanged 0");
    EXPECT_TRUE(off.events.empty()); // disabled controls are not told
    // The control ignores the news here (a tap would release): its finger
    // stays, the pass-through finger is lifted, held keys get key-ups.
    EXPECT_EQ(
        engine.guest.log, (Lines { "input: key 0x9e", "input: key 0x91", "input: touch 0:(16383,16383)" }));
    EXPECT_TRUE(gImap->touchIds.empty());

    engine.guest.clear();
    imapEnableKeyMapping(true);
    EXPECT_EQ(rt.events.back(), "enableChanged 1");
    EXPECT_TRUE(engine.guest.log.empty()); // regaining the focus sends nothing
}

// What the guest still holds once every press has had its release: the keys
// whose last record was a press (their scan codes), and whether a finger is down
// (the last touch record not "none").
struct GuestHeld {
    std::vector<uint32_t> keys;
    bool finger = false;
};

GuestHeld heldIn(const Lines& log)
{
    std::map<uint32_t, bool> down;
    bool finger = false;
    for (const std::string& line : log) {
        if (line.starts_with("input: key 0x")) {
            const uint32_t code = static_cast<uint32_t>(std::stoul(line.substr(13), nullptr, 16));
            down[code & ~0x80u] = (code & 0x80u) == 0;
        } else if (line.starts_with("input: touch")) {
            finger = line != "input: touch none";
        }
    }
    GuestHeld held;
    for (const auto& [code, isDown] : down)
        if (isDown)
            held.keys.push_back(code);
    held.finger = finger;
    return held;
}

// A release goes where its press went, whatever switches between the two:
// for every switch of the engine's modes and every kind of input, once the
// press and the release have come the guest holds no key and no finger
// (with the controls as a scheme makes them: a tap on W, a tap on the right
// button). The presses that went to a control are let go by that control;
// those that went to the guest reach it as key-ups.
TEST(ImapModes, AReleaseGoesWhereItsPressWentWhateverSwitchesBetween)
{
    struct Switch {
        const char* name;
        std::function<void()> before; // the modes at the press
        std::function<void()> between;
    };
    const auto activateAgain = [] {
        std::vector<ImapControl*> records;
        for (const auto& rt : gImap->runtimes)
            if (rt->kind() == ImapRtKind::Tap)
                records.push_back(rt->getControl());
        imapSetActivePackage(records, "com.example.game");
    };
    const Switch switches[] = {
        { "key mapping goes off", [] {}, [] { imapEnableKeyMapping(false); } },
        { "key mapping comes on", [] { imapEnableKeyMapping(false); }, [] { imapEnableKeyMapping(true); } },
        { "the game controls go off", [] {}, [] { imapEnableGameControls(false); } },
        { "the game controls come on", [] { imapEnableGameControls(false); },
            [] { imapEnableGameControls(true); } },
        { "the scheme is activated", [] {}, activateAgain },
        { "text edit begins", [] {}, [] { imapSetTextEditMode(true); } },
        { "text edit ends", [] { imapSetTextEditMode(true); }, [] { imapSetTextEditMode(false); } },
    };
    const auto point = [](float x, float y) {
        UiMousePoint p;
        p.xPercent = x;
        p.yPercent = y;
        return p;
    };
    struct Input {
        const char* name;
        std::function<void()> press, release;
    };
    const Input inputs[] = {
        { "a key no control takes", [] { imapHandleEventKey(UI_KEY_DOWN, kA, 0); },
            [] { imapHandleEventKey(UI_KEY_UP, kA, 0); } },
        { "a key a control takes", [] { imapHandleEventKey(UI_KEY_DOWN, kW, 0); },
            [] { imapHandleEventKey(UI_KEY_UP, kW, 0); } },
        { "the left button", [&] { imapDispatchMouseEvent(UiMouseLeftDown, point(30, 30), 0); },
            [&] { imapDispatchMouseEvent(UiMouseLeftUp, point(30, 30), 0); } },
        { "a button a control takes", [&] { imapDispatchMouseEvent(UiMouseRightDown, point(30, 30), 0); },
            [&] { imapDispatchMouseEvent(UiMouseRightUp, point(30, 30), 0); } },
        { "a finger of the touch screen",
            [] {
                imapHandleEventMultiTouch({ { 3, 60, 60, IMAP_TOUCH_PRESSED } });
            },
            [] {
                imapHandleEventMultiTouch({ { 3, 60, 60, IMAP_TOUCH_RELEASED } });
            } },
    };
    for (const Switch& sw : switches) {
        for (const Input& in : inputs) {
            SCOPED_TRACE(std::string(in.name) + ", " + sw.name);
            ImapTestEngine engine;
            engine.start();
            engine.add<ImapRtTap>("Tap", R"({"X": 50, "Y": 50, "Key": "W"})");
            engine.add<ImapRtTap>("Tap", R"({"X": 20, "Y": 20, "Key": "MouseRButton"})");
            sw.before();
            in.press();
            const size_t pressed = engine.guest.log.size();
            sw.between();
            in.release();
            const GuestHeld held = heldIn(engine.guest.log);
            EXPECT_EQ(held.keys, std::vector<uint32_t> {});
            EXPECT_FALSE(held.finger) << testing::PrintToString(engine.guest.log);
            // Where the press went nothing (key mapping was off), the release
            // sends nothing either.
            if (pressed == 0 && std::string(sw.name) == "key mapping comes on") {
                EXPECT_EQ(engine.guest.log, Lines {});
            }
        }
    }
}

TEST(ImapModes, TextEditModeSendsKeyUpsAndReleasesAllButScripts)
{
    ImapTestEngine engine;
    engine.start();
    ImapTestRt& tap = bind(engine, { kW });
    ImapTestRt& script = bind(engine, { kA }, ImapRtKind::Script);
    imapHandleEventKey(UI_KEY_DOWN, kW, 0);
    imapHandleEventKey(UI_KEY_DOWN, kA, 0);
    engine.guest.clear();

    imapSetTextEditMode(true);
    EXPECT_TRUE(imapIsTextEditMode());
    EXPECT_EQ(tap.events.back(), "release");
    EXPECT_EQ(script.events.back(), "key 1 46 0"); // keeps running
    // Key-ups of both keys, then the tap's finger lifted; the script's stays.
    EXPECT_EQ(
        engine.guest.log, (Lines { "input: key 0x9e", "input: key 0x91", "input: touch 1:(16383,16383)" }));
    EXPECT_EQ(script.finger.slot, 1);

    // Every key goes to the guest now, bound or not.
    engine.guest.clear();
    imapHandleEventKey(UI_KEY_DOWN, kW, 0);
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x11" }));
    EXPECT_EQ(tap.events.back(), "release");

    engine.guest.clear();
    imapSetTextEditMode(false);
    EXPECT_EQ(script.events.back(), "release");
    EXPECT_EQ(engine.guest.log, (Lines { "input: key 0x91", "input: touch none" }));
}

TEST(ImapModes, NativeMouseNeedsANativeCursorControlAndAnnouncesOnce)
{
    ImapTestEngine engine;
    engine.start();
    imapEnableNativeMouse(true);
    EXPECT_FALSE(gImap->nativeMouse);
    EXPECT_TRUE(engine.guest.log.empty());

    ImapTestRt& cursor = bind(engine, {}, ImapRtKind::NativeCursor);
    XplTestLog log;
    imapEnableNativeMouse(true);
    imapEnableNativeMouse(true);
    EXPECT_TRUE(gImap->nativeMouse);
    EXPECT_EQ(engine.guest.log,
        (Lines {
            "gcall enableNativeMouse 1 1", "gcall sendMouseData 1 0 0 0", "gcall sendMouseData 2 0 0 0" }));
    EXPECT_EQ(engine.host.calls, (Lines { "setCursorHidden 1" }));
    EXPECT_TRUE(log.contains("IMAP D: Native Mouse Enabled"));

    // Mouse events now go to the native-cursor control only.
    ImapTestRt& other = bind(engine, {});
    UiMousePoint p;
    imapDispatchMouseEvent(UiMouseLeftDown, p, 0);
    EXPECT_EQ(cursor.events.back(), "mouse 4 0 0 0");
    EXPECT_TRUE(other.events.empty());

    engine.guest.clear();
    engine.host.calls.clear();
    gImap->cursorClipped = true;
    imapEnableNativeMouse(false);
    EXPECT_EQ(engine.guest.log, (Lines { "gcall enableNativeMouse 0 1" }));
    EXPECT_EQ(engine.host.calls, (Lines { "setCursorHidden 0", "clipMouseCursor 0 1" }));
    EXPECT_FALSE(gImap->cursorClipped);

    // Off while off changes nothing, the clip flag included.
    engine.guest.clear();
    engine.host.calls.clear();
    gImap->cursorClipped = true;
    imapEnableNativeMouse(false);
    EXPECT_TRUE(engine.guest.log.empty());
    EXPECT_TRUE(engine.host.calls.empty());
    EXPECT_TRUE(gImap->cursorClipped);
}

TEST(ImapModes, NativeMouseOfMinecraftShowsTheGuestPointer)
{
    ImapTestEngine engine;
    engine.start();
    bind(engine, {}, ImapRtKind::NativeCursor);
    gImap->isMinecraft = true;
    imapEnableNativeMouse(true);
    imapEnableNativeMouse(false);
    EXPECT_EQ(engine.guest.log,
        (Lines { "gcall enableNativeMouse 1 1", "gcall sendMouseData 1 0 0 0", "gcall sendMouseData 2 0 0 0",
            "gcall showNativeMousePointer 1", "gcall enableNativeMouse 0 1",
            "gcall showNativeMousePointer 0" }));
    EXPECT_EQ(engine.host.calls,
        (Lines { "setCursorHidden 1", "setCursorHidden 0", "clipMouseCursor 0 0", "enableRawMouse 0 0 0 0",
            "showCursor 1" }));
}

TEST(ImapModes, NativePanningAndItsFiveButtonUps)
{
    ImapTestEngine engine;
    engine.start();
    // Asked while key mapping is off: only the wish is kept.
    gImap->keyMappingEnabled = false;
    imapEnableNativeMousePan(true, false);
    EXPECT_TRUE(gImap->nativePanWanted);
    EXPECT_TRUE(engine.guest.log.empty());
    EXPECT_TRUE(engine.host.calls.empty());
    // Without native mouse nothing happens.
    gImap->keyMappingEnabled = true;
    gImap->nativePanWanted = false;
    imapEnableNativeMousePan(true, false);
    EXPECT_FALSE(gImap->nativePanWanted);

    gImap->nativeMouse = true;
    gImap->lastMousePos = { 321, 123 };
    XplTestLog log;
    imapEnableNativeMousePan(true, false);
    EXPECT_TRUE(gImap->nativePanWanted);
    EXPECT_EQ(engine.guest.log, (Lines { "gcall enableNativeMouse 0 0", "gcall enableNativeMouse 1 0" }));
    EXPECT_EQ(
        engine.host.calls, (Lines { "enableRawMouse 1 0 321 123", "clipMouseCursor 1 0", "showCursor 0" }));
    EXPECT_TRUE(log.contains("IMAP I: Native Pan Enable"));

    engine.guest.clear();
    engine.host.calls.clear();
    imapEnableNativeMousePan(false, true);
    EXPECT_FALSE(gImap->nativePanWanted);
    EXPECT_EQ(engine.guest.log, (Lines { "gcall enableNativeMouse 0 1", "gcall enableNativeMouse 1 1" }));
    EXPECT_EQ(engine.host.calls,
        (Lines { "enableRawMouse 0 0 0 0", "clipMouseCursor 0 0", "showCursor 1", "sendMouseInput 0x4 0",
            "sendMouseInput 0x40 0", "sendMouseInput 0x10 0", "sendMouseInput 0x100 1",
            "sendMouseInput 0x100 2" }));
    EXPECT_TRUE(log.contains("IMAP I: Native Pan Disable"));
}

TEST(ImapPassThrough, AFrameLiftsTheFingersItNoLongerLists)
{
    ImapTestEngine engine;
    engine.start();
    imapHandleEventMultiTouch({ { 1, 10, 10, IMAP_TOUCH_PRESSED }, { 2, 20, 20, IMAP_TOUCH_PRESSED } });
    imapHandleEventMultiTouch({ { 1, 30, 10, IMAP_TOUCH_MOVED } });
    // Unknown releases and presses of known ids change nothing.
    imapHandleEventMultiTouch({ { 1, 40, 40, IMAP_TOUCH_PRESSED }, { 9, 5, 5, IMAP_TOUCH_RELEASED } });
    imapHandleEventMultiTouch({ { 1, 30, 10, IMAP_TOUCH_RELEASED } });
    EXPECT_EQ(engine.guest.log,
        (Lines {
            "input: touch 0:(3276,3276) 1:(6553,6553)", "input: touch 0:(9830,3276)", "input: touch none" }));
    EXPECT_TRUE(gImap->touchIds.empty());

    // With key mapping off (the window lost the focus) a frame touches nothing.
    imapEnableKeyMapping(false);
    engine.guest.clear();
    imapHandleEventMultiTouch({ { 3, 10, 10, IMAP_TOUCH_PRESSED } });
    EXPECT_TRUE(engine.guest.log.empty());
    EXPECT_TRUE(gImap->touchIds.empty());
}

TEST(ImapPassThrough, TheSeventeenthFingerWaitsForAFreeSlot)
{
    ImapTestEngine engine;
    engine.start();
    std::vector<ImapTouchEvent> frame;
    for (int32_t id = 0; id < 17; ++id)
        frame.push_back({ id, 1.0f + id, 50, IMAP_TOUCH_PRESSED });
    imapHandleEventMultiTouch(frame);
    ASSERT_EQ(gImap->touchIds.size(), 17u);
    EXPECT_EQ(gImap->touchIds.at(16)->slot, -1);
    // Finger 3 lifts (its record is sent at once); 16 takes its slot on its
    // next move.
    for (auto& t : frame)
        t.phase = IMAP_TOUCH_STATIONARY;
    frame[3].phase = IMAP_TOUCH_RELEASED;
    frame[16].phase = IMAP_TOUCH_MOVED;
    frame[16].x = 90;
    engine.guest.clear();
    imapHandleEventMultiTouch(frame);
    ASSERT_EQ(engine.guest.records.size(), 2u);
    EXPECT_EQ(engine.guest.log[0].find(" 3:("), std::string::npos);
    EXPECT_NE(engine.guest.log[1].find(" 3:(29490,16383)"), std::string::npos);
    EXPECT_EQ(gImap->touchIds.at(16)->slot, 3);

    XplTestLog log;
    imapClearTouchEvents();
    EXPECT_EQ(engine.guest.log.back(), "input: touch none");
    EXPECT_TRUE(gImap->touchIds.empty());
    EXPECT_TRUE(log.contains("IMAP D: Releasing -> 16 touch events on window deactivate"));
}

TEST(ImapPassThrough, ASingleTouchDrivesThePrimaryTouchAndBlocksFrames)
{
    ImapTestEngine engine;
    engine.start();
    imapHandleEventTouch({ 0, 40, 40, IMAP_TOUCH_PRESSED });
    imapHandleEventMultiTouch({ { 5, 10, 10, IMAP_TOUCH_PRESSED } }); // ignored
    imapHandleEventTouch({ 0, 41, 60, IMAP_TOUCH_MOVED });
    gImap->mouseTouchAllowed = false; // a skill takes the pointer mid-stroke
    imapHandleEventTouch({ 0, 70, 70, IMAP_TOUCH_MOVED });
    gImap->mouseTouchAllowed = true;
    imapHandleEventTouch({ 0, 41, 60, IMAP_TOUCH_STATIONARY });
    imapHandleEventTouch({ 0, 41, 60, IMAP_TOUCH_RELEASED });
    EXPECT_EQ(engine.guest.log,
        (Lines { "input: touch 0:(13106,13106)", "input: touch 0:(13434,19660)", "input: touch none" }));
    EXPECT_TRUE(gImap->touchIds.empty());

    // While a skill owns the pointer a pen press touches nothing but still
    // blocks frames until its release.
    engine.guest.clear();
    gImap->mouseTouchAllowed = false;
    imapHandleEventTouch({ 0, 40, 40, IMAP_TOUCH_PRESSED });
    imapHandleEventMultiTouch({ { 5, 10, 10, IMAP_TOUCH_PRESSED } });
    imapHandleEventTouch({ 0, 40, 45, IMAP_TOUCH_MOVED });
    EXPECT_TRUE(engine.guest.log.empty());
    imapHandleEventTouch({ 0, 40, 45, IMAP_TOUCH_RELEASED });
    imapHandleEventMultiTouch({ { 5, 10, 10, IMAP_TOUCH_PRESSED } });
    EXPECT_EQ(engine.guest.log, (Lines { "input: touch 0:(3276,3276)" }));
}

TEST(ImapPassThrough, StrokesFromTheEdgesAreGestures)
{
    struct Case {
        float x0, y0, x1, y1;
        const char* line; // nullptr: no gesture
        bool popup;
    };
    const Case cases[] = {
        { 50, 2, 52, 40, "Swipe down gesture detected", true },
        { 50, 2, 57, 40, nullptr, false }, // dx not below 5
        { 50, 5, 50, 40, nullptr, false }, // not strictly inside the edge
        { 50, 97, 51, 60, "Swipe up gesture detected", false },
        { 2, 50, 40, 51, "Swipe left gesture detected", false },
        { 98, 50, 60, 50, "Swipe right gesture detected", false },
        { 50, 50, 50, 90, nullptr, false },
    };
    for (const Case& c : cases) {
        ImapTestEngine engine;
        engine.start();
        XplTestLog log;
        imapHandleEventMultiTouch({ { 1, c.x0, c.y0, IMAP_TOUCH_PRESSED } });
        imapHandleEventMultiTouch({ { 1, c.x1, c.y1, IMAP_TOUCH_RELEASED } });
        const Lines lines = XplTestLog::texts();
        const bool gesture = std::any_of(lines.begin(), lines.end(),
            [](const std::string& l) { return l.find("gesture") != std::string::npos; });
        EXPECT_EQ(gesture, c.line != nullptr) << c.x0 << "," << c.y0;
        if (c.line) {
            EXPECT_TRUE(log.contains(std::string("IMAP D: ") + c.line)) << c.line;
        }
        EXPECT_EQ(engine.host.calls, c.popup ? Lines { "showExitFullScreenPopup" } : Lines {}) << c.x0;
    }
}

TEST(ImapPassThrough, ASecondFingerCancelsTheGesture)
{
    ImapTestEngine engine;
    engine.start();
    imapHandleEventMultiTouch({ { 1, 50, 2, IMAP_TOUCH_PRESSED } });
    // The second finger lands at the top edge too: no stroke is checked.
    imapHandleEventMultiTouch({ { 1, 50, 10, IMAP_TOUCH_MOVED }, { 2, 51, 3, IMAP_TOUCH_PRESSED } });
    imapHandleEventMultiTouch({ { 1, 50, 40, IMAP_TOUCH_RELEASED }, { 2, 51, 3, IMAP_TOUCH_RELEASED } });
    EXPECT_TRUE(engine.host.calls.empty());

    // A pen stroke from the top is one.
    imapHandleEventTouch({ 0, 50, 1, IMAP_TOUCH_PRESSED });
    imapHandleEventTouch({ 0, 51, 30, IMAP_TOUCH_RELEASED });
    EXPECT_EQ(engine.host.calls, (Lines { "showExitFullScreenPopup" }));
}

} // namespace

} // namespace ImapModes_test
