// What each script command does to the guest: keys, the script's touches,
// the wheel, taps, swipes, the camera pan's shooting mode and text. The
// interpreter (ImapRtScript.cpp) decides when a handler runs and steps past
// it; everything runs with the engine mutex held.

#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/runtimes/ImapPan.h"
#include "imap/runtimes/ImapRtScript.h"
#include "imap/seams/ImapClock.h"
#include "imap/seams/ImapGuest.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"
#include "ui/keys/UiKeyboard.h"
#include "xpl/Xlog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using Section = ImapRtScript::Section;
using ScriptTouch = ImapRtScript::ScriptTouch;

Section& sectionOf(ImapRtScript& rt, int s) { return rt.sections[static_cast<size_t>(s)]; }

// The command section s runs; the interpreter calls a handler only on one.
const ImapScriptCmd& commandOf(ImapRtScript& rt, int s) { return *rt.current(s); }

void put(ScriptTouch& t, double x, double y)
{
    t.point.moveTo(static_cast<float>(x), static_cast<float>(y), false);
}

// The first script touch that matches, lowest index first; null for none.
template <typename Pred> ScriptTouch* firstTouch(ImapRtScript& rt, Pred&& pred)
{
    for (ScriptTouch& t : rt.touches)
        if (pred(t))
            return &t;
    return nullptr;
}

// New fingers for count positions: each free script touch in index order,
// while positions remain, joins section s and goes down at the next one.
template <typename Pos> void putDownFree(ImapRtScript& rt, int s, size_t count, Pos&& pos)
{
    size_t next = 0;
    for (ScriptTouch& t : rt.touches) {
        if (next == count)
            break;
        if (!t.isFree())
            continue;
        t.section = s;
        const ImapPos p = pos(next++);
        put(t, p.x, p.y);
    }
}

bool isHeld(const Section& sec, size_t index)
{
    return std::find(sec.heldTouches.begin(), sec.heldTouches.end(), static_cast<int32_t>(index))
        != sec.heldTouches.end();
}

// A double as int32, saturated (NaN is 0): script numbers are outside input.
int32_t saturated(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int32_t>(
        std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// Speed of a swipe segment of that length, percent per second. A segment
// time of 0 makes it instant.
double segmentSpeed(const ImapPos& a, const ImapPos& b, int32_t segmentMs)
{
    const double length = std::hypot(a.x - b.x, a.y - b.y);
    if (segmentMs == 0)
        return std::numeric_limits<double>::infinity();
    return length * 1000 / segmentMs;
}

void sendScriptScancode(int32_t code, bool down)
{
    if (const uint32_t scancode = uiKeyCodeToScanCode(code))
        imapGuest().sendKeyScancode(scancode, down);
}

} // namespace

namespace ImapScriptHandlers {

void keyHandleCommand(ImapRtScript& rt, int s)
{
    const ImapScriptCmd& cmd = commandOf(rt, s);
    const int32_t code = cmd.intArgs[0];
    switch (cmd.id) {
    case IMAP_SCRIPT_KEYDOWN:
        imapHandleEventKey(UI_KEY_DOWN, code, 0);
        break;
    case IMAP_SCRIPT_KEYUP:
        imapHandleEventKey(UI_KEY_UP, code, 0);
        break;
    case IMAP_SCRIPT_KEYDOWN2:
        gImap->pressedKeys.insert(code);
        gImap->keyRoutes[code] = ImapKeyRoute::GuestDirect;
        sendScriptScancode(code, true);
        break;
    case IMAP_SCRIPT_KEYUP2:
        gImap->pressedKeys.erase(code);
        gImap->keyRoutes.erase(code);
        sendScriptScancode(code, false);
        break;
    default:
        break;
    }
}

void mouseHandleCommand(ImapRtScript& rt, int s)
{
    const ImapScriptCmd& cmd = commandOf(rt, s);
    const ImapPos p = cmd.points[0];
    auto ofSection = [s](const ScriptTouch& t) { return t.section == s; };
    switch (cmd.id) {
    case IMAP_SCRIPT_MOUSEDOWN:
        if (ScriptTouch* t = firstTouch(rt, [](const ScriptTouch& t) { return t.isFree(); })) {
            t->section = s;
            put(*t, p.x, p.y);
            imapFlushTouches();
        }
        break;
    case IMAP_SCRIPT_MOUSEUP:
        if (ScriptTouch* t = firstTouch(rt, ofSection))
            t->point.release();
        imapFlushTouches();
        break;
    case IMAP_SCRIPT_MOUSEMOVE:
        if (ScriptTouch* t = firstTouch(rt, ofSection)) {
            put(*t, p.x, p.y); // after a "mouseup" this puts the finger down again
            imapFlushTouches();
        }
        break;
    case IMAP_SCRIPT_MOUSEWHEEL: {
        UiMousePoint point;
        point.x = saturated(gImap->glWindowWidth * p.x / 100);
        point.y = saturated(gImap->glWindowHeight * p.y / 100);
        point.xPercent = static_cast<float>(saturated(p.x));
        point.yPercent = static_cast<float>(saturated(p.y));
        const int64_t delta = static_cast<int64_t>(cmd.intArgs[1]) * 120;
        imapDispatchMouseEvent(UiMouseWheel, point, saturated(static_cast<double>(delta)));
        break;
    }
    default:
        break;
    }
}

void touchHandleCommand(ImapRtScript& rt, int s)
{
    Section& sec = sectionOf(rt, s);
    const std::vector<ImapPos>& points = commandOf(rt, s).pointLists[0];
    const size_t n = points.size();
    // New fingers for the points the section does not hold yet. A held
    // touch whose slot a tap lifted is free but still held: it is not taken
    // twice.
    for (size_t i = 0; i < rt.touches.size() && sec.heldTouches.size() < n; ++i) {
        ScriptTouch& t = rt.touches[i];
        if (!t.isFree() || isHeld(sec, i))
            continue;
        t.section = s;
        put(t, points[sec.heldTouches.size()].x, points[sec.heldTouches.size()].y);
        sec.heldTouches.push_back(static_cast<int32_t>(i));
    }
    for (size_t k = 0; k < sec.heldTouches.size(); ++k) {
        ScriptTouch& t = rt.touches[static_cast<size_t>(sec.heldTouches[k])];
        if (k < n)
            put(t, points[k].x, points[k].y);
        else
            t.point.release();
    }
    if (sec.heldTouches.size() > n)
        sec.heldTouches.resize(n);
    imapFlushTouches();
}

void dtouchHandleCommand(ImapRtScript& rt, int s)
{
    const std::vector<ImapScriptExprPair>& pairs = commandOf(rt, s).exprLists[0];
    const ImapExprVars vars { { "x", gImap->lastMousePercent.x }, { "y", gImap->lastMousePercent.y } };
    auto at = [&](size_t i) {
        return ImapPos { ImapExpr::evalNumberExprTree(pairs[i].x.get(), vars),
            ImapExpr::evalNumberExprTree(pairs[i].y.get(), vars) };
    };
    if (rt.mouseMoveStart) {
        putDownFree(rt, s, pairs.size(), at);
        rt.mouseMoveStart = false;
    } else {
        size_t next = 0;
        for (ScriptTouch& t : rt.touches) {
            if (next == pairs.size())
                break;
            if (t.section == s && !t.isFree()) {
                const ImapPos p = at(next++);
                put(t, p.x, p.y);
            }
        }
    }
    if (!pairs.empty())
        imapFlushTouches();
}

void tapHandleCommand(ImapRtScript& rt, int s)
{
    Section& sec = sectionOf(rt, s);
    const std::vector<ImapPos>& points = commandOf(rt, s).pointLists[0];
    putDownFree(rt, s, points.size(), [&](size_t i) { return points[i]; });
    imapFlushTouches();
    sec.cmdState = ImapRtScript::Tapping;
    sec.stamp = imapNowNs();
}

bool swipeHandleCommand(ImapRtScript& rt, int s)
{
    Section& sec = sectionOf(rt, s);
    const ImapScriptCmd& cmd = commandOf(rt, s);
    const std::vector<ImapPos>& points = cmd.pointLists[0];
    if (points.size() < 2) {
        sec.swipePoint = 0;
        return false;
    }
    if (sec.swipePoint < 0 || static_cast<size_t>(sec.swipePoint) + 1 >= points.size())
        sec.swipePoint = 0;
    const auto i = static_cast<size_t>(sec.swipePoint);
    sec.swipePos = points[i];
    if (ScriptTouch* t = firstTouch(rt, [](const ScriptTouch& t) { return t.isFree(); })) {
        t->section = s;
        put(*t, points[i].x, points[i].y);
        imapFlushTouches();
    }
    ++sec.swipePoint;
    rt.swipeSegmentMs = cmd.intArgs[1] / static_cast<int32_t>(std::min<size_t>(points.size() - 1, INT32_MAX));
    rt.swipeSpeed = segmentSpeed(points[i + 1], points[i], rt.swipeSegmentMs);
    sec.cmdState = ImapRtScript::Swiping;
    return true;
}

void swipeNextSegment(ImapRtScript& rt, int s)
{
    const Section& sec = sectionOf(rt, s);
    const std::vector<ImapPos>& points = commandOf(rt, s).pointLists[0];
    const auto i = static_cast<size_t>(sec.swipePoint);
    rt.swipeSpeed = segmentSpeed(points[i], points[i - 1], rt.swipeSegmentMs);
}

void swipeFinish(ImapRtScript& rt, int s)
{
    Section& sec = sectionOf(rt, s);
    sec.swipePoint = 0;
    // Fingers that "touch" holds stay down.
    for (size_t i = 0; i < rt.touches.size(); ++i) {
        if (rt.touches[i].section == s && !isHeld(sec, i)) {
            rt.touches[i].point.release();
            break;
        }
    }
    imapFlushTouches();
    sec.cmdState = ImapRtScript::Idle;
}

void panHandleCommand(ImapRtScript& rt, int s)
{
    // The shooting mode belongs to the camera pan runtime; without an
    // enabled one there is nothing to switch.
    auto* pan = static_cast<ImapRtPan*>(ImapUtils::findPanRuntime());
    if (!pan) {
        XLOGI(XLOG_MOD_IMAP, "No pan config active or available!");
        return;
    }
    const bool shooting = pan->state != ImapRtPan::Off;
    // The commands read bit 0x10 of the pan's Tweaks (not the pan's own
    // start-movement bit) for starting with the short start movement.
    constexpr int32_t kScriptStartMovement = 0x10;
    const auto enter = [pan] {
        pan->start(
            (pan->control.Tweaks & kScriptStartMovement) ? ImapRtPan::StartMovement : ImapRtPan::Shooting,
            false);
    };
    switch (commandOf(rt, s).id) {
    case IMAP_SCRIPT_ENTERSHOOT:
        if (!shooting)
            enter();
        break;
    case IMAP_SCRIPT_EXITSHOOT:
        if (shooting)
            pan->stop(ImapRtPan::Off, false);
        break;
    case IMAP_SCRIPT_TOGGLESHOOT:
        if (!shooting) {
            enter();
            break;
        }
        pan->stop(ImapRtPan::Off, false);
        // A script bound to the right button would leave it held in the
        // game's eyes once the pointer is given back.
        if (imapBindingsContainKey(rt.control.Key, UI_KEY_MOUSE_RBUTTON))
            ImapUtils::releaseMouseButtons({ UI_KEY_MOUSE_RBUTTON });
        break;
    default:
        break;
    }
}

void textHandleCommand(ImapRtScript& rt, int s)
{
    const std::string text = "s_" + commandOf(rt, s).strArgs[0] + "_e dl=0 en=0 cp=0";
    XLOGD(XLOG_MOD_IMAP, "TEXT In Script: {}", text);
    // A record over the channel's limit is refused whole (and logged).
    imapSendText(text);
}

} // namespace ImapScriptHandlers
