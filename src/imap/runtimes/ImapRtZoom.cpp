/*
 * Turns held keys and wheel notches into two-finger pinches on the guest. An event handler chooses
 * the start points and the state, and the ticks then move the fingers apart or together. Both
 * runtimes pass each tick through tickGoesOn, which holds back an idle zoom and starts a waiting
 * one. Their down() methods serve for the first touch and for later moves alike, so the positions
 * must be written before the call. The mouse zoom also keeps gImap->mouseZoomTouching in step with
 * its fingers, because the scroll runtime ignores the wheel while it is set.
 */
#include "imap/runtimes/ImapRtZoom.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtTap.h"
#include "imap/seams/ImapClock.h"
#include "ui/keys/UiInputTypes.h"

#include <algorithm>
#include <cmath>

namespace {

// The start of a zoom's tick: nothing while idle; while the zoom waits for
// the exclusive touch, the wait (the fingers go down when it ends); else the
// zoom is stamped. True when the tick goes on.
template <class Zoom> bool tickGoesOn(Zoom& zoom, int64_t now)
{
    if (zoom.state == Zoom::Idle)
        return false;
    if (zoom.state == Zoom::WaitingExclusive) {
        zoom.takeExclusive(now, [&zoom] {
            zoom.down();
            zoom.state = Zoom::Pinching;
        });
        // The tick that puts the fingers down does not move them, so the guest sees the start
        // points first.
        return false;
    }
    zoom.activationTime = now;
    return true;
}

void moveFinger(ImapTouchPoint& finger, const ImapPos& p)
{
    finger.moveTo(static_cast<float>(p.x), static_cast<float>(p.y), false);
}

// A zero counts as positive.
int signOf(double v) { return v >= 0 ? 1 : -1; }

// The unit vector of (dx, dy); (0, 0) for a vector of no length, so that a
// control whose two points coincide pinches nowhere instead of to NaN.
ImapPos unitOf(double dx, double dy)
{
    const double n = std::hypot(dx, dy);
    // The finite test matters as well: an infinite length would divide infinity by infinity and
    // give NaN. A vector of (3, 4) becomes (0.6, 0.8).
    return n > 0 && std::isfinite(n) ? ImapPos { dx / n, dy / n } : ImapPos {};
}

double clampInside(double v) { return std::isnan(v) ? v : std::clamp(v, 5.0, 95.0); }

// A modifier binding counts when the first key of either combination is a
// real key.
bool requiresModifier(const ImapKeyList& keys)
{
    // Without such a key the zoom runs on KeyIn or KeyOut alone.
    return std::any_of(
        keys.begin(), keys.end(), [](const ImapKeyCombo& combo) { return !combo.empty() && combo[0] != 0; });
}

} // namespace

// ---- Zoom -------------------------------------------------------------------

ImapRtZoom::ImapRtZoom(ImapControlZoom& c)
    : ImapRt(ImapRtKind::Zoom)
    , control(c)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapUtils::registerKeys(this, c.KeyIn);
    ImapUtils::registerKeys(this, c.KeyOut);
    ImapUtils::registerKeys(this, c.KeyModifier);
    if (c.Override)
        gImap->hasOwnZoom = true;
}

ImapRtZoom::~ImapRtZoom() = default;

ImapControl* ImapRtZoom::getControl() { return &control; }

void ImapRtZoom::update(bool keepCentre)
{
    if (control.Tweaks & 1) {
        // Taking absolute values makes a the upper left finger, whichever way round the control
        // lists its points. X1 = 70 and X2 = 30 give hx = 20, so a pointer at 50 puts the fingers
        // at 30 and 70.
        const double hx = std::fabs(control.X1 - control.X2) / 2;
        const double hy = std::fabs(control.Y1 - control.Y2) / 2;
        if (!keepCentre)
            centre = { gImap->lastMousePercent.x, gImap->lastMousePercent.y };
        // A centre within 5 percent of an edge is not used; the control's own points serve
        // instead.
        const auto inside = [](double v) { return v > 5 && v < 95; };
        if (inside(centre.x) && inside(centre.y)) {
            a = { centre.x - hx, centre.y - hy };
            b = { centre.x + hx, centre.y + hy };
            // A pair that would leave the display gets a fixed place 20 percent wide: a centre of
            // 10 with hx = 20 would put a at -10, so the fingers go to 5 and 25.
            if (a.x < 0) {
                a.x = 5;
                b.x = 25;
            } else if (b.x > 100) {
                a.x = 75;
                b.x = 95;
            } else if (a.y < 0) {
                a.y = 5;
                b.y = 25;
            } else if (b.y > 100) {
                a.y = 75;
                b.y = 95;
            }
            return;
        }
    }
    a = { control.X1, control.Y1 };
    b = { control.X2, control.Y2 };
}

void ImapRtZoom::down()
{
    moveFinger(fingerA, a);
    moveFinger(fingerB, b);
    imapFlushTouches();
}

void ImapRtZoom::lift()
{
    fingerA.release();
    fingerB.release();
    imapFlushTouches();
}

void ImapRtZoom::onKeyEvent(int32_t, int32_t code, uint16_t)
{
    if (!imapBindingsContainKey(control.KeyIn, code) && !imapBindingsContainKey(control.KeyOut, code)
        && !imapBindingsContainKey(control.KeyModifier, code))
        return;
    // Both bindings are read from the pressed keys, so letting go of KeyIn while KeyOut is held
    // does not end the pinch.
    const bool in = imapIsAnyComboPressed(control.KeyIn);
    const bool out = imapIsAnyComboPressed(control.KeyOut);
    const bool modifierMissing
        = requiresModifier(control.KeyModifier) && !imapIsAnyComboPressed(control.KeyModifier);
    if (modifierMissing || (!in && !out)) {
        // A zoom waiting for the exclusive hand-over still starts in its turn.
        if (state == Pinching || state == Pausing) {
            state = Idle;
            lift();
        }
        return;
    }
    if (state != Idle)
        return;
    state = Pinching;
    // The start points are fixed at the key press: an exclusive zoom later starts around where the
    // pointer was then, not where it has moved during the wait.
    update(false);
    if (!control.Exclusive) {
        down();
        return;
    }
    waitForExclusive(imapNowNs());
    state = WaitingExclusive;
}

void ImapRtZoom::onTimerEvent(int64_t& now)
{
    if (!tickGoesOn(*this, now))
        return;
    // Read afresh on each tick, so changing from one key to the other reverses the pinch without
    // lifting the fingers.
    const bool in = imapIsAnyComboPressed(control.KeyIn);
    const bool out = imapIsAnyComboPressed(control.KeyOut);
    if (in == out)
        return; // neither, or both at once
    if (state == Pausing) {
        // The delay is widened to 64 bits before the product, since 3000 ms is already
        // 3,000,000,000 ns and over the 32-bit range.
        if (now <= pauseStart + int64_t { control.ResetDelay } * IMAP_NS_PER_MS)
            return;
        // The new pinch keeps the old centre, even if the pointer has moved since.
        update(true);
        down();
        state = Pinching;
    }
    // Mode 1 takes the step from the control's fixed span and moves at a steady rate; otherwise it
    // follows the present gap, so the fingers speed up as they spread and slow down as they close.
    const bool byControl = control.Mode == 1;
    const double dx = byControl ? control.X2 - control.X1 : b.x - a.x;
    const double dy = byControl ? control.Y2 - control.Y1 : b.y - a.y;
    // A span of exactly 0 does not count as close, or a purely horizontal pinch would pause at
    // once.
    const auto close = [&](double d) { return std::fabs(d) > 0 && std::fabs(d) < control.MinDistance; };
    if ((out && close(dx)) || close(dy)) {
        state = Pausing;
        pauseStart = now;
        lift();
        return;
    }
    // Speed is in spans per second for each finger: a Speed of 2 with a span of 10 moves each by
    // 20 percent per second, and the gap by 40 when both move.
    const double s = (in ? 1 : -1) * control.Speed * IMAP_TIMER_PERIOD_MS / 1000;
    const double stepX = s * dx;
    const double stepY = s * dy;
    if (control.Mode != 0) {
        const double spanX = b.x - a.x;
        const double spanY = b.y - a.y;
        // The pinch starts over when the next step would take the gap below half the control's
        // span. With a control span of 40, a gap of 22 and a step of -2, 22 - 4 - 20 = -2 changes
        // the sign.
        if (signOf(spanX) != signOf(spanX + 2 * stepX - (control.X2 - control.X1) / 2)
            || signOf(spanY) != signOf(spanY + 2 * stepY - (control.Y2 - control.Y1) / 2)) {
            // lift() flushes, so the guest sees the fingers leave before they come down again.
            lift();
            update(true);
            moveFinger(fingerA, a);
            moveFinger(fingerB, b);
        }
    }
    // Bit 1 of Tweaks keeps finger a still and lets b do the pinching alone.
    if (!(control.Tweaks & 2)) {
        a.x -= stepX;
        a.y -= stepY;
    }
    b.x += stepX;
    b.y += stepY;
    down();
}

void ImapRtZoom::onEnableChanged(bool keyMappingOn)
{
    if (!keyMappingOn)
        release();
}

void ImapRtZoom::release()
{
    // Unlike lift(), this does not flush, and it also cancels a zoom that is waiting or pausing.
    fingerA.release();
    fingerB.release();
    state = Idle;
}

// ---- MouseZoom --------------------------------------------------------------

ImapRtMouseZoom::ImapRtMouseZoom(ImapControlMouseZoom& c)
    : ImapRt(ImapRtKind::MouseZoom)
    , control(c)
    , currentA { c.X1, c.Y1 }
    , currentB { c.X2, c.Y2 }
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapUtils::registerKeys(this, c.KeyModifier);
    if (c.Override) {
        gImap->hasOwnMouseZoom = true;
        // Assigned rather than only set, so the last control built with Override decides whether
        // the wheel is swapped.
        gImap->hasMouseZoomKeys = c.WheelSettings != 0;
    }
}

ImapRtMouseZoom::~ImapRtMouseZoom() = default;

ImapControl* ImapRtMouseZoom::getControl() { return &control; }

void ImapRtMouseZoom::down()
{
    moveFinger(fingerA, currentA);
    moveFinger(fingerB, currentB);
    imapFlushTouches();
    gImap->mouseZoomTouching = true;
}

void ImapRtMouseZoom::end()
{
    direction = None;
    state = Idle;
    fingerA.release();
    fingerB.release();
    imapFlushTouches();
    gImap->mouseZoomTouching = false;
}

void ImapRtMouseZoom::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value)
{
    if (type != UiMouseWheel || !gImap->mouseTouchAllowed)
        return;
    double h = imapWheelDistance(value, control.Amplitude);
    if (state == Idle) {
        // A spreading notch starts from half the distance, leaving the fingers room to move apart,
        // unless bit 2 of Tweaks is set.
        if (value > 0 && !(control.Tweaks & 4))
            h /= 2;
        const ImapPos u = unitOf(control.X1 - control.X2, control.Y1 - control.Y2);
        const double px = point.xPercent;
        const double py = point.yPercent;
        startA = { clampInside(px + u.x * h), clampInside(py + u.y * h) };
        startB = { clampInside(px - u.x * h), clampInside(py - u.y * h) };
    } else if (state == Pinching) {
        // A further notch carries on from where the fingers are, without lifting them.
        startA = currentA;
        startB = currentB;
    }
    unit = unitOf(startA.x - startB.x, startA.y - startB.y);
    // With control points side by side (X1 < X2), the pointer at 50 and a distance of 20, a
    // spreading notch starts at 40 and 60 with finger A bound for 35; a closing one starts at 30
    // and 70 with A bound for 40.
    const double reach = value > 0 ? h / 2 : -h / 2;
    target = { startA.x + unit.x * reach, startA.y + unit.y * reach };

    const bool modifier = imapIsAnyComboPressed(control.KeyModifier);
    if (modifier == gImap->hasMouseZoomKeys) {
        // The wheel is the scroll's (Ctrl + wheel swapped by WheelSettings).
        if (state == Pinching)
            end();
        return;
    }
    if (state == Idle) {
        // Set before any wait, so an exclusive pinch goes down at the points of the notch that
        // began it.
        currentA = startA;
        currentB = startB;
        state = Pinching;
        if (!control.Exclusive) {
            down();
        } else {
            waitForExclusive(imapNowNs());
            state = WaitingExclusive;
        }
    }
    direction = value > 0 ? Spreading : Closing;
}

void ImapRtMouseZoom::onTimerEvent(int64_t& now)
{
    if (!tickGoesOn(*this, now))
        return;
    // Only finger A is steered towards a target; B mirrors its steps.
    const double dx = target.x - currentA.x;
    const double dy = target.y - currentA.y;
    const double n = std::hypot(dx, dy);
    const double perTick = control.Speed * IMAP_TIMER_PERIOD_MS / 1000;
    const double stepX = n > 0 ? dx / n * perTick : 0;
    const double stepY = n > 0 ? dy / n * perTick : 0;
    // An axis is done when a step would overshoot or the fingers are within 5 percent on it. The
    // second test settles the flat axis of a level pinch, where step and distance are both 0;
    // otherwise doneX && doneY could not hold.
    const bool doneX = std::fabs(stepX) > std::fabs(dx) || std::fabs(currentA.x - currentB.x) < 5;
    const bool doneY = std::fabs(stepY) > std::fabs(dy) || std::fabs(currentA.y - currentB.y) < 5;
    // A Speed that is not above 0 (or NaN) never arrives: the pinch ends
    // rather than hold two fingers on the guest for good.
    if (!(n >= 0.01) || !(perTick > 0)
        || (!imapIsAnyComboPressed(control.KeyModifier) && !gImap->hasMouseZoomKeys) || (doneX && doneY)) {
        // Letting go of the modifier also ends the pinch on the next tick, except with the wheel
        // swapped, where none is needed.
        end();
        return;
    }
    currentA.x += stepX;
    currentA.y += stepY;
    if (!(control.Tweaks & 2)) {
        currentB.x -= stepX;
        currentB.y -= stepY;
    }
    down();
}

void ImapRtMouseZoom::release()
{
    fingerA.release();
    fingerB.release();
    state = Idle;
    direction = None;
    // Left set, this flag would keep ImapRtScroll from acting on any wheel turn.
    gImap->mouseZoomTouching = false;
}
