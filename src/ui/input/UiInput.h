#pragma once
// The input layer beneath the input-mapping engine: keyboard and mouse
// events of the player's windows, as internal key codes with modifier
// flags and as mouse events with pointer records, handed to the host that
// the player window puts in place (uiInitInput).

#include "ui/keys/UiInputTypes.h"

#include <cstdint>
#include <string>

// What the input layer hands its events to: the player window implements
// it (tests their own) and puts it in place through uiInitInput or
// uiSetInputHost. A window is the native window handle. The keyboard, mouse,
// focus and device calls run on the GUI thread; the gamepad calls as their
// lines say.
// Each call does nothing and takes nothing unless the host overrides it.
class UiInputHost {
public:
    virtual ~UiInputHost() = default;

    // A key of one of the application's windows; true takes it (Qt never
    // sees it).
    virtual bool onKey(void* window, int type, int code, uint16_t flags);
    // A mouse event of one of the application's windows (raw input's too);
    // true takes it. The point may be changed by the host.
    virtual bool onMouse(void* window, int type, UiMousePoint* point, int value);
    // A device came or went (after the gamepads' rescan was asked).
    virtual void onDeviceChange() { }
    // A window gained (active) or lost the focus.
    virtual void onFocus(void* window, bool active);
    // The application became active or inactive, told to each top-level window.
    virtual void onActivation(void* window, bool active);
    // A key of the system-wide keyboard hook (none on X11).
    virtual void onGlobalKey(int type, int code, uint16_t flags);

    // A pad's button, stick direction or trigger as a key event (GUI thread;
    // the window is the active one); padName is the pad's product name.
    virtual bool onGamepadKey(
        void* window, int type, int code, uint16_t flags, bool isXInput, const std::string& padName);
    // One pad's analog record of a poll (the poll thread, with the layer's
    // locks held: see UiGamepad.h).
    virtual bool onGamepadAnalog(int pad, UiGamepadAnalogState* state);
    // The pads were listed: whether there is any (the thread that listed them).
    virtual void onGamepadState(bool listed);
    // The console-mode chord (the poll thread, with the layer's locks held).
    virtual void onConsoleMode() { }
};

// The host in place, or one that does nothing and takes no event. Any thread.
UiInputHost& uiInputHost();
// Puts host in place (a process-lifetime object) without installing
// anything (tests); null puts the one that does nothing back.
void uiSetInputHost(UiInputHost* host);

// Puts the host in place, installs the native event filter on the
// application (which must exist), reads the pointer curve of raw mouse
// input and starts the gamepad layer (uiInitGamepads). Once, on the GUI
// thread.
void uiInitInput(UiInputHost* host);

// Whether the desktop session ends (log-off or shutdown; a checkpoint, which
// the session outlives, does not count); the player's close handler reads
// it. At the session's end the layer also asks every top-level window to
// close.
bool uiIsOsShuttingDown();
// For tests: the session has not ended (the flag is the process's).
void uiResetOsShuttingDownForTest();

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
