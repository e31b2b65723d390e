// Raw relative mouse input with the virtual pointer it moves, and the
// system's pointer ballistics.

#include "ui/input/UiInput.h"
#include "ui/input/UiNativeEventFilter.h"
#include "ui/input/UiWinnt.h"

#include "xpl/Xlog.h"
#include "xpl/Xreg.h"
#include "xwin/Xwin.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The raw-mode state: written by enableRawMouse on any thread (the engine's
// controls switch raw input from their key, mouse and timer handlers), read
// and moved by the raw-input branch on the GUI thread.
struct RawMode {
    // Guards both fields below. It is not recursive, so nothing that may call uiEnableRawMouse can
    // run while it is held.
    std::mutex mutex;
    // Position within the window (x, y), from which the raw-input branch derives the screen and
    // percent fields after each move.
    UiMousePoint pointer;
    bool ballistics = false;
};
RawMode gRaw;

// One point of the pointer curve, with the segment that ends at it.
struct CurvePoint {
    double x;
    double y;
    // The segment is the line y = slope * x + intercept; both stay 0 in the first point, which
    // ends no segment.
    double slope;
    double intercept;
};
// Built by uiReadPointerCurve before any input arrives; read-only afterwards.
std::vector<CurvePoint> gCurve;

// Registers or removes the mouse for raw input, then resets the virtual pointer. The lock is taken
// only after the registration call, so a raw-input message handled meanwhile does not wait for it.
void enableRawMouse(void* window, bool enable, bool ballistics, const UiMousePoint& start)
{
    XwinRawInputDevice rid {};
    // HID usage page 1 with usage 2 names a mouse.
    rid.usUsagePage = 1;
    rid.usUsage = 2;
    rid.dwFlags
        = enable ? XWIN_RIDEV_NOLEGACY | XWIN_RIDEV_INPUTSINK | XWIN_RIDEV_CAPTUREMOUSE : XWIN_RIDEV_REMOVE;
    // As in Win32, removing a registration goes with a null target, while INPUTSINK needs a
    // window.
    rid.hwndTarget = enable ? window : nullptr;
    uint32_t err = 0;
    if (!xwinRegisterRawInputDevices(&rid, 1, sizeof(rid), &err))
        XLOGE(XLOG_MOD_UI, "{}: enable {}: RegisterRawInputDevices failed: err {}", "enableRawMouse", enable,
            err);
    std::lock_guard lock(gRaw.mutex);
    gRaw.pointer = enable ? start : UiMousePoint {};
    gRaw.ballistics = ballistics;
}

// Puts the value together byte by byte, so neither alignment nor the processor's byte order
// matters: 00 80 01 00 gives 0x00018000.
uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// Returns 0 in every case; a failed registration shows only in the log.
int uiEnableRawMouse(void* window, bool enable, bool ballistics, const UiMousePoint& start)
{
    const UiMousePoint copy = start;
    enableRawMouse(window, enable, ballistics, copy);
    return 0;
}

bool uiHandleRawInput(const XwinMsg& msg)
{
    XwinRawInput rec {};
    uint32_t size = sizeof(rec);
    // The result is compared with the full record size, and logged as signed so that an all-ones
    // value reads as -1.
    const uint32_t got
        = xwinGetRawInputData(msg.lParam, XWIN_RID_INPUT, &rec, &size, sizeof(XwinRawInputHeader));
    if (got != sizeof(rec)) {
        // Only the mouse is registered, so this cannot come; if it does, the
        // record is dropped rather than the process stopped.
        XLOGE(XLOG_MOD_UI, "{}: raw input record of unexpected size {} (expected {}), dropped",
            "UiNativeEventFilter::nativeEventFilter", static_cast<int32_t>(got), sizeof(rec));
        return false;
    }
    if (rec.header.dwType != XWIN_RIM_TYPEMOUSE)
        return false;
    const XwinRawMouse& m = rec.mouse;
    if (m.usFlags != XWIN_MOUSE_MOVE_RELATIVE) {
        XLOGD(XLOG_MOD_UI, "Unexpected mouse flag {:X} - only expecting Relative raw mouse input", m.usFlags);
        return false;
    }
    // Asked for before the lock is taken, so the window query does not hold up enableRawMouse on
    // another thread.
    const UiWindowRect r = uiGetWindowRect(msg.hwnd);
    UiMousePoint p;
    {
        std::lock_guard lock(gRaw.mutex);
        int32_t dx = m.lLastX;
        int32_t dy = m.lLastY;
        // Each axis goes through the curve on its own; without ballistics the raw counts move the
        // pointer one to one.
        if (gRaw.ballistics) {
            getPointerFromMouseData(m.lLastX, &dx);
            getPointerFromMouseData(m.lLastY, &dy);
            XLOGD(XLOG_MOD_UI, "Mouse deltaX {}, pointer deltaX {}", m.lLastX, dx);
            XLOGD(XLOG_MOD_UI, "Mouse deltaY {}, pointer deltaY {}", m.lLastY, dy);
        }
        UiMousePoint& v = gRaw.pointer;
        // The sum is not clamped to the window, so the percentages can fall below 0 or rise above
        // 100.
        v.x += dx;
        v.y += dy;
        v.screenX = v.x + r.left;
        v.screenY = v.y + r.top;
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        // In a window 800 wide, x = 200 gives 25. A width of 0, as for an unknown window, gives 0
        // instead of a division by zero.
        v.xPercent = w ? static_cast<float>(v.screenX - r.left) * 100.0f / static_cast<float>(w) : 0.0f;
        v.yPercent = h ? static_cast<float>(v.screenY - r.top) * 100.0f / static_cast<float>(h) : 0.0f;
        p = v;
    }
    // The host gets a copy: it may switch raw input itself.
    UiInputHost& host = uiInputHost();
    const struct {
        uint16_t bit;
        int type;
    } buttons[] = {
        { XWIN_RI_LEFT_DOWN, UiMouseLeftDown },
        { XWIN_RI_LEFT_UP, UiMouseLeftUp },
        { XWIN_RI_MIDDLE_DOWN, UiMouseMiddleDown },
        { XWIN_RI_MIDDLE_UP, UiMouseMiddleUp },
        { XWIN_RI_RIGHT_DOWN, UiMouseRightDown },
        { XWIN_RI_RIGHT_UP, UiMouseRightUp },
        { XWIN_RI_BUTTON_4_DOWN, UiMouseX1Down },
        { XWIN_RI_BUTTON_4_UP, UiMouseX1Up },
        { XWIN_RI_BUTTON_5_DOWN, UiMouseX2Down },
        { XWIN_RI_BUTTON_5_UP, UiMouseX2Up },
    };
    // One record can carry several button changes; each gets its own call, in table order and at
    // the same point.
    for (const auto& b : buttons)
        if (m.usButtonFlags & b.bit)
            host.onMouse(msg.hwnd, b.type, &p, 0);
    // The wheel delta is a signed word: 0xFF88 becomes -120.
    if (m.usButtonFlags & XWIN_RI_WHEEL)
        host.onMouse(msg.hwnd, UiMouseWheel, &p, static_cast<int16_t>(m.usButtonData));
    // A plain move is reported only when no button flag is set; otherwise the button or wheel call
    // already carries the moved point.
    if (m.usButtonFlags == 0)
        host.onMouse(msg.hwnd, UiMouseMove, &p, 0);
    return true;
}

// Clears the old curve first, so a failed registry read leaves it empty, and
// getPointerFromMouseData then gives 0.
void uiReadPointerCurve()
{
    gCurve.clear();
    const char* key = "Control Panel\\Mouse";
    uint8_t xs[100] = {};
    uint8_t ys[100] = {};
    uint32_t xSize = sizeof(xs);
    int rc = xregReadValue(XREG_HKEY_CURRENT_USER, key, "SmoothMouseXCurve", xs, &xSize);
    if (rc != 0) {
        XLOGW(XLOG_MOD_UI, "SmoothXCurve reg val failed with error {}", rc);
        return;
    }
    uint32_t ySize = xSize;
    rc = xregReadValue(XREG_HKEY_CURRENT_USER, key, "SmoothMouseYCurve", ys, &ySize);
    if (rc != 0) {
        XLOGW(XLOG_MOD_UI, "Get Reg val failed with error {}", rc);
        return;
    }
    XLOGD(XLOG_MOD_UI, "InflectionPoints ->");
    // Each entry is 8 bytes: a 16.16 fixed-point value in the low word.
    for (uint32_t off = 0; off + 4 <= xSize && off + 4 <= sizeof(ys); off += 8) {
        CurvePoint pt {};
        // 0x00018000 / 65536 is 1.5.
        pt.x = readLe32(xs + off) / 65536.0;
        pt.y = readLe32(ys + off) / 65536.0;
        if (!gCurve.empty()) {
            const CurvePoint& prev = gCurve.back();
            // From (1, 2) to (3, 8) the slope is 3 and the intercept 8 - 3 * 3 = -1.
            pt.slope = (pt.y - prev.y) / (pt.x - prev.x);
            pt.intercept = pt.y - pt.slope * pt.x;
        }
        XLOGD(XLOG_MOD_UI, "{:f}, {:f}", pt.x, pt.y);
        gCurve.push_back(pt);
    }
}

// Finds the curve segment that holds the scaled speed and reads the pointer step off its line. The
// sign is set aside first and put back at the end, so both directions move alike.
void getPointerFromMouseData(int32_t delta, int32_t* out)
{
    const double v = std::fabs(delta / 3.5);
    *out = 0;
    for (size_t i = 0; i + 1 < gCurve.size(); ++i) {
        const CurvePoint& p = gCurve[i];
        const CurvePoint& q = gCurve[i + 1];
        // A speed exactly on a point belongs to the segment ending there. A delta of 0 lies in no
        // segment of a curve starting at 0, so the output stays 0.
        if (v > p.x && v <= q.x) {
            const double r = q.slope * v + q.intercept;
            // With the segment (1, 2) to (3, 8), delta -7 gives v = 2 and r = 5; 5 * 96 / 150 =
            // 3.2 rounds up to 4, and the result is -4.
            int32_t n = static_cast<int32_t>(std::ceil(r * 96 / 150));
            if (delta < 0)
                n = -n;
            *out = n;
            XLOGD(XLOG_MOD_UI,
                "MouseVirtVel {}, MousePhysVel {}, Inflection Pt ({}, {}), vPointerPhys {}, vPointerVert {}",
                delta, v, q.x, q.y, r, n);
            return;
        }
    }
}
