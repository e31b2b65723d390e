#pragma once
// The runtimes of the controls that draw timed touches: TapRepeat (taps at one
// point at a fixed cadence), Swipe (one straight swipe per press),
// GenericSwipe (a measuring aid walked by keys), SmartScroll (named swipes
// picked by key or wheel) and EdgeScroll (drags the view while the pointer
// rests at an edge). Everything here runs with the engine mutex held
// (ImapState.h); the engine flushes the touch table after each event and
// tick, the runtimes flush where the guest must see an intermediate state.

#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

#include <memory>
#include <string>
#include <vector>

class ImapControlTapRepeat;
class ImapControlSwipe;
class ImapControlGenericSwipe;
class ImapControlSmartScroll;
class ImapControlEdgeScroll;
class ImapExprTree;

class ImapRtTapRepeat final : public ImapRt {
public:
    explicit ImapRtTapRepeat(ImapControlTapRepeat& control);
    ~ImapRtTapRepeat() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onTimerEvent(int64_t& nowNs) override;
    void onEnableChanged(bool keyMappingOn) override;
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    enum Phase { Idle = 0, Down = 1, WaitingExclusive = 2 };

    ImapControlTapRepeat& control;
    double x = 0; // percent; the control update anchors it
    double y = 0;
    ImapTouchPoint touch;
    int32_t phase = Idle;
    // Taps still to come; stays 1 while held with RepeatUntilKeyUp, and
    // below 0 (never reaching 0) for a Count of 0 or less.
    int32_t remainingTaps = 0;
    int64_t lastToggleTime = 0; // engine clock, ns: last touch down or lift
};

class ImapRtSwipe final : public ImapRt {
public:
    // Installs the enable-change callback (ImapUtils::swipeEnableChanged).
    explicit ImapRtSwipe(ImapControlSwipe& control);
    ~ImapRtSwipe() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onTimerEvent(int64_t& nowNs) override;
    void onEnableChanged(bool keyMappingOn) override;
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    enum Phase { Idle = 0, Moving = 1, MovingToHold = 2, Holding = 3, WaitingExclusive = 4 };

    ImapControlSwipe& control;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0; // percent; the control update moves them
    ImapTouchPoint touch;
    double currentX = 0, currentY = 0;
    int32_t phase = Idle;

private:
    void restart();
    void lift();
};

// One click recorded by a GenericSwipe: the touch's offset from the control's
// point and the pointer's offset from the first click ever recorded.
struct GenericSwipeSample {
    double dx = 0, dy = 0;
    double mouseDx = 0, mouseDy = 0;
};

class ImapRtGenericSwipe final : public ImapRt {
public:
    explicit ImapRtGenericSwipe(ImapControlGenericSwipe& control);
    ~ImapRtGenericSwipe() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    ImapControl* getControl() override;

    // The report written at Deactivate: "\"ExtraData\": [" with the two counts
    // and the four values of each sample, one decimal each, then "]".
    static std::string report(const std::vector<GenericSwipeSample>& samples);
    // Left clicks seen by all GenericSwipe runtimes of the process, minus one;
    // never reset.
    static int32_t sampleCounter;

    ImapControlGenericSwipe& control;
    bool active = false;
    double stepSize = 0.5;
    double currentX = 0, currentY = 0;
    double heroX = 0, heroY = 0; // the pointer at the process's first click
    ImapTouchPoint touch;
    std::vector<GenericSwipeSample> samples;
};

class ImapRtSmartScroll final : public ImapRt {
public:
    // Installs the start callback (ImapUtils::smartScrollTagChanged) and
    // registers the keys of every entry.
    explicit ImapRtSmartScroll(ImapControlSmartScroll& control);
    ~ImapRtSmartScroll() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onTimerEvent(int64_t& nowNs) override;
    void release() override;
    ImapControl* getControl() override;

    // Starts entry i from its start point (a held touch jumps there) and asks
    // the key-mapping manager to show the enabled entries around it.
    void activateSwipe(int32_t i);

    struct Geometry {
        double speed = 0;
        float x2 = 0, y2 = 0, x1 = 0, y1 = 0;
    };
    struct Enable {
        std::unique_ptr<ImapExprTree> tree; // null for an empty condition
        bool enabled = true;
    };

    ImapControlSmartScroll& control;
    bool active = false;
    int32_t currentIndex = 0;
    double currentX = 0, currentY = 0;
    double speed = 0;
    double targetX = 0, targetY = 0;
    ImapTouchPoint touch;
    std::vector<Geometry> geometry; // one row per entry
    std::vector<Enable> enables; // one row per entry
};

class ImapRtEdgeScroll final : public ImapRt {
public:
    explicit ImapRtEdgeScroll(ImapControlEdgeScroll& control);
    ~ImapRtEdgeScroll() override;

    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onTimerEvent(int64_t& nowNs) override;
    void release() override;
    ImapControl* getControl() override;

    enum Phase { Idle = 0, Scrolling = 1, Pausing = 2, Starting = 3, WindingDown = 4 };

    ImapControlEdgeScroll& control;
    ImapTouchPoint touch;
    double currentX = 0, currentY = 0;
    double centreX = 0, centreY = 0; // the record's X, Y at creation
    double edgeDirX = 0, edgeDirY = 0; // 100 - the pointer's position
    int32_t phase = Idle;
    int64_t lastEdgeTime = 0; // engine clock, ns: last pointer event in an edge zone
    bool inEdge = false;
    // Wind-down steps made; starts high, so the first wind-down lifts at once.
    int32_t windDownSteps = 200;

private:
    void lift();
};

namespace ImapUtils {
// A Swipe switched off by its EnableCondition stops as on a key release with
// KeyUpStop: its keys are forgotten and each gets a key-up.
void swipeEnableChanged(ImapRt& rt, bool enabled);
// Each SmartScroll entry's enabled flag from its EnableCondition over the
// image tags (nothing while image detection or the game controls are off).
void smartScrollTagChanged(ImapRt& rt);
} // namespace ImapUtils
