/*
 * Turns mouse or gamepad motion into a camera touch that is dragged from a centre point and lifted
 * and set down again when it runs out of room. A state machine drives it: keys, image detection
 * and the timer change the state through start and stop, which also hand the host cursor over and
 * back. Pointer events reach move, which computes the wanted position and passes it to place, or
 * to recentre when it is out of bounds. Delays are states too: most end in onTimerEvent, but the
 * pauses after recentring and after looking around end in move, at a later pointer event.
 */
#include "imap/runtimes/ImapPan.h"

#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiInputTypes.h"
#include "xpl/Xlog.h"

#include <cmath>
#include <vector>

namespace {

constexpr int64_t kMs = IMAP_NS_PER_MS;
constexpr int64_t kRecentreWaitMs = 20;
constexpr int64_t kActiveWaitMs = 50;
constexpr int64_t kInactiveWaitMs = 500;

// Onto the screen's 0..100 percent; NaN goes to 0.
double onScreen(double v) { return std::fmin(std::fmax(v, 0.0), 100.0); }

UiMousePoint pixel(int32_t x, int32_t y)
{
    UiMousePoint p;
    p.x = x;
    p.y = y;
    return p;
}

// The measured speed curve of the game flagged isFreeFire: pointer pixels to
// camera pixels.
void buildSpeedCurve(ImapCubicSpline& curve)
{
    // The eight values and the loops' 24, 20 and 29 make 81, as many as ys holds; the two lists
    // pair up by index, so an entry must be added to or removed from both.
    std::vector<double> xs = { 1, 5.192307692, 10.5885, 16.2857, 22.5, 49.09, 80.4807, 116.5909 };
    for (int k = 1; k <= 24; ++k)
        xs.push_back(135.0 * k);
    for (int k = 2; k <= 21; ++k)
        xs.push_back(3240.0 * k);
    for (int k = 22; k <= 50; ++k)
        xs.push_back(324000.0 * k);
    const std::vector<double> ys = { 1, 5, 10, 15, 20, 40, 60, 80, 85.9, 145.9, 189.9, 226.9, 263.9, 295.9,
        324.9, 351.9, 377.9, 402.9, 425.9, 448.9, 469.9, 489.9, 509.9, 529.9, 547.9, 565.9, 583.9, 599.9,
        616.9, 633.9, 648.9, 671.3, 987.3, 1234.3, 1445.3, 1628.3, 1798.3, 1950.3, 2098.3, 2233.3, 2373.3,
        2539.3, 2643.2, 2765.2, 2880.2, 2991.2, 3096.2, 3197.2, 3297.2, 3391.2, 3487.2, 3577.2, 3662.2,
        3750.2, 3836.2, 3921.2, 4009.2, 4096.2, 4174.2, 4255.2, 4339.2, 4419.2, 4492.2, 4575.8, 4654.2,
        4727.2, 4795.2, 4864.2, 4929.2, 4993.2, 5076.2, 5121.2, 5190.2, 5260.2, 5320.2, 5392.2, 5454.2,
        5515.2, 5573.2, 5633.2, 5691.2 };
    curve.setData(xs, ys);
}

} // namespace

ImapRtPan::ImapRtPan(ImapControlPan& c)
    : ImapRt(ImapRtKind::Pan)
    , control(c)
    , shootX(c.LButtonX)
    , shootY(c.LButtonY)
    , lookAroundX(c.LookAroundX)
    , lookAroundY(c.LookAroundY)
    , holdMode((c.Tweaks & HoldMode) != 0)
    , waitFlag(gImap->imageDetectionDisabled != 0)
{
    setCameraPoint(c.X, c.Y);
    ImapExpr::buildAnchorList(control.XExpr, xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    ImapExpr::buildAnchorList(control.LButtonXExpr, shootXAnchors);
    ImapExpr::buildAnchorList(control.LButtonYExpr, shootYAnchors);
    ImapExpr::buildAnchorList(control.LookAroundXExpr, lookAroundXAnchors);
    ImapExpr::buildAnchorList(control.LookAroundYExpr, lookAroundYAnchors);
    ImapUtils::parseStickName(control.GamepadStick, stick);
    ImapUtils::registerKeys(this, control.KeyLookAround);
    ImapUtils::registerKeys(this, control.KeyStartStop);
    ImapUtils::registerKeys(this, control.KeySuspend);
    if (gImap->isFreeFire) {
        buildSpeedCurve(curve);
        curveBuilt = true;
    }
    // Qualified because the method ImapRtPan::start hides the base class's callback of the same
    // name.
    ImapRt::start = panImgDetect;
}

// Lifts touches the pan may still hold, which nobody would release after it is gone.
ImapRtPan::~ImapRtPan()
{
    cameraTouch.release();
    shootTouch.release();
}

ImapControl* ImapRtPan::getControl() { return &control; }

void ImapRtPan::setCameraPoint(double x, double y)
{
    cameraX = x;
    cameraY = y;
    // A negative TapX or TapY stands for the camera point's, wherever its
    // anchors put it.
    tapX = control.TapX < 0 ? x : control.TapX;
    tapY = control.TapY < 0 ? y : control.TapY;
}

bool ImapRtPan::tweak(int32_t bit) const { return (control.Tweaks & bit) != 0; }

// The curve takes pixels, so it works only while offsetX is in pixels as well.
bool ImapRtPan::curveInUse() const { return curveBuilt && tweak(PixelOffset); }

// Only what is sent is clamped. touchX and touchY keep the unclamped position, so motion past the
// edge is not forgotten.
void ImapRtPan::moveCameraTouch(double x, double y, bool snap)
{
    cameraTouch.moveTo(static_cast<float>(onScreen(x)), static_cast<float>(onScreen(y)), snap);
}

// Sends the stored button release at most once, since the flags are cleared afterwards.
void ImapRtPan::sendPendingRelease()
{
    if (pendingReleaseFlags == 0)
        return;
    imapHost().sendMouseInput(pendingReleaseFlags, pendingReleaseData);
    pendingReleaseFlags = 0;
    pendingReleaseData = 0;
}

// Takes the mouse over and puts the camera touch down at the centre for newState. A call for the
// state already held only updates waitFlag, except for LookingAround, which starts afresh.
void ImapRtPan::start(int32_t newState, bool value)
{
    if (newState == state && state != LookingAround) {
        waitFlag = value;
        return;
    }
    XLOGD(XLOG_MOD_IMAP, "{}: called {} with newState {}", "start", "ImapRtPan::start", newState);
    ImapEngineState& s = *gImap;
    ImapHost& host = imapHost();
    s.mouseTouchAllowed = false;
    if (s.mouseTouch.slot != -1) {
        s.mouseTouch.release();
        imapFlushTouches();
    }
    if (host.isMouseButtonDown())
        ImapUtils::releaseAllMouseButtons();
    switch (newState) {
    case Shooting:
        centreX = cameraX;
        centreY = cameraY;
        break;
    case LookingAround:
        centreX = lookAroundX;
        centreY = lookAroundY;
        break;
    case ShootingFromShootPoint:
        centreX = shootX;
        centreY = shootY;
        break;
    case StartMovement:
        centreX = cameraX;
        centreY = cameraY;
        startMovementTime = imapNowNs();
        break;
    default:
        break;
    }
    // Frame buffer pixels, cut to whole numbers: 50 percent of 1920 is 960. move measures the
    // pointer from this point.
    centrePxX = static_cast<int32_t>(s.fbWidth * centreX / 100);
    centrePxY = static_cast<int32_t>(s.fbHeight * centreY / 100);
    touchX = centreX;
    touchY = centreY;
    offsetX = 0;
    offsetY = 0;
    prevDisplacementX = centrePxX;
    prevDisplacementY = centrePxY;
    // The raw mouse starts at the centre, so the first displacement is counted from zero.
    s.panCursorX = centrePxX;
    s.panCursorY = centrePxY;
    s.panDeltaX = 0;
    s.panDeltaY = 0;
    host.enableRawMouse(true, control.MouseAcceleration, pixel(s.panCursorX, s.panCursorY));
    // Tests the old state, which is why state is assigned only at the end. stop leaves the cursor
    // hidden for Paused, so there is nothing to hide again.
    if (state != Paused) {
        host.showCursor(false);
        host.queueShowCrosshair(true);
    }
    host.clipMouseCursor(true, false);
    moveCameraTouch(centreX, centreY, false);
    imapFlushTouches();
    state = newState;
    waitFlag = value;
}

// Ends raw mouse input and lifts the camera touch. Off and Suspended also give the cursor back and
// lift the shoot touch; Paused keeps the cursor hidden and clipped and the shoot touch down. The
// look-around states skip all of that, so mouse touches stay disallowed during them.
void ImapRtPan::stop(int32_t newState, bool value)
{
    if (newState == state) {
        waitFlag = value;
        return;
    }
    ImapEngineState& s = *gImap;
    ImapHost& host = imapHost();
    host.enableRawMouse(false, control.MouseAcceleration, UiMousePoint {});
    if (holdMode)
        sendPendingRelease();
    XLOGD(XLOG_MOD_IMAP, "{}: called {} with newState {}", "stop", "ImapRtPan::stop", newState);
    if (newState == Off || newState == Suspended || newState == Paused) {
        // Window pixels here, not the frame buffer pixels start uses; start computes the centre
        // anew.
        centrePxX = s.glWindowWidth * 50 / 100;
        centrePxY = s.glWindowHeight * 50 / 100;
        s.panCursorX = centrePxX;
        s.panCursorY = centrePxY;
        // In hold mode the pointer returns to where onKeyEvent last saw it before the pan, instead
        // of the window's middle.
        if (holdMode) {
            centrePxX = savedPointerX;
            centrePxY = savedPointerY;
        }
        host.setMouseCursorPos(s.glWindowX + centrePxX, s.glWindowY + centrePxY);
        if (newState == Paused) {
            host.clipMouseCursor(true, false);
            s.mouseTouchAllowed = true;
        } else {
            host.clipMouseCursor(false, false);
            host.showCursor(true);
            host.queueShowCrosshair(false);
            s.mouseTouchAllowed = true;
            shootTouch.release();
        }
    }
    cameraTouch.release();
    imapFlushTouches();
    state = newState;
    waitFlag = value;
}

void ImapRtPan::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    const bool startStop = imapBindingsContainKey(control.KeyStartStop, code);
    const bool suspend = imapBindingsContainKey(control.KeySuspend, code);
    const bool lookAround = imapBindingsContainKey(control.KeyLookAround, code);
    const bool down = type == UI_KEY_DOWN;
    const bool up = type == UI_KEY_UP;
    const int32_t shootState = tweak(StartMovementTweak) ? StartMovement : Shooting;
    switch (state) {
    case Off:
    case Paused:
        // Saved on key events while the pan is off, before start moves the pointer away.
        if (holdMode) {
            savedPointerX = gImap->lastMousePos.x;
            savedPointerY = gImap->lastMousePos.y;
        }
        if (!(startStop && down))
            break;
        // The start is put off: onTimerEvent begins shooting through takeExclusive.
        if (control.Exclusive) {
            waitForExclusive(imapNowNs());
            state = ExclusiveWait;
            break;
        }
        // Cleared first, so that no release belonging to an earlier press is left over.
        pendingReleaseFlags = 0;
        pendingReleaseData = 0;
        ImapUtils::mouseButtonUpFlags(code, pendingReleaseFlags, pendingReleaseData);
        start(shootState, false);
        break;
    case Shooting:
    case ShootingFromShootPoint:
        // Without hold mode the second press ends the pan; with it, letting go does.
        if (startStop && ((down && !holdMode) || (up && holdMode))) {
            stop(Off, false);
        } else if (lookAround && down) {
            // The camera touch is lifted now, and the look-around touch goes down only after
            // lookAroundDelayMs, in onTimerEvent. Letting go before that ends the request without
            // a look-around touch.
            stop(LookAroundRequested, waitFlag);
            lookAroundRequestTime = imapNowNs();
        } else if (suspend && down) {
            stop(Suspended, waitFlag);
        }
        break;
    case LookAroundRequested:
    case LookingAround:
        if (lookAround && up) {
            stop(LookAroundEnded, waitFlag);
            // Shooting resumes in move, at the first pointer event later than the resume delay.
            lookAroundEndTime = imapNowNs();
        }
        break;
    case LookAroundEnded:
        // A new look-around press during this pause starts at once, without the request delay.
        if (startStop && down)
            stop(Off, true);
        else if (lookAround && down)
            start(LookingAround, waitFlag);
        break;
    // In hold mode the start key may be let go while suspended; the pan then ends instead of
    // resuming.
    case Suspended:
        if (suspend && up)
            start(shootState, waitFlag);
        else if (startStop && up && holdMode)
            stop(Off, false);
        break;
    default:
        break;
    }
}

void ImapRtPan::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t)
{
    if (state != Shooting && state != LookingAround && state != LookAroundEnded
        && state != ShootingFromShootPoint && state != RecentreWait)
        return;
    switch (type) {
    case UiMouseLeftDown:
        // -1 means the record has no shoot point: the click touches nothing.
        if (shootTouch.slot != -1 || !hasShootPoint())
            break;
        if (tweak(ClickMovesToShootPoint)) {
            // Going through Paused lifts the camera touch, so that start puts a new one down at
            // the shoot point instead of dragging the old one there. The cursor stays hidden
            // throughout.
            stop(Paused, waitFlag);
            start(ShootingFromShootPoint, waitFlag);
        } else {
            shootTouch.moveTo(static_cast<float>(shootX), static_cast<float>(shootY), false);
            imapFlushTouches();
        }
        break;
    case UiMouseLeftUp:
        if (!tweak(ClickMovesToShootPoint)) {
            shootTouch.release();
            break;
        }
        if (state != ShootingFromShootPoint && !hasShootPoint())
            break; // its press moved nothing
        // Lifts the touch at the shoot point before the pan goes back to the camera point by one
        // of the three ways below.
        stop(Paused, waitFlag);
        if (tweak(StartMovementTweak)) {
            start(StartMovement, waitFlag);
        } else if (control.WaitAfterShootTime > 0) {
            state = ShootWait;
            shootWaitStart = imapNowNs();
        } else {
            start(Shooting, waitFlag);
        }
        break;
    case UiMouseMove:
        move(point, control.Sensitivity);
        break;
    default:
        break;
    }
}

// Turns a displacement in pixels into a touch position in percent. With the centre at 50, a width
// of 1920 and no offset, k = 192 gives 60. offsetX is in pixels with PixelOffset and in percent
// without it, so it is added before the scaling or after it.
double ImapRtPan::horizontal(double k) const
{
    const double width = gImap->fbWidth;
    if (curveInUse()) {
        const double v = k + offsetX;
        // The curve is read by magnitude and the sign put back, so left and right behave alike.
        return centreX + (v >= 0 ? 1 : -1) * curve.valueAt(std::fabs(v)) / width * 100;
    }
    // The offset is in pixels here as well: motion stays linear.
    if (tweak(PixelOffset))
        return centreX + (k + offsetX) / width * 100;
    return centreX + k / width * 100 + offsetX;
}

// point is an absolute position measured from the centre, so a throttled event loses no motion:
// the next one carries the whole displacement. f is the sensitivity of the device that moved.
void ImapRtPan::move(const UiMousePoint& point, double f)
{
    const ImapEngineState& s = *gImap;
    const int64_t now = imapNowNs();
    if (tweak(ThrottleMoves) && now - lastMoveTime < (1000 / moveRate) * kMs)
        return;
    if (state == LookAroundEnded) {
        if (now - lookAroundEndTime > lookAroundResumeDelayMs * kMs)
            start(Shooting, waitFlag);
        return;
    }
    // Until the guest's frame buffer is known there is no percent.
    if (s.fbWidth <= 0 || s.fbHeight <= 0)
        return;
    const double k = (point.x - centrePxX) * f;
    // Unlike k, which stays in pixels, j is already in percent: 108 pixels down at a height of
    // 1080 is 10 when both factors are 1.
    const double j = double(point.y - centrePxY) / s.fbHeight * f * control.SensitivityRatioY * 100;
    const double d = horizontal(k);
    const double m = centreY + offsetY + j;
    if (state == RecentreWait) {
        // The touch stays up for at least 20 ms. The event that ends the wait only puts it down at
        // the centre; the next one moves it.
        if (now - lastRecentreTime >= kRecentreWaitMs * kMs) {
            moveCameraTouch(centreX, centreY, false);
            imapFlushTouches();
            state = Shooting;
        }
        return;
    }
    bool out = false;
    if (tweak(KeepXRight) || tweak(KeepYLow)) {
        // KeepXRight narrows x to 55..100 and KeepYLow narrows y to 50..100. With just one of them
        // set, the other axis still has the full 0..100.
        out = d > 100 || d < (tweak(KeepXRight) ? 55 : 0) || m < (tweak(KeepYLow) ? 50 : 0) || m > 100;
    } else if (tweak(HorizontalBounds)) {
        // Allows 1.2 times the distance to the farther edge: 60 percent for a centre at 50, 84 for
        // one at 70. The vertical position is not tested.
        out = std::fabs(d - centreX) > 1.2 * (centreX > 50 ? centreX : 100 - centreX);
    } else if (!tweak(NeverOut)) {
        out = d < 0 || d > 100 || m < 0 || m > 100;
    }
    bool recentreNow = false;
    if (state == Shooting) {
        if (tweak(JumpCheck) && now - jumpCheckTime > recheckIntervalMs * kMs) {
            // Widened to 64 bits so that the subtraction cannot overflow. This is the distance
            // between two checks, not the length of the path.
            const int64_t travel = std::llabs(int64_t { point.screenX } - jumpCheckX)
                + std::llabs(int64_t { point.screenY } - jumpCheckY);
            jumpCheckTime = now;
            jumpCheckX = point.screenX;
            jumpCheckY = point.screenY;
            // The touch is more than 10 percent off the centre while the pointer moved less than
            // 50 pixels since the last check, so the touch is taken back to the centre.
            if ((std::fabs(d - centreX) > 10 || std::fabs(m - centreY) > 10) && travel < 50) {
                jumpCheckX = centrePxX;
                jumpCheckY = centrePxY;
                out = true;
            }
        }
        if (tweak(RecentreOnInterval) && now - lastRecentreTime >= recheckIntervalMs * kMs)
            out = true;
        if (tweak(BoxBounds)
            && (centreX - d > control.Left / s.fbWidth * 100 || d - centreX > control.Right / s.fbWidth * 100
                || centreY - m > control.Top / s.fbHeight * 100
                || m - centreY > control.Bottom / s.fbHeight * 100))
            recentreNow = true;
    }
    // Looking around never recentres: out of bounds, the touch stays at its last place while the
    // displacement is still recorded.
    if (recentreNow || (out && state != LookingAround))
        recentre(k, j, now);
    else if (out)
        place(touchX, touchY, k, j, now);
    else
        place(d, m, k, j, now);
}

// Lifts the touch and changes the offsets so that the displacement so far maps to the centre;
// motion then goes on from there.
void ImapRtPan::recentre(double k, double j, int64_t now)
{
    const ImapEngineState& s = *gImap;
    // Flushed before the touch goes down again, so the guest sees a new touch and not a jump back.
    cameraTouch.release();
    imapFlushTouches();
    // In pixels, a previous displacement of 400 makes the offset -400, so k = 410 lands 10 pixels
    // from the centre. In percent, a touch at 90 with the centre at 50 lowers the offset by 40.
    offsetX = tweak(PixelOffset) ? -prevDisplacementX : offsetX - (touchX - centreX);
    offsetY -= touchY - centreY;
    lastRecentreTime = now;
    if (tweak(RecentreDelay)) {
        state = RecentreWait;
        return;
    }
    if (tweak(StartMovementTweak)) {
        start(StartMovement, waitFlag);
        return;
    }
    moveCameraTouch(centreX, centreY, false);
    imapFlushTouches();
    double nx = k - prevDisplacementX;
    double ny = j - prevDisplacementY;
    const double length = std::hypot(nx, ny);
    // Without motion there is no direction, and dividing by the length would give NaN.
    if (length > 0) {
        nx /= length;
        ny /= length;
    } else {
        nx = ny = 0;
    }
    if (tweak(DeadzoneLead)) {
        // The lead goes into the offsets only. The touch stays at the centre for now, and the next
        // move starts DeadzoneRadius further along the direction of motion.
        const double lead = control.DeadzoneRadius * nx;
        offsetX += tweak(PixelOffset) ? lead : lead / s.fbWidth * 100;
        offsetY += control.DeadzoneRadius * ny / s.fbHeight * 100;
        prevDisplacementX = k;
        prevDisplacementY = j;
        return;
    }
    // Computed anew, because the position move worked out used the old offsets.
    place(horizontal(k), centreY + offsetY + j, k, j, now);
}

// Records what later steps rely on: the touch position and displacement for recentre, and the time
// for the throttle and the idle tap.
void ImapRtPan::place(double x, double y, double k, double j, int64_t now)
{
    touchX = x;
    touchY = y;
    moveCameraTouch(x, y, tweak(SnapTouch));
    imapFlushTouches();
    lastMoveTime = now;
    prevDisplacementX = k;
    prevDisplacementY = j;
}

void ImapRtPan::onGamepadAnalogEvent(int32_t pad, const UiGamepadAnalogState& g)
{
    if (stick == 0)
        return;
    int32_t stickPad = 0;
    bool isLeft = false;
    ImapUtils::stickPadAndSide(stick, stickPad, isLeft);
    if (pad != stickPad && pad != 3)
        return;
    // Events of pad 3 are accepted whatever pad the stick names, and from then on the stick is
    // bound to 4 or 8, by its side.
    if (pad == 3)
        stick = isLeft ? 4 : 8;
    const float x = isLeft ? g.leftX : g.rightX;
    const float y = isLeft ? g.leftY : g.rightY;
    if (x == 0 && y == 0) {
        // The time is stored only when the stick comes to rest, not again on each event while it
        // stays there.
        if (!ImapUtils::stickIsFree(stick)) {
            ImapUtils::setStickFree(stick, true);
            ImapUtils::setStickFreedAt(stick, imapNowNs());
        }
        return;
    }
    // Nothing is panned in these states, but a deflected stick is still marked as not free.
    if (state == Off || state == Suspended || state == Paused) {
        ImapUtils::setStickFree(stick, false);
        return;
    }
    // Pixels for this event, cut towards zero, so a slight deflection may give 0. y is negated
    // because it grows downwards on the screen.
    int32_t dx = static_cast<int32_t>(x * gamepadStep);
    int32_t dy = static_cast<int32_t>(-y * gamepadStep);
    if (control.MouseAcceleration) {
        const int32_t px = imapHost().pointerMotion(dx);
        const int32_t py = imapHost().pointerMotion(dy);
        XLOGD(XLOG_MOD_IMAP, "Gamepad deltaX {}, pointer deltaX {}", dx, px);
        XLOGD(XLOG_MOD_IMAP, "Gamepad deltaY {}, pointer deltaY {}", dy, py);
        dx = px;
        dy = py;
    }
    ImapEngineState& s = *gImap;
    // The stick moves a virtual pointer that adds up over events. The raw mouse is set to the same
    // point, so mouse motion goes on from there.
    s.panCursorX += dx;
    s.panCursorY += dy;
    const UiMousePoint point = pixel(s.panCursorX, s.panCursorY);
    imapHost().enableRawMouse(true, control.MouseAcceleration, point);
    if (state == Shooting || state == LookingAround || state == LookAroundEnded
        || state == ShootingFromShootPoint || state == RecentreWait)
        move(point, control.GamepadSensitivity);
}

void ImapRtPan::onTimerEvent(int64_t&)
{
    const int64_t now = imapNowNs();
    switch (state) {
    case ExclusiveWait:
        // Started with waitFlag false, as a direct key start is.
        takeExclusive(now, [this] { start(Shooting, false); });
        return;
    case ShootWait:
        if (now - shootWaitStart > control.WaitAfterShootTime * kMs)
            start(Shooting, waitFlag);
        return;
    case ResetWait:
        if (now - resetWaitStart > control.WaitAfterResetTime * kMs)
            start(Shooting, waitFlag);
        return;
    case LookAroundRequested:
        activationTime = now;
        if (now - lookAroundRequestTime > lookAroundDelayMs * kMs)
            start(LookingAround, waitFlag);
        return;
    case ActiveWait:
        activationTime = now;
        if (now - waitStart > kActiveWaitMs * kMs) {
            XLOGI(XLOG_MOD_IMAP, "Transitioning to state active...");
            start(Shooting, waitFlag);
        }
        return;
    case InactiveWait:
        activationTime = now;
        if (now - waitStart > kInactiveWaitMs * kMs) {
            XLOGI(XLOG_MOD_IMAP, "Transitioning to state inactive...");
            stop(Off, waitFlag);
        }
        return;
    // The touch swings to the right for the first half of ActivationTimeMs and back for the
    // second, so 100 ms means 50 each way. Timer ticks need not split evenly, so the end sets it
    // exactly on the centre.
    case StartMovement: {
        const double step = control.Speed * 0.016;
        const int64_t elapsed = now - startMovementTime;
        const int64_t length = int64_t { control.ActivationTimeMs } * kMs;
        if (elapsed < int64_t { control.ActivationTimeMs / 2 } * kMs) {
            touchX += step;
        } else if (elapsed < length) {
            touchX -= step;
        } else {
            touchX = centreX;
            state = Shooting;
        }
        moveCameraTouch(touchX, touchY, false);
        imapFlushTouches();
        break;
    }
    default:
        break;
    }
    // A pan left idle away from its centre taps with a second touch while the camera touch stays
    // down. The two flushes deliver press and release separately, and the new lastMoveTime repeats
    // the tap after each further delay.
    if (state == Shooting && tweak(IdleTap) && now - lastMoveTime > idleTapDelayMs * kMs
        && (touchX != centreX || touchY != centreY)) {
        ImapTouchPoint tap;
        tap.moveTo(static_cast<float>(tapX), static_cast<float>(tapY), false);
        imapFlushTouches();
        tap.release();
        imapFlushTouches();
        lastMoveTime = now;
    }
}

void ImapRtPan::onEnableChanged(bool on)
{
    if (state == Off)
        return;
    if (!on) {
        // state is kept, unlike with stop, so that switching on again knows a pan was under way.
        ImapHost& host = imapHost();
        host.enableRawMouse(false, control.MouseAcceleration, UiMousePoint {});
        sendPendingRelease();
        host.clipMouseCursor(false, false);
        host.showCursor(true);
        host.queueShowCrosshair(false);
        cameraTouch.release();
        return;
    }
    // The key was let go while key mapping was off, so there is no hold left to resume.
    if (holdMode && !imapIsAnyComboPressed(control.KeyStartStop)) {
        stop(Off, false);
        return;
    }
    // start returns early if the state is already Shooting and skips hiding the cursor if it is
    // Paused; Off makes it do every step.
    state = Off;
    start(Shooting, true);
}

void ImapRtPan::release()
{
    stop(Off, false);
    // A start condition that is still met then counts as newly met at the next panImgDetect.
    previousStarted = false;
}

// Pauses nest: with two taps overlapping, the first stops the pan and only the end of the second
// resumes it, after WaitAfterResetTime. A pause outside Shooting is counted but stops nothing.
void ImapRtPan::acitvate(bool resume)
{
    if (!resume) {
        ++pauseCount;
        if (state == Shooting)
            stop(Paused, false);
    } else if (pauseCount > 0) {
        // A tap that ends without having paused (its key went down before the
        // scheme came) must not leave the count below zero: the pan would
        // then never resume.
        --pauseCount;
        if (pauseCount == 0 && state == Paused) {
            resetWaitStart = imapNowNs();
            XLOGD(XLOG_MOD_IMAP, "{}: Wait after reset", "acitvate");
            state = ResetWait;
        }
    }
    XLOGD(XLOG_MOD_IMAP, "{}: Touch continue", "acitvate");
}

// Acts on changes of the start condition, not on its value. The early return leaves
// previousStarted alone, so a change during that time is acted on later.
void ImapRtPan::panImgDetect(ImapRt& rt)
{
    auto& pan = static_cast<ImapRtPan&>(rt);
    const ImapEngineState& s = *gImap;
    if (s.imageDetectionDisabled || !s.gameControlsEnabled)
        return;
    const bool started = rt.startConditionMet;
    const bool imageWaits = pan.tweak(ImageWaits);
    if (pan.control.enabled && started && !pan.previousStarted) {
        if (pan.state == Off && imageWaits) {
            XLOGD(XLOG_MOD_IMAP, "Transitioning to state active wait...");
            pan.state = ActiveWait;
            pan.waitFlag = true;
            pan.waitStart = imapNowNs();
        } else {
            // stop does nothing more than set waitFlag if the pan is off; otherwise it clears the
            // old state so that start does not return early.
            pan.stop(Off, true);
            pan.start(Shooting, true);
        }
    } else if (pan.control.enabled && !started && pan.previousStarted) {
        if (pan.state == Shooting && imageWaits) {
            XLOGD(XLOG_MOD_IMAP, "Transitioning to state inactive wait...");
            // The camera touch stays down but pointer events are ignored in this state;
            // onTimerEvent stops the pan after 500 ms.
            pan.state = InactiveWait;
            pan.waitFlag = true;
            pan.waitStart = imapNowNs();
        } else {
            pan.stop(Off, true);
        }
    }
    // Stored for a disabled control too, so enabling it while the condition is already met does
    // not start the pan here.
    pan.previousStarted = started;
}

// Applies the anchors to the pan's points and evaluates the overlay conditions into the control
// record. A touch already down is not moved: the centre takes the new points at the next start.
void ImapRtPan::reanchor()
{
    ImapControlPan& c = control;
    const double cameraX = ImapUtils::anchoredX(c.X, xAnchors);
    setCameraPoint(cameraX, ImapUtils::anchoredY(c.Y, yAnchors));
    shootX = ImapUtils::anchoredX(c.LButtonX, shootXAnchors);
    shootY = ImapUtils::anchoredY(c.LButtonY, shootYAnchors);
    lookAroundX = ImapUtils::anchoredX(c.LookAroundX, lookAroundXAnchors);
    lookAroundY = ImapUtils::anchoredY(c.LookAroundY, lookAroundYAnchors);
    c.IsLookAroundEnabled = ImapUtils::evalCondition(c.LookAroundShowOnOverlayExpr, gImap->activeTags);
    c.IsShootOnClickEnabled = ImapUtils::evalCondition(c.LButtonShowOnOverlayExpr, gImap->activeTags);
    c.CrosshairShown = ImapUtils::evalCondition(c.CrosshairShowOnOverlayExpr, gImap->activeTags);
}
