#pragma once
// ImapRt: the runtime of one control of the active scheme, the base of one
// class per control type. The engine creates the runtimes at scheme
// activation (ImapControl::createRuntime, in scheme order, then the built-in
// controls), offers them every key, mouse, analog and timer event in list
// order while their control is enabled, and destroys them at the next
// activation. Everything here runs with the engine mutex held
// (ImapState.h); runtimes take no lock of their own and never block.
//
// A runtime's constructor keeps a pointer to its record (not owned), fills
// xAnchors and yAnchors from the record's XExpr and YExpr (buildAnchorList),
// registers each of its key lists in the key index (ImapUtils::registerKeys)
// and may install its callbacks. Its destructor must leave no touch point
// held: the engine calls release first.

#include "imap/records/ImapTypes.h"

#include <cstdint>
#include <functional>

class ImapControl;
class ImapRt;
struct UiMousePoint;
struct UiGamepadAnalogState;

// The runtime types, for the few places that act on a type (finding the pan
// or native-cursor runtime, the per-type control update, scripts kept
// running in text-edit mode).
enum class ImapRtKind {
    Other, // test and helper runtimes
    Tap,
    TapRepeat,
    Swipe,
    Script,
    State,
    Callback,
    Alias,
    LockCursor,
    DontForwardKeys,
    SendOriginalKeys,
    Scroll,
    Zoom,
    MouseZoom,
    EdgeScroll,
    NativeCursor,
    Raw,
    Dpad,
    FreeLook,
    Tilt,
    Rotate,
    GenericSwipe,
    SmartScroll,
    Pan,
    MOBADpad,
    MOBASkill,
};

// Called by the control update when the control's EnableCondition flips,
// after the enabled flag is stored.
using ImapEnableChangedFn = std::function<void(ImapRt& rt, bool enabled)>;
// Called by the image-detection update after StartCondition was evaluated
// into startConditionMet.
using ImapStartFn = std::function<void(ImapRt& rt)>;

class ImapRt {
public:
    explicit ImapRt(ImapRtKind kind)
        : m_kind(kind)
    {
    }
    ImapRt(const ImapRt&) = delete;
    ImapRt& operator=(const ImapRt&) = delete;

    // Virtual operations in slot order; the base bodies do nothing.
    virtual ~ImapRt();
    // type 1 down, 2 up; flags: Ctrl 0x2, Alt 0x4, Shift 0x8, Win 0x10, gamepad 0x800.
    virtual void onKeyEvent(int32_t type, int32_t code, uint16_t flags);
    // type 3..14 (UiMouseEventType); value: the wheel delta for 14.
    virtual void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value);
    virtual void onGamepadAnalogEvent(int32_t axis, const UiGamepadAnalogState& state);
    // nowNs: the engine clock at this runtime's turn of the tick.
    virtual void onTimerEvent(int64_t& nowNs);
    // keyMappingOn: key mapping was switched on (true) or off.
    virtual void onEnableChanged(bool keyMappingOn);
    // Lifts every touch point and forgets the keys: the runtime waits for
    // its keys anew.
    virtual void release();
    // The record this runtime acts for.
    virtual ImapControl* getControl() = 0;
    // The control update's part for this runtime (imapUpdateControls), after
    // its enabled flag: its points anchored anew to the images the anchors
    // name, the conditions of its overlay parts evaluated anew and its keys
    // added to the conflicts.
    virtual void reanchor();

    ImapRtKind kind() const { return m_kind; }

    int64_t activationTime = 0; // engine clock, ns; the exclusive protocol's stamp
    ImapEnableChangedFn enableChanged;
    ImapStartFn start;
    bool startConditionMet = false; // last value of StartCondition
    ImapAnchorList xAnchors; // from XExpr
    ImapAnchorList yAnchors; // from YExpr

    // The exclusive-touch protocol of a runtime whose control has Exclusive
    // set. About to touch, the runtime calls waitForExclusive: every other
    // exclusive runtime lets go (ImapUtils::releaseOtherExclusives) and this
    // one is stamped with now. On each tick (or event) of its wait it calls
    // takeExclusive: the runtime is stamped with now and, once now reaches
    // the last other holder's stamp (ImapUtils::exclusiveHolderTime) plus the
    // control's ExclusiveDelay ms, the exclusive set is emptied, touch runs
    // (it puts the runtime's touch down and ends its waiting state) and the
    // runtime becomes the set's one member. Returns whether the wait is over.
    void waitForExclusive(int64_t now);
    bool takeExclusive(int64_t now, const std::function<void()>& touch);

private:
    const ImapRtKind m_kind;
};
