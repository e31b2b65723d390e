/*
 * Locks the mouse cursor when the control's start condition is met and frees it when the condition
 * ends. The constructor sets lockCursorTagChanged as the start handler, which calls lockCursor or
 * unlockCursor; the control's key separately toggles native mouse pan. The shared flag
 * gImap->cursorClipped records the lock and outlasts a disable, so that enabling can lock again.
 * Minecraft takes its own path with raw mouse input and a hidden cursor, while otherwise the
 * cursor is just clipped.
 */
#include "imap/runtimes/ImapLockCursor.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapGuest.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiInputTypes.h"
#include "xpl/Xlog.h"

namespace {

// A percentage of the display as the guest's 0..32767, in single precision.
int32_t guestUnits(float percent) { return static_cast<int32_t>(percent * 32767.0f / 100.0f); }

} // namespace

ImapRtLockCursor::ImapRtLockCursor(ImapControlLockCursor& c)
    : ImapRt(ImapRtKind::LockCursor)
    , control(c)
{
    ImapExpr::buildAnchorList(control.XExpr, xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    ImapUtils::registerKeys(this, control.Key);
    start = ImapUtils::lockCursorTagChanged;
    gImap->cursorClipped = false;
}

ImapControl* ImapRtLockCursor::getControl() { return &control; }

void ImapRtLockCursor::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (type != UI_KEY_DOWN || !imapBindingsContainKey(control.Key, code))
        return;
    panToggle = !panToggle;
    imapEnableNativeMousePan(panToggle, true);
}

void ImapRtLockCursor::lockCursor()
{
    ImapEngineState& s = *gImap;
    ImapHost& host = imapHost();
    XLOGD(XLOG_MOD_IMAP, "Lock Cursor");
    if (s.isMinecraft) {
        UiMousePoint start;
        start.x = s.lastMousePos.x;
        start.y = s.lastMousePos.y;
        host.enableRawMouse(true, false, start);
        host.clipMouseCursor(true, false);
        ImapGuest& guest = imapGuest();
        guest.showNativeMousePointer(0);
        host.showCursor(false);
        // Percent becomes guest units, cut toward zero: 50 gives 16383.5 and so 16383, and 100
        // gives 32767.
        guest.sendMouseData(ImapUtils::guestMouseAction(UiMouseMiddleDown), guestUnits(s.lastMousePercent.x),
            guestUnits(s.lastMousePercent.y), 0);
    } else {
        host.clipMouseCursor(true, true);
    }
    s.cursorClipped = true;
}

void ImapRtLockCursor::unlockCursor()
{
    ImapEngineState& s = *gImap;
    // Without a lock there is nothing to undo, and in Minecraft going on would release mouse
    // buttons needlessly.
    if (!s.cursorClipped)
        return;
    ImapHost& host = imapHost();
    XLOGD(XLOG_MOD_IMAP, "Unlock Cursor");
    if (s.isMinecraft) {
        host.enableRawMouse(false, false, UiMousePoint {});
        host.clipMouseCursor(false, false);
        imapGuest().showNativeMousePointer(1);
        host.showCursor(true);
        ImapUtils::releaseAllMouseButtons();
    } else {
        host.clipMouseCursor(false, true);
    }
    s.cursorClipped = false;
}

void ImapRtLockCursor::onEnableChanged(bool on)
{
    if (!on) {
        release();
        return;
    }
    if (gImap->isMinecraft)
        imapHost().setCursorHidden(true);
    if (gImap->cursorClipped) {
        // The release goes first, since lockCursor sends a middle button press in Minecraft that
        // should come after it.
        ImapUtils::releaseAllMouseButtons();
        lockCursor();
    }
}

void ImapRtLockCursor::release()
{
    const ImapEngineState& s = *gImap;
    if (!s.isMinecraft)
        return;
    ImapHost& host = imapHost();
    // The flag is left set although the host is unclipped, which is how onEnableChanged knows to
    // lock again.
    if (s.cursorClipped) {
        host.enableRawMouse(false, false, UiMousePoint {});
        host.clipMouseCursor(false, false);
        imapGuest().showNativeMousePointer(0);
        host.showCursor(true);
    }
    host.setCursorHidden(false);
}

void ImapUtils::lockCursorTagChanged(ImapRt& rt)
{
    const ImapEngineState& s = *gImap;
    // A change is ignored in both directions here, so a cursor that is already locked stays
    // locked.
    if (s.imageDetectionDisabled || !s.gameControlsEnabled || !rt.getControl()->enabled)
        return;
    // The cast holds because the ImapRtLockCursor constructor installs this handler on its own
    // object.
    auto& lock = static_cast<ImapRtLockCursor&>(rt);
    if (rt.startConditionMet)
        lock.lockCursor();
    else
        lock.unlockCursor();
}
