/*
 * Turns keys, wheel movement and the pointer at the screen's edge into touches for five controls:
 * repeated taps, a timed swipe, a swipe steered by keys that collects samples, a list of scroll
 * swipes, and edge scrolling. Each runtime drives one touch point and keeps its own phase or
 * active flag. Key and mouse handlers start, redirect or end an action, while the timer handlers
 * advance it by one step per tick. Touch changes take effect through the engine's shared touch
 * state, so lifts and moves that must stay distinct are flushed separately. The release methods
 * drop the touch and return the runtime to rest.
 */
#include "imap/runtimes/ImapRtSwipe.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiInputTypes.h"
#include "xpl/Xlog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Positions are kept and stepped as doubles and narrowed to float just here, so small steps add up
// without float rounding. The same call puts a lifted touch down again and moves one that is
// already down.
void moveSwipeTouch(ImapTouchPoint& touch, double x, double y)
{
    touch.moveTo(static_cast<float>(x), static_cast<float>(y), false);
}

} // namespace

// ---- TapRepeat ----------------------------------------------------------------

ImapRtTapRepeat::ImapRtTapRepeat(ImapControlTapRepeat& c)
    : ImapRt(ImapRtKind::TapRepeat)
    , control(c)
    , x(c.X)
    , y(c.Y)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapUtils::registerKeys(this, c.Key);
}

ImapRtTapRepeat::~ImapRtTapRepeat() = default;

ImapControl* ImapRtTapRepeat::getControl() { return &control; }

// A press puts the first touch down at once and leaves the rest to the timer. When the combination
// is let go the touch is lifted, but a counted series keeps its remaining taps and runs on; only
// RepeatUntilKeyUp clears them.
void ImapRtTapRepeat::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (!imapKeyListAdmitsKey(control.Key, code, type))
        return;
    const int64_t now = imapNowNs();
    if (imapIsAnyComboPressed(control.Key)) {
        // A press that arrives in the middle of a tap ends that tap first, so the new one starts
        // with a fresh touch.
        if (phase == Down)
            touch.release();
        // The press itself is the first tap: Count 3 leaves 2 for the timer. With RepeatUntilKeyUp
        // the 1 is just a nonzero marker, which the timer does not count down.
        remainingTaps = control.RepeatUntilKeyUp ? 1 : control.Count - 1;
        if (control.Exclusive) {
            waitForExclusive(now);
            phase = WaitingExclusive;
            return;
        }
        moveSwipeTouch(touch, x, y);
        phase = Down;
    } else {
        phase = Idle;
        touch.release();
        if (control.RepeatUntilKeyUp)
            remainingTaps = 0;
    }
    lastToggleTime = now;
}

void ImapRtTapRepeat::reanchor()
{
    x = ImapUtils::anchoredX(control.X, xAnchors);
    y = ImapUtils::anchoredY(control.Y, yAnchors);
    imapAddKeyConflicts(control.Key);
}

void ImapRtTapRepeat::onTimerEvent(int64_t& now)
{
    if (phase == WaitingExclusive) {
        // The tap starts inside the callback, so the delay is measured from the moment the touch
        // goes down and not from the key press.
        takeExclusive(now, [this, now] {
            moveSwipeTouch(touch, x, y);
            imapFlushTouches();
            phase = Down;
            lastToggleTime = now;
        });
        return;
    }
    // Both tests are needed: with no taps left the last touch may still be down, and it has to be
    // lifted after its delay.
    if (remainingTaps == 0 && phase == Idle)
        return;
    // Delay is both the time a touch stays down and the gap before the next one. A Delay of 50
    // gives a tap about every 100 ms, each half ending at the first tick past its time.
    if (now < lastToggleTime + static_cast<int64_t>(control.Delay) * IMAP_NS_PER_MS)
        return;
    if (phase == Down) {
        touch.release();
        phase = Idle;
    } else {
        moveSwipeTouch(touch, x, y);
        if (!control.RepeatUntilKeyUp)
            --remainingTaps;
        phase = Down;
    }
    lastToggleTime = now;
}

void ImapRtTapRepeat::onEnableChanged(bool keyMappingOn)
{
    if (!keyMappingOn)
        release();
}

void ImapRtTapRepeat::release()
{
    touch.release();
    phase = Idle;
    remainingTaps = 0;
}

// ---- Swipe ----------------------------------------------------------------------

void ImapUtils::swipeEnableChanged(ImapRt& rt, bool enabled)
{
    // Switching the swipe off must end it even when KeyUpStop is unset. With the flag forced on, a
    // key-up that reaches onKeyEvent lifts a moving touch instead of letting the swipe run to its
    // end. The control's own setting is put back afterwards.
    if (enabled)
        return;
    auto& swipe = static_cast<ImapRtSwipe&>(rt);
    ImapControlSwipe& control = swipe.control;
    const bool keyUpStop = control.KeyUpStop;
    control.KeyUpStop = true;
    ImapUtils::keyUpBindings(swipe, control.Key);
    control.KeyUpStop = keyUpStop;
}

ImapRtSwipe::ImapRtSwipe(ImapControlSwipe& c)
    : ImapRt(ImapRtKind::Swipe)
    , control(c)
    , x1(c.X1)
    , y1(c.Y1)
    , x2(c.X2)
    , y2(c.Y2)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapUtils::registerKeys(this, c.Key);
    enableChanged = ImapUtils::swipeEnableChanged;
}

ImapRtSwipe::~ImapRtSwipe() = default;

ImapControl* ImapRtSwipe::getControl() { return &control; }

void ImapRtSwipe::lift()
{
    touch.release();
    imapFlushTouches();
    phase = Idle;
}

// The lift is flushed before the new touch goes down, so the two do not merge into one move back
// to the start. The phase is left alone, so a swipe that was going to hold still will.
void ImapRtSwipe::restart()
{
    touch.release();
    imapFlushTouches();
    currentX = x1;
    currentY = y1;
    moveSwipeTouch(touch, x1, y1);
    imapFlushTouches();
}

void ImapRtSwipe::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (!imapKeyListAdmitsKey(control.Key, code, type) || !imapBindingsContainKey(control.Key, code))
        return;
    // This asks about the whole key list, not the key of this event: letting go of one combination
    // while another is held still counts as pressed.
    const bool pressed = imapIsAnyComboPressed(control.Key);
    switch (phase) {
    case Idle:
        if (!pressed)
            return;
        currentX = x1;
        currentY = y1;
        if (control.Exclusive) {
            waitForExclusive(imapNowNs());
            phase = WaitingExclusive;
            return;
        }
        phase = control.Hold ? MovingToHold : Moving;
        moveSwipeTouch(touch, x1, y1);
        imapFlushTouches();
        return;
    case Moving:
        if (pressed)
            restart();
        else if (control.KeyUpStop)
            lift();
        return;
    case MovingToHold:
        if (pressed)
            restart();
        else if (control.KeyUpStop)
            lift();
        else
            phase = Moving;
        return;
    case Holding:
        if (!pressed)
            lift();
        return;
    default:
        return; // waiting for exclusivity
    }
}

// The end point moves with the start: the swipe keeps its direction and length.
void ImapRtSwipe::reanchor()
{
    // The new start comes from the control's own X1 and Y1, so repeated calls do not add up. The
    // end must be shifted before x1 and y1 are overwritten: a start going from 20 to 25 takes an
    // end of 60 to 65. A swipe under way keeps its current position and heads for the new end.
    const double newX1 = ImapUtils::anchoredX(control.X1, xAnchors);
    const double newY1 = ImapUtils::anchoredY(control.Y1, yAnchors);
    x2 += newX1 - x1;
    y2 += newY1 - y1;
    x1 = newX1;
    y1 = newY1;
    imapAddKeyConflicts(control.Key);
}

void ImapRtSwipe::onTimerEvent(int64_t& now)
{
    if (phase == WaitingExclusive) {
        takeExclusive(now, [this] {
            moveSwipeTouch(touch, currentX, currentY);
            imapFlushTouches();
            phase = control.Hold ? MovingToHold : Moving;
        });
        return;
    }
    if (phase != Moving && phase != MovingToHold)
        return;
    double dx = 0, dy = 0, d = 0;
    const bool fits = ImapUtils::stepFits(x2, y2, currentX, currentY, control.Speed, dx, dy, d);
    activationTime = now;
    // Nothing is left to cover, or the speed could never cover it. The negated comparison also
    // catches a NaN speed.
    if (d < 0.01 || !(control.Speed > 0)) {
        lift();
    } else if (fits) {
        currentX += dx;
        currentY += dy;
        moveSwipeTouch(touch, currentX, currentY);
        imapFlushTouches();
    } else if (phase == MovingToHold) {
        // The touch stays where the last fitting step left it; it is not moved onto the end point.
        // From here letting go of the keys lifts it, whatever KeyUpStop says.
        phase = Holding;
    } else {
        // The remainder is shorter than a step, so the touch lands exactly on the end point, and
        // that move is flushed before the lift.
        moveSwipeTouch(touch, x2, y2);
        imapFlushTouches();
        lift();
    }
}

void ImapRtSwipe::onEnableChanged(bool keyMappingOn)
{
    if (!keyMappingOn)
        release();
}

void ImapRtSwipe::release()
{
    touch.release();
    phase = Idle;
}

// ---- GenericSwipe ---------------------------------------------------------------

int32_t ImapRtGenericSwipe::sampleCounter = -1;

ImapRtGenericSwipe::ImapRtGenericSwipe(ImapControlGenericSwipe& c)
    : ImapRt(ImapRtKind::GenericSwipe)
    , control(c)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    for (const ImapKeyList* keys :
        { &c.Activate, &c.Deactivate, &c.Left, &c.Right, &c.Up, &c.Down, &c.Diff1, &c.Diff2, &c.Diff3 })
        ImapUtils::registerKeys(this, *keys);
}

ImapRtGenericSwipe::~ImapRtGenericSwipe() = default;

ImapControl* ImapRtGenericSwipe::getControl() { return &control; }

// The first two numbers count the samples whose dx or dy equals the first sample's, itself
// included: dx values 1, 1, 2 give 2.0. Four numbers per sample follow. The last comma is turned
// into the closing bracket, which also works with no samples, since the header ends in a comma
// too.
std::string ImapRtGenericSwipe::report(const std::vector<GenericSwipeSample>& samples)
{
    double sameDx = 0, sameDy = 0;
    for (const GenericSwipeSample& s : samples) {
        sameDx += s.dx == samples.front().dx ? 1 : 0;
        sameDy += s.dy == samples.front().dy ? 1 : 0;
    }
    std::string text = fmt::format("\"ExtraData\": [{:.1f},{:.1f},", sameDx, sameDy);
    for (const GenericSwipeSample& s : samples)
        text += fmt::format("{:.1f},{:.1f},{:.1f},{:.1f},", s.dx, s.dy, s.mouseDx, s.mouseDy);
    text.back() = ']';
    return text;
}

// The event's arguments are ignored and the held combinations are read instead, so any key event
// delivered here can move the touch one step. Mouse touches are disallowed engine-wide from
// activation to deactivation.
void ImapRtGenericSwipe::onKeyEvent(int32_t, int32_t, uint16_t)
{
    const auto held = [](const ImapKeyList& keys) { return imapIsAnyComboPressed(keys); };
    if (held(control.Activate) && !active) {
        currentX = control.X;
        currentY = control.Y;
        moveSwipeTouch(touch, currentX, currentY);
        imapFlushTouches();
        gImap->mouseTouchAllowed = false;
        active = true;
    }
    if (held(control.Deactivate) && active) {
        touch.release();
        gImap->mouseTouchAllowed = true;
        active = false;
        XLOGI(XLOG_MOD_IMAP, "Generic Swipe Data ->");
        XLOGI(XLOG_MOD_IMAP, "{}", report(samples));
        stepSize = 0.5;
        samples.clear();
    }
    if (!active)
        return;
    // The step size stays after its key is let go, until deactivation sets it back to 0.5. With
    // several held, the last test wins.
    if (held(control.Diff1))
        stepSize = 1.0;
    if (held(control.Diff2))
        stepSize = 1.5;
    if (held(control.Diff3))
        stepSize = 2.0;
    // One direction per event, in this order of precedence; there are no diagonal steps.
    if (held(control.Left))
        currentX -= stepSize;
    else if (held(control.Right))
        currentX += stepSize;
    else if (held(control.Up))
        currentY -= stepSize;
    else if (held(control.Down))
        currentY += stepSize;
    else
        return;
    moveSwipeTouch(touch, currentX, currentY);
    imapFlushTouches();
}

void ImapRtGenericSwipe::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t)
{
    if (!active || type != UiMouseLeftDown)
        return;
    // The value is tested before it is incremented: at -1 the click becomes the reference point
    // and is not sampled. Later clicks pair the touch's offset from its start with the click's
    // offset from that point.
    if (sampleCounter++ == -1) {
        heroX = point.xPercent;
        heroY = point.yPercent;
        XLOGI(XLOG_MOD_IMAP, "count -> {}, HeroX -> {}  HeroY -> {}", sampleCounter, heroX, heroY);
        return;
    }
    samples.push_back(
        { currentX - control.X, currentY - control.Y, point.xPercent - heroX, point.yPercent - heroY });
}

// ---- SmartScroll ----------------------------------------------------------------

void ImapUtils::smartScrollTagChanged(ImapRt& rt)
{
    if (gImap->imageDetectionDisabled || !gImap->gameControlsEnabled)
        return;
    for (auto& row : static_cast<ImapRtSmartScroll&>(rt).enables)
        row.enabled = ImapExprTree::evalWithTags(row.tree.get(), gImap->imageTags);
}

ImapRtSmartScroll::ImapRtSmartScroll(ImapControlSmartScroll& c)
    : ImapRt(ImapRtKind::SmartScroll)
    , control(c)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    start = ImapUtils::smartScrollTagChanged;
    // geometry and enables run parallel to control.Swipes, and one index serves all three, so they
    // must be filled together. The geometry initialiser takes the end point before the start
    // point.
    for (const ImapSmartScrollSwipe& s : c.Swipes) {
        geometry.push_back({ s.Speed, static_cast<float>(s.X2), static_cast<float>(s.Y2),
            static_cast<float>(s.X1), static_cast<float>(s.Y1) });
        enables.push_back({ ImapExprTree::createExprTree(s.EnableCondition), true });
        ImapUtils::registerKeys(this, s.Key);
    }
}

ImapRtSmartScroll::~ImapRtSmartScroll() = default;

ImapControl* ImapRtSmartScroll::getControl() { return &control; }

// Expects a valid index of an enabled swipe; both callers check this. The popup gets just the
// enabled indices and the position of i among them: with 0, 2 and 3 enabled, i = 2 gives position
// 1.
void ImapRtSmartScroll::activateSwipe(int32_t i)
{
    const Geometry& g = geometry[static_cast<size_t>(i)];
    currentIndex = i;
    currentX = g.x1;
    currentY = g.y1;
    targetX = g.x2;
    targetY = g.y2;
    speed = g.speed;
    moveSwipeTouch(touch, currentX, currentY);
    imapFlushTouches();
    active = true;
    std::vector<int32_t> shown;
    int32_t position = 0;
    for (size_t k = 0; k < enables.size(); ++k) {
        if (!enables[k].enabled)
            continue;
        if (static_cast<int32_t>(k) == i)
            position = static_cast<int32_t>(shown.size());
        shown.push_back(static_cast<int32_t>(k));
    }
    imapHost().showSmartScrollPopup(std::move(shown), position);
    XLOGD(XLOG_MOD_IMAP, "Start X-> {}  Y-> {}", currentX, currentY);
    XLOGD(XLOG_MOD_IMAP, "Index -> {} Target X-> {}  Y-> {}::::::::::::::::", i, targetX, targetY);
}

void ImapRtSmartScroll::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (type != UI_KEY_DOWN)
        return;
    const auto& swipes = control.Swipes;
    for (size_t i = 0; i < swipes.size(); ++i) {
        if (!imapBindingsContainKey(swipes[i].Key, code))
            continue;
        if (enables[i].enabled)
            activateSwipe(static_cast<int32_t>(i));
        // The first swipe bound to the key settles the event, even when it is disabled; later
        // swipes with the same key are not tried.
        return;
    }
}

void ImapRtSmartScroll::onMouseEvent(int32_t type, const UiMousePoint&, int32_t value)
{
    const auto n = static_cast<int32_t>(enables.size());
    if (type != UiMouseWheel || value == 0 || active || n == 0)
        return;
    // A positive wheel value goes towards lower indices, 120 units per step, and wraps around.
    // With 5 swipes, index 0 and value 240, the result is -2, brought back to 3. Widening to 64
    // bits keeps std::abs defined for the lowest int32_t.
    const int32_t dir = value <= 0 ? 1 : -1;
    const int32_t steps = static_cast<int32_t>(std::abs(static_cast<int64_t>(value)) / 120 % n);
    int32_t index = ((currentIndex + dir * steps) % n + n) % n;
    const int32_t first = index;
    // Disabled swipes are skipped in the wheel's direction. The search stops after one full round,
    // so nothing starts when all are disabled.
    do {
        if (enables[static_cast<size_t>(index)].enabled) {
            activateSwipe(index);
            return;
        }
        index = (index + dir + n) % n;
    } while (index != first);
}

void ImapRtSmartScroll::onTimerEvent(int64_t&)
{
    if (!active)
        return;
    double dx = 0, dy = 0, d = 0;
    if (ImapUtils::stepFits(targetX, targetY, currentX, currentY, speed, dx, dy, d)) {
        currentX += dx;
        currentY += dy;
        moveSwipeTouch(touch, currentX, currentY);
    } else {
        active = false;
        touch.release();
    }
    imapFlushTouches();
}

void ImapRtSmartScroll::release()
{
    touch.release();
    active = false;
}

// ---- EdgeScroll -----------------------------------------------------------------

ImapRtEdgeScroll::ImapRtEdgeScroll(ImapControlEdgeScroll& c)
    : ImapRt(ImapRtKind::EdgeScroll)
    , control(c)
    , centreX(c.X)
    , centreY(c.Y)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
}

ImapRtEdgeScroll::~ImapRtEdgeScroll() = default;

ImapControl* ImapRtEdgeScroll::getControl() { return &control; }

void ImapRtEdgeScroll::lift()
{
    touch.release();
    imapFlushTouches();
}

void ImapRtEdgeScroll::onMouseEvent(int32_t, const UiMousePoint& point, int32_t)
{
    if (!control.EdgeScrollEnabled || !gImap->scrollOnEdge)
        return;
    const double x = point.xPercent, y = point.yPercent;
    const double mx = control.XActiveMargin, my = control.YActiveMargin;
    if (mx <= x && x <= 100 - mx && my <= y && y <= 100 - my) {
        inEdge = false;
        return;
    }
    if (phase == Idle)
        phase = Starting;
    // The pointer's position is mirrored through the centre, so the touch drags away from the
    // edge. A pointer at (2, 50) gives (98, 50), which the timer turns into the direction (1, 0).
    edgeDirX = 100 - x;
    edgeDirY = 100 - y;
    inEdge = true;
    // Every mouse event in the margin restarts this clock, so the speed-up needs a pointer at
    // rest, and movement there also prolongs a pause.
    lastEdgeTime = imapNowNs();
}

void ImapRtEdgeScroll::onTimerEvent(int64_t& now)
{
    if (phase == Idle)
        return;
    if (!gImap->keyMappingEnabled) {
        lift();
        return;
    }
    if (phase == Pausing && now < lastEdgeTime + static_cast<int64_t>(control.ResetDelay) * IMAP_NS_PER_MS)
        return;
    const double ex = edgeDirX - 50, ey = edgeDirY - 50;
    const double length = std::hypot(ex, ey);
    const double nx = length > 0 ? ex / length : 0, ny = length > 0 ? ey / length : 0;
    // Three half-unit steps, then the lift on the fourth tick. Returning to the edge does not
    // interrupt this; a new scroll needs a mouse event once the phase is Idle.
    if (phase == WindingDown) {
        if (windDownSteps >= 3) {
            lift();
            windDownSteps = 0;
            phase = Idle;
            return;
        }
        ++windDownSteps;
        currentX += nx * 0.5;
        currentY += ny * 0.5;
        moveSwipeTouch(touch, currentX, currentY);
        imapFlushTouches();
        return;
    }
    // Another touch takes precedence: this one is lifted, and scrolling starts again from the
    // centre.
    if (touch.slot != -1)
        for (int32_t slot = 0; slot < IMAP_TOUCH_SLOTS; ++slot)
            if (slot != touch.slot && imapIsTouchSlotUsed(slot)) {
                lift();
                phase = Starting;
                return;
            }
    // Beside a keyboard free look whose keys are held the steps go on from
    // where the touch stands; otherwise a (re)start waits for every touch to
    // end and goes down at the centre.
    if (gImap->freeLookSpeed == 0 && (phase == Pausing || phase == Starting)) {
        // Its own touch, left down beside a free look that has just ended,
        // is lifted rather than waited for (it would never end).
        if (touch.slot != -1)
            lift();
        for (int32_t slot = 0; slot < IMAP_TOUCH_SLOTS; ++slot)
            if (imapIsTouchSlotUsed(slot))
                return; // waits for every touch to end
        currentX = centreX;
        currentY = centreY;
        moveSwipeTouch(touch, currentX, currentY);
        imapFlushTouches();
        phase = Scrolling;
    }
    // Velocities are per second: with a 16 ms period, a velocity of 50 along a full axis moves the
    // touch 0.8 per tick.
    double dx = nx * control.XVelocity * IMAP_TIMER_PERIOD_MS / 1000;
    double dy = ny * control.YVelocity * IMAP_TIMER_PERIOD_MS / 1000;
    if (now - lastEdgeTime > static_cast<int64_t>(control.SpeedUpWaitTime) * IMAP_NS_PER_MS) {
        dx *= control.SpeedUpFactor;
        dy *= control.SpeedUpFactor;
    }
    if (!inEdge || !control.EdgeScrollEnabled || !gImap->scrollOnEdge) {
        phase = WindingDown;
        return;
    }
    // The touch has run out of screen. It is lifted and, after ResetDelay, set down at the centre
    // to drag again; resetting the clock also restarts the wait for the speed-up.
    if (currentX >= 100 || currentX <= 0 || currentY >= 100 || currentY <= 0) {
        lift();
        currentX = centreX;
        currentY = centreY;
        phase = Pausing;
        lastEdgeTime = now;
        return;
    }
    currentX += dx;
    currentY += dy;
    moveSwipeTouch(touch, currentX, currentY);
    imapFlushTouches();
}

void ImapRtEdgeScroll::release()
{
    touch.release();
    phase = Idle;
}
