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

#include "imap/runtimes/ImapRt.h"
#include "imap/runtimes/ImapSpline.h"
#include "imap/touch/ImapTouch.h"

#include <cstdint>
#include <vector>

class ImapControlMOBADpad;
class ImapControlMOBASkill;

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
    void reanchor() override;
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

// The skill: KeyActivate puts a touch on the skill button and slides it, at
// Speed, to the aim: the pointer's offset from the character scaled into the
// skill's joystick (or looked up in the calibration table of ExtraData).
// Releasing the key casts (the touch finishes its move and lifts), KeyCancel
// drags it to the cancel area first, a left click casts a held skill, a
// gamepad stick can aim, and one skill hands over to another. One skill is
// active at a time (gImap->aimingSkill); while one is, the pointer makes no
// touches.
//
// castMode: 0 AdvancedMode and AutocastEnabled (aims at once, casts on
// release), 1 exactly one of them (aims while the left button is held,
// casts on release or left-button release), 2 neither (aims at once, casts on
// a left click), 3 AutoAttack (a tap of the skill button). Tweaks bit 1 lets
// a stick start the skill by itself and its rest end it.
class ImapRtMOBASkill final : public ImapRt {
public:
    enum State : int32_t { Idle, Aiming, Holding, Releasing, Cancelling, ExclusiveWait, StickAiming };

    explicit ImapRtMOBASkill(ImapControlMOBASkill& control);
    ~ImapRtMOBASkill() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    // The pointer in window pixels: moves (3), left button down (4) and up (5).
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onGamepadAnalogEvent(int32_t pad, const UiGamepadAnalogState& state) override;
    void onTimerEvent(int64_t& nowNs) override;
    // Key mapping switched off: as release.
    void onEnableChanged(bool keyMappingOn) override;
    // A held skill makes one step of its cancel drag first; then the skill
    // ends and, when it was active, gives the pointer back.
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    // castMode as the record's AdvancedMode and AutocastEnabled give it.
    int32_t recordCastMode() const;
    // Whether a start aims: castMode 0 or 2, or 1 while the left button is held.
    bool aimReady() const;

    ImapControlMOBASkill& control;
    double centreX, centreY; // the skill button, moved by the control update
    double originX, originY; // the character
    double cancelX, cancelY; // the cancel area; -1, -1 none
    ImapTouchPoint touch;
    double currentX = 0, currentY = 0; // where the touch is while it moves
    double cancelPosX = 0, cancelPosY = 0; // where it is on its cancel drag
    int32_t state = Idle;
    double targetX = 0, targetY = 0; // the aim
    int32_t castMode = 0;
    int64_t activatedAt = 0; // engine clock, ns: the touch went down
    ImapRtMOBASkill* nextSkill = nullptr; // starts when this one's cancel drag ends
    bool inDeadZone = false; // the last aim was pushed out to DeadZoneRadius
    bool fromGamepad = false; // started by a gamepad key
    int32_t stickIndex = 0; // GamepadStick (ImapUtils::parseStickName); 0 none
    ImapBicubic calibration; // from ExtraData
    bool calibrated = false; // ExtraData was read into curves of both families
    int32_t aimDelay = 20; // ms after the touch went down before it moves
    ImapAnchorList originXAnchors, originYAnchors; // from OriginXExpr, OriginYExpr
    ImapAnchorList cancelXAnchors, cancelYAnchors; // from CancelXExpr, CancelYExpr

private:
    // A KeyActivate press that is not ignored: starts this skill, or hands
    // over from the active one.
    void activate(int64_t now);
    // The move of a Releasing skill is over: the skill ends (with perspective
    // aim only once MinSkillTime has passed).
    void finishRelease(int64_t now);
    // One tick of Aiming, Releasing or StickAiming.
    void move(int64_t now);
};

// The skills' aiming operations. All take the engine mutex's protection from
// their caller.
namespace ImapUtils {
// The touch position for a pointer at (x, y) window pixels: the calibration
// table's offset, or the radius formula (MinSwipeRadius during
// MinSkillHoldTime, the vertical ratio, perspective aim, and, with
// applyDeadZone, DeadZoneRadius, which sets the skill's inDeadZone), added to
// the skill button. A pointer on the character, or no display area yet,
// gives the skill button itself.
void aimPosition(
    ImapRtMOBASkill& skill, int32_t x, int32_t y, double& outX, double& outY, bool applyDeadZone);
// A held touch moves to the aim of the last pointer (no dead zone).
void reaim(ImapRtMOBASkill& skill);
// The touch down at the skill button (lifting the pointer's own touch) and
// the aim set; Idle becomes Aiming.
void startAiming(ImapRtMOBASkill& skill);
// One 16 ms step of the cancel drag, or, at the cancel area (or without
// one), the end of the skill and the start of the queued one when its key
// is still held.
void returnToCancel(ImapRtMOBASkill& skill);
// The touch lifted and the skill Idle, its stick free.
void stopAiming(ImapRtMOBASkill& skill);
// The active skill (null: none); the pointer touches only without one.
void setAimingSkill(ImapRtMOBASkill* skill);
// Reads a calibration table [columns, rows, then {p, q, s, t} per point,
// point (i, j) of column i and row j at 2 + 4 (i rows + j)] into the surface:
// per column a curve through its (s, p) keyed by its largest t, per row a
// curve through its (t, q) keyed by its largest s (keys at least -100).
// Logs "Incorrect bicubic data format" for a length that is not 2 plus a
// multiple of 4 (or numbers that are not finite) and "Not enough bicubic
// data" when the counts do not match the length; then nothing is read and
// the result is false.
bool readBicubicData(ImapBicubic& surface, const std::vector<double>& data, int32_t& columns, int32_t& rows,
    std::vector<double>& rowKeys, std::vector<double>& columnKeys);
// The skill's enable-change callback: a skill disabled while it is not Idle
// ends, and an active one gives the pointer back.
void mobaSkillEnableChanged(ImapRt& rt, bool enabled);
} // namespace ImapUtils
