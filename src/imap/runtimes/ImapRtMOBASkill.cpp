/*
 * Drags one touch from a skill button to an aim and lifts it to end the skill. Key events choose
 * the state, mouse and stick events set the target, and the timer walks the touch towards it.
 * castMode decides what ends the skill: in 0 the key release lets the move finish first, in 1 and
 * 3 it ends the skill at once, and in 2 it does nothing. gImap->aimingSkill names the one active
 * skill, so a new one must replace it, queue behind it or be ignored.
 */
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtMOBA.h"
#include "imap/seams/ImapClock.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <algorithm>
#include <cmath>

namespace {

// Tweaks bit 1: a stick starts and ends the skill by itself.
constexpr int32_t kTweakStickStarts = 1;

void moveSkillTouch(ImapTouchPoint& touch, double x, double y)
{
    touch.moveTo(static_cast<float>(x), static_cast<float>(y), false);
    imapFlushTouches();
}

// Null also when the aiming runtime is of another kind: the check is what makes the downcast
// valid.
ImapRtMOBASkill* activeSkill()
{
    ImapRt* rt = gImap->aimingSkill;
    return rt && rt->kind() == ImapRtKind::MOBASkill ? static_cast<ImapRtMOBASkill*>(rt) : nullptr;
}

// The skill ends and no skill is active.
void endSkill(ImapRtMOBASkill& skill)
{
    ImapUtils::stopAiming(skill);
    ImapUtils::setAimingSkill(nullptr);
}

} // namespace

ImapRtMOBASkill::ImapRtMOBASkill(ImapControlMOBASkill& c)
    : ImapRt(ImapRtKind::MOBASkill)
    , control(c)
    , centreX(c.X)
    , centreY(c.Y)
    , originX(c.OriginX)
    , originY(c.OriginY)
    , cancelX(c.CancelX)
    , cancelY(c.CancelY)
{
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapExpr::buildAnchorList(c.CancelXExpr, cancelXAnchors);
    ImapExpr::buildAnchorList(c.CancelYExpr, cancelYAnchors);
    ImapExpr::buildAnchorList(c.OriginXExpr, originXAnchors);
    ImapExpr::buildAnchorList(c.OriginYExpr, originYAnchors);
    ImapUtils::parseStickName(c.GamepadStick, stickIndex);
    for (const ImapKeyList* keys : { &c.KeyActivate, &c.KeyAutocastToggle, &c.KeyCancel })
        ImapUtils::registerKeys(this, *keys);
    enableChanged = ImapUtils::mobaSkillEnableChanged;
    castMode = recordCastMode();
    if (!c.ExtraData.empty()) {
        int32_t columns = 0;
        int32_t rows = 0;
        std::vector<double> rowKeys;
        std::vector<double> columnKeys;
        // A table that was rejected builds no curves: the formula aims.
        calibrated = ImapUtils::readBicubicData(calibration, c.ExtraData, columns, rows, rowKeys, columnKeys)
            && !calibration.columnCurves.empty() && !calibration.rowCurves.empty();
    }
}

ImapRtMOBASkill::~ImapRtMOBASkill() { touch.release(); }

ImapControl* ImapRtMOBASkill::getControl() { return &control; }

// Both flags set give 0, exactly one gives 1 and none gives 2. Mode 3 does not come from here;
// onKeyEvent sets it for AutoAttack.
int32_t ImapRtMOBASkill::recordCastMode() const
{
    if (control.AdvancedMode && control.AutocastEnabled)
        return 0;
    return control.AdvancedMode || control.AutocastEnabled ? 1 : 2;
}

// Mode 1 aims only while the left mouse button is down; mode 3 does not aim at all.
bool ImapRtMOBASkill::aimReady() const
{
    return castMode == 0 || castMode == 2 || (castMode == 1 && (gImap->mouseButtons & IMAP_MOUSE_LEFT));
}

void ImapRtMOBASkill::activate(int64_t now)
{
    // This can be the skill itself: in Releasing it is still the aiming one when its key is
    // pressed again.
    ImapRtMOBASkill* active = activeSkill();
    // The old skill is stopped before this one starts, and the shared pointer is switched last.
    const auto takeOver = [this, active] {
        if (active)
            ImapUtils::stopAiming(*active);
        ImapUtils::startAiming(*this);
        ImapUtils::setAimingSkill(this);
    };
    if (control.AutoAttack) {
        // mobaSkillState is used as a time here: an auto attack is ignored until NoCancelTime ms
        // have passed since it.
        if (now - gImap->mobaSkillState >= imapMs(control.NoCancelTime))
            takeOver();
        return;
    }
    if (!active) {
        takeOver();
        return;
    }
    // The limit is the active skill's own. With its NoCancelTime at 300, a press 200 ms after its
    // start is dropped; an active auto attack has no such protection.
    if (now - active->activatedAt < imapMs(active->control.NoCancelTime) && !active->control.AutoAttack)
        return;
    if (aimReady() && control.NoCancelOnSwitch == 0) {
        // The active skill is dragged to its cancel area; this one starts
        // after it when its key is still held.
        active->state = Cancelling;
        // The cancel drag begins at the active skill's button; its timer calls returnToCancel on
        // every tick from there.
        active->cancelPosX = active->centreX;
        active->cancelPosY = active->centreY;
        active->nextSkill = this;
        return;
    }
    takeOver();
}

void ImapRtMOBASkill::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    const ImapControlMOBASkill& c = control;
    const bool activateKey = imapKeyListAdmitsKey(c.KeyActivate, code, type);
    const bool cancelKey = imapKeyListAdmitsKey(c.KeyCancel, code, type);
    const bool toggleKey = imapKeyListAdmitsKey(c.KeyAutocastToggle, code, type);
    if (!activateKey && !cancelKey && !toggleKey)
        return;
    if (toggleKey && type == UI_KEY_DOWN && imapIsAnyComboPressed(c.KeyAutocastToggle)) {
        // The record itself changes: the next save keeps the choice.
        control.AutocastEnabled = !control.AutocastEnabled;
        // Recomputed at once, so the new choice already applies to the rest of this event.
        castMode = recordCastMode();
    }
    // Overrides whatever mode the record gave, also after a toggle just above.
    if (c.AutoAttack)
        castMode = 3;
    const bool activatePressed = activateKey && type == UI_KEY_DOWN && imapIsAnyComboPressed(c.KeyActivate);
    // Released means that no combination is held any more: with two bound, letting go of one while
    // the other stays down does not end the skill.
    const bool activateReleased = activateKey && type == UI_KEY_UP && !imapIsAnyComboPressed(c.KeyActivate);
    const bool cancelPressed = cancelKey && type == UI_KEY_DOWN && imapIsAnyComboPressed(c.KeyCancel);
    const int64_t now = imapNowNs();
    switch (state) {
    case Idle:
    case Releasing:
        if (!activatePressed)
            return;
        fromGamepad = uiIsGamepadKeyCode(code);
        if (c.Exclusive) {
            // activate() is put off until onTimerEvent gets the hand-over; until then this state
            // ignores keys.
            waitForExclusive(now);
            state = ExclusiveWait;
            return;
        }
        activate(now);
        return;
    case Aiming:
    case Holding:
    case StickAiming:
        if (activateReleased) {
            if (castMode == 1 || castMode == 3) {
                endSkill(*this);
            } else if (castMode == 0) {
                // A stick aim ends at once instead of finishing its walk to the target.
                if (state == StickAiming)
                    endSkill(*this);
                else
                    state = Releasing; // the touch finishes its move, then lifts
                // Only a request: the pad reads the flag on its own tick and lifts if a quick
                // click is pending. The kind check guards the cast.
                ImapRt* pad = gImap->mobaPadState;
                if (c.StopMOBADpad && pad && pad->kind() == ImapRtKind::MOBADpad)
                    static_cast<ImapRtMOBADpad*>(pad)->stopRequested = true;
            }
            fromGamepad = false;
        } else if (cancelPressed) {
            // A cancel in the first NoCancelTime ms is ignored.
            if (now - activatedAt > imapMs(c.NoCancelTime)) {
                state = Cancelling;
                cancelPosX = centreX;
                cancelPosY = centreY;
                // A plain cancel must not start a skill queued earlier.
                nextSkill = nullptr;
            }
        } else if (activatePressed && castMode == 2) {
            // Mode 2 survives the key release, so a second press arrives while the skill is active
            // and starts its aim afresh.
            if (ImapRtMOBASkill* active = activeSkill()) {
                ImapUtils::stopAiming(*active);
                ImapUtils::startAiming(*this);
                ImapUtils::setAimingSkill(this);
            }
        }
        return;
    default: // Cancelling, ExclusiveWait
        return;
    }
}

void ImapRtMOBASkill::onMouseEvent(int32_t type, const UiMousePoint& point, int32_t)
{
    if (state == Aiming) {
        // Only the target changes here; the timer moves the touch.
        ImapUtils::aimPosition(*this, point.x, point.y, targetX, targetY, false);
    } else if (state == Holding) {
        // The touch has arrived, so it now follows the pointer directly, without the timer's speed
        // limit.
        if ((type == UiMouseMove || type == UiMouseLeftDown) && aimReady()) {
            double x = 0;
            double y = 0;
            ImapUtils::aimPosition(*this, point.x, point.y, x, y, false);
            moveSkillTouch(touch, x, y);
        } else if (type == UiMouseLeftUp) {
            endSkill(*this);
        }
    }
}

void ImapRtMOBASkill::onGamepadAnalogEvent(int32_t pad, const UiGamepadAnalogState& s)
{
    bool left = false;
    if (stickIndex == 0 || !ImapUtils::decodeStick(stickIndex, pad, left))
        return;
    const bool stickStarts = control.Tweaks & kTweakStickStarts;
    if (state == Idle && !stickStarts)
        return;
    const double sx = left ? s.leftX : s.rightX;
    const double sy = left ? s.leftY : s.rightY;
    if (sx != 0 || sy != 0) {
        // The first deflection claims the stick and only sets the target to the centre; the aim
        // itself is read from the next event on. Without the Tweaks bit, just a skill in Holding
        // can claim it.
        if (ImapUtils::stickIsFree(stickIndex) && (state == Holding || stickStarts)) {
            if (stickStarts) {
                currentX = centreX;
                currentY = centreY;
                moveSkillTouch(touch, currentX, currentY);
            }
            ImapUtils::setStickFree(stickIndex, false);
            targetX = centreX;
            targetY = centreY;
            state = StickAiming;
            return;
        }
    } else {
        // A centred stick that nobody claimed means nothing. A claimed one ends a skill that the
        // stick starts; otherwise the code below brings the target back to the button.
        if (ImapUtils::stickIsFree(stickIndex))
            return;
        if (stickStarts)
            endSkill(*this);
    }
    if (state == StickAiming) {
        // Kept on the screen: a centre of 90 with an XRadius of 15 and a full push right gives
        // 105, cut to 100. Stick up is positive while screen Y grows downwards, hence the minus
        // below.
        targetX = std::clamp(centreX + sx * control.XRadius, 0.0, 100.0);
        targetY = std::clamp(centreY - sy * control.XRadius * ImapUtils::displayAspect(), 0.0, 100.0);
    }
}

void ImapRtMOBASkill::onTimerEvent(int64_t& now)
{
    if (state == ExclusiveWait) {
        takeExclusive(now, [this, now] {
            // A press that the hand-over ignores or queues leaves the skill Idle.
            state = Idle;
            activate(now);
        });
        return;
    }
    if (state == Idle)
        return;
    activationTime = now;
    if (state == Cancelling) {
        ImapUtils::returnToCancel(*this);
        return;
    }
    // Holding needs no steps, and in mode 3 the touch stays where it was put down.
    if (castMode == 3 || (state != Aiming && state != Releasing && state != StickAiming))
        return;
    // Without the left button mode 1 does not walk; it goes to Holding, where mouse events place
    // the touch once the button is down.
    if (castMode == 1 && !(gImap->mouseButtons & IMAP_MOUSE_LEFT)) {
        state = Holding;
        return;
    }
    // The touch rests on the button for aimDelay ms before its first step.
    if (now - activatedAt < imapMs(aimDelay))
        return;
    move(now);
}

void ImapRtMOBASkill::move(int64_t now)
{
    const double dx = targetX - currentX;
    const double dy = targetY - currentY;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < IMAP_TOUCH_ARRIVED) {
        if (state == Releasing)
            finishRelease(now);
        else if (state == Aiming)
            state = Holding;
        return;
    }
    // Percent per tick: a Speed of 200 and, say, a 10 ms tick give 2.
    const double speed = control.Speed * IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS / 1000;
    bool overshot = false;
    // Each axis that would pass its target stops on it; a speed that is not
    // above 0 would never arrive, so it arrives at once.
    const auto advance = [&](double& at, double to, double delta) {
        // With dx 3, dy 4 and a speed of 2 the steps are 1.2 and 1.6, along the straight line. A
        // speed of 10 gives 6 and 8, past both targets, so both snap. The negated test also
        // catches a NaN speed.
        const double step = delta / d * speed;
        if (!(speed > 0) || std::fabs(step) > std::fabs(delta)) {
            at = to;
            overshot = true;
        } else {
            at += step;
        }
    };
    advance(currentX, targetX, dx);
    advance(currentY, targetY, dy);
    moveSkillTouch(touch, currentX, currentY);
    if (!overshot)
        return;
    // Overshooting counts as arrival; what follows depends on why the touch was moving.
    if (state == Releasing) {
        finishRelease(now);
    } else if (control.AdvancedMode && inDeadZone) {
        // Past the dead-zone point: on to the pointer's own aim.
        ImapUtils::aimPosition(*this, gImap->lastMousePos.x, gImap->lastMousePos.y, targetX, targetY, false);
        state = Aiming;
        inDeadZone = false;
    } else if (state == Aiming) {
        state = Holding;
    }
}

void ImapRtMOBASkill::finishRelease(int64_t now)
{
    // The touch stays down and the state stays Releasing, so each later tick comes back through
    // move() until MinSkillTime has passed.
    if (gImap->isBrawlStars && now - activatedAt < imapMs(control.MinSkillTime))
        return;
    endSkill(*this);
}

void ImapRtMOBASkill::onEnableChanged(bool keyMappingOn)
{
    if (!keyMappingOn)
        release();
}

void ImapRtMOBASkill::release()
{
    // Read before the stop. Only this skill's own claim is cleared, so releasing an idle skill
    // leaves another one's aim alone.
    const bool active = gImap->aimingSkill == this;
    if (state == Holding) {
        // One step from the button towards the cancel area, so that the lift
        // does not cast at the aim.
        cancelPosX = centreX;
        cancelPosY = centreY;
        ImapUtils::returnToCancel(*this);
    }
    ImapUtils::stopAiming(*this);
    if (active)
        ImapUtils::setAimingSkill(nullptr);
}

void ImapRtMOBASkill::reanchor()
{
    ImapControlMOBASkill& c = control;
    centreX = ImapUtils::anchoredX(c.X, xAnchors);
    centreY = ImapUtils::anchoredY(c.Y, yAnchors);
    cancelX = ImapUtils::anchoredX(c.CancelX, cancelXAnchors);
    cancelY = ImapUtils::anchoredY(c.CancelY, cancelYAnchors);
    // Kept to tell whether the character's point moved; only then is the aim worked out again.
    const double oldOriginX = originX;
    const double oldOriginY = originY;
    originX = ImapUtils::anchoredX(c.OriginX, originXAnchors);
    originY = ImapUtils::anchoredY(c.OriginY, originYAnchors);
    c.IsCancelSkillEnabled = ImapUtils::evalCondition(c.CancelShowOnOverlayExpr, gImap->activeTags);
    if (originX != oldOriginX || originY != oldOriginY)
        ImapUtils::reaim(*this); // the held touch follows the character
    for (const ImapKeyList* keys : { &c.KeyActivate, &c.KeyAutocastToggle, &c.KeyCancel })
        imapAddKeyConflicts(*keys);
}
