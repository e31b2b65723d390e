#pragma once
// The internal key codes and their names: every key, mouse button and gamepad
// button the player handles is one small integer and one ASCII name. Scheme,
// macro and shortcut files store the names; key events carry the codes.
//
//   0          no key, name ""
//   1          "Undefined": any key or name the tables do not hold
//   2..129     keyboard keys
//   130..134   mouse buttons
//   135        "Shake", a key the engine presses and releases itself
//   136, 137   mouse wheel up, down
//   138..233   gamepad keys: 138 + 24 * pad + button (pads 1..3 add ".1".. ".3")
//
// The tables are built once on first use and never change; any thread may
// call everything here. Plain C++: what a key shows or types in the current
// keyboard layout is ui/input's (UiKeys.h).

#include <string>
#include <string_view>

inline constexpr int UI_KEY_COUNT = 234;
inline constexpr int UI_KEY_NONE = 0;
inline constexpr int UI_KEY_UNDEFINED = 1;
inline constexpr int UI_KEY_SHIFT = 6;
inline constexpr int UI_KEY_CTRL = 7;
inline constexpr int UI_KEY_ALT = 8;
inline constexpr int UI_KEY_MOUSE_LBUTTON = 130;
inline constexpr int UI_KEY_MOUSE_MBUTTON = 131;
inline constexpr int UI_KEY_MOUSE_RBUTTON = 132;
inline constexpr int UI_KEY_MOUSE_XBUTTON1 = 133;
inline constexpr int UI_KEY_MOUSE_XBUTTON2 = 134;
inline constexpr int UI_KEY_SHAKE = 135;
inline constexpr int UI_KEY_WHEEL_UP = 136;
inline constexpr int UI_KEY_WHEEL_DOWN = 137;
inline constexpr int UI_KEY_GAMEPAD_FIRST = 138;
inline constexpr int UI_KEY_GAMEPAD_BUTTONS = 24; // codes per pad
inline constexpr int UI_KEY_GAMEPAD_PADS = 4;

// Gamepad button numbers b of code 138 + 24 * pad + b.
enum UiGamepadButton : int {
    UiPadDpadUp,
    UiPadDpadDown,
    UiPadDpadLeft,
    UiPadDpadRight,
    UiPadStart,
    UiPadBack,
    UiPadLeftThumb,
    UiPadRightThumb,
    UiPadLeftShoulder,
    UiPadRightShoulder,
    UiPadA,
    UiPadB,
    UiPadX,
    UiPadY,
    UiPadLStickUp,
    UiPadLStickDown,
    UiPadLStickLeft,
    UiPadLStickRight,
    UiPadRStickUp,
    UiPadRStickDown,
    UiPadRStickLeft,
    UiPadRStickRight,
    UiPadLTrigger,
    UiPadRTrigger,
};

constexpr int uiGamepadKeyCode(int pad, int button)
{
    return UI_KEY_GAMEPAD_FIRST + UI_KEY_GAMEPAD_BUTTONS * pad + button;
}
constexpr bool uiIsGamepadKeyCode(int code) { return code >= UI_KEY_GAMEPAD_FIRST && code < UI_KEY_COUNT; }

// The code of a key name, ASCII case ignored, nothing trimmed; 0 for the empty
// name, 1 for a name the table does not hold.
int uiKeyNameToCode(std::string_view name);

// The name of a code as the tables spell it; "Undefined" outside 0..233.
const std::string& uiKeyCodeToName(int code);

// Whether the key types a printable character (a focused text field keeps
// such keys): "Space", digits, letters, "Num0".."Num9", "Mul", "Add", "Sub",
// "Div" and "Oem1".."Oem8".
bool uiIsKeyCodeAccepted(int code);
