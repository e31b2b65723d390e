#pragma once
// The runtimes of the two simplest controls: Tap (a finger rests on a fixed
// point while the key combination is held) and Scroll (each wheel turn
// becomes a vertical swipe that starts under the pointer). Everything here
// runs with the engine mutex held (ImapState.h).

#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

class ImapControlTap;
class ImapControlScroll;

class ImapRtTap final : public ImapRt {
public:
    // Registers the control's "Key" bindings and installs the enable-change
    // callback: a control disabled while it touches forgets its keys and
    // lifts its finger.
    explicit ImapRtTap(ImapControlTap& control);
    ~ImapRtTap() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onTimerEvent(int64_t& nowNs) override;
    void onEnableChanged(bool keyMappingOn) override;
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    enum State { Idle = 0, Touching = 1, WaitingExclusive = 2 };

    ImapControlTap& control;
    double x = 0; // where the finger goes, percent; the control update anchors it
    double y = 0;
    int state = Idle;
    ImapTouchPoint finger;
};

class ImapRtScroll final : public ImapRt {
public:
    // A control with Override set replaces the built-in scroll (hasOwnScroll).
    explicit ImapRtScroll(ImapControlScroll& control);
    ~ImapRtScroll() override;

    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onTimerEvent(int64_t& nowNs) override;
    void release() override;
    ImapControl* getControl() override;

    enum State { Idle = 0, Swiping = 1, WaitingExclusive = 3 };

    ImapControlScroll& control;
    double x = 0; // of the swipe, percent
    double startY = 0;
    double endY = 0;
    double currentY = 0;
    int state = Idle;
    ImapTouchPoint finger;
};

// The wheel distance of a scroll or mouse zoom: |value / 120| notches times
// amplitude, held between 5 and 100 percent.
double imapWheelDistance(int32_t value, double amplitude);
