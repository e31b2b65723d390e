// The filter's branches on messages and on X key events, without a server:
// key flags, the capture rule, the touch signature, focus, activation,
// session end and device changes.

#include "UiInputTestUtil.h"

#include "testkit/XplTestLog.h"
#include "xwin/Xwin.h"

#include <QByteArray>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {

// X core modifier bits.
constexpr uint16_t kShift = 0x01, kControl = 0x04, kAlt = 0x08, kSuper = 0x40;

// Key codes of the X server: evdev code + 8.
constexpr uint8_t kAltL = 64, kF4 = 70, kKeyA = 38, kSuperR = 134, kShiftL = 50, kCtrlL = 37;

// A made-up window id; the tests only compare it and never need a real window behind it.
const XwinHandle kWindow = xwinHandle(0x600001);

// Runs a key event through the whole native filter, not just handleMessage. In X the state field
// holds the modifiers as they were just before the event: pressing Alt comes with state 0,
// releasing it with kAlt.
bool sendKey(bool press, uint8_t keycode, uint16_t state)
{
    xcb_key_press_event_t e {};
    e.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    e.detail = keycode;
    e.event = xwinWindowId(kWindow);
    e.state = state;
    UiNativeEventFilter filter;
    // "xcb_generic_event_t" is the type name Qt gives to events of its xcb platform.
    return filter.nativeEventFilter(QByteArray("xcb_generic_event_t"), &e, nullptr);
}

// Packs the point as Win32 does, x in the low word and y in the high one: (-3, 40) becomes
// 0x0028FFFD. The casts to uint16_t keep the sign of a negative x out of y's word.
XwinMsg mouseMsg(uint32_t message, uint64_t wParam, int16_t x, int16_t y)
{
    XwinMsg m;
    m.hwnd = kWindow;
    m.message = message;
    m.wParam = wParam;
    m.lParam = static_cast<int64_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
    return m;
}

class UiEvents : public testing::Test {
protected:
    void SetUp() override
    {
        // Table tests answer from the standard layout, whatever DISPLAY says.
        unsetenv("DISPLAY");
        // The recorder, the host, the key state and the capture are shared by the whole process,
        // so each test has to start by resetting them.
        UiInputRecorder::clear();
        uiSetInputHost(UiInputRecorder::host());
        xwinResetKeyState();
        xwinReleaseCapture();
    }
    XplTestLog log;
};

} // namespace

TEST_F(UiEvents, AltF4CarriesItsFlagOnPressAndRelease)
{
    EXPECT_TRUE(sendKey(true, kAltL, 0));
    EXPECT_TRUE(sendKey(true, kF4, kAlt));
    EXPECT_TRUE(sendKey(false, kF4, kAlt));
    // The X state still names Alt here, yet the expected flags are 0x0001: a modifier's own
    // release is applied before the flags are built.
    EXPECT_TRUE(sendKey(false, kAltL, kAlt));
    // An ASSERT, because the loop below indexes four records.
    ASSERT_EQ(UiInputRecorder::keys.size(), 4u);
    const struct {
        int type, code;
        uint16_t flags;
    } expected[] = {
        { UI_KEY_DOWN, 8, 0x0005 }, // Alt: repeat count, Alt
        { UI_KEY_DOWN, 94, 0x0405 }, // F4: repeat count, Alt, Alt+F4
        { UI_KEY_UP, 94, 0x0405 }, // F4 released while Alt is held
        { UI_KEY_UP, 8, 0x0001 }, // Alt itself released
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(UiInputRecorder::keys[i].window, kWindow);
        EXPECT_EQ(UiInputRecorder::keys[i].type, expected[i].type) << i;
        EXPECT_EQ(UiInputRecorder::keys[i].code, expected[i].code) << i;
        EXPECT_EQ(UiInputRecorder::keys[i].flags, expected[i].flags) << i;
    }
}

// Shows how the flags add up: 0x0001 is the repeat count, Ctrl and Shift together add 0x000A, and
// the Windows key adds 0x0010.
TEST_F(UiEvents, ModifierFlagsAndTheRightWindowsKey)
{
    sendKey(true, kCtrlL, 0);
    sendKey(true, kShiftL, kControl);
    sendKey(true, kKeyA, kControl | kShift);
    sendKey(true, kSuperR, kControl | kShift);
    sendKey(true, kKeyA, kControl | kShift | kSuper);
    ASSERT_EQ(UiInputRecorder::keys.size(), 5u);
    EXPECT_EQ(UiInputRecorder::keys[0].code, 7); // Ctrl
    EXPECT_EQ(UiInputRecorder::keys[1].code, 6); // Shift
    EXPECT_EQ(UiInputRecorder::keys[2].code, 46); // "A"
    EXPECT_EQ(UiInputRecorder::keys[2].flags, 0x000B);
    EXPECT_EQ(UiInputRecorder::keys[3].code, 72); // the right Windows key is WinCmd
    // The key's own press already counts: the X state names only Ctrl and Shift, and 0x0010 is set
    // all the same.
    EXPECT_EQ(UiInputRecorder::keys[3].flags, 0x001B);
    EXPECT_EQ(UiInputRecorder::keys[4].flags, 0x001B);
    // A modifier that the next event reports released is up.
    sendKey(true, kKeyA, 0);
    EXPECT_EQ(UiInputRecorder::keys.back().flags, 0x0001);
}

TEST_F(UiEvents, KeysWithoutAnEntryArriveAsUndefined)
{
    // The filter returns the host's answer, so the calls below give false although the host did
    // receive both keys.
    UiInputRecorder::consume = false;
    // An X key with no virtual key (evdev 240, "unknown").
    EXPECT_FALSE(sendKey(true, 248, 0));
    // The left Shift as the keyboard hook names it.
    XwinMsg m;
    m.hwnd = kWindow;
    m.message = XWIN_WM_KEYDOWN;
    m.wParam = XWIN_VK_LSHIFT;
    m.lParam = 1;
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(m));
    ASSERT_EQ(UiInputRecorder::keys.size(), 2u);
    // Both the key without a virtual key and the one without a table entry arrive with code 1 and
    // are not dropped.
    EXPECT_EQ(UiInputRecorder::keys[0].code, 1);
    EXPECT_EQ(UiInputRecorder::keys[1].code, 1);
}

TEST_F(UiEvents, TouchMadeMouseMessagesAreLeftToQt)
{
    XwinMsg m = mouseMsg(XWIN_WM_LBUTTONDOWN, XWIN_MK_LBUTTON, 10, 10);
    // The Windows signature for pen and touch input; bit 0x80 in its low byte marks touch.
    m.extraInfo = XWIN_MI_WP_SIGNATURE | 0x80;
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(m));
    EXPECT_TRUE(UiInputRecorder::mice.empty());
    // The message is turned away before the capture rule, so the button press takes no capture.
    EXPECT_EQ(xwinGetCapture(), nullptr);
}

TEST_F(UiEvents, CaptureRule)
{
    // An extra button of an unknown number takes the capture but reports nothing.
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(mouseMsg(XWIN_WM_XBUTTONDOWN, 3u << 16, 1, 1)));
    // The high word of wParam is the number of the extra button; 3 is neither of the two known
    // ones.
    EXPECT_TRUE(UiInputRecorder::mice.empty());
    EXPECT_EQ(xwinGetCapture(), kWindow);

    // Releasing the left button with Shift held keeps the capture...
    EXPECT_TRUE(UiNativeEventFilter::handleMessage(mouseMsg(XWIN_WM_LBUTTONUP, XWIN_MK_SHIFT, 1, 1)));
    // wParam lists the buttons and modifiers still held; a held Shift is enough to keep the
    // capture.
    EXPECT_EQ(xwinGetCapture(), kWindow);
    // ...with nothing held it goes.
    EXPECT_TRUE(UiNativeEventFilter::handleMessage(mouseMsg(XWIN_WM_LBUTTONUP, 0, 1, 1)));
    EXPECT_EQ(xwinGetCapture(), nullptr);
}

// A double click counts as another press of the same button. For the extra buttons the high word
// of wParam chooses the pair: 1 gives types 10 and 11, 2 gives 12 and 13.
TEST_F(UiEvents, MouseMessagesBecomeEventTypesWithPoints)
{
    const struct {
        uint32_t message;
        uint64_t wParam;
        int type;
    } cases[] = {
        { XWIN_WM_MOUSEMOVE, 0, 3 },
        { XWIN_WM_LBUTTONDOWN, 0, 4 },
        { XWIN_WM_LBUTTONDBLCLK, 0, 4 },
        { XWIN_WM_LBUTTONUP, 0, 5 },
        { XWIN_WM_MBUTTONDOWN, 0, 6 },
        { XWIN_WM_MBUTTONDBLCLK, 0, 6 },
        { XWIN_WM_MBUTTONUP, 0, 7 },
        { XWIN_WM_RBUTTONDOWN, 0, 8 },
        { XWIN_WM_RBUTTONDBLCLK, 0, 8 },
        { XWIN_WM_RBUTTONUP, 0, 9 },
        { XWIN_WM_XBUTTONDOWN, 1u << 16, 10 },
        { XWIN_WM_XBUTTONUP, 1u << 16, 11 },
        { XWIN_WM_XBUTTONDOWN, 2u << 16, 12 },
        { XWIN_WM_XBUTTONUP, 2u << 16, 13 },
    };
    for (const auto& c : cases) {
        // Leaves one record per case, so index 0 is the one just sent.
        UiInputRecorder::mice.clear();
        EXPECT_TRUE(UiNativeEventFilter::handleMessage(mouseMsg(c.message, c.wParam, -3, 40)));
        ASSERT_EQ(UiInputRecorder::mice.size(), 1u) << c.message;
        const UiRecordedMouse& m = UiInputRecorder::mice[0];
        EXPECT_EQ(m.type, c.type) << c.message;
        EXPECT_EQ(m.point.x, -3); // signed words
        EXPECT_EQ(m.point.y, 40);
        EXPECT_EQ(m.value, 0);
    }
    // The horizontal wheel is not reported.
    UiInputRecorder::mice.clear();
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(mouseMsg(XWIN_WM_MOUSEHWHEEL, 120u << 16, 0, 0)));
    EXPECT_TRUE(UiInputRecorder::mice.empty());
}

TEST_F(UiEvents, WheelCarriesScreenPositionAndSignedDelta)
{
    // -120 becomes 0xFF88 and then 0xFF880000. Without the cast to uint16_t the sign would fill
    // the upper half of the 64-bit value too.
    const uint64_t down = static_cast<uint64_t>(static_cast<uint16_t>(-120)) << 16;
    EXPECT_TRUE(UiNativeEventFilter::handleMessage(mouseMsg(XWIN_WM_MOUSEWHEEL, down, 500, 300)));
    ASSERT_EQ(UiInputRecorder::mice.size(), 1u);
    EXPECT_EQ(UiInputRecorder::mice[0].type, UiMouseWheel);
    EXPECT_EQ(UiInputRecorder::mice[0].value, -120);
    // A wheel message carries screen coordinates, unlike the other mouse messages, whose point is
    // relative to the window.
    EXPECT_EQ(UiInputRecorder::mice[0].point.screenX, 500);
    EXPECT_EQ(UiInputRecorder::mice[0].point.screenY, 300);
}

TEST_F(UiEvents, FocusActivationSessionEndAndDeviceChange)
{
    XwinMsg m;
    m.hwnd = kWindow;
    m.message = XWIN_WM_ACTIVATE;
    m.wParam = 0x10000 | XWIN_WA_ACTIVE; // the high word (minimised) does not count
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(m));
    // The low word is now 0, inactive, with the high word still set; a test of the whole wParam
    // would take this for an activation.
    m.wParam = 0x10000;
    UiNativeEventFilter::handleMessage(m);
    EXPECT_EQ(UiInputRecorder::focus,
        (std::vector<std::pair<void*, bool>> { { kWindow, true }, { kWindow, false } }));

    m.message = XWIN_WM_ACTIVATEAPP;
    m.wParam = 1;
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(m));
    m.wParam = 0;
    UiNativeEventFilter::handleMessage(m);
    EXPECT_EQ(UiInputRecorder::activation,
        (std::vector<std::pair<void*, bool>> { { kWindow, true }, { kWindow, false } }));

    // Checked before the message too, so that the later true is shown to come from
    // WM_QUERYENDSESSION.
    EXPECT_FALSE(uiIsOsShuttingDown());
    m.message = XWIN_WM_QUERYENDSESSION;
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(m));
    EXPECT_TRUE(uiIsOsShuttingDown());

    m.message = XWIN_WM_DEVICECHANGE;
    m.wParam = 0x8004;
    EXPECT_FALSE(UiNativeEventFilter::handleMessage(m));
    EXPECT_EQ(UiInputRecorder::deviceChanges, 1);
    // The log prints wParam in hexadecimal, without a prefix.
    EXPECT_TRUE(log.contains("UI I: Got WM_DEVICECHANGE with wParam 8004, enumerating dinput..."));
}

TEST_F(UiEvents, OtherEventTypesPassUntouched)
{
    xcb_key_press_event_t e {};
    e.response_type = XCB_KEY_PRESS;
    e.detail = kKeyA;
    UiNativeEventFilter filter;
    // The event itself is a valid key press, so only the type name can keep it from the host.
    EXPECT_FALSE(filter.nativeEventFilter(QByteArray("windows_generic_MSG"), &e, nullptr));
    EXPECT_TRUE(UiInputRecorder::keys.empty());
}
