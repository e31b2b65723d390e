#pragma once
// The input layer beneath the input-mapping engine: keyboard and mouse
// events of the player's windows, as internal key codes with modifier
// flags and as mouse events with pointer records, handed to the callbacks
// that the player window registers (uiInitInput).

#include "ui/keys/UiInputTypes.h"

#include <cstdint>
#include <string>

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
// (which must exist), reads the pointer curve of raw mouse input and starts
// the gamepad layer with the gamepad callbacks (uiInitGamepads). Once, on
// the GUI thread.
void uiInitInput(UiKeyCallback key, UiGamepadKeyCallback gamepadKey, UiMouseCallback mouse,
    UiGamepadAnalogCallback gamepadAnalog, UiGamepadStateCallback gamepadState,
    UiDeviceChangeCallback deviceChange, UiFocusCallback focus, UiActivationCallback activation,
    UiGlobalKeyCallback globalKey, UiConsoleModeCallback consoleMode);

// The gamepad callbacks, as the gamepad layer keeps them.
struct UiGamepadCallbacks {
    UiGamepadKeyCallback key = nullptr;
    UiGamepadAnalogCallback analog = nullptr;
    UiGamepadStateCallback state = nullptr; // the connection callback
    UiConsoleModeCallback consoleMode = nullptr;
};

// Whether the session has asked the application to save its state before
// it ends (log-off or shutdown); the player's close handler reads it.
bool uiIsOsShuttingDown();

// Has the GUI thread run the device-change branch (log line, gamepad rescan,
// callback): the gamepad layer calls it when a device comes or goes. Any
// thread.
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
