#pragma once
// The two pinch-zoom runtimes: Zoom pinches while "KeyIn" (fingers spread)
// or "KeyOut" (fingers close) is held, pausing and starting over when the
// fingers come too close; MouseZoom pinches by a fixed reach per wheel notch
// around the pointer while its modifier is held. Coordinates are percent of
// the guest display; everything runs with the engine mutex held.

#include "imap/records/ImapTypes.h"
#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

class ImapControlZoom;
class ImapControlMouseZoom;

class ImapRtZoom final : public ImapRt {
public:
    // Registers "KeyIn", "KeyOut" and "KeyModifier"; Override set replaces
    // the built-in zoom (hasOwnZoom).
    explicit ImapRtZoom(ImapControlZoom& control);
    ~ImapRtZoom() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onTimerEvent(int64_t& nowNs) override;
    void onEnableChanged(bool keyMappingOn) override;
    void release() override;
    ImapControl* getControl() override;

    // The start points of a pinch into a and b: around the pointer (Tweaks
    // bit 0; keepCentre keeps the centre of the last start) or the control's.
    void update(bool keepCentre);
    // Both fingers down at the start points, flushed.
    void down();

    enum State { Idle = 0, Pinching = 1, WaitingExclusive = 2, Pausing = 3 };

    ImapControlZoom& control;
    int state = Idle;
    ImapTouchPoint fingerA;
    ImapTouchPoint fingerB;
    ImapPos a; // where the fingers are
    ImapPos b;
    ImapPos centre;
    int64_t pauseStart = 0; // engine clock, ns

private:
    void lift();
};

class ImapRtMouseZoom final : public ImapRt {
public:
    // Registers "KeyModifier"; Override set replaces the built-in mouse zoom
    // (hasOwnMouseZoom) and swaps the wheel with Ctrl + wheel when
    // WheelSettings is set (hasMouseZoomKeys).
    explicit ImapRtMouseZoom(ImapControlMouseZoom& control);
    ~ImapRtMouseZoom() override;

    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onTimerEvent(int64_t& nowNs) override;
    void release() override;
    ImapControl* getControl() override;
    // Both fingers down where they are, flushed.
    void down();

    enum State { Idle = 0, Pinching = 1, WaitingExclusive = 2 };
    enum Direction { None = 0, Spreading = 1, Closing = 2 };

    ImapControlMouseZoom& control;
    int state = Idle;
    int direction = None;
    ImapTouchPoint fingerA;
    ImapTouchPoint fingerB;
    ImapPos startA; // the start points of the next notch
    ImapPos startB;
    ImapPos currentA;
    ImapPos currentB;
    ImapPos target; // of finger A
    ImapPos unit; // from B to A

private:
    void end();
};
