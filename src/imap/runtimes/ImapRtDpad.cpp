/*
 * Drives one touch around a centre point from direction keys or a gamepad stick. Both input
 * handlers store the dead-zone offset, pass the pressed state through a common state machine and,
 * if that lets them go on, set a target. The timer does the dragging: each tick moves the touch
 * towards the target, and it also ends the waits before a touch and the delayed lift after a short
 * press. The offset has to be stored before the state machine runs, because the first touch is
 * placed with it.
 */
#include "imap/runtimes/ImapRtDpad.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "ui/keys/UiInputTypes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
// Tweaks bit 1: added to each step.
constexpr double kJitter = 0.001;
// Tweaks bit 2: how far the first touch of a direction is nudged off its axis.
constexpr double kNudgeY = 0.028;
constexpr double kNudgeX = 0.029;

constexpr int32_t kTweakJitter = 1;
constexpr int32_t kTweakNudge = 2;

} // namespace

ImapRtDpad::ImapRtDpad(ImapControlDpad& c)
    : ImapRt(ImapRtKind::Dpad)
    , control(c)
    , centreX(c.X)
    , centreY(c.Y)
{
    ImapExpr::buildAnchorList(control.XExpr, xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    ImapUtils::parseStickName(control.GamepadStick, stickIndex);
    for (const ImapKeyList* keys : { &control.KeyUp, &control.KeyDown, &control.KeyLeft, &control.KeyRight,
             &control.KeySpeedModifier1, &control.KeySpeedModifier2 })
        ImapUtils::registerKeys(this, *keys);
    // This callback answers a flip of the control's EnableCondition; onEnableChanged answers the
    // key mapping switch.
    enableChanged = ImapUtils::dpadEnableChanged;
}

ImapRtDpad::~ImapRtDpad() { touch.release(); }

ImapControl* ImapRtDpad::getControl() { return &control; }

// The first modifier wins when both are held. The radius is read only when an input event sets a
// target, which is why the modifier keys also pass the key filter in onKeyEvent.
double ImapRtDpad::radius() const
{
    if (imapIsAnyComboPressed(control.KeySpeedModifier1))
        return control.XRadius1;
    if (imapIsAnyComboPressed(control.KeySpeedModifier2))
        return control.XRadius2;
    return control.XRadius;
}

// Leaves touchDownAt to the callers, because after an exclusive wait the times must still count
// from the press. An ActivationTime of 0 skips the Activating state.
void ImapRtDpad::putDown(double x, double y)
{
    currentX = x;
    currentY = y;
    // Without a free slot nothing goes down; the next placement tries again.
    touch.moveTo(static_cast<float>(x), static_cast<float>(y), false);
    imapFlushTouches();
    state = control.ActivationTime != 0 ? Activating : Moving;
}

void ImapRtDpad::lift(int64_t now)
{
    touch.release();
    imapFlushTouches();
    state = Idle;
    // Clearing the pending expiry keeps it from lifting the next touch, and zeroing the last
    // direction makes the next press count as a change of direction for the nudge.
    expiryPending = false;
    lastDx = 0;
    lastDy = 0;
    releasedAt = now;
}

// Advances the press state and returns whether the caller should go on to set a target. It is true
// during the waits too, so the target is ready when the touch goes down.
bool ImapRtDpad::step(bool pressed, int64_t now)
{
    switch (state) {
    case Waiting:
        // Nothing is down yet in this state, so letting go cancels the press without a lift.
        if (!pressed)
            state = Idle;
        return pressed;
    case Idle:
        if (!pressed)
            return false;
        if (control.Exclusive) {
            waitForExclusive(now);
            // The start point is kept here for the timer, which puts the touch down there once the
            // exclusive wait ends.
            currentX = centreX + deadzoneX;
            currentY = centreY + deadzoneY;
            touchDownAt = now;
            // A press too soon after a lift is held back: with a delay of 30 ms, one that comes 20
            // ms after the lift waits for the timer, and one after 31 ms touches at once.
            state = ExclusiveWait;
        } else if (now - releasedAt <= imapMs(rePressDelay)) {
            state = Waiting;
        } else {
            touchDownAt = now;
            putDown(centreX + deadzoneX, centreY + deadzoneY);
        }
        return true;
    default: // Activating, Moving, Arrived, ExclusiveWait
        if (pressed) {
            // The timer does not move an arrived touch, so a new event has to wake it for a
            // changed target.
            if (state == Arrived)
                state = Moving;
            return true;
        }
        // A short press is stretched to the expiry time: with 100 ms, a key let go after 40 ms
        // keeps its touch until the first tick past 100 ms. A press let go during the exclusive
        // wait can therefore still produce a touch.
        if (now - touchDownAt < imapMs(control.DpadExpiryTime))
            expiryPending = true; // the timer lifts it once the time is up
        else
            lift(now);
        return false;
    }
}

void ImapRtDpad::onKeyEvent(int32_t, int32_t code, uint16_t)
{
    // A deflected stick drives the pad; keys wait until it rests.
    if (stickIndex != 0 && !ImapUtils::stickIsFree(stickIndex))
        return;
    const ImapControlDpad& c = control;
    if (!imapBindingsContainKey(c.KeyLeft, code) && !imapBindingsContainKey(c.KeyRight, code)
        && !imapBindingsContainKey(c.KeyUp, code) && !imapBindingsContainKey(c.KeyDown, code)
        && !imapBindingsContainKey(c.KeySpeedModifier1, code)
        && !imapBindingsContainKey(c.KeySpeedModifier2, code))
        return;
    // The event's code only decides whether to look; the direction comes from all the combinations
    // held now, so letting go of one key leaves the others in effect.
    const int left = imapIsAnyComboPressed(c.KeyLeft);
    const int right = imapIsAnyComboPressed(c.KeyRight);
    const int up = imapIsAnyComboPressed(c.KeyUp);
    const int down = imapIsAnyComboPressed(c.KeyDown);
    const int32_t dx = right - left;
    const int32_t dy = down - up;
    // Two opposite keys cancel, but the pad stays pressed.
    const bool pressed = left || right || up || down;
    deadzoneX = dx * c.DeadzoneRadius;
    deadzoneY = dy * c.DeadzoneRadius;

    const int64_t now = imapNowNs();
    if (!step(pressed, now))
        return;

    // A change of direction makes the touch jump to the dead-zone point instead of being dragged
    // across. With the centre at (20, 70) and no dead zone, Right alone puts it at (20, 69.972);
    // diagonals get no nudge.
    if ((c.Tweaks & kTweakNudge) && (dx != lastDx || dy != lastDy)) {
        currentX = centreX + deadzoneX;
        currentY = centreY + deadzoneY;
        if (dx != 0 && dy == 0)
            currentY -= kNudgeY;
        else if (dy != 0 && dx == 0)
            currentX -= kNudgeX;
        touch.moveTo(static_cast<float>(currentX), static_cast<float>(currentY), false);
        imapFlushTouches();
        lastDx = dx;
        lastDy = dy;
    }

    const double r = radius();
    double ox = dx * r;
    // Only the vertical offset is scaled by the aspect. With a radius of 10 and an aspect of 1.5,
    // Down aims 15 below the centre, and Down with Right aims 7.07 across and 10.61 down, so a
    // diagonal reaches no further than a single direction.
    double oy = dy * r * ImapUtils::displayAspect();
    if (dx != 0 && dy != 0) {
        ox /= kSqrt2;
        oy /= kSqrt2;
    }
    targetX = centreX + ox;
    targetY = centreY + oy;
}

void ImapRtDpad::onGamepadAnalogEvent(int32_t pad, const UiGamepadAnalogState& s)
{
    if (stickIndex == 0)
        return;
    bool left = false;
    if (!ImapUtils::decodeStick(stickIndex, pad, left))
        return;

    const double sx = left ? s.leftX : s.rightX;
    const double sy = left ? s.leftY : s.rightY;
    const int64_t now = imapNowNs();
    bool pressed = true;
    if (sx == 0 && sy == 0) {
        // A stick already at rest has no press to end, and stamping it again would keep restarting
        // the settle delay.
        if (ImapUtils::stickIsFree(stickIndex))
            return;
        ImapUtils::setStickFree(stickIndex, true);
        ImapUtils::setStickFreedAt(stickIndex, now);
        pressed = false;
    } else if (state != Idle) {
        // Marking the stick as in use is what makes onKeyEvent ignore the keys until it rests.
        ImapUtils::setStickFree(stickIndex, false);
    } else if (!ImapUtils::stickIsFree(stickIndex)
        || now - ImapUtils::stickFreedAt(stickIndex) < imapMs(stickSettleDelay)) {
        return; // a stick that has not settled starts nothing
    }

    const double r = radius();
    deadzoneX = sx * control.DeadzoneRadius;
    // The stick's y grows upwards and the screen's downwards, hence the minus here and in the
    // target.
    deadzoneY = -sy * control.DeadzoneRadius;
    if (!step(pressed, now))
        return;
    // The stick's vector as it is (no diagonal scaling), kept on the display.
    targetX = std::clamp(centreX + sx * r, 0.0, 100.0);
    targetY = std::clamp(centreY - sy * r * ImapUtils::displayAspect(), 0.0, 100.0);
}

void ImapRtDpad::onTimerEvent(int64_t& now)
{
    if (state == Idle)
        return;
    // The return value is not needed: putDown itself changes the state, and until then the next
    // tick tries again.
    if (state == ExclusiveWait) {
        // Activation and expiry count from the press.
        takeExclusive(now, [this] { putDown(currentX, currentY); });
        return;
    }
    // The stamp is renewed on each tick while the pad is active, so another runtime's exclusive
    // delay counts from this pad's latest tick, not from its press.
    activationTime = now;
    if (state == Waiting) {
        if (now - releasedAt > imapMs(rePressDelay)) {
            touchDownAt = now;
            putDown(centreX, centreY); // the centre itself, not the dead-zone point
        }
        return;
    }
    if (expiryPending && now - touchDownAt > imapMs(control.DpadExpiryTime)) {
        lift(now);
        return;
    }
    // This comes before the move, so the tick that ends activation already uses the normal speed.
    if (state == Activating && now - touchDownAt > imapMs(control.ActivationTime))
        state = Moving;
    if (state == Activating || state == Moving)
        move();
}

// One tick of the drag at the speed of the current state. A speed of 0 leaves the touch where it
// is, short of the target.
void ImapRtDpad::move()
{
    const double v = state == Activating ? control.ActivationSpeed : control.Speed;
    double stepX = 0;
    double stepY = 0;
    double distance = 0;
    ImapUtils::stepTowards(targetX, targetY, currentX, currentY, v,
        static_cast<int32_t>(IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS), stepX, stepY, distance);
    if (distance < IMAP_TOUCH_ARRIVED) {
        state = Arrived;
    } else if (v != 0) {
        // A step longer than what is left on either axis lands on the target itself; with 3 left
        // and a step of 4, the touch would otherwise swing back and forth around it.
        if (std::fabs(stepX) > std::fabs(targetX - currentX)
            || std::fabs(stepY) > std::fabs(targetY - currentY)) {
            currentX = targetX;
            currentY = targetY;
            state = Arrived;
        } else {
            const double jitter = (control.Tweaks & kTweakJitter) ? kJitter : 0;
            currentX += stepX + jitter;
            currentY += stepY + jitter;
        }
    }
    touch.moveTo(static_cast<float>(currentX), static_cast<float>(currentY), false);
    imapFlushTouches();
}

void ImapRtDpad::onEnableChanged(bool keyMappingOn)
{
    if (!keyMappingOn)
        release();
}

void ImapRtDpad::release()
{
    const int64_t now = imapNowNs();
    // Freeing the stick with a fresh stamp means that one still deflected can start the pad again
    // only after the settle delay.
    ImapUtils::setStickFree(stickIndex, true);
    ImapUtils::setStickFreedAt(stickIndex, now);
    // Released means no touch held: the expiry time does not keep it.
    if (state == Waiting)
        state = Idle;
    else if (state != Idle)
        lift(now);
}

void ImapUtils::dpadEnableChanged(ImapRt& rt, bool enabled)
{
    // The cast relies on this callback being installed by the Dpad constructor, on its own
    // runtime.
    auto& dpad = static_cast<ImapRtDpad&>(rt);
    if (enabled || dpad.state == ImapRtDpad::Idle)
        return;
    const ImapControlDpad& c = dpad.control;
    // The keys are forgotten as well as the touch lifted, so a key still held does not count as a
    // press when the control is enabled again.
    for (const ImapKeyList* keys :
        { &c.KeyLeft, &c.KeyRight, &c.KeyUp, &c.KeyDown, &c.KeySpeedModifier1, &c.KeySpeedModifier2 })
        forgetKeys(*keys);
    dpad.release();
}

void ImapRtDpad::reanchor()
{
    // Only the centre moves. A touch in progress keeps its old target until the next key or stick
    // event works out a new one.
    centreX = ImapUtils::anchoredX(control.X, xAnchors);
    centreY = ImapUtils::anchoredY(control.Y, yAnchors);
}
