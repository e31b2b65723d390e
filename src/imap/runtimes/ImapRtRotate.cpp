/*
 * Plays two gestures from held keys: a touch that circles a centre, and a tilt of the device. Key
 * events start and stop a gesture, while each tick reads the held keys again and advances the
 * angle by its share of Speed, so a change of direction shows at the next tick. An exclusive
 * gesture passes through ExclusiveWait until takeExclusive lets it begin. Rotation derives its
 * position afresh from the angle each time; tilt keeps two angles and sends them whenever they
 * change.
 */
#include "imap/runtimes/ImapRtRotate.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "xpl/Xlog.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
// Tweaks bit 1: no centre touch, only the orbiting one.
constexpr int32_t kTweakNoCentre = 1;

} // namespace

// ---- Rotate -------------------------------------------------------------------

ImapRtRotate::ImapRtRotate(ImapControlRotate& c)
    : ImapRt(ImapRtKind::Rotate)
    , control(c)
    , centreX(c.X)
    , centreY(c.Y)
    , radiusPx(gImap->fbWidth * c.XRadius / 100)
{
    ImapExpr::buildAnchorList(control.XExpr, xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    ImapUtils::registerKeys(this, control.KeyClock);
    ImapUtils::registerKeys(this, control.KeyAntiClock);
}

ImapRtRotate::~ImapRtRotate()
{
    orbitTouch.release();
    centreTouch.release();
}

ImapControl* ImapRtRotate::getControl() { return &control; }

bool ImapRtRotate::centreTouchWanted() const { return !(control.Tweaks & kTweakNoCentre); }

void ImapRtRotate::onKeyEvent(int32_t, int32_t code, uint16_t)
{
    if (!imapBindingsContainKey(control.KeyClock, code)
        && !imapBindingsContainKey(control.KeyAntiClock, code))
        return;
    // The event's type is not looked at: what counts is which combinations are held now. Letting
    // go of one key while the other stays down therefore continues the orbit the other way.
    const bool clock = imapIsAnyComboPressed(control.KeyClock);
    const bool anti = imapIsAnyComboPressed(control.KeyAntiClock);
    if (state == Idle) {
        if (!clock && !anti)
            return;
        const int64_t now = imapNowNs();
        angle = control.StartingAngle;
        // Taken at the press even when the gesture must wait its turn, so that wait counts towards
        // ActivationTime.
        pressedAt = now;
        if (control.Exclusive) {
            waitForExclusive(now);
            state = ExclusiveWait;
            return;
        }
        if (centreTouchWanted())
            centreTouch.moveTo(static_cast<float>(centreX), static_cast<float>(centreY), false);
        state = Activating;
        return;
    }
    // One key held: the timer reads which; both: the orbit pauses.
    if (clock || anti)
        return;
    if (centreTouchWanted()) {
        // The centre touch goes up in a flush of its own, before the orbiting one.
        centreTouch.release();
        imapFlushTouches();
    }
    orbitTouch.release();
    imapFlushTouches();
    state = Idle;
}

void ImapRtRotate::reanchor()
{
    // The orbit uses the new centre from its next step; a centre touch already down stays where it
    // was placed.
    centreX = ImapUtils::anchoredX(control.X, xAnchors);
    centreY = ImapUtils::anchoredY(control.Y, yAnchors);
}

void ImapRtRotate::onTimerEvent(int64_t& now)
{
    if (state == Idle)
        return;
    activationTime = now;
    if (state == ExclusiveWait) {
        takeExclusive(now, [this] {
            if (centreTouchWanted())
                centreTouch.moveTo(static_cast<float>(centreX), static_cast<float>(centreY), false);
            state = Activating;
        });
        return;
    }
    if (state == Activating) {
        // When the delay is over, the same tick goes on to place the first orbit point.
        if (now - pressedAt < int64_t { control.ActivationTime } * IMAP_NS_PER_MS)
            return;
        state = Rotating;
    }
    const bool clock = imapIsAnyComboPressed(control.KeyClock);
    const bool anti = imapIsAnyComboPressed(control.KeyAntiClock);
    // The angle is left alone, so the orbit resumes where it paused.
    if (clock && anti)
        return;
    // Single precision, as the orbit has always been computed.
    const float theta = static_cast<float>(angle * kPi / 180);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    // A frame buffer of unknown size has no pixels: the orbit collapses.
    const double w = gImap->fbWidth;
    const double h = gImap->fbHeight;
    // Pixels become percent separately for each axis. With a buffer of 1000 by 500 and an XRadius
    // of 10, radiusPx is 100: angle 0 lies 10 percent right of the centre and angle 90 lies 20
    // percent above it, 100 pixels each.
    currentX = centreX + (w > 0 ? c * radiusPx * 100 / w : 0);
    currentY = centreY - (h > 0 ? s * radiusPx * 100 / h : 0);
    orbitTouch.moveTo(static_cast<float>(currentX), static_cast<float>(currentY), false);
    imapFlushTouches();
    XLOGD(XLOG_MOD_IMAP, "Updated Theta {}, x {}, y {}\n", angle, currentX, currentY);
    // A Speed of 360 and, say, a 10 ms tick give 3.6 degrees.
    const double step = control.Speed / 1000.0 * (IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS);
    // Advanced after placing, so the first point is at StartingAngle itself. Clockwise lowers the
    // angle. It is not wrapped at 360, since sine and cosine repeat.
    angle += clock ? -step : step;
}

void ImapRtRotate::onEnableChanged(bool keyMappingOn)
{
    if (!keyMappingOn)
        release();
}

void ImapRtRotate::release()
{
    orbitTouch.release();
    centreTouch.release();
    state = Idle;
}

// ---- Tilt ---------------------------------------------------------------------

namespace {

// An angle kept within [-max, max]; at the limit a zero or positive value
// takes +max.
double limitAngle(double v, double max)
{
    // With max 45, a step from 44.9 to 45.4 is cut back to 45.
    if (std::fabs(v) < max)
        return v;
    return v >= 0 ? max : -max;
}

} // namespace

void imapTiltReading(double angleX, double angleY, int32_t (&out)[3])
{
    const float thetaY = static_cast<float>(angleY * kPi / 180);
    const float thetaX = static_cast<float>(angleX * kPi / 180);
    float x = std::sin(thetaX);
    float y = std::sin(thetaY);
    // Before the display's rotation, a roll of 30 degrees with no pitch gives x 0.5, y 0 and z
    // about 0.87.
    const float z = std::cos(thetaX) * std::cos(thetaY);
    ImapUtils::rotateTilt(x, y, z);
    // The casts cut towards zero; an x of 0.5 becomes about -500000.
    out[0] = static_cast<int32_t>(x * -1000000.0f);
    out[1] = static_cast<int32_t>(y * -1000000.0f);
    out[2] = static_cast<int32_t>(z * -1000000.0f);
}

ImapRtTilt::ImapRtTilt(ImapControlTilt& c)
    : ImapRt(ImapRtKind::Tilt)
    , control(c)
{
    ImapExpr::buildAnchorList(control.XExpr, xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    for (const ImapKeyList* keys : { &control.KeyUp, &control.KeyDown, &control.KeyLeft, &control.KeyRight })
        ImapUtils::registerKeys(this, *keys);
}

ImapControl* ImapRtTilt::getControl() { return &control; }

void ImapRtTilt::send()
{
    int32_t v[3];
    imapTiltReading(angleX, angleY, v);
    imapGuest().sendAccelerometerData(v[0], v[1], v[2]);
}

void ImapRtTilt::endRelease()
{
    // Without AutoReset nothing is sent, so the last reading stands and the next push continues
    // from these angles.
    if (control.AutoReset) {
        angleX = 0;
        angleY = 0;
        send();
    }
    state = Idle;
}

void ImapRtTilt::onKeyEvent(int32_t, int32_t code, uint16_t)
{
    const ImapControlTilt& c = control;
    if (!imapBindingsContainKey(c.KeyLeft, code) && !imapBindingsContainKey(c.KeyRight, code)
        && !imapBindingsContainKey(c.KeyUp, code) && !imapBindingsContainKey(c.KeyDown, code))
        return;
    const bool left = imapIsAnyComboPressed(c.KeyLeft);
    const bool right = imapIsAnyComboPressed(c.KeyRight);
    const bool up = imapIsAnyComboPressed(c.KeyUp);
    const bool down = imapIsAnyComboPressed(c.KeyDown);
    // An axis whose keys stop pushing one way levels at once.
    if (xActive && left == right && c.AutoReset) {
        angleX = 0;
        send();
    }
    if (yActive && up == down && c.AutoReset) {
        angleY = 0;
        send();
    }
    // Stored only now, because the checks above compare the new keys with the previous push: with
    // left held, pressing right as well makes both equal and levels the roll.
    xActive = left != right;
    yActive = up != down;
    if (state == Released) {
        // An earlier release is settled first; this event then does not enter the exclusive wait.
        endRelease();
    } else if (c.Exclusive) {
        // Ticks send nothing until takeExclusive sets Active.
        waitForExclusive(imapNowNs());
        state = ExclusiveWait;
    }
}

void ImapRtTilt::onTimerEvent(int64_t& now)
{
    const ImapControlTilt& c = control;
    if (state == ExclusiveWait) {
        takeExclusive(now, [this] { state = Active; });
        return;
    }
    if (state == Released)
        endRelease();
    // The two flags, not state, decide whether to tilt: a tilt that is not exclusive runs with
    // state still Idle.
    if (!xActive && !yActive)
        return;
    // Degrees per tick: a Speed of 90 and, say, a 10 ms tick give 0.9.
    const double step = c.Speed * (IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS) / 1000;
    // Active means that exactly one of the pair was held, so a left key that is up stands for the
    // right one.
    if (xActive)
        angleX = limitAngle(angleX + (imapIsAnyComboPressed(c.KeyLeft) ? -step : step), c.MaxAngle);
    if (yActive)
        angleY = limitAngle(angleY + (imapIsAnyComboPressed(c.KeyDown) ? -step : step), c.MaxAngle);
    send();
}

void ImapRtTilt::release()
{
    xActive = false;
    yActive = false;
    if (state == Active || state == ExclusiveWait)
        state = Released;
}
