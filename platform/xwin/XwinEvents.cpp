// X events of our windows as window messages, with the key state and the
// capture they keep. GUI thread.

#include "xwin/Xwin.h"
#include "xwin/XwinInternal.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// X core event codes and modifier bits.
enum : uint8_t {
    kKeyPress = 2,
    kKeyRelease = 3,
    kButtonPress = 4,
    kButtonRelease = 5,
    kMotionNotify = 6,
    kLeaveNotify = 8,
    kFocusIn = 9,
    kFocusOut = 10,
    kDestroyNotify = 17,
    kUnmapNotify = 18,
    kMapNotify = 19,
    kReparentNotify = 21,
    kConfigureNotify = 22,
    kGravityNotify = 24,
    kGenericEvent = 35,
};
enum : uint32_t {
    kShiftMask = 0x01,
    kLockMask = 0x02,
    kControlMask = 0x04,
    kMod1Mask = 0x08, // Alt
    kMod2Mask = 0x10, // Num Lock
    kMod4Mask = 0x40, // Super
};
// Event types of the XInput extension. They overlap with the core codes above, 4 being a button
// press in both, so they hold only for a generic event whose extension is known to be XInput.
enum : uint16_t {
    kXiButtonPress = 4,
    kXiButtonRelease = 5,
    kXiMotion = 6,
    kXiLeave = 8,
    kXiRawButtonPress = 15,
    kXiRawButtonRelease = 16,
    kXiRawMotion = 17,
};
constexpr uint32_t kXiPointerEmulated = 1u << 16;
// The extra information of a mouse message made from touch input.
constexpr uint32_t kTouchExtraInfo = XWIN_MI_WP_SIGNATURE | 0x80;

// Key state: one byte a virtual key, 0x80 down.
uint8_t gKeys[256];
// The lock states are kept apart from gKeys, so that xwinResetKeyState() does not lose them. Both
// are set from the state that events report and flipped by presses of the lock keys.
bool gCapsOn = false;
bool gNumOn = false;
// Null for none. The translation does not consult it: a mouse message names the window of its X
// event.
XwinHandle gCapture = nullptr;

// The mask keeps any value inside the table: 0x141 reads the entry of 0x41.
bool down(uint32_t vk) { return gKeys[vk & 0xFF] & 0x80; }

void setDown(uint32_t vk, bool d) { gKeys[vk & 0xFF] = d ? 0x80 : 0; }

// The keys without a side follow from the two sides, so that releasing the left Shift while the
// right one is held leaves Shift down. Has to run after a change to a sided key.
void refreshGeneric()
{
    setDown(XWIN_VK_SHIFT, down(XWIN_VK_LSHIFT) || down(XWIN_VK_RSHIFT));
    setDown(XWIN_VK_CONTROL, down(XWIN_VK_LCONTROL) || down(XWIN_VK_RCONTROL));
    setDown(XWIN_VK_MENU, down(XWIN_VK_LMENU) || down(XWIN_VK_RMENU));
}

// The modifiers an event reports as held before it: a modifier the event
// says is up is up on both sides; one it says is down and that no key event
// told us of (held while another client had the focus) counts as the left one.
void syncModifiers(uint32_t state)
{
    struct Pair {
        uint32_t mask;
        uint32_t left, right;
    };
    const Pair pairs[] = {
        { kShiftMask, XWIN_VK_LSHIFT, XWIN_VK_RSHIFT },
        { kControlMask, XWIN_VK_LCONTROL, XWIN_VK_RCONTROL },
        { kMod1Mask, XWIN_VK_LMENU, XWIN_VK_RMENU },
        { kMod4Mask, XWIN_VK_LWIN, XWIN_VK_RWIN },
    };
    // A state of 0x05 means Shift and Control: each goes down on the left if neither side was
    // down, and Alt and Super are cleared on both sides. A right key already known to be down
    // stays the right one.
    for (const Pair& p : pairs) {
        if (!(state & p.mask)) {
            setDown(p.left, false);
            setDown(p.right, false);
        } else if (!down(p.left) && !down(p.right)) {
            setDown(p.left, true);
        }
    }
    gCapsOn = state & kLockMask;
    gNumOn = state & kMod2Mask;
    refreshGeneric();
}

// The side-specific virtual key of a modifier key (evdev code).
uint32_t sideVk(uint32_t evdev)
{
    // Zero means no sided modifier. The Super keys also end there; key() then stores the virtual
    // key found for the keycode.
    switch (evdev) {
    case 42:
        return XWIN_VK_LSHIFT;
    case 54:
        return XWIN_VK_RSHIFT;
    case 29:
        return XWIN_VK_LCONTROL;
    case 97:
        return XWIN_VK_RCONTROL;
    case 56:
        return XWIN_VK_LMENU;
    case 100:
        return XWIN_VK_RMENU;
    default:
        return 0;
    }
}

int key(const xcb_key_press_event_t* e, XwinMsg* out)
{
    const bool press = (e->response_type & 0x7F) == kKeyPress;
    // X reports the modifiers as they were before the event, so they are applied before the key's
    // own change. The other way round, a press of Shift would be cleared again at once, as its
    // state does not contain Shift yet.
    syncModifiers(e->state);
    // Bits 13 and 14 hold the keyboard group: 0x2000 is group 1.
    const uint32_t group = (e->state >> 13) & 3;
    uint32_t vk = xwinKeycodeToVk(e->detail, group, gNumOn);
    if (!vk)
        vk = 0xFF; // a key the vocabulary has no name for
    // X keycodes are evdev codes plus 8, so 50 is 42, the left Shift. The test keeps smaller
    // keycodes from wrapping around.
    const uint32_t side = e->detail >= 8 ? sideVk(e->detail - 8u) : 0;
    // Has to be read before the table changes. A press that finds its key down is a repeat; a
    // release normally finds it down too and so carries the same flag.
    const bool wasDown = down(side ? side : vk);
    if (side)
        setDown(side, press);
    else
        setDown(vk, press);
    refreshGeneric();
    // The event's state still has the old lock, so the press flips it here. The next key or mouse
    // event that reaches syncModifiers() sets it from the server again.
    if (press && vk == XWIN_VK_CAPITAL)
        gCapsOn = !gCapsOn;
    if (press && vk == XWIN_VK_NUMLOCK)
        gNumOn = !gNumOn;

    // The release of Alt has already cleared its entry, so the second test still counts Alt as
    // held for that message.
    const bool alt = down(XWIN_VK_MENU) || (!press && vk == XWIN_VK_MENU);
    // Alt together with Control gives ordinary key messages, while F10 gives system ones even
    // without Alt.
    const bool sys = (alt && !down(XWIN_VK_CONTROL)) || vk == XWIN_VK_F10;
    bool extended = false;
    const uint32_t scan = xwinScanCodeOfKeycode(e->detail, &extended);
    // A repeat count of 1 in the low word and the scan code in bits 16 to 23: scan code 0x1E gives
    // 0x001E0001 before the flags.
    int64_t lParam = 1 | (static_cast<int64_t>(scan & 0xFF) << 16);
    if (extended)
        lParam |= XWIN_KF_EXTENDED;
    if (alt)
        lParam |= XWIN_KF_ALTDOWN;
    if (wasDown)
        lParam |= XWIN_KF_REPEAT;
    if (!press)
        lParam |= XWIN_KF_UP;
    out->hwnd = xwinHandle(e->event);
    out->message
        = press ? (sys ? XWIN_WM_SYSKEYDOWN : XWIN_WM_KEYDOWN) : (sys ? XWIN_WM_SYSKEYUP : XWIN_WM_KEYUP);
    out->wParam = vk;
    out->lParam = lParam;
    out->extraInfo = 0;
    return 1;
}

// What one pointer event of a window says, from a core or an XInput event.
struct Pointer {
    uint32_t window;
    int32_t rootX, rootY, x, y;
    uint32_t buttons; // buttons held before the event: bit n for button n
    uint32_t mods;
    uint8_t type; // kButtonPress, kButtonRelease or kMotionNotify
    uint32_t button;
    bool fromTouch;
};

// Bit n stands for button n, so 0x0A is the left and the right button. The wheel's buttons 4 to 7
// have no flag and are left out.
uint64_t mouseKeys(uint32_t buttons, uint32_t mods)
{
    uint64_t mk = 0;
    if (buttons & (1u << 1))
        mk |= XWIN_MK_LBUTTON;
    if (buttons & (1u << 2))
        mk |= XWIN_MK_MBUTTON;
    if (buttons & (1u << 3))
        mk |= XWIN_MK_RBUTTON;
    if (buttons & (1u << 8))
        mk |= XWIN_MK_XBUTTON1;
    if (buttons & (1u << 9))
        mk |= XWIN_MK_XBUTTON2;
    if (mods & kShiftMask)
        mk |= XWIN_MK_SHIFT;
    if (mods & kControlMask)
        mk |= XWIN_MK_CONTROL;
    return mk;
}

// x goes in the low word and y in the high one, each as 16 bits of two's complement, so points
// left of or above the window keep their sign: (-1, 5) becomes 0x0005FFFF.
int64_t packPoint(int32_t x, int32_t y)
{
    return static_cast<int64_t>(
        (static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

// The server lets some diagonal moves that start near a corner of the
// confining rectangle slip past its barriers; a pointer found outside when
// it leaves or moves over our window is brought back, as the system's
// confinement would never have let it go.
void keepInsideClip(bool ask, int x, int y)
{
    // Without a clip rectangle there is nothing to do. With ask set, the position passed in is
    // ignored and the current one is fetched, as the leave events need.
    XwinRect r;
    if (!xwinGetClipCursor(&r))
        return;
    if (ask && !xwinGetCursorPos(&x, &y))
        return;
    // The right and bottom edges lie outside the rectangle: with right at 800, an x of 800 becomes
    // 799.
    const int cx = std::clamp(x, r.left, r.right - 1);
    const int cy = std::clamp(y, r.top, r.bottom - 1);
    // Set only when the point was outside, so that the motion caused by a correction does not lead
    // to another one.
    if (cx != x || cy != y)
        xwinSetCursorPos(cx, cy);
}

int pointer(const Pointer& p, XwinMsg* out)
{
    // Comes before the test below, so the pointer is also kept inside for windows that get no
    // mouse messages.
    keepInsideClip(false, p.rootX, p.rootY);
    if (xwinRawNoLegacy(p.window))
        return XWIN_EVENT_SWALLOW;
    syncModifiers(p.mods);
    // The difference is the window's origin on the root: root (510, 320) and window (10, 20) give
    // (500, 300).
    xwinNoteWindowOrigin(p.window, p.rootX - p.x, p.rootY - p.y);
    // X gives the buttons held before the event, but the message has to tell those held after it.
    // A first press of button 1 turns 0 into 2, and its release turns that back into 0. The limit
    // of 32 keeps the shift within the word.
    uint32_t after = p.buttons;
    if (p.type == kButtonPress && p.button < 32)
        after |= 1u << p.button;
    if (p.type == kButtonRelease && p.button < 32)
        after &= ~(1u << p.button);
    uint64_t wParam = mouseKeys(after, p.mods);
    int64_t lParam = packPoint(p.x, p.y);
    uint32_t message = 0;
    bool wheel = false;
    if (p.type == kMotionNotify) {
        message = XWIN_WM_MOUSEMOVE;
    } else if (p.type == kButtonPress) {
        switch (p.button) {
        case 1:
            message = XWIN_WM_LBUTTONDOWN;
            break;
        case 2:
            message = XWIN_WM_MBUTTONDOWN;
            break;
        case 3:
            message = XWIN_WM_RBUTTONDOWN;
            break;
        case 4:
        case 5:
        case 6:
        case 7: {
            // Buttons 4 and 5 are the wheel's notches up and down, 6 and 7 the
            // horizontal wheel's left and right. The message carries the
            // delta in the high word and screen coordinates.
            wheel = true;
            message = p.button <= 5 ? XWIN_WM_MOUSEWHEEL : XWIN_WM_MOUSEHWHEEL;
            const auto notch = static_cast<int16_t>(XWIN_WHEEL_DELTA);
            const int16_t delta = (p.button == 4 || p.button == 7) ? notch : static_cast<int16_t>(-notch);
            // Up and right count as positive. The cast to 16 unsigned bits keeps the sign of a
            // negative delta from filling the bits above the high word.
            wParam |= static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16;
            lParam = packPoint(p.rootX, p.rootY);
            break;
        }
        case 8:
            message = XWIN_WM_XBUTTONDOWN;
            // Both extra buttons share one message, and the high word tells which one it was.
            wParam |= uint64_t(XWIN_XBUTTON1) << 16;
            break;
        case 9:
            message = XWIN_WM_XBUTTONDOWN;
            wParam |= uint64_t(XWIN_XBUTTON2) << 16;
            break;
        default:
            // No message for other buttons, though the modifiers and the window's origin have been
            // taken over by now.
            return 0;
        }
    } else {
        switch (p.button) {
        case 1:
            message = XWIN_WM_LBUTTONUP;
            break;
        case 2:
            message = XWIN_WM_MBUTTONUP;
            break;
        case 3:
            message = XWIN_WM_RBUTTONUP;
            break;
        case 8:
            message = XWIN_WM_XBUTTONUP;
            wParam |= uint64_t(XWIN_XBUTTON1) << 16;
            break;
        case 9:
            message = XWIN_WM_XBUTTONUP;
            wParam |= uint64_t(XWIN_XBUTTON2) << 16;
            break;
        default:
            return 0; // the wheel's releases say nothing
        }
    }
    out->hwnd = xwinHandle(p.window);
    out->message = message;
    out->wParam = wParam;
    out->lParam = lParam;
    // The server also marks the wheel's buttons it makes from smooth
    // scrolling as emulated; only touch makes the others.
    out->extraInfo = p.fromTouch && !wheel ? kTouchExtraInfo : 0;
    return 1;
}

// 16.16 fixed point to whole pixels, rounded down: 0x000AC000 (10.75) gives 10 and 0xFFFF8000
// (-0.5) gives -1.
int32_t fp1616(int32_t v) { return v >> 16; }

// The bytes of a generic event as xcb hands them over: 32 bytes, xcb's full
// sequence number, then the rest of the event.
bool fits(const xcb_ge_generic_event_t* ge, size_t need)
{
    // length counts the 4-byte units after the first 32 bytes, so a length of 10 means 76 bytes in
    // all.
    return 36 + static_cast<size_t>(ge->length) * 4 >= need;
}

int xiPointer(const xcb_ge_generic_event_t* ge, XwinMsg* out)
{
    const auto* e = reinterpret_cast<const xcb_input_button_press_event_t*>(ge);
    // Two steps: buttons_len may be read only once the fixed part is known to be there, and the
    // mask only once its words are.
    if (!fits(ge, sizeof(*e)) || !fits(ge, sizeof(*e) + e->buttons_len * 4u))
        return 0;
    Pointer p {};
    p.window = e->event;
    p.rootX = fp1616(e->root_x);
    p.rootY = fp1616(e->root_y);
    p.x = fp1616(e->event_x);
    p.y = fp1616(e->event_y);
    const uint32_t* mask = reinterpret_cast<const uint32_t*>(e + 1);
    // The first word covers buttons 0 to 31 with bit n for button n, just as Pointer keeps them.
    p.buttons = e->buttons_len ? mask[0] : 0;
    // The effective modifiers include the locked ones, which syncModifiers() needs for Caps Lock
    // and Num Lock.
    p.mods = e->mods.effective;
    p.type = ge->event_type == kXiMotion   ? kMotionNotify
        : ge->event_type == kXiButtonPress ? kButtonPress
                                           : kButtonRelease;
    p.button = e->detail;
    p.fromTouch = e->flags & kXiPointerEmulated;
    return pointer(p, out);
}

// --- raw input ---

struct RawBlob {
    uint32_t size = 0;
    // Aligned for the 64-bit fields a record may hold.
    alignas(8) unsigned char data[64] = {};
};
// The record of the last raw event on this thread. Its address travels in the message, so it has
// to be fetched on the same thread before the next raw event is translated.
thread_local RawBlob tRaw;
// Kept apart, so that a test's record and a real one do not overwrite each other.
thread_local RawBlob tTestRaw;

// Whether a device's first axis reports absolute positions (a tablet or a
// touch screen) rather than motion, asked once per device.
bool absoluteDevice(uint16_t device)
{
    // The query is a round trip to the server, too slow for each motion. A failed query is
    // remembered as not absolute.
    static std::unordered_map<uint16_t, bool> known;
    auto it = known.find(device);
    if (it != known.end())
        return it->second;
    bool absolute = false;
    const XwinServer* s = xwinServer();
    xcb_input_xi_query_device_reply_t* r = s
        ? xcb_input_xi_query_device_reply(s->conn, xcb_input_xi_query_device(s->conn, device), nullptr)
        : nullptr;
    if (r) {
        for (auto info = xcb_input_xi_query_device_infos_iterator(r); info.rem;
             xcb_input_xi_device_info_next(&info)) {
            for (auto cls = xcb_input_xi_device_info_classes_iterator(info.data); cls.rem;
                 xcb_input_device_class_next(&cls)) {
                // The classes of a device differ in layout, so the type has to be checked before
                // the cast.
                if (cls.data->type != XCB_INPUT_DEVICE_CLASS_TYPE_VALUATOR)
                    continue;
                const auto* v = reinterpret_cast<const xcb_input_valuator_class_t*>(cls.data);
                if (v->number == 0)
                    absolute = v->mode == XCB_INPUT_VALUATOR_MODE_ABSOLUTE;
            }
        }
        // xcb leaves a reply to its caller to free.
        free(r);
    }
    known[device] = absolute;
    return absolute;
}

int64_t fp3232Round(const xcb_input_fp3232_t& v)
{
    // The fraction is unsigned and adds to the integral part: -1.5 comes as -2 and 0x80000000.
    // Halves are rounded away from zero, so this one gives -2.
    return std::llround(static_cast<double>(v.integral) + static_cast<double>(v.frac) / 4294967296.0);
}

int raw(const xcb_ge_generic_event_t* ge, XwinMsg* out)
{
    // Raw events belong to no window, so the message goes to the registered target, and without
    // one the event is dropped.
    const uint32_t target = xwinWindowId(xwinRawInputTarget());
    if (!target)
        return 0;
    // Raw motion and raw button events share this layout.
    const auto* e = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ge);
    if (!fits(ge, sizeof(*e)) || !fits(ge, sizeof(*e) + e->valuators_len * 4u))
        return 0;
    XwinRawInput rec {};
    rec.header.dwType = XWIN_RIM_TYPEMOUSE;
    rec.header.dwSize = sizeof(rec);
    // The physical device the event came from, not the master pointer it moves.
    rec.header.hDevice = e->sourceid;
    XwinRawMouse& m = rec.mouse;
    const bool press = ge->event_type == kXiRawButtonPress;
    if (ge->event_type == kXiRawMotion) {
        const uint32_t* mask = reinterpret_cast<const uint32_t*>(e + 1);
        // The event has one value for each bit set in the mask, first all the transformed ones and
        // then all the raw ones. With a mask of 0x05 the count is 2, and the raw values start
        // after two transformed ones.
        int count = 0;
        for (int i = 0; i < e->valuators_len * 32; ++i)
            count += (mask[i / 32] >> (i % 32)) & 1;
        // Each axis takes 16 bytes, 8 for the transformed value and 8 for the raw one.
        if (!fits(ge, sizeof(*e) + e->valuators_len * 4u + count * 16u))
            return 0;
        // The values as the device reported them follow the transformed ones.
        const auto* rawValues = reinterpret_cast<const xcb_input_fp3232_t*>(mask + e->valuators_len) + count;
        // Moves on only for axes that are present: with a mask of 0x02 the first raw value is the
        // y motion, and lLastX stays 0.
        int index = 0;
        for (int axis = 0; axis < e->valuators_len * 32 && axis < 2; ++axis) {
            if (!((mask[axis / 32] >> (axis % 32)) & 1))
                continue;
            const int32_t v = static_cast<int32_t>(fp3232Round(rawValues[index++]));
            (axis == 0 ? m.lLastX : m.lLastY) = v;
        }
        if (absoluteDevice(e->sourceid))
            m.usFlags = XWIN_MOUSE_MOVE_ABSOLUTE;
    } else {
        switch (e->detail) {
        case 1:
            m.usButtonFlags = press ? XWIN_RI_LEFT_DOWN : XWIN_RI_LEFT_UP;
            break;
        case 2:
            m.usButtonFlags = press ? XWIN_RI_MIDDLE_DOWN : XWIN_RI_MIDDLE_UP;
            break;
        case 3:
            m.usButtonFlags = press ? XWIN_RI_RIGHT_DOWN : XWIN_RI_RIGHT_UP;
            break;
        case 8:
            m.usButtonFlags = press ? XWIN_RI_BUTTON_4_DOWN : XWIN_RI_BUTTON_4_UP;
            break;
        case 9:
            m.usButtonFlags = press ? XWIN_RI_BUTTON_5_DOWN : XWIN_RI_BUTTON_5_UP;
            break;
        case 4:
        case 5:
        case 6:
        case 7:
            // A notch comes as a press and a release; only the press makes a record, so that it
            // counts once.
            if (!press)
                return 0;
            m.usButtonFlags = e->detail <= 5 ? XWIN_RI_WHEEL : XWIN_RI_HWHEEL;
            m.usButtonData = static_cast<uint16_t>(static_cast<int16_t>(
                e->detail == 4 || e->detail == 7 ? XWIN_WHEEL_DELTA : -XWIN_WHEEL_DELTA));
            break;
        default:
            return 0;
        }
    }
    tRaw.size = sizeof(rec);
    // The data array in RawBlob has to stay at least as large as XwinRawInput.
    std::memcpy(tRaw.data, &rec, sizeof(rec));
    out->hwnd = xwinHandle(target);
    out->message = XWIN_WM_INPUT;
    out->wParam = 0;
    out->lParam = reinterpret_cast<int64_t>(&tRaw);
    out->extraInfo = 0;
    return 1;
}

} // namespace

// Writes at most one message and returns 1 for it. Zero means there is no message, which includes
// events that only update state kept here or elsewhere; pointer events of a window without legacy
// mouse messages return XWIN_EVENT_SWALLOW.
int xwinTranslateEvent(const void* event, XwinMsg* out, int max)
{
    if (!event || max < 1)
        return 0;
    const auto* ev = static_cast<const xcb_generic_event_t*>(event);
    // The top bit only marks events sent by another client, so it is masked off.
    switch (ev->response_type & 0x7F) {
    case kKeyPress:
    case kKeyRelease:
        return key(static_cast<const xcb_key_press_event_t*>(event), out);
    case kButtonPress:
    case kButtonRelease:
    case kMotionNotify: {
        // The core press, release and motion events have the same layout, so one cast serves all
        // three.
        const auto* e = static_cast<const xcb_button_press_event_t*>(event);
        Pointer p {};
        p.window = e->event;
        p.rootX = e->root_x;
        p.rootY = e->root_y;
        p.x = e->event_x;
        p.y = e->event_y;
        // Core state bits 8-12 are buttons 1-5.
        p.buttons = (e->state >> 7) & 0x3E;
        p.mods = e->state;
        p.type = ev->response_type & 0x7F;
        // In a motion event detail is the hint flag and not a button.
        p.button = p.type == kMotionNotify ? 0 : e->detail;
        return pointer(p, out);
    }
    case kLeaveNotify:
        keepInsideClip(true, 0, 0);
        return 0;
    case kFocusIn:
    case kFocusOut: {
        const auto* e = static_cast<const xcb_focus_in_event_t*>(event);
        const bool in = (ev->response_type & 0x7F) == kFocusIn;
        // A grab moves the focus only for its duration, and the pointer detail only says where the
        // pointer is. When the focus goes to a child of the window, the window stays active.
        if (e->mode == XCB_NOTIFY_MODE_GRAB || e->detail == XCB_NOTIFY_DETAIL_POINTER
            || (!in && e->detail == XCB_NOTIFY_DETAIL_INFERIOR))
            return 0;
        if (!in)
            xwinResetKeyState(); // keys released elsewhere are never reported
        out->hwnd = xwinHandle(e->event);
        out->message = XWIN_WM_ACTIVATE;
        out->wParam = in ? XWIN_WA_ACTIVE : XWIN_WA_INACTIVE;
        out->lParam = 0;
        out->extraInfo = 0;
        return 1;
    }
    case kDestroyNotify:
    case kUnmapNotify:
    case kMapNotify:
    case kReparentNotify:
    case kConfigureNotify:
    case kGravityNotify: {
        uint32_t window = 0;
        // All six events have the window they are about at byte 8, after the one they were
        // reported to, so one read serves them all.
        std::memcpy(&window, reinterpret_cast<const uint8_t*>(event) + 8, sizeof(window));
        xwinForgetWindowRect(window);
        return 0;
    }
    case kGenericEvent: {
        const auto* ge = static_cast<const xcb_ge_generic_event_t*>(event);
        const XwinServer* s = xwinServer();
        // The server assigns the opcode at run time, and other extensions send generic events too.
        if (!s || !s->xiOk || ge->extension != s->xiOpcode)
            return 0;
        switch (ge->event_type) {
        case kXiButtonPress:
        case kXiButtonRelease:
        case kXiMotion:
            return xiPointer(ge, out);
        case kXiLeave:
            keepInsideClip(true, 0, 0);
            return 0;
        case kXiRawButtonPress:
        case kXiRawButtonRelease:
        case kXiRawMotion:
            return raw(ge, out);
        default:
            return 0;
        }
    }
    default:
        return 0;
    }
}

int16_t xwinGetKeyState(uint32_t vk)
{
    // The top bit tells whether the key is down and the lowest bit whether a lock is on: Caps Lock
    // held while on gives 0x8001. The answer is as of the last event translated.
    int16_t r = down(vk) ? static_cast<int16_t>(0x8000) : 0;
    if ((vk == XWIN_VK_CAPITAL && gCapsOn) || (vk == XWIN_VK_NUMLOCK && gNumOn))
        r |= 1;
    return r;
}

// Leaves the lock states alone. Modifiers still held afterwards come back with the state of the
// next key or mouse event.
void xwinResetKeyState() { std::memset(gKeys, 0, sizeof(gKeys)); }

uint32_t xwinGetRawInputData(
    int64_t lParam, uint32_t command, void* data, uint32_t* size, uint32_t headerSize)
{
    // lParam has to be the address in a raw input message or the one from
    // xwinTestRawInputHandle(); only null is recognised as wrong.
    const auto* blob = reinterpret_cast<const RawBlob*>(lParam);
    if (!blob || !size || command != XWIN_RID_INPUT || headerSize != sizeof(XwinRawInputHeader))
        return static_cast<uint32_t>(-1);
    // Without a buffer the call only reports the size needed and returns 0. A buffer that is too
    // small gets the needed size and -1, and a large enough one gets the record, with its length
    // as the result.
    if (!data) {
        *size = blob->size;
        return 0;
    }
    if (*size < blob->size) {
        *size = blob->size;
        return static_cast<uint32_t>(-1);
    }
    std::memcpy(data, blob->data, blob->size);
    return blob->size;
}

int64_t xwinTestRawInputHandle(const void* record, uint32_t size)
{
    // Anything beyond 64 bytes is cut off. The returned value stands for this record until the
    // next call on the same thread.
    tTestRaw.size = std::min<uint32_t>(size, sizeof(tTestRaw.data));
    std::memcpy(tTestRaw.data, record, tTestRaw.size);
    return reinterpret_cast<int64_t>(&tTestRaw);
}

void xwinSetCapture(XwinHandle hwnd) { gCapture = hwnd; }

XwinHandle xwinGetCapture() { return gCapture; }

void xwinReleaseCapture() { gCapture = nullptr; }
