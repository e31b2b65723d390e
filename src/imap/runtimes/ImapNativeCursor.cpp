/*
 * Forwards mouse events to the guest as positions or scaled deltas, and keeps the last pointer
 * position in the engine state that other runtimes share. A key press flips the engine-wide wish
 * for relative panning, which the next mouse event reads. Switching key mapping off saves that
 * wish and ends panning; switching it on restores it. The enable hook works separately from this
 * and turns the native mouse mode itself on and off.
 */
#include "imap/runtimes/ImapNativeCursor.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiInputTypes.h"
#include "xpl/Xlog.h"

namespace {

constexpr int32_t kThrottle = 0x1;
constexpr int32_t kRelativePan = 0x2;

// A position in percent (or a delta) as the guest's 0..32767 scale, through
// the frame buffer's size, in single precision. A value that no integer
// holds saturates; NaN gives 0.
int32_t guestUnits(float percent, int32_t size)
{
    // 327.67 is 32767 / 100, so 50 percent becomes 16383.5 before the conversion.
    float v = percent * 327.67f;
    if (size > 0) {
        const auto s = static_cast<float>(size);
        // The size cancels out apart from single-precision rounding, so it can shift a result only
        // slightly. A size of 0 is skipped because it would divide by zero.
        v = v * s / 32767.0f * 32767.0f / s;
    }
    return ImapUtils::saturatingInt(v);
}

} // namespace

ImapRtNativeCursor::ImapRtNativeCursor(ImapControlNativeCursor& c)
    : ImapRt(ImapRtKind::NativeCursor)
    , control(c)
{
    ImapExpr::buildAnchorList(control.XExpr, xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    ImapUtils::registerKeys(this, control.Key);
    enableChanged = ImapUtils::nativeCursorEnableChanged;
}

ImapControl* ImapRtNativeCursor::getControl() { return &control; }

void ImapRtNativeCursor::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (type == UI_KEY_DOWN && imapBindingsContainKey(control.Key, code))
        gImap->nativePanWanted = !gImap->nativePanWanted;
}

void ImapRtNativeCursor::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value)
{
    ImapEngineState& s = *gImap;
    const int64_t now = imapNowNs();
    // At 125 moves a second the gap is 8 ms; buttons and the wheel are not held back. A dropped
    // move leaves lastMousePercent as it was, so the next relative delta includes it. moveRate
    // divides here and must not be 0.
    if (type == UiMouseMove && (control.Tweaks & kThrottle)
        && now - lastSendTime < int64_t { 1000 / moveRate } * IMAP_NS_PER_MS)
        return;
    if (control.LockCursorOnRightMouseButtonPressed) {
        if (type == UiMouseRightDown)
            imapHost().clipMouseCursor(true, false);
        else if (type == UiMouseRightUp)
            imapHost().clipMouseCursor(false, false);
    }
    float x = point.xPercent;
    float y = point.yPercent;
    if (s.nativePanWanted && (control.Tweaks & kRelativePan)) {
        // With a norm of 2, a move from 50 to 52 percent is sent as a delta of 1 percent, about
        // 327 guest units.
        const auto norm = static_cast<float>(control.RelativeNorm);
        x = (x - s.lastMousePercent.x) / norm;
        y = (y - s.lastMousePercent.y) / norm;
    }
    const int32_t px = guestUnits(x, s.fbWidth);
    const int32_t py = guestUnits(y, s.fbHeight);
    ImapGuest& guest = imapGuest();
    guest.sendMouseData(ImapUtils::guestMouseAction(type), px, py, value);
    // The game flagged isMinecraft gets the middle button's action once more, with value 0, after
    // the release.
    if (s.isMinecraft && type == UiMouseMiddleUp)
        guest.sendMouseData(ImapUtils::guestMouseAction(UiMouseMiddleDown), px, py, 0);
    // Stored last, because the delta above needs the previous position. Buttons set the send time
    // too, so a click also delays the next throttled move.
    lastSendTime = now;
    s.lastMouseScreen = { point.screenX, point.screenY };
    s.lastMousePos = { point.x, point.y };
    s.lastMousePercent = { point.xPercent, point.yPercent };
}

void ImapRtNativeCursor::release()
{
    // Saved before panning ends, so that onEnableChanged can bring it back.
    savedPanState = gImap->nativePanWanted;
    XLOGD(XLOG_MOD_IMAP, "Abort native cursor and relative pan state is {}", savedPanState);
    if (control.Tweaks & kRelativePan)
        imapEnableNativeMousePan(false, savedPanState);
    if (gImap->isMinecraft)
        imapHost().setCursorHidden(false);
}

void ImapRtNativeCursor::onEnableChanged(bool on)
{
    if (!on) {
        release();
        return;
    }
    if ((control.Tweaks & kRelativePan) && (savedPanState || gImap->nativePanWanted))
        imapEnableNativeMousePan(true, true);
    if (gImap->isMinecraft)
        imapHost().setCursorHidden(true);
}

void ImapUtils::nativeCursorEnableChanged(ImapRt& rt, bool enabled)
{
    if (enabled) {
        // The mode is switched only when it differs, but host buttons are released on each
        // enabling.
        if (!gImap->nativeMouse)
            imapEnableNativeMouse(true);
        releaseAllMouseButtons();
        return;
    }
    if (gImap->nativeMouse)
        imapEnableNativeMouse(false);
    // The right button's release may no longer arrive here once the mode is off, so the clip is
    // lifted now.
    if (static_cast<ImapRtNativeCursor&>(rt).control.LockCursorOnRightMouseButtonPressed)
        imapHost().clipMouseCursor(false, false);
}
