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
// applied). The gamepad layer makes it with uiGamepadAnalogState.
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

// Below these the normalised values are 0: a trigger's raw value, and a
// stick's distance from its centre (raw units).
inline constexpr int UI_GAMEPAD_TRIGGER_THRESHOLD = 30;
inline constexpr int UI_GAMEPAD_LEFT_DEADZONE = 7849;
inline constexpr int UI_GAMEPAD_RIGHT_DEADZONE = 8689;

// The record of one poll's raw values, normalised: a trigger becomes
// raw / 255 from UI_GAMEPAD_TRIGGER_THRESHOLD on, else 0; a stick inside its
// dead zone becomes (0, 0), else each axis is divided by 32767 when negative
// and by 32768 otherwise (so -32768 gives a value just below -1).
UiGamepadAnalogState uiGamepadAnalogState(uint8_t leftTrigger, uint8_t rightTrigger, int16_t thumbLX,
    int16_t thumbLY, int16_t thumbRX, int16_t thumbRY);
