#pragma once
// The input layer beneath the input-mapping engine: keyboard and mouse
// events of the player's windows, as internal key codes with modifier
// flags and as mouse events with pointer records, handed to the callbacks
// that the player window registers (uiInitInput).

#include <cstdint>
#include <string>

struct UiGamepadAnalogState;

// Key event types.
enum : int { UI_KEY_DOWN = 1, UI_KEY_UP = 2 };

// Modifier flags of a key event.
enum : uint16_t {
    UI_KEYFLAG_REPEAT = 0x0001, // the message's repeat count is not zero
    UI_KEYFLAG_CTRL = 0x0002,
    UI_KEYFLAG_ALT = 0x0004,
    UI_KEYFLAG_SHIFT = 0x0008,
    UI_KEYFLAG_WIN = 0x0010,
    UI_KEYFLAG_ALT_F4 = 0x0400,
    UI_KEYFLAG_GAMEPAD = 0x0800,
};

// Mouse event types.
enum : int {
    UI_MOUSE_MOVE = 3,
    UI_MOUSE_LBUTTON_DOWN = 4,
    UI_MOUSE_LBUTTON_UP = 5,
    UI_MOUSE_MBUTTON_DOWN = 6,
    UI_MOUSE_MBUTTON_UP = 7,
    UI_MOUSE_RBUTTON_DOWN = 8,
    UI_MOUSE_RBUTTON_UP = 9,
    UI_MOUSE_XBUTTON1_DOWN = 10,
    UI_MOUSE_XBUTTON1_UP = 11,
    UI_MOUSE_XBUTTON2_DOWN = 12,
    UI_MOUSE_XBUTTON2_UP = 13,
    UI_MOUSE_WHEEL = 14, // the event's value is the wheel delta
};

// The pointer of a mouse event: screen position, position in the window,
// and the position in percent of the window's width and height (not
// clamped: a captured pointer outside the window gives values beyond 0..100).
struct UiMousePoint {
    int32_t screenX = 0;
    int32_t screenY = 0;
    int32_t x = 0;
    int32_t y = 0;
    float xPercent = 0;
    float yPercent = 0;
};

// The callbacks. A window is the native window handle.
using UiKeyCallback = bool (*)(void* window, int type, int code, uint16_t flags);
using UiGamepadKeyCallback
    = bool (*)(void* window, int type, int code, uint16_t flags, bool isXInput, const std::string& padName);
using UiMouseCallback = bool (*)(void* window, int type, UiMousePoint* point, int value);
using UiGamepadAnalogCallback = bool (*)(int pad, UiGamepadAnalogState* state);
using UiGamepadStateCallback = void (*)(bool listed);
using UiDeviceChangeCallback = void (*)();
using UiFocusCallback = void (*)(void* window, bool active);
using UiActivationCallback = void (*)(void* window, bool active);
using UiGlobalKeyCallback = void (*)(int type, int code, uint16_t flags);
using UiConsoleModeCallback = void (*)();

// Stores the callbacks, installs the native event filter on the application
// (which must exist), reads the pointer curve of raw mouse input and keeps
// the gamepad callbacks for the gamepad layer. Once, on the GUI thread.
void uiInitInput(UiKeyCallback key, UiGamepadKeyCallback gamepadKey, UiMouseCallback mouse,
    UiGamepadAnalogCallback gamepadAnalog, UiGamepadStateCallback gamepadState,
    UiDeviceChangeCallback deviceChange, UiFocusCallback focus, UiActivationCallback activation,
    UiGlobalKeyCallback globalKey, UiConsoleModeCallback consoleMode);

// The gamepad callbacks uiInitInput was given, for the gamepad layer.
struct UiGamepadCallbacks {
    UiGamepadKeyCallback key = nullptr;
    UiGamepadAnalogCallback analog = nullptr;
    UiGamepadStateCallback state = nullptr;
    UiConsoleModeCallback consoleMode = nullptr;
};
UiGamepadCallbacks uiGetGamepadCallbacks();

// Whether the session has asked the application to save its state before
// it ends (log-off or shutdown); the player's close handler reads it.
bool uiIsOsShuttingDown();

// Has the GUI thread run the device-change branch (log line, callback): the
// gamepad layer calls it when a device comes or goes. Any thread.
void uiPostDeviceChange();

// --- Raw mouse input ---

// Switches raw relative mouse input for a window on or off. On: the virtual
// pointer starts at start, raw motion moves it (through the system's pointer
// ballistics when ballistics is set) and the window's ordinary mouse
// messages stop meanwhile; off: the virtual pointer becomes all zero.
// Returns 0. Any thread.
int uiEnableRawMouse(void* window, bool enable, bool ballistics, const UiMousePoint& start);

// The pointer motion the system's ballistics make of one axis' raw motion
// count (0 outside the curve). Any thread, after uiInitInput.
void getPointerFromMouseData(int32_t delta, int32_t* out);

// Reads the pointer curve ("SmoothMouseXCurve", "SmoothMouseYCurve" under
// HKEY_CURRENT_USER "Control Panel\Mouse"); uiInitInput calls it. A later
// call reads it again (tests); no input may arrive meanwhile.
void uiReadPointerCurve();
