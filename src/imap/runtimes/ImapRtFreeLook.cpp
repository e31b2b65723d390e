/*
 * Drives one camera touch from the keyboard or the mouse, as DeviceType selects in each event
 * handler. In keyboard mode, key events start and stop the drag and the timer moves it; in mouse
 * mode, Key starts and stops it and mouse events move it. Both paths put the touch at currentX,
 * currentY through place. When the next point falls off the display they lift it and restart at
 * the centre, by way of Lifted if Delay is set. An exclusive control first passes through
 * ExclusiveWait, where claimExclusive does the start that the key handler put off.
 */
#include "imap/runtimes/ImapRtFreeLook.h"

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControl.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapHost.h"
#include "ui/keys/UiInputTypes.h"

namespace {

constexpr int32_t kKeyboard = 0;
constexpr int32_t kMouse = 1;

// Both edges count as on the display: 0 and 100 pass, while 100.1 makes the callers lift the
// touch.
bool onDisplay(double x, double y) { return x >= 0 && x <= 100 && y >= 0 && y <= 100; }

UiMousePoint freeLookPixel(int32_t x, int32_t y)
{
    UiMousePoint p;
    p.x = x;
    p.y = y;
    return p;
}

} // namespace

ImapRtFreeLook::ImapRtFreeLook(ImapControlFreeLook& c)
    : ImapRt(ImapRtKind::FreeLook)
    , control(c)
    , centreX(c.X)
    , centreY(c.Y)
{
    ImapExpr::buildAnchorList(control.XExpr, xAnchors);
    ImapExpr::buildAnchorList(control.YExpr, yAnchors);
    // All five lists are registered whatever the DeviceType; the key handlers pick out the ones
    // their mode uses.
    for (const ImapKeyList* keys :
        { &control.Key, &control.KeyUp, &control.KeyDown, &control.KeyLeft, &control.KeyRight })
        ImapUtils::registerKeys(this, *keys);
}

ImapRtFreeLook::~ImapRtFreeLook()
{
    // Key's release will never come: the pointer must not stay captured.
    if (captured)
        endCapture();
    touch.release();
}

ImapControl* ImapRtFreeLook::getControl() { return &control; }

void ImapRtFreeLook::place(double x, double y)
{
    touch.moveTo(static_cast<float>(x), static_cast<float>(y), false);
    imapFlushTouches();
}

void ImapRtFreeLook::reanchor()
{
    centreX = ImapUtils::anchoredX(control.X, xAnchors);
    centreY = ImapUtils::anchoredY(control.Y, yAnchors);
}

void ImapRtFreeLook::lift()
{
    // Flushing here keeps the lift apart from a place that follows in the same event, as happens
    // when Delay is 0.
    touch.release();
    imapFlushTouches();
}

void ImapRtFreeLook::claimExclusive(int64_t now)
{
    // The callback holds what the key handler postponed. It relies on currentX, currentY and, for
    // the mouse, the pan cursor, which were set at the key press.
    takeExclusive(now, [this] {
        if (control.DeviceType == kMouse)
            capture();
        place(currentX, currentY);
        state = Active;
    });
}

void ImapRtFreeLook::capture()
{
    ImapHost& host = imapHost();
    // The raw pointer starts from panCursorX, panCursorY, so these must be at the anchor before
    // the call; otherwise the first motion would be measured from the wrong point.
    host.enableRawMouse(true, control.MouseAcceleration, freeLookPixel(gImap->panCursorX, gImap->panCursorY));
    host.clipMouseCursor(true, false);
    host.showCursor(false);
    captured = true;
}

void ImapRtFreeLook::endCapture()
{
    ImapHost& host = imapHost();
    host.enableRawMouse(false, control.MouseAcceleration, UiMousePoint {});
    anchorX = savedCursorX;
    anchorY = savedCursorY;
    // The saved position is relative to the display window; adding glWindowX and glWindowY gives
    // the host's coordinates.
    host.setMouseCursorPos(savedCursorX + gImap->glWindowX, savedCursorY + gImap->glWindowY);
    host.clipMouseCursor(false, false);
    host.showCursor(true);
    captured = false;
}

void ImapRtFreeLook::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (control.DeviceType == kMouse)
        keyMouseMode(type, code);
    else if (control.DeviceType == kKeyboard)
        keyKeyboardMode(code);
}

void ImapRtFreeLook::keyMouseMode(int32_t type, int32_t code)
{
    if (!imapBindingsContainKey(control.Key, code))
        return;
    if (type == UI_KEY_DOWN) {
        ImapUtils::mouseButtonUpFlags(code, buttonUpFlags, buttonUpData);
        // The pointer's own touch goes up and stays barred until Key's release, so that it does
        // not mix with the camera touch.
        gImap->mouseTouchAllowed = false;
        gImap->mouseTouch.release();
        savedCursorX = gImap->lastMousePos.x;
        savedCursorY = gImap->lastMousePos.y;
        // The centre in pixels: with a width of 1920 and centreX 50 the anchor is 960, and a
        // pointer there maps back to 50 percent.
        anchorX = static_cast<int32_t>(gImap->glWindowWidth * centreX / 100);
        anchorY = static_cast<int32_t>(gImap->glWindowHeight * centreY / 100);
        currentX = centreX;
        currentY = centreY;
        offsetX = 0;
        offsetY = 0;
        gImap->panCursorX = anchorX;
        gImap->panCursorY = anchorY;
        if (control.Exclusive) {
            waitForExclusive(imapNowNs());
            state = ExclusiveWait;
            return; // the capture waits for the next mouse event
        }
        capture();
        place(centreX, centreY);
        state = Active;
        return;
    }
    if (type != UI_KEY_UP)
        return;
    // Whatever the state: the pointer goes back to where it was.
    endCapture();
    lift();
    state = Idle;
    gImap->mouseTouchAllowed = true;
    // Sent after endCapture has put the pointer back, and cleared so that it goes out once per
    // press.
    if (buttonUpFlags != 0) {
        imapHost().sendMouseInput(buttonUpFlags, buttonUpData);
        buttonUpFlags = 0;
        buttonUpData = 0;
    }
}

void ImapRtFreeLook::keyKeyboardMode(int32_t code)
{
    const ImapControlFreeLook& c = control;
    if (!imapBindingsContainKey(c.KeyLeft, code) && !imapBindingsContainKey(c.KeyRight, code)
        && !imapBindingsContainKey(c.KeyDown, code) && !imapBindingsContainKey(c.KeyUp, code))
        return;
    // The held keys decide, not the event's type: letting go of one direction while another is
    // held keeps the touch down.
    const bool pressed = imapIsAnyComboPressed(c.KeyLeft) || imapIsAnyComboPressed(c.KeyRight)
        || imapIsAnyComboPressed(c.KeyDown) || imapIsAnyComboPressed(c.KeyUp);
    if (!pressed) {
        lift();
        state = Idle;
        gImap->freeLookSpeed = 0;
        return;
    }
    // A further key needs no start of its own, since the timer reads all four directions on each
    // tick.
    if (state != Idle)
        return;
    currentX = centreX;
    currentY = centreY;
    if (c.Exclusive) {
        waitForExclusive(imapNowNs());
        state = ExclusiveWait;
    } else {
        place(centreX, centreY);
        state = Active;
    }
    // Either Active (1) or ExclusiveWait (3) here, so the value is nonzero.
    gImap->freeLookSpeed = state;
}

void ImapRtFreeLook::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t)
{
    if (control.DeviceType != kMouse || state == Idle)
        return;
    const int64_t now = imapNowNs();
    // Any mouse event, not just a move, drives the wait, because onTimerEvent returns early in
    // mouse mode.
    if (state == ExclusiveWait) {
        claimExclusive(now);
        return;
    }
    // Until the player has told the display's size there is no percent.
    if (type != UiMouseMove || gImap->glWindowWidth <= 0 || gImap->glWindowHeight <= 0)
        return;
    // Pointer travel from the anchor as a percent of the display, times Sensitivity, is added to
    // the centre. With width 1000, anchor 500, centreX 50, Sensitivity 1 and no offset, a pointer
    // at 700 gives 70.
    double x
        = double(point.x - anchorX) / gImap->glWindowWidth * control.Sensitivity * 100 + centreX + offsetX;
    double y
        = double(point.y - anchorY) / gImap->glWindowHeight * control.Sensitivity * 100 + centreY + offsetY;
    if (state == Lifted) {
        // Motion during Delay is dropped, and the touch comes back only with the first move after
        // it. The offsets are then cleared because the raw pointer goes back to the anchor as
        // well.
        if (now - liftedAt < int64_t { control.Delay } * IMAP_NS_PER_MS)
            return;
        x = centreX;
        y = centreY;
        offsetX = 0;
        offsetY = 0;
        state = Active;
        // The raw pointer starts again from the anchor.
        gImap->panCursorX = anchorX;
        gImap->panCursorY = anchorY;
        imapHost().enableRawMouse(true, control.MouseAcceleration, freeLookPixel(anchorX, anchorY));
    }
    // currentX is still the last point on the display, so the correction keeps the step that
    // crossed the edge. With the numbers above and Delay 0, a pointer going from 990 to 1010 gives
    // 99, then 101: offsetX becomes -49, the touch restarts at 50, and the same pointer next gives
    // 52.
    if (!onDisplay(x, y)) {
        lift();
        // Later motion continues from the centre.
        offsetX -= currentX - centreX;
        offsetY -= currentY - centreY;
        if (control.Delay != 0) {
            state = Lifted;
            liftedAt = now;
            return;
        }
        x = centreX;
        y = centreY;
    }
    currentX = x;
    currentY = y;
    place(x, y);
}

void ImapRtFreeLook::onTimerEvent(int64_t& now)
{
    if (control.DeviceType != kKeyboard || state == Idle)
        return;
    activationTime = now;
    if (state == ExclusiveWait) {
        claimExclusive(now);
        return;
    }
    const ImapControlFreeLook& c = control;
    const int left = imapIsAnyComboPressed(c.KeyLeft);
    const int right = imapIsAnyComboPressed(c.KeyRight);
    const int up = imapIsAnyComboPressed(c.KeyUp);
    const int down = imapIsAnyComboPressed(c.KeyDown);
    // Percent per tick: Speed 125 with a 16 ms tick gives 2.
    const double s = c.Speed * (IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS) / 1000;
    // Opposite keys held together cancel out.
    double x = currentX + (right - left) * s;
    double y = currentY + ImapUtils::displayAspect() * (down - up) * s;
    // The step computed above is discarded while lifted, so the touch comes down exactly at the
    // centre on the first tick once Delay has passed.
    if (state == Lifted) {
        if (now - liftedAt < int64_t { c.Delay } * IMAP_NS_PER_MS)
            return;
        x = centreX;
        y = centreY;
        state = Active;
    }
    if (!onDisplay(x, y)) {
        lift();
        if (c.Delay != 0) {
            state = Lifted;
            liftedAt = now;
            return;
        }
        x = centreX;
        y = centreY;
    }
    currentX = x;
    currentY = y;
    place(x, y);
}

void ImapRtFreeLook::release()
{
    // Unlike lift, this does not flush. Once Idle, mouse and timer events are ignored until a key
    // event starts the drag again.
    touch.release();
    if (control.DeviceType == kKeyboard && state != Idle)
        gImap->freeLookSpeed = 0; // the edge scroll may touch again
    state = Idle;
}
