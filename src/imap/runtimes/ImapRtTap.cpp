/*
 * Turns held key combinations and wheel turns into one-finger touches on the guest. An event
 * handler picks the point and either puts the finger down at once or, for an Exclusive control,
 * calls waitForExclusive and leaves the touch to the tick handler, which puts it down through
 * takeExclusive. The state field links the two paths: a tick acts on what the event left there,
 * and release() resets it. A tap rests until its keys change, while a scroll is moved on by each
 * tick until it nears its end.
 */
#include "imap/runtimes/ImapRtTap.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapPan.h"
#include "imap/seams/ImapClock.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <algorithm>
#include <cmath>

double imapWheelDistance(int32_t value, double amplitude)
{
    const double g = std::fabs(value / 120.0) * amplitude;
    // std::clamp would pass a NaN on, so it becomes the smallest distance here. With an amplitude
    // of 6, half a notch (60) gives 3 and is raised to 5; twenty notches give 120 and are cut to
    // 100.
    return std::isnan(g) ? 5.0 : std::clamp(g, 5.0, 100.0);
}

// ---- Tap --------------------------------------------------------------------

ImapRtTap::ImapRtTap(ImapControlTap& c)
    : ImapRt(ImapRtKind::Tap)
    , control(c)
    , x(c.X)
    , y(c.Y)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapUtils::registerKeys(this, c.Key);
    enableChanged = [](ImapRt& rt, bool enabled) {
        auto& tap = static_cast<ImapRtTap&>(rt);
        // The test takes in WaitingExclusive too, so a tap still waiting for its turn is dropped
        // before a tick can put its finger down.
        if (!enabled && tap.state != Idle) {
            ImapUtils::forgetKeys(tap.control.Key);
            tap.release();
        }
    };
}

ImapRtTap::~ImapRtTap() = default;

ImapControl* ImapRtTap::getControl() { return &control; }

void ImapRtTap::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    const ImapKeyList& keys = control.Key;
    if (!imapKeyListAdmitsKey(keys, code, type))
        return;
    // Bit 0 of Tweaks hands the screen over to an active camera pan while the
    // tap is held.
    auto* pan = (control.Tweaks & 0x1) ? static_cast<ImapRtPan*>(ImapUtils::findPanRuntime()) : nullptr;
    // The pressed keys decide, not the event type: letting go of one combination while another is
    // still held keeps the finger down.
    if (imapIsAnyComboPressed(keys)) {
        if (!control.Exclusive) {
            if (pan)
                pan->acitvate(false);
            finger.moveTo(static_cast<float>(x), static_cast<float>(y), false);
            imapFlushTouches();
            state = Touching;
        } else {
            waitForExclusive(imapNowNs());
            state = WaitingExclusive;
        }
        return;
    }
    finger.release();
    state = Idle;
    // The pan comes back only after the finger has lifted, the reverse of the order used for the
    // press.
    if (pan)
        pan->acitvate(true);
}

void ImapRtTap::onTimerEvent(int64_t& now)
{
    if (state != WaitingExclusive)
        return;
    // The callback reads x and y when it runs, so a reanchor() during the wait moves the touch as
    // well.
    takeExclusive(now, [this] {
        finger.moveTo(static_cast<float>(x), static_cast<float>(y), false);
        imapFlushTouches();
        state = Touching;
    });
}

void ImapRtTap::onEnableChanged(bool keyMappingOn)
{
    if (!keyMappingOn)
        release();
}

void ImapRtTap::release()
{
    finger.release();
    state = Idle;
}

void ImapRtTap::reanchor()
{
    // Anchoring starts from the control's own X and Y, not from x and y, so repeated updates do
    // not add up.
    x = ImapUtils::anchoredX(control.X, xAnchors);
    y = ImapUtils::anchoredY(control.Y, yAnchors);
    imapAddKeyConflicts(control.Key);
}

// ---- Scroll -----------------------------------------------------------------

ImapRtScroll::ImapRtScroll(ImapControlScroll& c)
    : ImapRt(ImapRtKind::Scroll)
    , control(c)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    if (c.Override)
        gImap->hasOwnScroll = true;
}

ImapRtScroll::~ImapRtScroll() = default;

ImapControl* ImapRtScroll::getControl() { return &control; }

void ImapRtScroll::onMouseEvent(int32_t type, const UiMousePoint&, int32_t value)
{
    if (type != UiMouseWheel || !gImap->mouseTouchAllowed)
        return;
    // A mouse zoom with WheelSettings swaps the plain wheel and Ctrl + wheel.
    const bool ctrl = gImap->pressedKeys.count(UI_KEY_CTRL) != 0;
    // Without the swap a held Ctrl leaves the wheel to the zoom; with it, a missing Ctrl does. A
    // running swipe is lifted so that it does not mix with a pinch.
    if (ctrl != gImap->hasMouseZoomKeys || gImap->mouseZoomTouching) {
        if (state == Swiping) {
            finger.release();
            state = Idle;
        }
        return;
    }
    const double g = imapWheelDistance(value, control.Amplitude);
    const double base = state == Swiping ? currentY : gImap->lastMousePercent.y;
    if (value > 0) { // away from the user: the finger moves down
        // The start gives way so that the whole distance fits on the display: with the pointer at
        // 90 and a distance of 20, the swipe runs from 80 to 100.
        startY = std::min(base, 100.0 - g);
        endY = startY + g;
    } else {
        startY = std::max(base, g);
        endY = startY - g;
    }
    if (state != Idle)
        return; // a running swipe heads for the new end from where it is
    currentY = startY;
    x = gImap->lastMousePercent.x;
    if (!control.Exclusive) {
        finger.moveTo(static_cast<float>(x), static_cast<float>(currentY), false);
        imapFlushTouches();
        state = Swiping;
    } else {
        waitForExclusive(imapNowNs());
        state = WaitingExclusive;
    }
}

void ImapRtScroll::onTimerEvent(int64_t& now)
{
    if (state == WaitingExclusive) {
        takeExclusive(now, [this] {
            finger.moveTo(static_cast<float>(x), static_cast<float>(currentY), false);
            imapFlushTouches();
            state = Swiping;
        });
        return;
    }
    if (state != Swiping)
        return;
    activationTime = now;
    const double d = endY - currentY;
    // Speed is percent per second, so a Speed of 100 with a 10 ms period would move the finger 1
    // percent per tick.
    const double step = (d > 0 ? 1 : d < 0 ? -1 : 0) * control.Speed * IMAP_TIMER_PERIOD_MS / 1000;
    // A Speed that is not above 0 (or NaN) never arrives: the swipe ends
    // rather than hold the finger on the guest for good.
    if (!(std::fabs(d) >= 0.01) || !(control.Speed > 0) || std::fabs(step) > std::fabs(d)) {
        // The finger lifts where it is, less than one step or 0.01 percent short of endY when it
        // arrives normally; it is not moved onto the end first.
        finger.release();
        imapFlushTouches();
        state = Idle;
        return;
    }
    currentY += step;
    finger.moveTo(static_cast<float>(x), static_cast<float>(currentY), false);
    imapFlushTouches();
}

void ImapRtScroll::release()
{
    finger.release();
    state = Idle;
}
