/*
 * Interprets a command list started by a key, as three sections (KeyDown, MouseMove, Release) that
 * share one program but keep their own position, wait and touches. Key and mouse events merely
 * mark sections as running; the tick first advances taps and swipes in progress, then update()
 * runs each section until a command yields. The flags active, ended and released tie the sections
 * together and decide when the script is over. release() plays a running release section through
 * without waiting, then resets everything.
 */
#include "imap/runtimes/ImapRtScript.h"

#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imap/languages/ImapExpr.h"
#include "imap/records/ImapControls.h"
#include "imap/seams/ImapClock.h"
#include "xpl/Xlog.h"

#include <algorithm>

// One run of the interpreter of a runtime (a tick, or a release from outside
// a tick): the outermost gets a fresh step budget; nested ones (a handler
// that re-enters the engine and reaches this runtime again) share it.
class ImapScriptRun {
public:
    explicit ImapScriptRun(ImapRtScript& rt)
        : m_rt(rt)
    {
        if (m_rt.m_runDepth++ == 0)
            m_rt.m_stepsLeft = IMAP_SCRIPT_MAX_STEPS;
    }
    ~ImapScriptRun() { --m_rt.m_runDepth; }
    // A copy would lower m_runDepth a second time for one rise, and a nested run could then pass
    // for the outermost.
    ImapScriptRun(const ImapScriptRun&) = delete;
    ImapScriptRun& operator=(const ImapScriptRun&) = delete;

private:
    ImapRtScript& m_rt;
};

namespace {

using ScriptHandler = void (*)(ImapRtScript&, int);

// The handler of a command after which the section goes on in the same tick.
ScriptHandler goOnHandler(int32_t id)
{
    switch (id) {
    case IMAP_SCRIPT_KEYDOWN:
    case IMAP_SCRIPT_KEYDOWN2:
    case IMAP_SCRIPT_KEYUP:
    case IMAP_SCRIPT_KEYUP2:
        return ImapScriptHandlers::keyHandleCommand;
    case IMAP_SCRIPT_MOUSEDOWN:
    case IMAP_SCRIPT_MOUSEUP:
    case IMAP_SCRIPT_MOUSEMOVE:
    case IMAP_SCRIPT_MOUSEWHEEL:
        return ImapScriptHandlers::mouseHandleCommand;
    case IMAP_SCRIPT_TOUCH:
        return ImapScriptHandlers::touchHandleCommand;
    case IMAP_SCRIPT_TEXT:
        return ImapScriptHandlers::textHandleCommand;
    case IMAP_SCRIPT_ENTERSHOOT:
    case IMAP_SCRIPT_EXITSHOOT:
    case IMAP_SCRIPT_TOGGLESHOOT:
        return ImapScriptHandlers::panHandleCommand;
    default:
        // Null sends the command to the switch in updateSection, which decides itself about
        // position and yielding.
        return nullptr;
    }
}

} // namespace

ImapRtScript::ImapRtScript(ImapControlScript& c)
    : ImapRt(ImapRtKind::Script)
    , control(c)
{
    ImapScript::loadImapCommands(program, c.Commands);
    ImapExpr::buildAnchorList(c.XExpr, xAnchors);
    ImapExpr::buildAnchorList(c.YExpr, yAnchors);
    ImapUtils::registerKeys(this, c.Key);
    enableChanged = ImapUtils::scriptEnableChanged;
}

// The engine releases a runtime before it destroys it; a slot still held
// here is given back without running any command.
ImapRtScript::~ImapRtScript()
{
    ImapLock lock(gImap->mutex);
    for (ScriptTouch& t : touches)
        t.point.release();
}

ImapControl* ImapRtScript::getControl() { return &control; }

// Null when the position lies outside the list, so callers must be ready for a section without a
// command.
ImapScriptCmd* ImapRtScript::current(int s)
{
    const int32_t pos = sections[static_cast<size_t>(s)].pos;
    if (pos < 0 || static_cast<size_t>(pos) >= program.commands.size())
        return nullptr;
    return &program.commands[static_cast<size_t>(pos)];
}

// When the budget is spent, the caller returns with the section still running and its position
// unchanged, so the same command is tried again at the next tick. This stops a loop without waits
// from holding up the engine. The warning is logged only the first time.
bool ImapRtScript::spendStep()
{
    if (m_stepsLeft > 0) {
        --m_stepsLeft;
        return true;
    }
    if (!m_capLogged) {
        m_capLogged = true;
        XLOGW(XLOG_MOD_IMAP, "Script stopped after {} commands in one tick; it goes on at the next tick",
            IMAP_SCRIPT_MAX_STEPS);
    }
    return false;
}

void ImapRtScript::onKeyEvent(int32_t type, int32_t code, uint16_t)
{
    if (!imapKeyListAdmitsKey(control.Key, code, type))
        return;
    const bool held = imapIsAnyComboPressed(control.Key);
    // Further events while the key stays held change nothing: active is already set.
    if (held && !active) {
        if (!control.Exclusive) {
            sections[KeyDown].running = true;
            active = true;
            ended = false;
            released = false;
        } else {
            waitForExclusive(imapNowNs());
            // Nothing is active yet; onTimerEvent starts the KeyDown section after the hand-over.
            exclusivePending = true;
        }
    } else if (!held && active && !ended) {
        sections[Release].running = true;
        released = true;
    }
}

void ImapRtScript::onMouseEvent(int32_t, const UiMousePoint&, int32_t)
{
    // However many moves arrive between two ticks, the section is just marked as running.
    if (active && !released)
        sections[MouseMove].running = true;
}

void ImapRtScript::onTimerEvent(int64_t&)
{
    ImapScriptRun run(*this);
    int64_t now = imapNowNs();
    if (exclusivePending) {
        takeExclusive(now, [this] {
            active = true;
            ended = released = exclusivePending = false;
            sections[KeyDown].running = true;
        });
        return;
    }
    if (!active)
        return;
    activationTime = now;
    now = imapNowNs();
    for (int s = 0; s < Sections; ++s) {
        Section& sec = sections[static_cast<size_t>(s)];
        // tapHandleCommand puts the touch down and this part ends it: after a hold of 50 ms, the
        // first tick more than 50 ms past the stamp lifts the section's touches. Only then does
        // the position advance; until then updateSection yields at the tap.
        if (sec.cmdState == Tapping) {
            const ImapScriptCmd* tap = current(s);
            const int64_t holdNs = tap ? static_cast<int64_t>(tap->intArgs[1]) * IMAP_NS_PER_MS : 0;
            if (now > sec.stamp + holdNs) {
                for (ScriptTouch& t : touches)
                    if (t.section == s)
                        t.point.release();
                imapFlushTouches();
                sec.cmdState = Idle;
                ++sec.pos;
            }
        } else if (sec.cmdState == Swiping) {
            const ImapScriptCmd* swipe = current(s);
            const size_t points = swipe ? swipe->pointLists[0].size() : 0;
            if (sec.swipePoint < 0 || static_cast<size_t>(sec.swipePoint) >= points) {
                // Nothing left to approach (the section moved on meanwhile).
                ImapScriptHandlers::swipeFinish(*this, s);
                return;
            }
            const ImapPos target = swipe->pointLists[0][static_cast<size_t>(sec.swipePoint)];
            double dx = 0, dy = 0, d = 0;
            // False means that the next step would not fit before the point: the swipe turns to
            // the following point, or ends at the last one.
            if (!ImapUtils::stepFits(
                    target.x, target.y, sec.swipePos.x, sec.swipePos.y, swipeSpeed, dx, dy, d)) {
                if (static_cast<size_t>(sec.swipePoint) + 1 < points) {
                    ++sec.swipePoint;
                    ImapScriptHandlers::swipeNextSegment(*this, s);
                } else {
                    ImapScriptHandlers::swipeFinish(*this, s);
                    ++sec.pos;
                }
                // Leaves the whole tick: later sections and update() have to wait for the next
                // one.
                return;
            }
            sec.swipePos.x += dx;
            sec.swipePos.y += dy;
            for (size_t i = 0; i < touches.size(); ++i) {
                ScriptTouch& t = touches[i];
                const auto index = static_cast<int32_t>(i);
                // Moves the section's first touch that is not listed in heldTouches; touches a
                // script holds down stay where they are.
                if (t.section != s
                    || std::find(sec.heldTouches.begin(), sec.heldTouches.end(), index)
                        != sec.heldTouches.end())
                    continue;
                t.point.moveTo(static_cast<float>(sec.swipePos.x), static_cast<float>(sec.swipePos.y), false);
                break;
            }
            imapFlushTouches();
        }
    }
    update();
}

void ImapRtScript::update()
{
    // The order matters: what an earlier section does to the shared flags is seen by the later
    // ones in the same tick.
    Section& keyDown = sections[KeyDown];
    Section& mouseMove = sections[MouseMove];
    Section& rel = sections[Release];
    if (keyDown.running) {
        keyDown.pos = std::max(keyDown.pos, 0);
        updateSection(KeyDown);
        XLOGD(XLOG_MOD_IMAP, "KeyDown {}", keyDown.pos);
    }
    if (mouseMove.running) {
        if (program.onMouseMoveIndex < 0) {
            mouseMove.running = false;
        } else {
            // A position of 0 means not started. With the marker at index 4, the section begins at
            // 5, the command after it.
            if (mouseMove.pos <= 0) {
                mouseMove.pos = program.onMouseMoveIndex + 1;
                mouseMoveStart = true;
            }
            updateSection(MouseMove);
            XLOGD(XLOG_MOD_IMAP, "MouseMove {}", mouseMove.pos);
        }
    }
    if (rel.running) {
        if (program.onReleaseIndex < 0) {
            // A script without a release section is over as soon as its key goes up.
            rel.running = false;
            ended = true;
        } else {
            if (rel.pos <= 0)
                rel.pos = program.onReleaseIndex + 1;
            updateSection(Release);
            XLOGD(XLOG_MOD_IMAP, "KeyUp {}", rel.pos);
        }
    }
    // Nothing runs any more and the end was reached: release() resets the sections, and the next
    // press starts afresh.
    if (!keyDown.running && !mouseMove.running && !rel.running && active && ended)
        release();
}

// Runs commands until one yields by returning, the budget is spent or the section stops. A
// yielding command either leaves the position in place, to be looked at again at the next tick, or
// advances it first.
void ImapRtScript::updateSection(int s)
{
    Section& sec = sections[static_cast<size_t>(s)];
    auto& commands = program.commands;
    while (sec.running) {
        if (sec.pos < 0)
            sec.pos = 0;
        // Running off the list marks the script as ended. KeyDown has just stopped itself if it is
        // the one here, so active is dropped too; another section leaves the script active while
        // KeyDown still runs.
        if (static_cast<size_t>(sec.pos) >= commands.size()) {
            sec.pos = 0;
            sec.running = false;
            ended = true;
            if (!sections[KeyDown].running)
                active = false;
            return;
        }
        if (!spendStep())
            return;
        // The list never changes while the runtime lives: the reference stays
        // good whatever the handlers re-enter.
        ImapScriptCmd& cmd = commands[static_cast<size_t>(sec.pos)];
        if (const ScriptHandler handler = goOnHandler(cmd.id)) {
            handler(*this, s);
            ++sec.pos;
            continue;
        }
        switch (cmd.id) {
        case IMAP_SCRIPT_DTOUCH:
            ImapScriptHandlers::dtouchHandleCommand(*this, s);
            // Advances but ends the tick, so the next command runs at a later one.
            ++sec.pos;
            return;
        case IMAP_SCRIPT_TAP:
            // The position stays on the tap; onTimerEvent advances it when the hold is over.
            if (sec.cmdState != Tapping)
                ImapScriptHandlers::tapHandleCommand(*this, s);
            return;
        case IMAP_SCRIPT_SWIPE:
            if (sec.cmdState == Swiping)
                return;
            if (ImapScriptHandlers::swipeHandleCommand(*this, s))
                return;
            ++sec.pos; // no segment: over at once
            break;
        case IMAP_SCRIPT_WAIT:
            if (!runWait(s, cmd))
                return;
            break;
        case IMAP_SCRIPT_LOOP:
            // Set each time the section passes the loop's start, so a nested loop begins with its
            // full count on every pass of the outer one.
            cmd.loopCounter = cmd.argCount == 1 ? cmd.intArgs[0] : 0;
            ++sec.pos;
            break;
        case IMAP_SCRIPT_LOOPEND:
            if (!runLoopEnd(s, cmd))
                return;
            break;
        case IMAP_SCRIPT_ONRELEASE:
        case IMAP_SCRIPT_ONMOUSEMOVE:
            // A marker opens another section and so closes the one that reaches it.
            runMarker(s, cmd.id);
            return;
        case IMAP_SCRIPT_ABORT:
            // Without an argument both sections are stopped and their touches lifted. A section
            // that aborts itself leaves the while loop because running is now false.
            if (cmd.strArgs[0].empty() || cmd.strArgs[0] == "onkeypressed")
                resetSection(KeyDown);
            if (cmd.strArgs[0].empty() || cmd.strArgs[0] == "onmousemove")
                resetSection(MouseMove);
            // After the reset: an abort of its own section leaves it stopped at 1.
            ++sec.pos;
            break;
        default:
            return;
        }
    }
}

// True means that the section may go on in the same tick; false yields, whether or not the
// position moved.
bool ImapRtScript::runWait(int s, const ImapScriptCmd& cmd)
{
    Section& sec = sections[static_cast<size_t>(s)];
    const std::string& on = cmd.strArgs[0];
    if (on == "onkeypressed" || on == "onmousemove") {
        // Waits for the other section to stop. Even then the next command only runs at a later
        // tick.
        if (!sections[on == "onkeypressed" ? KeyDown : MouseMove].running)
            ++sec.pos;
        return false;
    }
    if (on == "frame") {
        // The wait stores 2 and passes once it finds 1, which it turns into 0. The flag is shared
        // by the sections, so when one of them takes a frame, another waiting one has to ask
        // again.
        if (frameFlag != 1) {
            frameFlag = 2;
            return false;
        }
        frameFlag = 0;
        ++sec.pos;
        return true;
    }
    if (!on.empty())
        return false;
    XLOGD(XLOG_MOD_IMAP, "Got Wait, sleeping for {}", cmd.intArgs[0]);
    const int64_t now = imapNowNs();
    // The first visit only takes the stamp, so even a wait of 0 lasts until a later tick. A tap
    // uses the same stamp, which works because a section is at one command at a time.
    if (sec.cmdState != Waiting) {
        sec.stamp = now;
        sec.cmdState = Waiting;
        return false;
    }
    if (now > sec.stamp + static_cast<int64_t>(cmd.intArgs[0]) * IMAP_NS_PER_MS) {
        sec.cmdState = Idle;
        ++sec.pos;
        return true;
    }
    return false;
}

bool ImapRtScript::runLoopEnd(int s, const ImapScriptCmd& cmd)
{
    Section& sec = sections[static_cast<size_t>(s)];
    // The index of the command after the loop's start, which is why the start itself is looked up
    // at target - 1.
    const int32_t target = cmd.loopTarget;
    // Unpaired (a pass that stopped early): it only advances.
    if (target < 1 || static_cast<size_t>(target) > program.commands.size()
        || program.commands[static_cast<size_t>(target) - 1].id != IMAP_SCRIPT_LOOP) {
        ++sec.pos;
        return true;
    }
    ImapScriptCmd& loop = program.commands[static_cast<size_t>(target) - 1];
    // A count of 3 goes to 2 and 1, jumping back each time, and then to 0, which makes three
    // passes. The test comes after the body, so a count of 0 still runs it once.
    if (loop.loopCounter > 0 && --loop.loopCounter > 0) {
        // Jumps behind the loop command; landing on it would set the counter anew and never
        // finish.
        sec.pos = target; // the next pass, in this tick
        return true;
    }
    ++sec.pos;
    if (loop.argCount != 0)
        return false; // a counted loop is over: what follows runs at the next tick
    sec.pos = target; // unbounded: again, until the section is reset
    return true;
}

void ImapRtScript::runMarker(int s, int32_t id)
{
    Section& sec = sections[static_cast<size_t>(s)];
    switch (s) {
    case KeyDown:
        sec.pos = 0;
        sec.running = false;
        // An ended script is switched off here, unless the section stopped at an onmousemove
        // marker and the mouse section still runs.
        if (ended && (id == IMAP_SCRIPT_ONRELEASE || !sections[MouseMove].running))
            active = false;
        break;
    case MouseMove:
        sec.pos = program.onMouseMoveIndex + 1; // from its first command at the next tick
        break;
    default:
        break; // the release section stays at the marker
    }
}

void ImapRtScript::completeReleaseSection()
{
    // A handler of the release section that reaches this runtime's release
    // again (through another runtime) finds it already running.
    if (m_completingRelease)
        return;
    m_completingRelease = true;
    // Called outside a tick this gets a fresh budget; within one it uses what is left.
    ImapScriptRun run(*this);
    Section& rel = sections[Release];
    // Each pass stands for one tick, but no time is allowed to go by.
    while (rel.running) {
        if (program.onReleaseIndex < 0) {
            rel.running = false;
            break;
        }
        int32_t begin = rel.pos;
        if (begin <= 0) {
            begin = program.onReleaseIndex + 1;
            rel.pos = begin;
        }
        updateSection(Release);
        XLOGD(XLOG_MOD_IMAP, "KeyUp {}", rel.pos);
        if (m_stepsLeft <= 0)
            break; // the reset that follows stops it
        // A command that would yield must be stepped over: a wait at 7 leaves the position at 7,
        // and this makes it 8. A pass that moved by exactly one, such as a dtouch from 7 to 8, is
        // not pushed further.
        if (rel.pos != begin + 1)
            ++rel.pos;
    }
    m_completingRelease = false;
}

void ImapRtScript::resetSection(int s)
{
    Section& sec = sections[static_cast<size_t>(s)];
    sec.pos = 0;
    sec.swipePoint = 0;
    sec.cmdState = Idle;
    sec.running = false;
    for (ScriptTouch& t : touches)
        if (t.section == s)
            t.point.release();
    imapFlushTouches();
    // The list holds indices into touches, which mean nothing once those are lifted.
    sec.heldTouches.clear();
    if (s == MouseMove) {
        mouseMoveStart = false;
        // Keeps onMouseEvent from waking the section again until the next press clears the flag.
        released = true;
    }
}

void ImapRtScript::release()
{
    // Must come before the resets: they clear the running flag that lets the release commands
    // play, and lift the touches those commands may still use.
    completeReleaseSection();
    for (int s = 0; s < Sections; ++s)
        resetSection(s);
    active = false;
}

void ImapUtils::scriptEnableChanged(ImapRt& rt, bool enabled)
{
    if (enabled)
        return;
    // The constructor of ImapRtScript installs this function as its own enableChanged, hence the
    // cast.
    auto& script = static_cast<ImapRtScript&>(rt);
    ImapUtils::keyUpBindings(script, script.control.Key);
    script.release();
}
