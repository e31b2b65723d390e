#pragma once
// Shared inside the X11 layer only.

#include <cstdint>

struct xcb_connection_t;

// The connection and the numbers the server gave its extensions.
struct XwinServer {
    xcb_connection_t* conn = nullptr;
    uint32_t root = 0;
    uint8_t xiOpcode = 0; // XInput's major opcode (0: no XInput 2.2)
    bool xiOk = false;
    bool barriersOk = false; // XFixes 5
    bool xtestOk = false;
    bool repeatDetectable = false; // held keys repeat as presses alone
    // Qt's connection, whose events pass the translation: only then do our
    // windows' configure events reach the layer, so only then are their
    // rectangles cached.
    bool shared = false;
};

// The server in use, connecting on first use; null without an X server.
const XwinServer* xwinServer();

// The set-1 scan code of an X key code and whether it is an extended key.
uint32_t xwinScanCodeOfKeycode(uint32_t keycode, bool* extended);

// Raw-input state read by the translation.
bool xwinRawNoLegacy(uint32_t window);

// Forgets the cached rectangle of a window (its configure events).
void xwinForgetWindowRect(uint32_t window);
// Stores what a pointer event tells of a window's place: the root position
// minus the window position.
void xwinNoteWindowOrigin(uint32_t window, int32_t left, int32_t top);
