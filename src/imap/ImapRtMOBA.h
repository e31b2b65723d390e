#pragma once
// The battle-arena controls: a movement pad steered by right clicks
// (ImapRtMOBADpad) and skill buttons dragged towards the pointer
// (ImapRtMOBASkill), with the skills' aiming operations. Positions are
// percent of the guest display unless pixels are named; everything runs with
// the engine mutex held (ImapState.h).
//
// The pad: a right click puts the pad's touch down at its centre and slides
// it, at DpadSpeed, XRadius away from the centre in the direction from the
// character (the origin) to the click, the vertical part scaled by the
// display's aspect. A click released within 200 ms keeps the pad pushed
// until the character has walked there (distance / CharSpeed); a held button
// steers with the pointer and a later release lifts the touch at once, as
// does KeyCancel.

#include "imap/ImapRt.h"
#include "imap/ImapTouch.h"

#include <cstdint>

class ImapControlMOBADpad;

class ImapRtMOBADpad final : public ImapRt {
public:
    enum State : int32_t { Idle, Moving, Holding, ExclusiveWait };

    explicit ImapRtMOBADpad(ImapControlMOBADpad& control);
    ~ImapRtMOBADpad() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    // Right button down (8) and up (9), pointer moves (3); the pointer in
    // percent of the display.
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onTimerEvent(int64_t& nowNs) override;
    // Frees the touch's slot (the caller flushes) and ends the move.
    void release() override;
    ImapControl* getControl() override;

    ImapControlMOBADpad& control;
    double centreX, centreY; // the record's X, Y, moved by the control update
    double originX, originY; // the character, moved by the control update
    bool stopRequested = false; // a skill cast ends a pending move
    ImapTouchPoint touch;
    double currentX = 0, currentY = 0; // where the touch is
    int32_t state = Idle;
    double targetX = 0, targetY = 0; // where it is heading
    int64_t expiryTime = 0; // engine clock, ns: the character reaches the click
    int64_t clickTime = 0; // the last right-button press
    bool releasePending = false; // a quick click: lift at expiryTime
    double savedClickX = 0, savedClickY = 0; // the click that began an exclusive wait
    int32_t quickClickWindow = 200; // ms: a release this soon is a click
    ImapAnchorList originXAnchors; // from OriginXExpr
    ImapAnchorList originYAnchors; // from OriginYExpr

private:
    // The target for a pointer at (px, py); the pointer's distance from the
    // character.
    double setTarget(double px, double py);
    // A new target and the expiry for a click at (px, py).
    void rightButtonDown(double px, double py, int64_t now);
    void place(double x, double y);
    void lift();
    // One tick's slide towards the target.
    void move();
};
