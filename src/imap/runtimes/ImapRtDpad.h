#pragma once
// The Dpad runtime: four direction keys (or one gamepad stick) drag a single
// touch from the pad's centre towards the pressed direction, as a thumb
// drags an on-screen joystick.
//
// A press puts the touch down at the centre plus the dead-zone offset of the
// direction; each 16 ms tick then slides it towards centre + direction x
// radius (the vertical part scaled by the display's aspect, a diagonal of two
// keys divided by sqrt 2) at ActivationSpeed during the first ActivationTime
// ms and at Speed after. Releasing every direction lifts it, but not before
// DpadExpiryTime ms after it went down; a new press within 50 ms of a lift
// waits out the 50 ms and goes down at the centre itself. A stick drives the
// same touch (never together with the keys) and must have rested 100 ms
// before a new deflection starts a touch.
//
// Tweaks bit 1 adds 0.001 to each step; bit 2 moves the touch at once to the
// dead-zone point of each new direction, nudged off the axis (0.028 up for a
// horizontal direction, 0.029 left for a vertical one).

#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

#include <cstdint>

class ImapControlDpad;

class ImapRtDpad final : public ImapRt {
public:
    enum State : int32_t { Idle, Waiting, Activating, Moving, Arrived, ExclusiveWait };

    explicit ImapRtDpad(ImapControlDpad& control);
    ~ImapRtDpad() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onGamepadAnalogEvent(int32_t pad, const UiGamepadAnalogState& state) override;
    void onTimerEvent(int64_t& nowNs) override;
    // Key mapping switched off: as release.
    void onEnableChanged(bool keyMappingOn) override;
    // Frees the stick and lifts the touch at once.
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    ImapControlDpad& control;
    double centreX; // the record's X, Y, moved by the control update
    double centreY;
    int32_t state = Idle;
    ImapTouchPoint touch;
    double currentX = 0, currentY = 0; // where the touch is
    double targetX = 0, targetY = 0; // where it is heading
    double deadzoneX = 0, deadzoneY = 0; // the current direction's dead-zone offset
    int64_t releasedAt = 0; // engine clock, ns: the last lift
    int64_t touchDownAt = 0; // the press that started the current touch
    bool expiryPending = false; // released before DpadExpiryTime had passed
    int32_t lastDx = 0, lastDy = 0; // the last key direction (Tweaks bit 2)
    int32_t stickIndex = 0; // GamepadStick (ImapUtils::parseStickName); 0 none
    int32_t rePressDelay = 50; // ms a new touch waits after a lift
    int32_t stickSettleDelay = 100; // ms a stick must rest before it touches anew

private:
    // The state machine's answer to "a direction is (not) pressed": whether
    // the caller goes on to aim at a new target.
    bool step(bool pressed, int64_t now);
    // The touch down at (x, y); Activating, or Moving without ActivationTime.
    void putDown(double x, double y);
    void lift(int64_t now);
    // One tick's slide towards the target.
    void move();
    double radius() const;
};

namespace ImapUtils {
// The Dpad's enable-change callback: a Dpad disabled while it is not idle
// forgets its six key lists (a direction must be pressed anew) and is
// released. Nothing on enable.
void dpadEnableChanged(ImapRt& rt, bool enabled);
} // namespace ImapUtils
