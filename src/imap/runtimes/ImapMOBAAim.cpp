// The MOBA skills' aiming operations (ImapUtils, ImapRtMOBA.h): the aim, the
// start and end of a skill, the cancel drag, the active skill and the
// calibration table.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapRtMOBA.h"
#include "imap/seams/ImapClock.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

void moveAimTouch(ImapTouchPoint& touch, double x, double y)
{
    touch.moveTo(static_cast<float>(x), static_cast<float>(y), false);
}

// A count of the calibration table, cut to an integer; -1 for a value that
// is no count.
int32_t tableCount(double v)
{
    // Truncation comes first, so 3.9 counts as 3 and -0.5 as 0. NaN fails both comparisons and
    // gives -1.
    const double t = std::trunc(v);
    return t >= 0 && t <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(t) : -1;
}

} // namespace

// Works in pixels of the display area and gives a touch position in percent. The pointer's offset
// from the character is scaled by twice XRadius percent: with a width of 1600, XRadius 10 and the
// pointer 400 pixels to the right, l is 80 pixels, so the touch lies 5 percent right of the
// skill's centre. The centre is written first, so the early returns still leave a usable position.
void ImapUtils::aimPosition(
    ImapRtMOBASkill& skill, int32_t x, int32_t y, double& outX, double& outY, bool applyDeadZone)
{
    const ImapControlMOBASkill& c = skill.control;
    outX = skill.centreX;
    outY = skill.centreY;
    const int32_t width = gImap->glWindowWidth;
    const int32_t height = gImap->glWindowHeight;
    if (width <= 0 || height <= 0)
        return; // no display area to measure the pointer in
    const double w = width;
    const double h = height;
    const double dx = x - skill.originX / 100 * w;
    const double dy = y - skill.originY / 100 * h;
    // A calibrated skill takes its offset from the table alone. Radius, hold time, axis ratio and
    // dead zone below do not apply to it.
    if (skill.calibrated) {
        const ImapPos offset = skill.calibration(dx * 100 / w, dy * 100 / h);
        outX += offset.x;
        outY += offset.y;
        return;
    }
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d == 0)
        return; // on the character: no direction
    double l = c.XRadius * dx / 100 * 2;
    double g = c.XRadius * dy / 100 * 2;
    const double q = l * l + g * g;
    // For MinSkillHoldTime after activation the swipe is at least MinSwipeRadius percent of the
    // width long, in the pointer's direction. Squares are compared to spare a root; q keeps the
    // length before stretching, and the dead zone test below uses that one.
    if (imapNowNs() - skill.activatedAt < imapMs(c.MinSkillHoldTime)) {
        const double r = c.MinSwipeRadius / 100 * w;
        if (r * r > q) {
            l = dx * r / d;
            g = dy * r / d;
        }
    }
    // The display's ratio in whole numbers: 1600 / 900 is 1.
    double v = c.YAxisRatio != 0 ? c.YAxisRatio : static_cast<double>(width / height);
    double ox = l * 100 / w;
    if (gImap->isBrawlStars) {
        // XRadius cancels out, so the sideways part is scaled by w / (w + dy): with a width of
        // 1600 and the pointer 400 pixels below the character it shrinks to 0.8, and above the
        // character it grows. The test keeps a zero radius or dy == -w from dividing by zero.
        const double depth = 2 * w * c.XRadius / 100;
        if (depth + g != 0)
            ox = depth * l / (depth + g) * 100 / w;
        if (c.YAxisRatio != 0)
            v = (1 - dy / w) * c.YAxisRatio;
    }
    double oy = v * g * 100 / h;
    // An offset shorter than the dead zone is replaced, not scaled: the touch goes exactly
    // DeadZoneRadius from the centre in the pointer's direction, without the axis ratio. The flag
    // set here stays until stopAiming clears it.
    if (applyDeadZone) {
        const double z = c.DeadZoneRadius / 100 * w;
        if (z * z > q) {
            skill.inDeadZone = true;
            ox = dx * z / d * 100 / w;
            oy = dy * z / d * 100 / h;
        }
    }
    outX += ox;
    outY += oy;
}

// Follows the last known pointer position while the touch is down. The dead zone is left out, so
// inDeadZone keeps what startAiming found.
void ImapUtils::reaim(ImapRtMOBASkill& skill)
{
    if (skill.touch.slot == -1)
        return;
    double x = 0;
    double y = 0;
    aimPosition(skill, gImap->lastMousePos.x, gImap->lastMousePos.y, x, y, false);
    moveAimTouch(skill.touch, x, y);
    imapFlushTouches();
}

void ImapUtils::startAiming(ImapRtMOBASkill& skill)
{
    // The mouse's own touch is lifted and flushed before the skill's goes down, so the guest sees
    // the two in that order.
    if (gImap->mouseTouch.slot != -1) {
        gImap->mouseTouch.release();
        imapFlushTouches();
    }
    // Without a free slot nothing goes down; the next move tries again.
    moveAimTouch(skill.touch, skill.centreX, skill.centreY);
    imapFlushTouches();
    // Must be set before aimPosition runs below, which measures the minimum hold time from it.
    skill.activatedAt = imapNowNs();
    if (skill.aimReady()) {
        // A gamepad skill in this cast mode does not aim at the mouse pointer; its target starts
        // at the centre.
        if (skill.castMode == 0 && skill.fromGamepad) {
            skill.targetX = skill.centreX;
            skill.targetY = skill.centreY;
        } else {
            aimPosition(
                skill, gImap->lastMousePos.x, gImap->lastMousePos.y, skill.targetX, skill.targetY, true);
        }
        skill.currentX = skill.centreX;
        skill.currentY = skill.centreY;
    }
    // A skill that is not idle keeps its state, so starting it again does not throw it back to
    // Aiming.
    if (skill.state == ImapRtMOBASkill::Idle)
        skill.state = ImapRtMOBASkill::Aiming;
    if (!skill.control.AutoAttack)
        gImap->mobaSkillState = skill.activatedAt;
    skill.nextSkill = nullptr;
}

// One call is one timer step of the drag towards the cancel point; after the last step the skill
// ends. A cancel point of -1, -1 means there is none, and the skill ends at once.
void ImapUtils::returnToCancel(ImapRtMOBASkill& skill)
{
    if (skill.cancelX != -1 || skill.cancelY != -1) {
        const double dx = skill.cancelX - skill.cancelPosX;
        const double dy = skill.cancelY - skill.cancelPosY;
        const double n = std::sqrt(dx * dx + dy * dy);
        // CancelSpeed is a distance per second, cut down to one timer period: 500 with a period of
        // 10 ms would be 5 per call.
        const double speed = skill.control.CancelSpeed * IMAP_TIMER_PERIOD_NS / IMAP_NS_PER_MS / 1000;
        // A speed that is not above 0 would never arrive: the drag ends.
        if (n >= IMAP_TOUCH_ARRIVED && speed > 0) {
            const double sx = dx / n * speed;
            const double sy = dy / n * speed;
            // A step that would overshoot is not taken; the touch is then lifted where it is, less
            // than one step from the cancel point.
            if (std::fabs(sx) <= std::fabs(dx) && std::fabs(sy) <= std::fabs(dy)) {
                skill.cancelPosX += sx;
                skill.cancelPosY += sy;
                moveAimTouch(skill.touch, skill.cancelPosX, skill.cancelPosY);
                imapFlushTouches();
                return;
            }
        }
    }
    // Read before stopAiming, which clears nextSkill. The next skill starts only if its key is
    // still held once the drag has ended.
    ImapRtMOBASkill* next = skill.cancelX != -1 || skill.cancelY != -1 ? skill.nextSkill : nullptr;
    stopAiming(skill);
    setAimingSkill(nullptr);
    if (next && imapIsAnyComboPressed(next->control.KeyActivate)) {
        startAiming(*next);
        setAimingSkill(next);
    }
}

// Ends the skill's own side only. The engine's aimingSkill is left alone, so a caller whose skill
// holds the pointer must also call setAimingSkill(nullptr).
void ImapUtils::stopAiming(ImapRtMOBASkill& skill)
{
    skill.touch.release();
    imapFlushTouches();
    skill.state = ImapRtMOBASkill::Idle;
    skill.nextSkill = nullptr;
    skill.inDeadZone = false;
    setStickFree(skill.stickIndex, true);
}

// Keeps the two fields in step: ordinary mouse touches are allowed just while no skill holds the
// pointer.
void ImapUtils::setAimingSkill(ImapRtMOBASkill* skill)
{
    gImap->aimingSkill = skill;
    gImap->mouseTouchAllowed = skill == nullptr;
}

// The data is two counts, then four values a point, column by column. With 2 columns and 3 rows it
// must hold 26 values, and the last point starts at index 2 + 4 * (1 * 3 + 2) = 22. Once the
// format check has passed, columns and rows are written even if the length then fails.
bool ImapUtils::readBicubicData(ImapBicubic& surface, const std::vector<double>& data, int32_t& columns,
    int32_t& rows, std::vector<double>& rowKeys, std::vector<double>& columnKeys)
{
    const size_t n = data.size();
    // The size is tested first because n - 2 is unsigned and would wrap.
    if (n < 2 || (n - 2) % 4 != 0
        || !std::all_of(data.begin(), data.end(), [](double v) { return std::isfinite(v); })) {
        XLOGE(XLOG_MOD_IMAP, "{}: Incorrect bicubic data format", "readBicubicData");
        return false;
    }
    const int32_t c = tableCount(data[0]);
    const int32_t r = tableCount(data[1]);
    columns = c;
    rows = r;
    // Multiplied as double, since the product of two large counts would overflow an integer.
    if (c < 0 || r < 0 || static_cast<double>(c) * r * 4 + 2 != static_cast<double>(n)) {
        XLOGE(XLOG_MOD_IMAP, "{}: Not enough bicubic data", "readBicubicData");
        return false;
    }
    if (c == 0 || r == 0) {
        // A table without points: no curves (and nothing sized by the other
        // count, which the length does not bound then).
        columnKeys.clear();
        rowKeys.clear();
        return true;
    }
    const auto size = [](int32_t count) { return static_cast<size_t>(count); };
    // A curve's key is the largest s or t among its points; the start value of -100 is also the
    // lowest key possible.
    columnKeys.assign(size(c), -100.0);
    rowKeys.assign(size(r), -100.0);
    std::vector<std::vector<double>> columnS(size(c)), columnP(size(c)), rowT(size(r)), rowQ(size(r));
    for (size_t i = 0; i < size(c); ++i) {
        for (size_t j = 0; j < size(r); ++j) {
            const double* point = &data[2 + 4 * (i * size(r) + j)];
            const double p = point[0], q = point[1], s = point[2], t = point[3];
            columnS[i].push_back(s);
            columnP[i].push_back(p);
            columnKeys[i] = std::max(columnKeys[i], t);
            rowT[j].push_back(t);
            rowQ[j].push_back(q);
            rowKeys[j] = std::max(rowKeys[j], s);
        }
    }
    // A column curve gives p over s at the column's t; a row curve gives q over t at the row's s.
    for (size_t i = 0; i < size(c); ++i)
        surface.addCurve(columnKeys[i], columnS[i], columnP[i], true);
    for (size_t j = 0; j < size(r); ++j)
        surface.addCurve(rowKeys[j], rowT[j], rowQ[j], false);
    return true;
}

// Only disabling acts, and only on a skill in progress. The cast requires that this hook is set on
// MOBA skill runtimes alone.
void ImapUtils::mobaSkillEnableChanged(ImapRt& rt, bool enabled)
{
    auto& skill = static_cast<ImapRtMOBASkill&>(rt);
    if (enabled || skill.state == ImapRtMOBASkill::Idle)
        return;
    stopAiming(skill);
    // Another skill's hold on the pointer is its own.
    if (gImap->aimingSkill == &skill)
        setAimingSkill(nullptr);
}
