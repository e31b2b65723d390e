#pragma once
// Two gestures other than a plain drag.
//
// Rotate: while KeyClock or KeyAntiClock is held, one touch stays at the
// centre (not with Tweaks bit 1) and a second orbits it on a circle of
// XRadius percent of the frame-buffer width (a true circle in pixels),
// starting at StartingAngle ActivationTime ms after the press and moving
// Speed degrees per second; both keys held pause the orbit.
//
// Tilt: no touch; KeyLeft/KeyRight roll and KeyUp/KeyDown pitch the device
// by Speed degrees per second up to MaxAngle, sent to the guest as
// accelerometer readings (guest call 1019) turned by the display
// orientation; with AutoReset an axis whose keys stop pushing one way goes
// back to level at once.

#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

#include <cstdint>

class ImapControlRotate;
class ImapControlTilt;

class ImapRtRotate final : public ImapRt {
public:
    enum State : int32_t { Idle, Activating, Rotating, ExclusiveWait };

    explicit ImapRtRotate(ImapControlRotate& control);
    ~ImapRtRotate() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onTimerEvent(int64_t& nowNs) override;
    // Key mapping switched off: as release.
    void onEnableChanged(bool keyMappingOn) override;
    // Frees both touches (the caller flushes); Idle.
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    ImapControlRotate& control;
    double centreX; // the record's X, Y, moved by the control update
    double centreY;
    ImapTouchPoint orbitTouch;
    ImapTouchPoint centreTouch;
    double currentX = 0, currentY = 0; // the orbiting touch
    double angle = 0; // degrees, anticlockwise from +x
    double radiusPx; // frame-buffer pixels, fixed at creation
    int32_t state = Idle;
    int64_t pressedAt = 0; // engine clock, ns

private:
    bool centreTouchWanted() const;
};

class ImapRtTilt final : public ImapRt {
public:
    enum State : int32_t { Idle, Active, ExclusiveWait, Released };

    explicit ImapRtTilt(ImapControlTilt& control);

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onTimerEvent(int64_t& nowNs) override;
    // Forgets the keys; an active tilt is Released, levelled by the next key
    // event or tick when AutoReset.
    void release() override;
    ImapControl* getControl() override;

    ImapControlTilt& control;
    bool xActive = false; // exactly one of KeyLeft / KeyRight held
    bool yActive = false; // exactly one of KeyUp / KeyDown held
    double angleX = 0; // roll, degrees, 0 level
    double angleY = 0; // pitch
    int32_t state = Idle;

private:
    // Both angles 0 and sent when AutoReset; Idle.
    void endRelease();
    // The angles to the guest as an accelerometer reading.
    void send();
};

// The guest call's three values for a roll angleX and pitch angleY (degrees)
// at a display orientation: the gravity vector, turned with the display,
// times -1,000,000 (single precision). Level at orientation 0: 0, 0, -1000000.
void imapTiltReading(double angleX, double angleY, int32_t (&out)[3]);
