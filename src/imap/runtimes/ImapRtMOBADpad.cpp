/*
 * Turns right clicks into drags of an on-screen movement stick. The direction from the character's
 * point to the click picks a spot on the pad's rim; mouse events set that target, and the timer
 * walks the touch there in steps and decides when a quick click is over. An exclusive pad first
 * waits for takeExclusive, with the click saved. While a gesture runs, gImap->mobaPadState points
 * at this pad so that a skill can find it; lift() and the destructor clear it.
 */
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtMOBA.h"
#include "imap/seams/ImapClock.h"
#include "ui/keys/UiInputTypes.h"
#include "xpl/Xlog.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The time in ms a character walking speed percent per second needs for
// distance percent, cut to an integer. A speed of 0 never arrives: the
// longest time there is; what is no number arrives at once.
int64_t walkMs(double distance, double speed)
{
    // For example, 30 percent at 10 percent per second gives 3000 ms. Floating-point division by 0
    // yields infinity, which meets the cap below, or NaN for 0 / 0.
    const double t = std::trunc(distance * 1000 / speed);
    // NaN needs its own test: it compares false with everything and would otherwise reach the
    // integer cast.
    if (std::isnan(t) || t <= 0)
        return 0;
    return t >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                    : static_cast<int64_t>(t);
}

} // namespace

ImapRtMOBADpad::ImapRtMOBADpad(ImapControlMOBADpad& c)
    : ImapRt(ImapRtKind::MOBADpad)
    , control(c)
    , centreX(c.X)
    , centreY(c.Y)
    , originX(c.OriginX)
    , originY(c.OriginY)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapExpr::buildAnchorList(c.OriginXExpr, originXAnchors);
    ImapExpr::buildAnchorList(c.OriginYExpr, originYAnchors);
    ImapUtils::registerKeys(this, c.KeyCancel);
}

ImapRtMOBADpad::~ImapRtMOBADpad()
{
    touch.release();
    // Another pad may have registered itself since, so only this pad's own entry is cleared.
    if (gImap->mobaPadState == this)
        gImap->mobaPadState = nullptr;
}

ImapControl* ImapRtMOBADpad::getControl() { return &control; }

// Returns the distance from character to click in percent. With the origin at 50, 50, a click at
// 80, 90 gives dx 30, dy 40 and d 50; an XRadius of 10 then puts the target 6 right of the centre
// and 8 times the aspect below it.
double ImapRtMOBADpad::setTarget(double px, double py)
{
    const double dx = px - originX;
    const double dy = py - originY;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d == 0) {
        // A click on the character has no direction: the pad stays centred.
        targetX = centreX;
        targetY = centreY;
        return d;
    }
    const double r = control.XRadius;
    targetX = centreX + dx / d * r;
    targetY = centreY + dy / d * r * ImapUtils::displayAspect();
    return d;
}

void ImapRtMOBADpad::rightButtonDown(double px, double py, int64_t now)
{
    const int64_t duration = walkMs(setTarget(px, py), control.CharSpeed);
    XLOGD(XLOG_MOD_IMAP, "MOBA: Got Dpad expiry duration of {} ms", duration);
    // The estimated arrival, counted from this click; a new click restarts both clocks.
    expiryTime = now + imapMs(duration);
    clickTime = now;
}

void ImapRtMOBADpad::place(double x, double y)
{
    // Recorded even when no slot is free, so the steps of move() go on from here.
    currentX = x;
    currentY = y;
    // Without a free slot nothing goes down; the next placement tries again.
    touch.moveTo(static_cast<float>(x), static_cast<float>(y), false);
    imapFlushTouches();
}

void ImapRtMOBADpad::lift()
{
    touch.release();
    imapFlushTouches();
    state = Idle;
    releasePending = false;
    if (gImap->mobaPadState == this)
        gImap->mobaPadState = nullptr;
}

void ImapRtMOBADpad::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t)
{
    const double px = point.xPercent;
    const double py = point.yPercent;
    const int64_t now = imapNowNs();
    switch (state) {
    case Idle:
        if (type != UiMouseRightDown)
            return;
        currentX = centreX;
        currentY = centreY;
        stopRequested = false;
        gImap->mobaPadState = this;
        if (control.Exclusive) {
            waitForExclusive(now);
            state = ExclusiveWait;
            savedClickX = px;
            savedClickY = py;
            return;
        }
        // The touch goes down at the centre first; the target set next is only approached by the
        // timer.
        place(centreX, centreY);
        rightButtonDown(px, py, now);
        state = Moving;
        return;
    case Moving:
    case Holding:
        if (type == UiMouseRightDown) {
            rightButtonDown(px, py, now);
            releasePending = false;
            state = Moving;
        } else if (type == UiMouseRightUp) {
            // A short press keeps the touch down until expiryTime; a longer one ends with the
            // button.
            if (now - clickTime <= imapMs(quickClickWindow) && now < expiryTime)
                releasePending = true; // the character is still walking there
            else
                lift();
        } else if (type == UiMouseMove && (gImap->mouseButtons & IMAP_MOUSE_RIGHT)) {
            setTarget(px, py);
            // While Moving, the next tick picks up the new target; in Holding no tick moves the
            // touch, so it is placed here.
            if (state == Holding)
                place(targetX, targetY);
        }
        return;
    default: // ExclusiveWait
        return;
    }
}

void ImapRtMOBADpad::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (imapKeyListAdmitsKey(control.KeyCancel, code, type) && imapIsAnyComboPressed(control.KeyCancel))
        lift();
}

void ImapRtMOBADpad::onTimerEvent(int64_t& now)
{
    if (state == ExclusiveWait) {
        // The saved click is replayed in the order of a normal press, and its walking time counts
        // from the hand-over.
        takeExclusive(now, [this, now] {
            place(currentX, currentY);
            rightButtonDown(savedClickX, savedClickY, now);
            state = Moving;
            activationTime = now;
        });
        return;
    }
    if (state != Idle)
        activationTime = now;
    // stopRequested, set by a skill, only cuts short a quick click; a pad whose button is still
    // held has no releasePending and stays down.
    if (releasePending && (stopRequested || now >= expiryTime)) {
        if (state != Idle) {
            XLOGD(XLOG_MOD_IMAP, "MOBA: Timer Expired...releasing TP");
            lift();
        }
        releasePending = false;
        return;
    }
    if (state == Moving)
        move();
}

void ImapRtMOBADpad::move()
{
    double stepX = 0;
    double stepY = 0;
    double distance = 0;
    ImapUtils::stepTowards(targetX, targetY, currentX, currentY, control.DpadSpeed,
        static_cast<int32_t>(IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS), stepX, stepY, distance);
    if (distance < IMAP_TOUCH_ARRIVED) {
        state = Holding;
        return;
    }
    // With 0.5 left on an axis and a step of 0.8, the touch would pass the target, so both axes
    // snap to it.
    if (std::fabs(stepX) > std::fabs(targetX - currentX)
        || std::fabs(stepY) > std::fabs(targetY - currentY)) {
        state = Holding;
        place(targetX, targetY);
    } else {
        place(currentX + stepX, currentY + stepY);
    }
}

void ImapRtMOBADpad::release()
{
    touch.release();
    state = Idle;
    releasePending = false;
}

void ImapRtMOBADpad::reanchor()
{
    // targetX and targetY stay as they are; the new anchors count from the next click or drag.
    centreX = ImapUtils::anchoredX(control.X, xAnchors);
    centreY = ImapUtils::anchoredY(control.Y, yAnchors);
    originX = ImapUtils::anchoredX(control.OriginX, originXAnchors);
    originY = ImapUtils::anchoredY(control.OriginY, originYAnchors);
    imapAddKeyConflicts(control.KeyCancel);
}
