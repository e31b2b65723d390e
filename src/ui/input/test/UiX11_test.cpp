// The input layer on a real X server (a private Xvfb) with a Qt window:
// synthetic input from xdotool reaches the input host with the codes, flags
// and points of the window messages they stand for.

#include "UiInputTestUtil.h"
#include "ui/input/UiKeys.h"
#include "ui/input/UiWinnt.h"

#include "testkit/KboXvfb.h"
#include "testkit/XplTestLog.h"
#include "xwin/Xwin.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRasterWindow>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// How long an event may take to arrive on a loaded machine.
constexpr int kWaitMs = 20000;

// The test window's place on the screen.
constexpr int kLeft = 100, kTop = 80, kWidth = 400, kHeight = 300;

// Both stay null when no Xvfb could be started, and SetUp and TearDown test gApp for that. Once
// made they serve every test of the suite.
QGuiApplication* gApp = nullptr;
QRasterWindow* gWindow = nullptr;

// Polls done() while pumping Qt's event loop, as recorded input arrives only when events are
// processed. The condition is tested before the clock, so one that already holds returns true
// without processing any event; false means that more than kWaitMs passed.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > kWaitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The list is taken by value because the program name is put in front of it. The tests take 0 as
// success.
int xdotool(std::vector<std::string> args)
{
    args.insert(args.begin(), "xdotool");
    return kboTestRun(args);
}

void* window() { return reinterpret_cast<void*>(gWindow->winId()); }

// Moves are left out because their number isn't fixed; buttons and wheel keep their order of
// arrival.
std::vector<int> mouseTypes()
{
    std::vector<int> t;
    for (const UiRecordedMouse& m : UiInputRecorder::mice)
        if (m.type != UiMouseMove)
            t.push_back(m.type);
    return t;
}

// The application, window and input host are set up once for the suite, while the recorder,
// keyboard layout, focus and pointer position are reset before each test.
class UiX11 : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (kboTestXvfb().empty())
            return;
        // Qt chooses its platform plugin while QGuiApplication is constructed, so the variable
        // must be set before that.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QGuiApplication keeps referring to argc and argv for its whole life, so they must
        // outlive this function.
        static int argc = 1;
        static char name[] = "ui_input_test";
        static char* argv[] = { name, nullptr };
        gApp = new QGuiApplication(argc, argv);
        gWindow = new QRasterWindow;
        // Without a frame the window's (0, 0) is the screen point (kLeft, kTop), which the
        // expected points rely on.
        gWindow->setFlags(Qt::FramelessWindowHint);
        gWindow->setGeometry(kLeft, kTop, kWidth, kHeight);
        gWindow->show();
        // X refuses the input focus to a window that isn't viewable, so the focus request has to
        // come after this wait.
        waitFor([] { return gWindow->isExposed(); });
        // The host goes in before the focus request; otherwise the focus event awaited below would
        // not be recorded.
        uiInitInput(UiInputRecorder::host());
        xdotool({ "windowfocus", "--sync", std::to_string(gWindow->winId()) });
        waitFor([] { return !UiInputRecorder::focus.empty(); });
    }

    void SetUp() override
    {
        if (!gApp)
            GTEST_SKIP() << "no Xvfb";
        UiInputRecorder::clear();
        // A test that stopped early may have left another layout behind.
        kboTestRun({ "setxkbmap", "us" });
        ASSERT_EQ(xdotool({ "windowfocus", "--sync", std::to_string(gWindow->winId()) }), 0);
        // Each test starts with the pointer at (10, 10) of the window.
        int x = 0;
        int y = 0;
        ASSERT_TRUE(xwinGetCursorPos(&x, &y));
        // Moving the pointer to where it already is makes no motion event, and the wait would then
        // run into its timeout.
        if (x != kLeft + 10 || y != kTop + 10) {
            xdotool({ "mousemove", std::to_string(kLeft + 10), std::to_string(kTop + 10) });
            ASSERT_TRUE(waitFor([] {
                return !UiInputRecorder::mice.empty() && UiInputRecorder::mice.back().point.x == 10
                    && UiInputRecorder::mice.back().point.y == 10;
            }));
        }
        // Drops what the focus change and the pointer move recorded, so that tests can count
        // events from zero.
        UiInputRecorder::clear();
    }
    void TearDown() override
    {
        // gtest calls TearDown after a skipped SetUp too, and window() would then use a null
        // gWindow. Raw mode and the clip are undone here because a failed ASSERT leaves the test
        // before its own cleanup.
        if (gApp) {
            uiEnableRawMouse(window(), false, false, {});
            xwinClipCursor(nullptr);
        }
    }
    XplTestLog log;
};

} // namespace

TEST_F(UiX11, KeysArriveWithTheirFlags)
{
    ASSERT_EQ(xdotool({ "keydown", "alt", "keydown", "F4", "keyup", "F4", "keyup", "alt" }), 0);
    ASSERT_TRUE(waitFor([] { return UiInputRecorder::keys.size() >= 4; }));
    // The flags are sums of bits: 0x0005 is 0x0001 + Alt (0x0004), and F4 (code 94) under Alt adds
    // 0x0400 to make 0x0405. The release of Alt no longer counts Alt as held, which leaves 0x0001.
    const struct {
        int type, code;
        uint16_t flags;
    } expected[] = {
        { UI_KEY_DOWN, 8, 0x0005 },
        { UI_KEY_DOWN, 94, 0x0405 },
        { UI_KEY_UP, 94, 0x0405 },
        { UI_KEY_UP, 8, 0x0001 },
    };
    // The wait accepts four or more, so this catches a key reported twice and also keeps the
    // indexing below in range.
    ASSERT_EQ(UiInputRecorder::keys.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(UiInputRecorder::keys[i].window, window());
        EXPECT_EQ(UiInputRecorder::keys[i].type, expected[i].type) << i;
        EXPECT_EQ(UiInputRecorder::keys[i].code, expected[i].code) << i;
        EXPECT_EQ(UiInputRecorder::keys[i].flags, expected[i].flags) << i;
    }

    // An XTest combination: Ctrl arrives as a key of its own and as the flag
    // of the keys after it.
    UiInputRecorder::clear();
    ASSERT_EQ(xdotool({ "key", "ctrl+shift+Left" }), 0);
    ASSERT_TRUE(waitFor([] { return UiInputRecorder::keys.size() >= 6; }));
    // Only the three presses are checked, which come first. A modifier's own press already carries
    // its flag: Ctrl gives 0x0001 + 0x0002 = 0x0003, and Shift adds 0x0008 to make 0x000B.
    const struct {
        int code;
        uint16_t flags;
    } downs[] = { { UI_KEY_CTRL, 0x0003 }, { UI_KEY_SHIFT, 0x000B }, { 25 /* Left */, 0x000B } };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(UiInputRecorder::keys[i].type, UI_KEY_DOWN) << i;
        EXPECT_EQ(UiInputRecorder::keys[i].code, downs[i].code) << i;
        EXPECT_EQ(UiInputRecorder::keys[i].flags, downs[i].flags) << i;
    }
}

TEST_F(UiX11, ButtonsWheelAndMotionArriveWithTheirPoints)
{
    ASSERT_EQ(xdotool({ "mousemove", std::to_string(kLeft + 200), std::to_string(kTop + 75) }), 0);
    ASSERT_TRUE(waitFor(
        [] { return !UiInputRecorder::mice.empty() && UiInputRecorder::mice.back().point.x == 200; }));
    // This refers into the recorder's list, so it must not be used after the clear() below.
    const UiRecordedMouse& m = UiInputRecorder::mice.back();
    EXPECT_EQ(m.type, UiMouseMove);
    EXPECT_EQ(m.window, window());
    EXPECT_EQ(m.point.screenX, kLeft + 200);
    EXPECT_EQ(m.point.screenY, kTop + 75);
    EXPECT_EQ(m.point.y, 75);
    // 200 of 400 pixels across and 75 of 300 down.
    EXPECT_FLOAT_EQ(m.point.xPercent, 50.0f);
    EXPECT_FLOAT_EQ(m.point.yPercent, 25.0f);

    UiInputRecorder::clear();
    // X numbers the buttons 1 left, 2 middle, 3 right, 8 and 9 extra, 4 and 5 wheel up and down.
    // Five real buttons give a press and a release each and the wheel clicks one event each: 5 * 2
    // + 2 = 12.
    for (const char* b : { "1", "2", "3", "8", "9", "4", "5" })
        ASSERT_EQ(xdotool({ "click", b }), 0);
    ASSERT_TRUE(waitFor([] { return mouseTypes().size() >= 12; }));
    EXPECT_EQ(mouseTypes(), (std::vector<int> { 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14 }));
    std::vector<int> wheel;
    for (const UiRecordedMouse& r : UiInputRecorder::mice) {
        if (r.type == UiMouseWheel)
            wheel.push_back(r.value);
        EXPECT_EQ(r.point.x, 200);
        EXPECT_EQ(r.point.screenY, kTop + 75);
    }
    EXPECT_EQ(wheel, (std::vector<int> { 120, -120 }));
    // An extra button's release carries its number, so the capture stays
    // until a message with nothing held.
    EXPECT_EQ(xwinGetCapture(), window());
    ASSERT_EQ(xdotool({ "mousemove", std::to_string(kLeft + 201), std::to_string(kTop + 75) }), 0);
    // The list still holds the clicks, so back() is valid before the move arrives.
    ASSERT_TRUE(waitFor([] { return UiInputRecorder::mice.back().point.x == 201; }));
    EXPECT_EQ(xwinGetCapture(), nullptr);
}

TEST_F(UiX11, LayoutChangesReachCharactersAndLetters)
{
    EXPECT_EQ(uiKeyCodeToChar(117), ";"); // Oem1
    EXPECT_EQ(uiKeyCodeToChar(46), "a");
    // Punctuation keys show what they type.
    const struct {
        int code;
        const char* text;
    } us[] = { { 117, ";" }, { 118, "=" }, { 122, "/" }, { 125, "\\" },
        { 129, "<" } }; // OemBackSlash: the 102nd key
    for (const auto& c : us)
        EXPECT_EQ(uiKeyDisplayName(c.code), c.text) << c.code;
    ASSERT_EQ(kboTestRun({ "setxkbmap", "de" }), 0);
    // No events are processed between the layout change and this call, so the lookup must follow
    // the new layout without help from the event loop.
    EXPECT_EQ(uiKeyCodeToChar(117), "ö");
    EXPECT_EQ(uiKeyDisplayName(117), "ö"); // nothing cached
    EXPECT_EQ(uiKeyCodeToChar(118), "") << "a dead key types nothing on its own"; // OemPlus
    // The key that types "y" in the German layout is "Y", though it sits
    // where the US layout has "Z".
    ASSERT_EQ(xdotool({ "key", "y" }), 0);
    ASSERT_TRUE(waitFor([] { return !UiInputRecorder::keys.empty(); }));
    // Letters start at 46 for "A", so "Y" is 46 + 24 = 70 and "Z" would be 71.
    EXPECT_EQ(UiInputRecorder::keys[0].code, 70);
    ASSERT_EQ(kboTestRun({ "setxkbmap", "us" }), 0);
    EXPECT_EQ(uiKeyCodeToChar(117), ";");
}

TEST_F(UiX11, RawModeMovesTheVirtualPointerAndSilencesTheWindow)
{
    // Only the window position is given; the screen position checked below has to be worked out
    // from it.
    UiMousePoint start;
    start.x = 100;
    start.y = 50;
    uiEnableRawMouse(window(), true, false, start);
    // The "--" ends xdotool's options, so that -5 is read as a number.
    ASSERT_EQ(xdotool({ "mousemove_relative", "--", "10", "-5" }), 0);
    ASSERT_TRUE(waitFor([] { return !UiInputRecorder::mice.empty(); }));
    ASSERT_EQ(xdotool({ "click", "1" }), 0);
    ASSERT_TRUE(waitFor([] { return mouseTypes().size() >= 2; }));
    // One move, one press and one release. The click leaves the virtual pointer at (100 + 10, 50 -
    // 5) = (110, 45), and 45 of 300 is 15 percent.
    ASSERT_EQ(UiInputRecorder::mice.size(), 3u); // no ordinary event of the window among them
    EXPECT_EQ(UiInputRecorder::mice[0].type, UiMouseMove);
    for (const UiRecordedMouse& m : UiInputRecorder::mice) {
        EXPECT_EQ(m.point.x, 110);
        EXPECT_EQ(m.point.y, 45);
        EXPECT_EQ(m.point.screenX, kLeft + 110);
        EXPECT_FLOAT_EQ(m.point.yPercent, 15.0f);
    }
    EXPECT_EQ(mouseTypes(), (std::vector<int> { 4, 5 }));

    // With the standard curve: 7 counts move 6 pixels, -35 move -59.
    uiTestWriteStandardCurve();
    // The curve has to be written, then read, before raw mode is switched on with its second flag
    // true.
    uiReadPointerCurve();
    // Passing start again puts the virtual pointer back at (100, 50), so the curve's result is
    // (106, -9). The negative y shows that the point isn't clamped to the window.
    uiEnableRawMouse(window(), true, true, start);
    UiInputRecorder::clear();
    ASSERT_EQ(xdotool({ "mousemove_relative", "--", "7", "-35" }), 0);
    ASSERT_TRUE(waitFor([] { return !UiInputRecorder::mice.empty(); }));
    EXPECT_EQ(UiInputRecorder::mice[0].point.x, 106);
    EXPECT_EQ(UiInputRecorder::mice[0].point.y, -9);

    // Off: the window's own events come back.
    uiEnableRawMouse(window(), false, false, {});
    UiInputRecorder::clear();
    ASSERT_EQ(xdotool({ "mousemove", std::to_string(kLeft + 20), std::to_string(kTop + 30) }), 0);
    ASSERT_TRUE(
        waitFor([] { return !UiInputRecorder::mice.empty() && UiInputRecorder::mice.back().point.y == 30; }));
    EXPECT_EQ(UiInputRecorder::mice.back().point.x, 20);
}

TEST_F(UiX11, ConfinementKeepsThePointerInTheWindow)
{
    const UiWindowRect w = uiGetWindowRect(window());
    const XwinRect clip { w.left, w.top, w.right, w.bottom };
    ASSERT_TRUE(xwinClipCursor(&clip));
    // Right and bottom are exclusive: x may be 100 to 499 and y 80 to 379.
    auto inside = [] {
        int x = 0;
        int y = 0;
        return xwinGetCursorPos(&x, &y) && x >= kLeft && x < kLeft + kWidth && y >= kTop
            && y < kTop + kHeight;
    };
    // Straight and diagonal moves outwards, from near a corner too (the
    // server's barriers let some of those pass; the pointer comes back).
    const struct {
        int x, y, dx, dy;
    } moves[] = {
        { 200, 150, 2000, 0 },
        { 200, 150, 0, -2000 },
        { 200, 150, -2000, 2000 },
        { 100, 100, 300, 300 },
        { 30, 30, 2000, 2000 },
    };
    for (const auto& m : moves) {
        // One xdotool run does both steps: the absolute move sets the start inside the window, the
        // relative one pushes outwards. For example (100, 100) by (300, 300) aims at (400, 400),
        // past both edges.
        ASSERT_EQ(xdotool({ "mousemove", std::to_string(kLeft + m.x), std::to_string(kTop + m.y),
                      "mousemove_relative", "--", std::to_string(m.dx), std::to_string(m.dy) }),
            0);
        EXPECT_TRUE(waitFor(inside)) << m.x << "," << m.y << " by " << m.dx << "," << m.dy;
    }
    ASSERT_TRUE(xwinClipCursor(nullptr));
}

TEST_F(UiX11, TouchMadePointerEventsTakeTheSignaturePath)
{
    xcb_connection_t* c = xwinConnection();
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    ASSERT_TRUE(xi && xi->present);
    // An XInput button press as xcb hands it over: the fixed part, the
    // full sequence number in the middle, one word of button mask.
    struct {
        xcb_input_button_press_event_t e;
        uint32_t buttons;
    } ev {};
    ev.e.response_type = XCB_GE_GENERIC;
    ev.e.extension = xi->major_opcode;
    // The length counts 4-byte units after the first 32 bytes. The full sequence number that xcb
    // inserts there isn't part of it, hence 36: (88 - 36) / 4 = 13.
    ev.e.length = (sizeof(ev) - 36) / 4;
    ev.e.event_type = XCB_INPUT_BUTTON_PRESS;
    ev.e.detail = 1;
    ev.e.event = static_cast<uint32_t>(gWindow->winId());
    // XInput coordinates are 16.16 fixed point, so whole pixels are shifted up by 16.
    ev.e.root_x = (kLeft + 40) << 16;
    ev.e.root_y = (kTop + 30) << 16;
    ev.e.event_x = 40 << 16;
    ev.e.event_y = 30 << 16;
    ev.e.buttons_len = 1;
    ev.e.flags = XCB_INPUT_POINTER_EVENT_FLAGS_POINTER_EMULATED;
    UiNativeEventFilter filter;
    // False lets Qt go on handling the event; the emulated press is neither recorded nor takes the
    // capture.
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &ev, nullptr));
    EXPECT_TRUE(UiInputRecorder::mice.empty());
    EXPECT_EQ(xwinGetCapture(), nullptr);

    // The same press without the emulated flag is recorded and kept from Qt, which a true result
    // does.
    ev.e.flags = 0;
    EXPECT_TRUE(filter.nativeEventFilter("xcb_generic_event_t", &ev, nullptr));
    ASSERT_EQ(UiInputRecorder::mice.size(), 1u);
    EXPECT_EQ(UiInputRecorder::mice[0].type, UiMouseLeftDown);
    EXPECT_EQ(UiInputRecorder::mice[0].point.x, 40);
    EXPECT_FLOAT_EQ(UiInputRecorder::mice[0].point.xPercent, 10.0f);
    // No release follows this press and TearDown doesn't touch the capture, so it is dropped here.
    xwinReleaseCapture();
}

TEST_F(UiX11, WindowCalls)
{
    const UiWindowRect r = uiGetWindowRect(window());
    EXPECT_EQ(r.left, kLeft);
    EXPECT_EQ(r.top, kTop);
    EXPECT_EQ(r.right, kLeft + kWidth);
    EXPECT_EQ(r.bottom, kTop + kHeight);

    // The first call with true does nothing; two hides are one.
    uiShowCursor(true);
    EXPECT_EQ(xwinCursorDisplayCount(), 0);
    uiShowCursor(false);
    uiShowCursor(false);
    EXPECT_EQ(xwinCursorDisplayCount(), -1);
    uiShowCursor(true);
    EXPECT_EQ(xwinCursorDisplayCount(), 0);

    // The result is the earlier state: 1 for a window that was visible, 0 for one that was hidden.
    EXPECT_EQ(uiShowWindow(window(), false), 1);
    EXPECT_TRUE(waitFor([] { return !xwinIsWindowMapped(window()); }));
    EXPECT_FALSE(gWindow->isVisible());
    EXPECT_EQ(uiShowWindow(window(), true), 0);
    // The window is shared, so it must be showing again before another test uses it.
    EXPECT_TRUE(waitFor([] { return gWindow->isExposed(); }));
}

TEST_F(UiX11, NoDirect3D11OnTheSoftwareRenderer)
{
    EXPECT_FALSE(uiCheckD3D11Support());
    EXPECT_TRUE(log.contains("UI I: No hardware display adapter available"));
}
