#pragma once
// ImapRtScript: the runtime of a Script control. While the control's key
// combination is held it runs the control's commands (ImapScript.h) on the
// engine's 16 ms timer in up to three sections: the key-down section (from
// the start to the first "onrelease" or "onmousemove"), the mouse-move
// section (after "onmousemove", repeated while the mouse moves) and the
// release section (after "onrelease", run when the combination is let go).
//
// Waits, taps and swipes never sleep: they stamp the time and end the tick,
// and later ticks compare the clock. The handlers of the commands
// (ImapScriptHandlers below) press keys through the engine's key entry point,
// hold up to 16 script touches, type text and switch the camera pan's
// shooting mode.
//
// Scripts come from users and the cloud, so a tick runs at most
// IMAP_SCRIPT_MAX_STEPS commands of one runtime: a loop that never ends the
// tick stops there (logged once per runtime) and goes on at the next tick,
// and the engine mutex is never held for good. Loops run iteratively, so no
// count can exhaust the stack, and no jump leaves the command list.
// Everything here runs with the engine mutex held (ImapState.h).

#include "imap/languages/ImapScript.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

#include <array>
#include <cstdint>
#include <vector>

class ImapControlScript;

// Commands one runtime runs in one tick (or in one release) at most: far
// above any script a person writes, low enough that a runaway loop costs a
// tick a few milliseconds.
inline constexpr int32_t IMAP_SCRIPT_MAX_STEPS = 10000;
// Script touches a runtime holds at most.
inline constexpr int IMAP_SCRIPT_TOUCHES = 16;

class ImapRtScript final : public ImapRt {
public:
    // Loads the control's commands, registers its keys and installs
    // ImapUtils::scriptEnableChanged.
    explicit ImapRtScript(ImapControlScript& control);
    ~ImapRtScript() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    // Any mouse event (re)starts the mouse-move section while the script is
    // active and its combination still held.
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onTimerEvent(int64_t& nowNs) override;
    // Runs the release section to its end at once, resets every section and
    // turns the script inactive.
    void release() override;
    ImapControl* getControl() override;

    // Section indices.
    enum { KeyDown = 0, MouseMove = 1, Release = 2, Sections = 3 };
    // What a section's current command is doing.
    enum CmdState { Idle = 0, Tapping = 1, Swiping = 2, Waiting = 3 };

    struct Section {
        int32_t pos = 0; // index of the command it runs next
        bool running = false;
        int32_t cmdState = Idle;
        int64_t stamp = 0; // engine clock, ns: start of the current wait or tap
        ImapPos swipePos; // where the section's swipe is now
        int32_t swipePoint = 0; // index of the swipe point it approaches
        std::vector<int32_t> heldTouches; // script touches its "touch" commands hold
    };
    // A script touch: a touch point and the section that owns it (kept after
    // its slot is freed). Free while the slot is -1.
    struct ScriptTouch {
        ImapTouchPoint point;
        int32_t section = 0;
        bool isFree() const { return point.slot == -1; }
    };

    // One interpreter step of the three sections (the timer's).
    void update();
    // Runs section s until a command ends the tick, the section stops or
    // the tick's step budget is spent.
    void updateSection(int s);
    // The release section to its end at once: every command that would end
    // the tick is stepped over.
    void completeReleaseSection();
    // Section s stopped at its start, its touches lifted.
    void resetSection(int s);

    // The command section s runs now; null when it is past the end.
    ImapScriptCmd* current(int s);

    ImapControlScript& control;
    ImapScriptProgram program;
    std::array<Section, Sections> sections;
    std::array<ScriptTouch, IMAP_SCRIPT_TOUCHES> touches;
    double swipeSpeed = 0; // percent per second, one for the whole runtime
    int32_t swipeSegmentMs = 0;
    bool mouseMoveStart = false; // "dtouch" puts new touches down
    bool active = false; // running, or waiting at a marker
    bool ended = false; // a section ran off the end, or a release found no release section
    bool released = false; // the combination was let go (or the mouse-move section reset)
    bool exclusivePending = false; // an Exclusive script waiting for its turn
    int32_t frameFlag = 0; // "wait frame": 1 lets it pass once; nothing sets it yet

private:
    // One command of the tick's budget; false (logged once) when it is spent.
    bool spendStep();
    // The "wait", "loopend" and marker commands of section s; true to go on
    // in this tick.
    bool runWait(int s, const ImapScriptCmd& cmd);
    bool runLoopEnd(int s, const ImapScriptCmd& cmd);
    void runMarker(int s, int32_t id);

    int32_t m_stepsLeft = IMAP_SCRIPT_MAX_STEPS;
    int m_runDepth = 0; // nested runs of this runtime (ticks, releases)
    bool m_capLogged = false;
    bool m_completingRelease = false;

    friend class ImapScriptRun;
};

// The command handlers: each carries out the current command of section s of
// the runtime (ImapScriptCmd fields by position) and leaves the stepping to
// the interpreter.
namespace ImapScriptHandlers {
// "keydown"/"keyup" through the engine's key entry point, as if the user
// pressed the key; "keydown2"/"keyup2" straight to the guest, the key held or
// let go in the pressed-key set.
void keyHandleCommand(ImapRtScript& rt, int s);
// "mousedown", "mouseup", "mousemove" move one script touch of the section;
// "mousewheel" turns the wheel at a point through the engine's mouse entry.
void mouseHandleCommand(ImapRtScript& rt, int s);
// The section's held touches become the command's points.
void touchHandleCommand(ImapRtScript& rt, int s);
// Touches at expressions over the pointer's position.
void dtouchHandleCommand(ImapRtScript& rt, int s);
// One touch per point, all down together; the timer lifts them.
void tapHandleCommand(ImapRtScript& rt, int s);
// A touch at the first point; the timer moves it. A swipe with fewer than
// two points has no segment: false, and it is over at once without a touch.
bool swipeHandleCommand(ImapRtScript& rt, int s);
// The next segment's speed once a swipe point is reached.
void swipeNextSegment(ImapRtScript& rt, int s);
// Lifts the swipe's touch after its last point.
void swipeFinish(ImapRtScript& rt, int s);
// "entershoot", "exitshoot", "toggleshoot" on the active camera pan.
void panHandleCommand(ImapRtScript& rt, int s);
// "s_" + text + "_e dl=0 en=0 cp=0" as one text record.
void textHandleCommand(ImapRtScript& rt, int s);
} // namespace ImapScriptHandlers

namespace ImapUtils {
// A Script switched off by its EnableCondition: its keys are let go (each
// erased from the pressed-key set and given to it as a key-up), its release
// section runs to the end, and every section is reset.
void scriptEnableChanged(ImapRt& rt, bool enabled);
} // namespace ImapUtils
