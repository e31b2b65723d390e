#pragma once
// Records that carry one input event from the host input layers (window
// events, raw mouse, gamepads) to the player and the input-mapping engine.
// Plain data; each lives only for the call that carries it.

#include <cstdint>

// Where the pointer is at a mouse event.
struct UiMousePoint {
    int32_t screenX = 0; // screen coordinates
    int32_t screenY = 0;
    int32_t x = 0; // relative to the window's top-left corner, pixels
    int32_t y = 0;
    float xPercent = 0; // percent of the window, not clamped
    float yPercent = 0;
};
static_assert(sizeof(UiMousePoint) == 24);

// Mouse event types.
enum UiMouseEventType : int32_t {
    UiMouseMove = 3,
    UiMouseLeftDown = 4,
    UiMouseLeftUp = 5,
    UiMouseMiddleDown = 6,
    UiMouseMiddleUp = 7,
    UiMouseRightDown = 8,
    UiMouseRightUp = 9,
    UiMouseX1Down = 10,
    UiMouseX1Up = 11,
    UiMouseX2Down = 12,
    UiMouseX2Up = 13,
    UiMouseWheel = 14, // value: the wheel delta, 120 a notch, positive away from the user
};

// Key event types and modifier flags.
inline constexpr int32_t UI_KEY_DOWN = 1;
inline constexpr int32_t UI_KEY_UP = 2;
inline constexpr uint16_t UI_KEY_FLAG_REPEAT = 0x0001;
inline constexpr uint16_t UI_KEY_FLAG_CTRL = 0x0002;
inline constexpr uint16_t UI_KEY_FLAG_ALT = 0x0004;
inline constexpr uint16_t UI_KEY_FLAG_SHIFT = 0x0008;
inline constexpr uint16_t UI_KEY_FLAG_WIN = 0x0010;
inline constexpr uint16_t UI_KEY_FLAG_ALT_F4 = 0x0400;
inline constexpr uint16_t UI_KEY_FLAG_GAMEPAD = 0x0800;

// The analog values of one gamepad at one poll: raw triggers and sticks, and
// their normalised forms (triggers 0..1, sticks -1..1 with the dead zone
// applied).
struct UiGamepadAnalogState {
    uint8_t leftTrigger = 0;
    uint8_t rightTrigger = 0;
    int16_t thumbLX = 0;
    int16_t thumbLY = 0; // y positive upwards
    int16_t thumbRX = 0;
    int16_t thumbRY = 0;
    float leftTriggerValue = 0;
    float rightTriggerValue = 0;
    float leftX = 0;
    float leftY = 0;
    float rightX = 0;
    float rightY = 0;
};
