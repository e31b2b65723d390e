#pragma once
// The camera pan of shooting games (the "Pan" control). While shooting mode
// is on, the host cursor is hidden and confined to the window, the mouse is
// read as raw relative motion, and that motion (or a gamepad stick) drags one
// touch, the camera touch, away from the camera point. Before the touch would
// leave its area it is lifted and put down again at the camera point, so the
// game sees an endless drag of its camera area. A left click holds a second
// touch on the fire button; keys switch the mode on and off, suspend it or
// move the camera touch to a look-around point; image detection (the start
// callback panImgDetect), script commands and pausing Tap controls switch it
// too.
//
// Every stop to Off or Suspended and every switch-off of key mapping gives
// raw input, the confinement and the cursor back to the host.

#include "imap/runtimes/ImapRt.h"
#include "imap/runtimes/ImapSpline.h"
#include "imap/touch/ImapTouch.h"

#include <cstdint>

class ImapControlPan;

class ImapRtPan final : public ImapRt {
public:
    enum State : int32_t {
        Off = 0,
        Shooting = 1,
        LookAroundRequested = 2,
        LookingAround = 3,
        LookAroundEnded = 4,
        Suspended = 5,
        Paused = 6, // a pausing Tap is held, or a shot ended; the cursor stays captured
        ShootingFromShootPoint = 7,
        InactiveWait = 8, // image detection asked to stop
        ActiveWait = 9, // image detection asked to start
        RecentreWait = 10,
        ExclusiveWait = 11,
        StartMovement = 12, // a short move right and back before shooting
        ShootWait = 13,
        ResetWait = 14,
    };

    // Bits of the record's Tweaks.
    enum Tweak : int32_t {
        RecentreOnInterval = 0x1,
        NeverOut = 0x2,
        KeepXRight = 0x4, // x >= 55
        ThrottleMoves = 0x8,
        HorizontalBounds = 0x10,
        HoldMode = 0x20,
        SnapTouch = 0x40,
        JumpCheck = 0x80,
        ClickMovesToShootPoint = 0x100,
        ImageWaits = 0x200,
        KeepYLow = 0x400, // y >= 50
        RecentreDelay = 0x800,
        DeadzoneLead = 0x1000,
        BoxBounds = 0x2000,
        PixelOffset = 0x4000, // with the engine's isFreeFire: the speed curve
        IdleTap = 0x8000,
        StartMovementTweak = 0x10000,
    };

    explicit ImapRtPan(ImapControlPan& control);
    ~ImapRtPan() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onGamepadAnalogEvent(int32_t pad, const UiGamepadAnalogState& state) override;
    void onTimerEvent(int64_t& nowNs) override;
    void onEnableChanged(bool keyMappingOn) override;
    // stop(Off, false); the image edge is forgotten.
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    // Enters a shooting state (Shooting, LookingAround, ShootingFromShootPoint
    // or StartMovement): captures the pointer and puts the camera touch down
    // at that state's centre. The same state again only stores value.
    void start(int32_t newState, bool value);
    // Leaves shooting for newState; Off and Suspended give the pointer back,
    // Paused keeps it captured. The same state again only stores value.
    void stop(int32_t newState, bool value);
    // A pausing Tap starts (false) or ends (true); the last one to end
    // resumes through the reset wait.
    void acitvate(bool resume);

    // The start callback: image detection's StartCondition edges switch
    // shooting mode, directly or through the wait states.
    static void panImgDetect(ImapRt& rt);

    bool curveInUse() const;
    // The camera point (the record's or where the control update's anchors
    // put it); the tap point follows it on each axis the record leaves
    // negative.
    void setCameraPoint(double x, double y);

    ImapControlPan& control;
    ImapTouchPoint shootTouch;
    double touchX = 0, touchY = 0; // the camera touch now, percent
    double centreX = 0, centreY = 0; // where the camera touch starts in this state
    int32_t centrePxX = 0, centrePxY = 0;
    int32_t savedPointerX = 0, savedPointerY = 0; // hold mode: the pointer before shooting
    double offsetX = 0, offsetY = 0; // x in pixels with PixelOffset, else percent
    int64_t lastRecentreTime = 0;
    int64_t lookAroundEndTime = 0;
    int64_t lastMoveTime = 0;
    int64_t lookAroundRequestTime = 0;
    int32_t jumpCheckX = 0, jumpCheckY = 0;
    int32_t stick = 0; // 0 none, else 1..16
    int64_t jumpCheckTime = 0;
    double prevDisplacementX = 0, prevDisplacementY = 0; // pixels, percent
    int64_t startMovementTime = 0, shootWaitStart = 0, resetWaitStart = 0;
    ImapCubicSpline curve; // built only for the isFreeFire quirk
    bool curveBuilt = false;
    int32_t recheckIntervalMs = 200;
    int32_t lookAroundResumeDelayMs = 50;
    int32_t lookAroundDelayMs = 100;
    int32_t idleTapDelayMs = 100;
    int32_t moveRate = 125; // moves a second with ThrottleMoves
    int32_t gamepadStep = 20; // pixels a record at full deflection
    int32_t pauseCount = 0;
    double cameraX = 0, cameraY = 0; // the record's points, moved by the control update
    double shootX, shootY; // -1 on either axis: no shoot point
    double tapX = 0, tapY = 0;
    double lookAroundX, lookAroundY;
    bool holdMode;
    // A left click has a point to touch (a percent is never negative).
    bool hasShootPoint() const { return shootX >= 0 && shootY >= 0; }
    ImapTouchPoint cameraTouch;
    int64_t waitStart = 0;
    bool waitFlag;
    bool previousStarted = false;
    uint32_t pendingReleaseFlags = 0; // the host release of the button that started shooting
    uint32_t pendingReleaseData = 0;
    int32_t state = Off;
    ImapAnchorList shootXAnchors, shootYAnchors;
    ImapAnchorList lookAroundXAnchors, lookAroundYAnchors;

private:
    bool tweak(int32_t bit) const;
    // Mouse motion (and stick motion made into it) with the factor f.
    void move(const UiMousePoint& point, double f);
    double horizontal(double k) const;
    void recentre(double k, double j, int64_t now);
    void place(double x, double y, double k, double j, int64_t now);
    // The camera touch to (x, y), held on the screen. A single large motion
    // (or a re-centre that carries one) can work out to a point far outside
    // it, and the guest must never see a touch there. touchX/touchY go on
    // unclamped, so the next re-centre takes the excess away and the drag
    // continues from the centre.
    void moveCameraTouch(double x, double y, bool snap);
    void sendPendingRelease();
};
