#pragma once
// The X11 layer of the input code: the window-message calls it makes
// (messages of our windows, key state, capture, raw mouse input, the cursor,
// window rectangles, synthesised input, keyboard layouts) over an X server.
//
// The layer speaks to the server on one xcb connection: the one Qt's xcb
// platform uses when the application gives it (xwinInit), so that raw and
// pointer events of our windows arrive through Qt's native event filter;
// otherwise a connection of its own on $DISPLAY, opened on first use. The
// keyboard-layout lookups use a second, private connection of their own
// (they run on any thread and follow layout changes at once).
//
// Threads: xwinTranslateEvent, the key state and the capture belong to the
// GUI thread (the thread that handles the events); every other call may come
// from any thread.

#include "xwin/XwinMsg.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct xcb_connection_t;

// Uses conn (Qt's xcb connection, or null for a connection of the layer's
// own) from now on; learns the extensions' numbers. False when there is no
// X server.
bool xwinInit(xcb_connection_t* conn);
// The connection in use (opening the layer's own on first use); null
// without an X server.
xcb_connection_t* xwinConnection();
// The root window of the first screen; 0 without an X server.
uint32_t xwinRootWindow();
// Whether the server sends a held key's repeats as key presses alone, each
// with the previous-state bit (0x40000000) of its message set, and one
// release when the key is let go. xwinInit asks for it; false when the
// server refused (then each repeat comes as a release and a press).
bool xwinKeyRepeatDetectable();

// --- Messages -------------------------------------------------------------

// Turns one X event (an xcb_generic_event_t as Qt hands it to native event
// filters) into the messages of our window: key, mouse and raw-input messages,
// WM_ACTIVATE. Returns how many it wrote to out (at most max), or
// XWIN_EVENT_SWALLOW for an ordinary pointer event of a window that has raw
// input with RIDEV_NOLEGACY (the system sends no such message then, so the
// caller drops the event). Events the layer has no message for give 0; they
// may still update its state (window rectangles, keyboard layouts).
inline constexpr int XWIN_EVENT_SWALLOW = -1;
int xwinTranslateEvent(const void* event, XwinMsg* out, int max);

// GetKeyState: 0x8000 while the key is down, bit 0 the toggle of Caps Lock
// and Num Lock, from the key messages translated so far. Generic VK_SHIFT,
// VK_CONTROL and VK_MENU answer for either side.
int16_t xwinGetKeyState(uint32_t vk);
// Forgets every key (after focus loss, and for tests).
void xwinResetKeyState();

// GetRawInputData (RID_INPUT) of the record a WM_INPUT message carries in
// lParam: copies it into data when *size is large enough; with data null
// writes the record's size to *size and returns 0. The number of bytes
// copied, or (uint32_t)-1 for a buffer too small, a bad command or a header
// size other than 24.
uint32_t xwinGetRawInputData(
    int64_t lParam, uint32_t command, void* data, uint32_t* size, uint32_t headerSize);
// A WM_INPUT lParam for a record of any size (tests); the handle stays valid
// until the next call on the same thread.
int64_t xwinTestRawInputHandle(const void* record, uint32_t size);

// SetCapture / GetCapture / ReleaseCapture. While a button is held the
// server's implicit grab already sends our window the pointer events outside
// it, which is what the capture gives; the layer keeps which window holds it.
void xwinSetCapture(XwinHandle hwnd);
XwinHandle xwinGetCapture();
void xwinReleaseCapture();

// --- Raw mouse input --------------------------------------------------------

// RegisterRawInputDevices for the mouse (usage page 1, usage 2): with a
// target window, the layer selects raw motion and raw buttons of the master
// pointers on the root window, and from then on turns them into WM_INPUT
// messages of that window; RIDEV_NOLEGACY also swallows the ordinary
// pointer events of the window (see xwinTranslateEvent). RIDEV_REMOVE ends
// it. False, with *error set (87 bad parameter, 1 no X server or no XInput
// 2.2), on failure.
bool xwinRegisterRawInputDevices(
    const XwinRawInputDevice* devices, uint32_t count, uint32_t size, uint32_t* error);
// The window raw input goes to (null when off).
XwinHandle xwinRawInputTarget();

// --- Windows and the cursor --------------------------------------------------

// GetWindowRect: the window's rectangle in root-window pixels; an all-zero
// rectangle (and false) for a window the server does not know. On Qt's
// connection it is cached and kept up to date from the window's configure
// events; on a connection of the layer's own (no Qt, or before xwinInit) the
// server is asked each time, as no configure event of the window reaches it.
bool xwinGetWindowRect(XwinHandle hwnd, XwinRect* rect);
// Whether the server has the window mapped (IsWindowVisible).
bool xwinIsWindowMapped(XwinHandle hwnd);
// GetFocus: the window that has the keyboard focus as the server has it
// now, after every request sent before on the connection; null for none,
// PointerRoot or without an X server.
XwinHandle xwinGetFocus();
// Ends the window manager's move or resize of the window
// (_NET_WM_MOVERESIZE_CANCEL; one that is not moving it ignores this).
// False without an X server.
bool xwinCancelMoveResize(XwinHandle hwnd);
// Whether a window manager runs on the display (the root's
// _NET_SUPPORTING_WM_CHECK names a window that names itself again).
bool xwinWindowManagerRunning();

// ClipCursor: with a rectangle, keeps the pointer inside it with four
// pointer barriers (XFixes) and moves it inside when it is outside; null
// removes the barriers. False when the server has no barriers.
bool xwinClipCursor(const XwinRect* rect);
// GetClipCursor: the rectangle in force; false when the cursor is free.
bool xwinGetClipCursor(XwinRect* rect);

// ShowCursor: adds one to (show) or takes one from the display count and
// returns the new count; the cursor is hidden (XFixes) while it is below 0.
// The count starts at 0.
int xwinShowCursor(bool show);
// The display count as it stands.
int xwinCursorDisplayCount();

// SetCursorPos: moves the pointer to root-window pixels (a warp: no barrier
// stops it, and raw input sees no motion). False without an X server.
bool xwinSetCursorPos(int x, int y);
// GetCursorPos, with the buttons held (Button1..5 mask bits 0x100..0x1000).
bool xwinGetCursorPos(int* x, int* y, uint32_t* buttonMask = nullptr);

// SendInput of mouse inputs through XTest: moves (relative, or absolute on
// 0..65535 of the screen), buttons (left, right, middle, extra 1 and 2 by
// mouseData) and wheel notches. Returns how many inputs were sent.
uint32_t xwinSendMouseInput(const XwinMouseInput* inputs, uint32_t count);

// --- Hot keys ---------------------------------------------------------------

// RegisterHotKey's modifiers.
inline constexpr uint32_t XWIN_MOD_ALT = 0x0001;
inline constexpr uint32_t XWIN_MOD_CONTROL = 0x0002;
inline constexpr uint32_t XWIN_MOD_SHIFT = 0x0004;
inline constexpr uint32_t XWIN_MOD_WIN = 0x0008;

// RegisterHotKey, one combination a process: the server grabs that one key
// with exactly these modifiers (Caps Lock and Num Lock aside) on the root
// window for this connection, so its presses come to us whatever window has
// the focus (as key events of the root window, or of our own window when it
// has the focus); no other key is seen. Replaces the combination held
// before. False, with nothing held, without an X server, for a key the
// layout lacks, or when another client holds the combination.
bool xwinRegisterHotKey(uint32_t vk, uint32_t modifiers);
// UnregisterHotKey: lets go of the combination held, if any.
void xwinUnregisterHotKey();

// --- Keyboard layout ------------------------------------------------------

// MapVirtualKey (XWIN_MAPVK_VK_TO_VSC): the set-1 scan code of a virtual key
// on the standard 101/102-key layout; 0 for a key without one.
uint32_t xwinMapVirtualKey(uint32_t vk, uint32_t mapType);
// ToUnicode with no modifier held: what the key that carries vk in the
// server's current keyboard layout types, as UTF-8; empty for a key that
// types nothing, a key the layout lacks, and without an X server. Asks the
// server for its layout each time, so a layout change shows at once.
std::string xwinVkToText(uint32_t vk);
// The virtual key of an X key code (evdev code + 8) in the current layout:
// the letter keys follow the layout (the key that types "z" is VK "Z"), every
// other key keeps its place; numLock picks the digit or the navigation key
// of the numeric pad. 0 for a key without one.
uint32_t xwinKeycodeToVk(uint32_t keycode, uint32_t group, bool numLock);
