// The X11 layer's own contracts on a private Xvfb: letters that follow the
// layout, pointer barriers, warps, XTest button releases, the cursor's
// display count, key repeat, the raw-input calls' checks, the place of a
// window that another client moves and whether a window manager runs.

#include "xwin/Xwin.h"

#include "testkit/KboXvfb.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace {

class Xwin : public testing::Test {
protected:
    void SetUp() override
    {
        if (kboTestXvfb().empty())
            GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(xwinInit(nullptr));
        ASSERT_EQ(kboTestRun({ "setxkbmap", "us" }), 0);
    }
};

// Where xdotool leaves the pointer after a relative move (it asks the
// server after the move, so the move has been handled).
bool moveRelative(int dx, int dy, int* x, int* y)
{
    std::string out;
    if (kboTestRun({ "xdotool", "mousemove_relative", "--", std::to_string(dx), std::to_string(dy),
                       "getmouselocation", "--shell" },
            &out)
        != 0)
        return false;
    return std::sscanf(out.c_str(), "X=%d\nY=%d", x, y) == 2;
}

// Translates the events of the layer's connection into *out until done()
// says so; false when the events stop coming for long (a broken server).
bool translateUntil(std::vector<XwinMsg>* out, const std::function<bool()>& done)
{
    xcb_connection_t* c = xwinConnection();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            if (std::chrono::steady_clock::now() > deadline || xcb_connection_has_error(c))
                return false;
            pollfd p { xcb_get_file_descriptor(c), POLLIN, 0 };
            poll(&p, 1, 100);
            continue;
        }
        XwinMsg m[2];
        const int n = xwinTranslateEvent(e, m, 2);
        for (int i = 0; i < n; ++i)
            out->push_back(m[i]);
        free(e);
    }
    return true;
}

} // namespace

TEST_F(Xwin, AHeldKeyRepeatsAsKeyDownsWithThePreviousStateAndEndsWithOneKeyUp)
{
    ASSERT_TRUE(xwinKeyRepeatDetectable());
    xcb_connection_t* c = xwinConnection();
    // Repeats after 30 ms, every 15 ms, so that a few come at once.
    free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    const uint8_t perKey[32] = {};
    ASSERT_EQ(xcb_request_check(c,
                  xcb_xkb_set_controls_checked(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      XCB_XKB_BOOL_CTRL_REPEAT_KEYS, XCB_XKB_BOOL_CTRL_REPEAT_KEYS,
                      XCB_XKB_BOOL_CTRL_REPEAT_KEYS, 30, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, perKey)),
        nullptr);
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, xwinRootWindow(), 0, 0, 100, 100, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(c, w);
    ASSERT_EQ(xcb_request_check(
                  c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME)),
        nullptr);
    xwinResetKeyState();

    std::vector<XwinMsg> msgs;
    const auto downs = [&] {
        size_t n = 0;
        for (const XwinMsg& m : msgs)
            n += m.message == XWIN_WM_KEYDOWN;
        return n;
    };
    ASSERT_EQ(kboTestRun({ "xdotool", "keydown", "q" }), 0);
    ASSERT_TRUE(translateUntil(&msgs, [&] { return downs() >= 4; }));
    ASSERT_EQ(kboTestRun({ "xdotool", "keyup", "q" }), 0);
    ASSERT_TRUE(translateUntil(&msgs, [&] { return msgs.back().message == XWIN_WM_KEYUP; }));

    // One first key down, repeats that say the key was down, one key up.
    ASSERT_GE(msgs.size(), 5u);
    for (size_t i = 0; i < msgs.size(); ++i) {
        const XwinMsg& m = msgs[i];
        EXPECT_EQ(m.hwnd, xwinHandle(w));
        EXPECT_EQ(m.wParam, static_cast<uint64_t>('Q'));
        const bool last = i + 1 == msgs.size();
        EXPECT_EQ(m.message, last ? XWIN_WM_KEYUP : XWIN_WM_KEYDOWN) << i;
        EXPECT_EQ((m.lParam & XWIN_KF_REPEAT) != 0, i > 0) << i;
        EXPECT_EQ((m.lParam & XWIN_KF_UP) != 0, last) << i;
    }
    EXPECT_EQ(xwinGetKeyState('Q'), 0);
    xcb_destroy_window(c, w);
    xcb_flush(c);
}

TEST_F(Xwin, LettersFollowTheLayoutAndOtherKeysKeepTheirPlace)
{
    // X key codes: evdev + 8. Q 24, Y 29, A 38, ; 47, Z 52, M 58, numeric pad 7 79.
    const struct {
        const char* layout;
        uint32_t keycode;
        uint32_t vk;
    } cases[] = {
        { "us", 24, 'Q' }, { "us", 52, 'Z' }, { "us", 47, 0xBA }, // OEM_1
        { "us", 79, 0x67 }, // numeric pad 7 with Num Lock
        { "de", 29, 'Z' }, // QWERTZ: the key that types z
        { "de", 52, 'Y' }, { "fr", 24, 'A' }, // AZERTY
        { "fr", 38, 'Q' }, { "fr", 47, 'M' }, // m sits where US has ";"...
        { "fr", 58, 0xBA }, // ...and that key's virtual key moves to M's place
        { "ru", 24, 'Q' }, // no Latin letters: keys keep their places
    };
    for (const auto& c : cases) {
        ASSERT_EQ(kboTestRun({ "setxkbmap", c.layout }), 0);
        EXPECT_EQ(xwinKeycodeToVk(c.keycode, 0, true), c.vk) << c.layout << " " << c.keycode;
    }
    EXPECT_EQ(xwinKeycodeToVk(79, 0, false), static_cast<uint32_t>(XWIN_VK_HOME));
    EXPECT_EQ(xwinKeycodeToVk(7, 0, true), 0u);

    // What a virtual key types follows the same places.
    ASSERT_EQ(kboTestRun({ "setxkbmap", "fr" }), 0);
    EXPECT_EQ(xwinVkToText(0xBA), ",");
    EXPECT_EQ(xwinVkToText('Q'), "q");
    EXPECT_EQ(xwinVkToText(0x67), "7");
    ASSERT_EQ(kboTestRun({ "setxkbmap", "us" }), 0);
    EXPECT_EQ(xwinVkToText(0xBA), ";");
    EXPECT_EQ(xwinVkToText(XWIN_VK_SPACE), " ");
    EXPECT_EQ(xwinVkToText(XWIN_VK_LEFT), "");
}

TEST_F(Xwin, BarriersKeepThePointerInTheRectangle)
{
    const XwinRect r { 100, 120, 500, 420 };
    ASSERT_TRUE(xwinSetCursorPos(900, 900));
    ASSERT_TRUE(xwinClipCursor(&r));
    XwinRect got;
    ASSERT_TRUE(xwinGetClipCursor(&got));
    EXPECT_EQ(got, r);
    int x = 0;
    int y = 0;
    ASSERT_TRUE(xwinGetCursorPos(&x, &y));
    EXPECT_EQ(x, 499) << "a pointer outside is brought in";
    EXPECT_EQ(y, 419);

    // Each edge stops a move across it, also a diagonal one into a corner.
    // (The server lets some diagonal moves that start near a corner pass;
    // the layer brings such a pointer back when it leaves the window, see
    // the input layer's tests.)
    const struct {
        int dx, dy, x, y;
    } moves[] = {
        { -2000, 0, 100, 270 },
        { 0, -2000, 300, 120 },
        { 2000, 0, 499, 270 },
        { 0, 2000, 300, 419 },
        { 2000, 2000, 499, 419 },
        { -2000, -2000, 100, 120 },
    };
    for (const auto& m : moves) {
        ASSERT_TRUE(xwinSetCursorPos(300, 270));
        ASSERT_TRUE(moveRelative(m.dx, m.dy, &x, &y));
        EXPECT_EQ(x, m.x) << m.dx << "," << m.dy;
        EXPECT_EQ(y, m.y) << m.dx << "," << m.dy;
    }

    ASSERT_TRUE(xwinClipCursor(nullptr));
    EXPECT_FALSE(xwinGetClipCursor(&got));
    ASSERT_TRUE(xwinSetCursorPos(480, 270));
    ASSERT_TRUE(moveRelative(50, 0, &x, &y));
    EXPECT_GT(x, 499);
}

TEST_F(Xwin, WarpAndButtonReleasesThroughXTest)
{
    ASSERT_TRUE(xwinSetCursorPos(321, 123));
    int x = 0;
    int y = 0;
    uint32_t mask = 0;
    ASSERT_TRUE(xwinGetCursorPos(&x, &y, &mask));
    EXPECT_EQ(x, 321);
    EXPECT_EQ(y, 123);

    // Button1..3 are mask bits 0x100, 0x400 (right is Button3) and 0x200.
    const struct {
        uint32_t down, up, bit;
    } buttons[] = {
        { XWIN_MOUSEEVENTF_LEFTDOWN, XWIN_MOUSEEVENTF_LEFTUP, 0x100 },
        { XWIN_MOUSEEVENTF_MIDDLEDOWN, XWIN_MOUSEEVENTF_MIDDLEUP, 0x200 },
        { XWIN_MOUSEEVENTF_RIGHTDOWN, XWIN_MOUSEEVENTF_RIGHTUP, 0x400 },
    };
    for (const auto& b : buttons) {
        XwinMouseInput in;
        in.dwFlags = b.down;
        ASSERT_EQ(xwinSendMouseInput(&in, 1), 1u);
        ASSERT_TRUE(xwinGetCursorPos(&x, &y, &mask));
        EXPECT_EQ(mask & b.bit, b.bit);
        in.dwFlags = b.up;
        ASSERT_EQ(xwinSendMouseInput(&in, 1), 1u);
        ASSERT_TRUE(xwinGetCursorPos(&x, &y, &mask));
        EXPECT_EQ(mask & 0x1F00, 0u);
    }

    XwinMouseInput move;
    move.dwFlags = XWIN_MOUSEEVENTF_MOVE | XWIN_MOUSEEVENTF_ABSOLUTE;
    move.dx = 32768; // the middle of the 1280 x 1024 screen
    move.dy = 32768;
    ASSERT_EQ(xwinSendMouseInput(&move, 1), 1u);
    ASSERT_TRUE(xwinGetCursorPos(&x, &y));
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 512);
}

TEST_F(Xwin, CursorDisplayCountHidesBelowZero)
{
    EXPECT_EQ(xwinShowCursor(false), -1);
    EXPECT_EQ(xwinShowCursor(false), -2);
    EXPECT_EQ(xwinShowCursor(true), -1);
    EXPECT_EQ(xwinShowCursor(true), 0);
    EXPECT_EQ(xwinCursorDisplayCount(), 0);
}

TEST(XwinCalls, RawInputCallsCheckTheirArguments)
{
    XwinRawInputDevice d { 1, 2, XWIN_RIDEV_NOLEGACY, nullptr };
    uint32_t err = 0;
    EXPECT_FALSE(xwinRegisterRawInputDevices(&d, 1, sizeof(d), &err)); // no target window
    EXPECT_EQ(err, 87u);
    d = { 1, 6, 0, xwinHandle(5) }; // the keyboard is not offered
    EXPECT_FALSE(xwinRegisterRawInputDevices(&d, 1, sizeof(d), &err));
    EXPECT_EQ(err, 87u);
    d = { 1, 2, XWIN_RIDEV_REMOVE, xwinHandle(5) }; // removal names no window
    EXPECT_FALSE(xwinRegisterRawInputDevices(&d, 1, sizeof(d), &err));
    EXPECT_EQ(err, 87u);
    EXPECT_FALSE(xwinRegisterRawInputDevices(&d, 1, 12, &err));
    EXPECT_EQ(err, 87u);

    XwinRawInput rec {};
    rec.mouse.lLastX = 9;
    const int64_t h = xwinTestRawInputHandle(&rec, sizeof(rec));
    uint32_t size = 0;
    EXPECT_EQ(xwinGetRawInputData(h, XWIN_RID_INPUT, nullptr, &size, 24), 0u);
    EXPECT_EQ(size, 48u);
    XwinRawInput out {};
    size = 47;
    EXPECT_EQ(xwinGetRawInputData(h, XWIN_RID_INPUT, &out, &size, 24), static_cast<uint32_t>(-1));
    size = 48;
    EXPECT_EQ(xwinGetRawInputData(h, XWIN_RID_INPUT, &out, &size, 16), static_cast<uint32_t>(-1));
    EXPECT_EQ(xwinGetRawInputData(h, 0x10000005, &out, &size, 24), static_cast<uint32_t>(-1));
    EXPECT_EQ(xwinGetRawInputData(h, XWIN_RID_INPUT, &out, &size, 24), 48u);
    EXPECT_EQ(out.mouse.lLastX, 9);
}

TEST(XwinCalls, ScanCodesOfTheStandardLayout)
{
    const struct {
        uint32_t vk, scan;
    } cases[] = {
        { 'A', 0x1E },
        { XWIN_VK_LEFT, 0x4B },
        { XWIN_VK_DELETE, 0x53 },
        { XWIN_VK_LWIN, 0x5B },
        { XWIN_VK_LSHIFT, 0x2A },
        { XWIN_VK_RSHIFT, 0x36 },
        { XWIN_VK_SNAPSHOT, 0x54 },
        { 0xE2, 0x56 },
        { 0xFF, 0 },
        { 0x1000, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(xwinMapVirtualKey(c.vk, XWIN_MAPVK_VK_TO_VSC), c.scan) << std::hex << c.vk;
    EXPECT_EQ(xwinMapVirtualKey('A', 1), 0u);
}

TEST_F(Xwin, AHotKeyIsOneCombinationThatNoOtherClientCanTake)
{
    constexpr uint32_t kVkX = 0x58;
    const uint32_t ctrlShift = XWIN_MOD_CONTROL | XWIN_MOD_SHIFT;
    ASSERT_TRUE(xwinRegisterHotKey(kVkX, ctrlShift));
    // Another client asks for the same key: with our modifiers it is refused,
    // with others it is free (we hold that one combination only).
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    uint32_t keycode = 0;
    for (uint32_t kc = 8; kc < 256 && !keycode; ++kc)
        if (xwinKeycodeToVk(kc, 0, false) == kVkX)
            keycode = kc;
    ASSERT_NE(keycode, 0u);
    const auto grab = [&](uint16_t mods) {
        xcb_generic_error_t* e = xcb_request_check(other,
            xcb_grab_key_checked(other, 1, xwinRootWindow(), mods, static_cast<xcb_keycode_t>(keycode),
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool ok = !e;
        free(e);
        return ok;
    };
    EXPECT_FALSE(grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
    EXPECT_FALSE(grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK)); // Caps Lock on
    EXPECT_TRUE(grab(XCB_MOD_MASK_CONTROL));

    // Let go: the other client may take it, and then we are refused.
    xwinUnregisterHotKey();
    EXPECT_TRUE(grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
    EXPECT_FALSE(xwinRegisterHotKey(kVkX, ctrlShift));
    // Once the server has handled the other client's release, it is ours again.
    free(xcb_request_check(other,
        xcb_ungrab_key_checked(other, static_cast<xcb_keycode_t>(keycode), xwinRootWindow(),
            XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT)));
    EXPECT_TRUE(xwinRegisterHotKey(kVkX, ctrlShift));
    xwinUnregisterHotKey();
    xcb_disconnect(other);
}

TEST_F(Xwin, AWindowMovedByItsOwnerIsFoundWhereItNowIs)
{
    // The window belongs to another connection, as Qt's windows do to Qt's;
    // none of its configure events reach the layer's own connection.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_window_t w = xcb_generate_id(other);
    xcb_create_window(other, XCB_COPY_FROM_PARENT, w, xwinRootWindow(), 10, 20, 300, 200, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(other, w);
    // A round trip: the server has handled everything sent before it.
    const auto sync
        = [other] { free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr)); };
    sync();
    const XwinHandle handle = xwinHandle(w);

    XwinRect r;
    ASSERT_TRUE(xwinGetWindowRect(handle, &r));
    EXPECT_EQ(r, (XwinRect { 10, 20, 310, 220 }));
    const uint32_t place[] = { 200, 150 };
    xcb_configure_window(other, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    sync();
    ASSERT_TRUE(xwinGetWindowRect(handle, &r));
    EXPECT_EQ(r, (XwinRect { 200, 150, 500, 350 }));

    xcb_destroy_window(other, w);
    sync();
    EXPECT_FALSE(xwinGetWindowRect(handle, &r));
    EXPECT_EQ(r, XwinRect {});
    xcb_disconnect(other);
}

// The focus as the server has it, after a request of the same connection
// that moved it; none for PointerRoot.
TEST_F(Xwin, TheFocusIsTheServersAfterTheRequestsBeforeIt)
{
    xcb_connection_t* c = xwinConnection();
    ASSERT_NE(c, nullptr);
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, xwinRootWindow(), 10, 20, 300, 200, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, w);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    EXPECT_EQ(xwinGetFocus(), xwinHandle(w));
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    EXPECT_EQ(xwinGetFocus(), nullptr);
    xcb_destroy_window(c, w);
}

TEST_F(Xwin, AWindowManagerIsSeenOnceItRuns)
{
    EXPECT_FALSE(xwinWindowManagerRunning());
    ASSERT_TRUE(kboTestWindowManager());
    EXPECT_TRUE(xwinWindowManagerRunning());
}
