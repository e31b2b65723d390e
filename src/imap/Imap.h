#pragma once
// The input-mapping engine: turns the user's keys, mouse, touch and gamepads
// into touch points and key events for the guest through the controls of the
// active key-mapping scheme.
//
// State and lock: ImapState.h. Touch table: ImapTouch.h. Control records and
// key bindings: ImapControl.h. Runtimes: ImapRt.h. Shared operations:
// ImapUtils.h. The engine's clock, its sends to the guest and its requests
// to the player: ImapClock.h, ImapGuest.h, ImapHost.h. Entry points return
// 0, or 22 for an invalid argument; the engine logs under "IMAP".

#include "imap/records/ImapTypes.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class ImapControl;
struct ImgdImage;
using ImapImage = ImgdImage;
struct UiMousePoint;
struct UiGamepadAnalogState;

// Period of the engine's timer.
inline constexpr int64_t IMAP_TIMER_PERIOD_NS = 16000000;
// The same in ms, as moving controls take their step per tick from it.
inline constexpr double IMAP_TIMER_PERIOD_MS = 16;

// Reads the engine's settings ("fb_width" and "fb_height" of the instance,
// "kbo.enable_image_detection", "kbo.enable_gamepad_detection"), switches
// mouse touch and key mapping on, makes the four synthetic pointer sources,
// frees every gamepad stick and starts the timer thread, which from 16 ms on
// drives the runtimes every 16 ms. Called once by the player's module
// start-up, with the configuration store on the instance; 0. A later call
// reads the settings again and renews the sources; the timer thread is
// started once.
int imapInit();
// Whether imapInit has run.
bool imapIsInitialized();

// One timer tick, as the timer thread runs it: under the engine mutex, each
// runtime whose control is enabled gets onTimerEvent with the clock's time,
// in list order; then the touch table is flushed.
void imapTimerTick();

// ---- Setters ----------------------------------------------------------------
void imapEnableGameControls(bool on);
void imapEnableGamepadDetection(bool on);
// Native gamepad mode: a new mode ends gamepad-mouse mode and is announced to
// the guest, one gamepad record (2, 0, mode, pad) for each pad 0..3; the mode
// already announced changes nothing.
void ImapSetGamepadMode(int32_t mode);
// Guest display orientation 0..3; 0.
int imapSetOrientation(int32_t orientation);
// The window that shows the guest display, host pixels; 0.
int imapSetGlWindowParams(int32_t x, int32_t y, int32_t width, int32_t height);
void imapEnableScrollOnEdge(bool on);

// ---- Queries ----------------------------------------------------------------
bool imapIsTextEditMode();
bool imapAreGameControlsEnabled();
bool imapIsGamepadMouseMode();
bool imapIsImageDetectionEnabled();
bool imapIsKeyPressed(int32_t code);
// Whether a press of code with these flags goes to the controls now (a
// control of the scheme binds the key, or every key goes to the controls):
// the player sends such a press at once, also a modifier key's.
bool imapKeyGoesToControls(int32_t code, uint32_t flags);

// ---- Entry points -----------------------------------------------------------
// Every entry point holds the engine mutex for its whole run and returns 0
// unless it says otherwise.

// A key event: type 1 down, 2 up; an internal key code (ui/keys/UiKeyCodes.h);
// flags Ctrl 0x2, Alt 0x4, Shift 0x8, Win 0x10, gamepad 0x800. A key-down of
// a held key (auto-repeat) and a key-up of a key not held are dropped. "Esc"
// and every key in text-edit mode go to the guest as scan codes; gamepad keys
// take the gamepad branches (native mode, the "GamepadStart" toggle of
// gamepad-mouse mode and its clicks); with key mapping off a key goes
// nowhere. A key that some enabled control binds (or every key while a
// control forwards all keys) is offered to the runtimes and does not reach
// the guest; any other key goes to the guest as its scan code.
int imapHandleEventKey(int32_t type, int32_t code, uint32_t flags);
// A mouse event of the player window (UiMouseEventType 3..14; value: the wheel
// delta). The left button touches at the pointer; the runtimes get the event;
// the other buttons and the wheel then become key events ("MouseMButton" ..,
// "MouseWheelUp"/"MouseWheelDown" down and up). In native-mouse mode only the
// native-cursor runtime gets it.
int imapDispatchMouseEvent(int32_t type, const UiMousePoint& point, int32_t value);
// A synthetic pointer (macro playback, input synchronised from another
// instance): source 0..3 drives its own finger with its left button (types 3,
// 4, 5); right button and wheel (8, 9, 14) act as the physical mouse's at
// (x, y) percent. 22 for a source outside 0..3.
int imapHandleEventMouse(int32_t source, int32_t type, float x, float y, int32_t value);
// The analog state of gamepad pad (0..3); windowActive: a player window is
// active (gamepad-mouse mode works then even while key mapping is off).
int imapHandleEventGamepadAnalog(int32_t pad, const UiGamepadAnalogState& state, bool windowActive);
// The "Shake" key pressed and released.
void imapShake();
// One text record to the guest; a text over 125 bytes is not sent (22).
int imapSendText(std::string_view text);
// A key-up scan code for every held key, lowest code first; the pressed-key
// set is then empty.
void imapGenerateFakeKeyUps();

// ---- Modes ------------------------------------------------------------------
// Key mapping on or off (the player window's focus): runtimes are told; off
// also sends key-ups for held keys and lifts the pass-through fingers.
void imapEnableKeyMapping(bool on);
// Text-edit pass-through (a text field of the guest has the focus): every key
// goes to the guest. Both switches send key-ups for held keys and reset the
// controls (scripts keep running while the mode is on).
void imapSetTextEditMode(bool on);
// Every runtime released, the pressed-key set emptied (no key-ups sent), the
// touch table flushed.
void imapResetControls();
// Native mouse: the guest draws its own pointer and the enabled native-cursor
// control takes the mouse. On needs such a control; repeated calls announce
// nothing again.
void imapEnableNativeMouse(bool on);
// Native-mouse panning: relative motion turns the camera, the host cursor is
// hidden and confined. Asked while key mapping is off, only the wish is kept;
// off with releaseButtons releases the host's five mouse buttons.
void imapEnableNativeMousePan(bool on, bool releaseButtons);

// ---- Touch pass-through -----------------------------------------------------
// One touch of a host touch screen or pen, percent of the guest display.
struct ImapTouchEvent {
    int32_t id = 0;
    float x = 0;
    float y = 0;
    int32_t phase = 0; // 0 pressed, 1 moved, 2 released, 3 stationary
};
static_assert(sizeof(ImapTouchEvent) == 16);
inline constexpr int32_t IMAP_TOUCH_PRESSED = 0;
inline constexpr int32_t IMAP_TOUCH_MOVED = 1;
inline constexpr int32_t IMAP_TOUCH_RELEASED = 2;
inline constexpr int32_t IMAP_TOUCH_STATIONARY = 3;

// A single touch (pen, tablet): drives the primary mouse touch.
void imapHandleEventTouch(const ImapTouchEvent& touch);
// A multi-touch frame: one finger per id; a finger the frame no longer lists
// is lifted. Ignored while key mapping is off or a single touch is down.
void imapHandleEventMultiTouch(const std::vector<ImapTouchEvent>& touches);
// Edge-swipe check of a one-finger stroke (percent); a stroke down from the
// top edge shows the exit-full-screen popup.
void imapDetectGesture(float startX, float startY, float endX, float endY);
// Lifts every multi-touch finger (the window lost the focus).
void imapClearTouchEvents();

// ---- Scheme activation and tags ---------------------------------------------
// Makes the controls the active scheme of package: the previous runtimes are
// released and destroyed, one runtime is made per record in order, the
// built-in controls are added and the controls updated. The records are not
// owned and must stay alive and unmoved until the next call.
void imapSetActivePackage(const std::vector<ImapControl*>& controls, std::string_view package);
// Registers an image record of the active scheme (not owned; alive until the
// next activation); a name already registered keeps its first record.
void imapAddImageTag(const ImapImage& image);
// Whether a coordinate expression of the active scheme names the image.
bool imapHasTag(const std::string& name);
// Image detection's report of the images it sees now. Once the active tags
// have been replaced, the tags listener hears the new set.
void imapSetTags(const std::set<std::string>& reported);
// Called by imapSetTags with the engine's active tags after each change,
// with the engine mutex held (the game effects' event detection, which must
// not wait); null for none.
using ImapTagsListener = int (*)(const ImapTagSet& activeTags);
void imapSetTagsListener(ImapTagsListener listener);
// Re-evaluates every control's EnableCondition, anchored coordinates and key
// conflicts; nothing while image detection is off.
void imapUpdateControls();

// ---- Requests to the player (through ImapHost) --------------------------------
// Shows or hides the shooting crosshair of the overlay.
void imapQueueShowCrosshair(bool show);
// Runs fn(value) on the GUI thread.
void imapRunOnAppThread(std::function<void(int32_t)> fn, int32_t value);

// Returns the engine to its state before imapInit: runtimes released and
// destroyed, every slot free, the clock, guest and host seams left as they
// are (tests).
void imapResetForTest();
