#pragma once
// The window-message vocabulary of the input layer, as numbers: messages,
// virtual keys, mouse-key flags, raw-input records and input records. The
// input code was written against this vocabulary; the X11 layer
// (xwin/Xwin.h) turns the X events of our windows into it, so every table
// and branch of the input code applies unchanged.

#include <cstdint>

// A window handle is the X window id, carried as a pointer-sized value.
using XwinHandle = void*;

inline XwinHandle xwinHandle(uint32_t window)
{
    return reinterpret_cast<XwinHandle>(static_cast<uintptr_t>(window));
}
inline uint32_t xwinWindowId(XwinHandle h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

// One message of a window.
struct XwinMsg {
    XwinHandle hwnd = nullptr;
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    // What GetMessageExtraInfo answers while this message is handled.
    uint32_t extraInfo = 0;
};

// Messages.
enum : uint32_t {
    XWIN_WM_ACTIVATE = 0x0006,
    XWIN_WM_QUERYENDSESSION = 0x0011,
    XWIN_WM_ACTIVATEAPP = 0x001C,
    XWIN_WM_INPUT = 0x00FF,
    XWIN_WM_KEYDOWN = 0x0100,
    XWIN_WM_KEYUP = 0x0101,
    XWIN_WM_SYSKEYDOWN = 0x0104,
    XWIN_WM_SYSKEYUP = 0x0105,
    XWIN_WM_MOUSEMOVE = 0x0200,
    XWIN_WM_LBUTTONDOWN = 0x0201,
    XWIN_WM_LBUTTONUP = 0x0202,
    XWIN_WM_LBUTTONDBLCLK = 0x0203,
    XWIN_WM_RBUTTONDOWN = 0x0204,
    XWIN_WM_RBUTTONUP = 0x0205,
    XWIN_WM_RBUTTONDBLCLK = 0x0206,
    XWIN_WM_MBUTTONDOWN = 0x0207,
    XWIN_WM_MBUTTONUP = 0x0208,
    XWIN_WM_MBUTTONDBLCLK = 0x0209,
    XWIN_WM_MOUSEWHEEL = 0x020A,
    XWIN_WM_XBUTTONDOWN = 0x020B,
    XWIN_WM_XBUTTONUP = 0x020C,
    XWIN_WM_MOUSEHWHEEL = 0x020E,
    XWIN_WM_DEVICECHANGE = 0x0219,
};

// Messages of a window's frame: hit test, sizing, focus, power and settings.
// The player's window code receives them for its main window and its render
// window (Qt and X events of those windows, said in these words).
enum : uint32_t {
    XWIN_WM_DESTROY = 0x0002,
    XWIN_WM_SIZE = 0x0005, // lParam: width in the low word, height in the high word
    XWIN_WM_SETFOCUS = 0x0007,
    XWIN_WM_SETTINGCHANGE = 0x001A,
    XWIN_WM_GETMINMAXINFO = 0x0024, // lParam: XwinMinMaxInfo*
    XWIN_WM_WINDOWPOSCHANGING = 0x0046, // lParam: XwinWindowPos*, which the handler may change
    XWIN_WM_WINDOWPOSCHANGED = 0x0047, // lParam: XwinWindowPos*
    XWIN_WM_NCHITTEST = 0x0084, // lParam: the point in screen pixels, x low and y high word (signed)
    XWIN_WM_POWERBROADCAST = 0x0218, // wParam: XWIN_PBT_*
    XWIN_WM_DROPFILES = 0x0233,
};

// What WM_NCHITTEST answers: the part of the window under the point.
enum : int32_t {
    XWIN_HTTRANSPARENT = -1,
    XWIN_HTNOWHERE = 0,
    XWIN_HTCLIENT = 1,
    XWIN_HTLEFT = 10,
    XWIN_HTRIGHT = 11,
    XWIN_HTTOP = 12,
    XWIN_HTTOPLEFT = 13,
    XWIN_HTTOPRIGHT = 14,
    XWIN_HTBOTTOM = 15,
    XWIN_HTBOTTOMLEFT = 16,
    XWIN_HTBOTTOMRIGHT = 17,
};

// WM_POWERBROADCAST's events.
enum : uint32_t {
    XWIN_PBT_APMPOWERSTATUSCHANGE = 0x000A,
    XWIN_PBT_APMRESUMEAUTOMATIC = 0x0012,
};

// A window's coming position and size (WM_WINDOWPOSCHANGING) or its new one
// (WM_WINDOWPOSCHANGED), physical pixels.
struct XwinWindowPos {
    XwinHandle hwnd = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    uint32_t flags = 0; // XWIN_SWP_*
};
enum : uint32_t {
    XWIN_SWP_NOSIZE = 0x0001,
    XWIN_SWP_NOMOVE = 0x0002,
};

// The sizes a window may take while the user sizes it (physical pixels).
struct XwinPoint {
    int32_t x = 0;
    int32_t y = 0;
};
struct XwinMinMaxInfo {
    XwinPoint ptReserved;
    XwinPoint ptMaxSize;
    XwinPoint ptMaxPosition;
    XwinPoint ptMinTrackSize;
    XwinPoint ptMaxTrackSize;
};

// A point packed into an lParam as the hit test and the mouse messages carry
// it: x in the low and y in the high 16 bits, each signed.
inline int64_t xwinPointParam(int32_t x, int32_t y)
{
    return static_cast<int64_t>(
        (static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
inline int32_t xwinParamX(int64_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
inline int32_t xwinParamY(int64_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }

// WM_ACTIVATE's low word.
enum : uint32_t { XWIN_WA_INACTIVE = 0, XWIN_WA_ACTIVE = 1 };

// Mouse-key flags of a mouse message's wParam (low word), the extra button's
// number in the high word of WM_XBUTTON*, one wheel notch.
enum : uint32_t {
    XWIN_MK_LBUTTON = 0x0001,
    XWIN_MK_RBUTTON = 0x0002,
    XWIN_MK_SHIFT = 0x0004,
    XWIN_MK_CONTROL = 0x0008,
    XWIN_MK_MBUTTON = 0x0010,
    XWIN_MK_XBUTTON1 = 0x0020,
    XWIN_MK_XBUTTON2 = 0x0040,
    XWIN_XBUTTON1 = 1,
    XWIN_XBUTTON2 = 2,
    XWIN_WHEEL_DELTA = 120,
};

// GetMessageExtraInfo of a mouse message made from touch or pen input, under
// the mask 0xFFFFFF00.
inline constexpr uint32_t XWIN_MI_WP_SIGNATURE = 0xFF515700;
inline constexpr uint32_t XWIN_SIGNATURE_MASK = 0xFFFFFF00;

// Virtual keys that the input code names.
enum : uint32_t {
    XWIN_VK_BACK = 0x08,
    XWIN_VK_TAB = 0x09,
    XWIN_VK_CLEAR = 0x0C,
    XWIN_VK_RETURN = 0x0D,
    XWIN_VK_SHIFT = 0x10,
    XWIN_VK_CONTROL = 0x11,
    XWIN_VK_MENU = 0x12,
    XWIN_VK_PAUSE = 0x13,
    XWIN_VK_CAPITAL = 0x14,
    XWIN_VK_ESCAPE = 0x1B,
    XWIN_VK_SPACE = 0x20,
    XWIN_VK_PRIOR = 0x21,
    XWIN_VK_NEXT = 0x22,
    XWIN_VK_END = 0x23,
    XWIN_VK_HOME = 0x24,
    XWIN_VK_LEFT = 0x25,
    XWIN_VK_UP = 0x26,
    XWIN_VK_RIGHT = 0x27,
    XWIN_VK_DOWN = 0x28,
    XWIN_VK_SNAPSHOT = 0x2C,
    XWIN_VK_INSERT = 0x2D,
    XWIN_VK_DELETE = 0x2E,
    XWIN_VK_LWIN = 0x5B,
    XWIN_VK_RWIN = 0x5C,
    XWIN_VK_APPS = 0x5D,
    XWIN_VK_NUMPAD0 = 0x60,
    XWIN_VK_F1 = 0x70,
    XWIN_VK_F4 = 0x73,
    XWIN_VK_F10 = 0x79,
    XWIN_VK_NUMLOCK = 0x90,
    XWIN_VK_LSHIFT = 0xA0,
    XWIN_VK_RSHIFT = 0xA1,
    XWIN_VK_LCONTROL = 0xA2,
    XWIN_VK_RCONTROL = 0xA3,
    XWIN_VK_LMENU = 0xA4,
    XWIN_VK_RMENU = 0xA5,
};

// MapVirtualKey's mode that turns a virtual key into a scan code.
inline constexpr uint32_t XWIN_MAPVK_VK_TO_VSC = 0;

// Bits of a key message's lParam besides the repeat count (low word) and the
// scan code (bits 16-23).
inline constexpr int64_t XWIN_KF_EXTENDED = 0x01000000;
inline constexpr int64_t XWIN_KF_ALTDOWN = 0x20000000;
inline constexpr int64_t XWIN_KF_REPEAT = 0x40000000;
inline constexpr int64_t XWIN_KF_UP = 0x80000000LL;

// A raw-input record: header and mouse data, 48 bytes as on a 64-bit system.
struct XwinRawInputHeader {
    uint32_t dwType;
    uint32_t dwSize;
    uint64_t hDevice;
    uint64_t wParam;
};
struct XwinRawMouse {
    uint16_t usFlags;
    uint16_t reserved;
    uint16_t usButtonFlags;
    uint16_t usButtonData;
    uint32_t ulRawButtons;
    int32_t lLastX;
    int32_t lLastY;
    uint32_t ulExtraInformation;
};
struct XwinRawInput {
    XwinRawInputHeader header;
    XwinRawMouse mouse;
};
static_assert(sizeof(XwinRawInputHeader) == 24);
static_assert(sizeof(XwinRawMouse) == 24);
static_assert(sizeof(XwinRawInput) == 48);

enum : uint32_t {
    XWIN_RIM_TYPEMOUSE = 0,
    XWIN_RID_INPUT = 0x10000003,
    XWIN_MOUSE_MOVE_RELATIVE = 0,
    XWIN_MOUSE_MOVE_ABSOLUTE = 1,
};

// Button flags of a raw mouse record.
enum : uint16_t {
    XWIN_RI_LEFT_DOWN = 0x0001,
    XWIN_RI_LEFT_UP = 0x0002,
    XWIN_RI_RIGHT_DOWN = 0x0004,
    XWIN_RI_RIGHT_UP = 0x0008,
    XWIN_RI_MIDDLE_DOWN = 0x0010,
    XWIN_RI_MIDDLE_UP = 0x0020,
    XWIN_RI_BUTTON_4_DOWN = 0x0040,
    XWIN_RI_BUTTON_4_UP = 0x0080,
    XWIN_RI_BUTTON_5_DOWN = 0x0100,
    XWIN_RI_BUTTON_5_UP = 0x0200,
    XWIN_RI_WHEEL = 0x0400,
    XWIN_RI_HWHEEL = 0x0800,
};

// One raw-input device registration (usage page 1, usage 2: the mouse).
struct XwinRawInputDevice {
    uint16_t usUsagePage;
    uint16_t usUsage;
    uint32_t dwFlags;
    XwinHandle hwndTarget;
};
static_assert(sizeof(XwinRawInputDevice) == 16);

enum : uint32_t {
    XWIN_RIDEV_REMOVE = 0x0001,
    XWIN_RIDEV_NOLEGACY = 0x0030,
    XWIN_RIDEV_INPUTSINK = 0x0100,
    XWIN_RIDEV_CAPTUREMOUSE = 0x0200,
};

// One synthesised mouse input (SendInput).
struct XwinMouseInput {
    int32_t dx = 0;
    int32_t dy = 0;
    uint32_t mouseData = 0;
    uint32_t dwFlags = 0;
};

enum : uint32_t {
    XWIN_MOUSEEVENTF_MOVE = 0x0001,
    XWIN_MOUSEEVENTF_LEFTDOWN = 0x0002,
    XWIN_MOUSEEVENTF_LEFTUP = 0x0004,
    XWIN_MOUSEEVENTF_RIGHTDOWN = 0x0008,
    XWIN_MOUSEEVENTF_RIGHTUP = 0x0010,
    XWIN_MOUSEEVENTF_MIDDLEDOWN = 0x0020,
    XWIN_MOUSEEVENTF_MIDDLEUP = 0x0040,
    XWIN_MOUSEEVENTF_XDOWN = 0x0080,
    XWIN_MOUSEEVENTF_XUP = 0x0100,
    XWIN_MOUSEEVENTF_WHEEL = 0x0800,
    XWIN_MOUSEEVENTF_ABSOLUTE = 0x8000,
};

// A window rectangle in screen pixels (right and bottom exclusive).
struct XwinRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const XwinRect&) const = default;
};
