#pragma once
// The FreeLook runtime: turns a game's camera by dragging one touch from a
// fixed point. With the keyboard (DeviceType 0) four keys slide the touch at
// Speed percent per second; with the mouse (DeviceType 1) holding Key
// captures the mouse (raw input, cursor clipped and hidden) and its motion
// drags the touch, Sensitivity percent of the display per percent of pointer
// travel. A touch that would leave the display is lifted and, Delay ms later
// (at once for 0), put down again at the centre, so the camera turns without
// limit. Other device types leave the control inert.
//
// Mouse mode goes through the engine's host: enableRawMouse, clipMouseCursor,
// showCursor, setMouseCursorPos, and one injected button-up when Key is a
// mouse button (the host's button went down before the capture took it).

#include "imap/runtimes/ImapRt.h"
#include "imap/touch/ImapTouch.h"

#include <cstdint>

class ImapControlFreeLook;

class ImapRtFreeLook final : public ImapRt {
public:
    enum State : int32_t { Idle, Active, Lifted, ExclusiveWait };

    explicit ImapRtFreeLook(ImapControlFreeLook& control);
    // A capture still on (the scheme went away while Key was held) is undone.
    ~ImapRtFreeLook() override;

    void onKeyEvent(int32_t type, int32_t code, uint16_t flags) override;
    void onMouseEvent(int32_t type, const UiMousePoint& point, int32_t value) override;
    void onTimerEvent(int64_t& nowNs) override;
    // Lifts the touch; a mouse capture stays until Key is released.
    void release() override;
    void reanchor() override;
    ImapControl* getControl() override;

    ImapControlFreeLook& control;
    double centreX; // the record's X, Y, moved by the control update
    double centreY;
    ImapTouchPoint touch;
    double currentX = 0, currentY = 0;
    int32_t state = Idle;
    int32_t anchorX = 0, anchorY = 0; // mouse: display pixel the raw pointer is held at
    int32_t savedCursorX = 0, savedCursorY = 0; // mouse: the pointer when the capture began
    double offsetX = 0, offsetY = 0; // mouse: correction after each re-centring
    int64_t liftedAt = 0; // engine clock, ns: lifted at the edge
    uint32_t buttonUpFlags = 0; // mouse: host button-up to inject at Key's release
    uint32_t buttonUpData = 0;
    bool captured = false; // mouse: raw input on, cursor clipped and hidden

private:
    void keyMouseMode(int32_t type, int32_t code);
    void keyKeyboardMode(int32_t code);
    void capture();
    void endCapture();
    // The touch to (x, y) (a slot taken when it holds none) and flushed.
    void place(double x, double y);
    void lift();
    // One tick of the exclusive wait (takeExclusive): with the mouse the
    // capture starts, and the touch goes down at the current point.
    void claimExclusive(int64_t now);
};
