#pragma once
// Input routing: the player's end of every user input path. The input
// layer (ui/input) turns the window messages of the player's windows and
// the gamepads into calls of the ten callbacks below; each decides, in a
// fixed order, who sees the event: the close prompt, the keyboard and mouse
// shortcuts (plr/window/PlrShortcut.h), the macros' shortcuts, and then the macros
// (mns), which hand it to the input-mapping engine and so to the guest. The
// keyboard and mouse callbacks return true to swallow the event: Qt and the
// window never see it.
//
// Windows are native handles: the render window (the Android display), the
// main window, and every other window of the process. A key down of any of
// them meets the close prompt and the shortcuts; only the render window and
// the main window hand keys and the mouse on to the guest.
//
// Threads: the keyboard, mouse, gamepad-key, focus, activation and
// device-change callbacks run on the GUI thread; the gamepad analog and
// console-mode callbacks on the gamepad poll thread (they read only
// atomics); the gamepad state callback on the GUI thread at start-up and on
// the device-rebuild worker later.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ImapTouchEvent;
struct UiGamepadAnalogState;
struct UiMousePoint;

// Puts the player's input host (each of its calls to one of the ten
// functions below) in place in the input layer (uiInitInput) and the
// player's engine host in the engine. Once, on the GUI thread, by plrUiInit.
void plrInitInputRouting();

// ---- the ten routing functions the input host calls ----------------------------------------

bool plrOnKeyboardEvent(void* window, int type, int code, uint16_t flags);
bool plrOnGamepadKeyEvent(
    void* window, int type, int code, uint16_t flags, bool isXInput, const std::string& padName);
bool plrOnMouseEvent(void* window, int type, UiMousePoint* data, int delta);
bool plrOnGamepadAnalogEvent(int pad, UiGamepadAnalogState* state);
void plrOnGamepadStateUpdate(bool present);
void plrOnDeviceChange();
void plrOnWindowFocusChanged(void* window, bool active);
// A macro playback began (any thread, before its first event) or ended: key
// mapping is on while it plays, also while another window (the macro
// manager) has the focus; at its end the main window's focus decides again
// (on the GUI thread).
void plrOnMacroPlaybackChanged(bool playing);
void plrOnWindowActivationChanged(void* window, bool active);
void plrOnGlobalKeyEvent(int type, int code, uint16_t flags);
void plrLaunchConsoleMode();

// The gamepad state callback with the gamepad layer's count of pads: the
// detection message when a pad was added (once in PLR_GAMEPAD_MESSAGE_MS,
// never over an onboarding page), the engine's native gamepad mode, the
// guest's gamepad state.
inline constexpr int64_t PLR_GAMEPAD_MESSAGE_MS = 10000;
void plrOnGamepadCount(bool present, int count);
void plrSetGamepadMessageTimeForTest(int64_t milliseconds);

// ---- keys the player takes -----------------------------------------------------------

// Keeps a key combination the player takes (a shortcut such as
// Ctrl+Shift+Up) whole from the guest: the presses of the modifier keys
// (Shift, Ctrl, Alt, WinCmd) wait until the key they come with is known. A
// key the player takes takes the waiting modifiers along: neither they nor
// the releases of any of them reach the guest. Any other key lets them
// through first, in the order pressed, and so does a mouse button; a
// modifier released alone reaches the guest as a press and a release. A
// key whose press reached the guest has its release sent there too,
// whichever window has the keyboard by then. The player's keyboard callback
// keeps one for the guest's keys; GUI thread.
class PlrKeyHold {
public:
    using Send = std::function<void(int type, int code, uint16_t flags)>;
    static bool isModifier(int code);

    // A key event on its way to the guest: held, dropped or sent (after the
    // modifiers it lets through). A modifier's press that atOnce marks (a
    // control takes it) is sent at once and lets no other through.
    void key(int type, int code, uint16_t flags, const Send& send, bool atOnce = false);
    // The player took the press of code: the modifiers held now, and the
    // key's own release, stay away from the guest.
    void taken(int code);
    // Whether the player took the press of code and the key is still down:
    // its repeats are the player's too, and do nothing more.
    bool isTaken(int code) const;
    // Whether the press of code reached the guest and its release has not
    // come: the release goes to the guest too.
    bool sentToGuest(int code) const;
    // Lets the waiting modifiers through (a mouse button comes).
    void flush(const Send& send);
    // Forgets the waiting modifiers and the keys the player took (the window
    // lost the keyboard: their releases go elsewhere); the keys the guest
    // got still get their releases.
    void clear();

private:
    void sent(int code);

    struct Held {
        int code;
        uint16_t flags;
        bool taken;
    };
    std::vector<Held> mHeld; // modifiers pressed and not sent
    std::vector<int> mTakenKeys; // keys whose press the player took
    std::vector<int> mSentKeys; // keys whose press reached the guest
};

// ---- operations ---------------------------------------------------------------------

// Escape on the player window: the topmost pop-up of the player's over the
// game takes it (plrEscapePopupOverGame), else it leaves full screen
// ("kbo.enable_esc_fullscreen", only once Ready, but taken even before) or
// releases the cursor lock ("kbo.enable_esc_mousecursor"); true when it
// took the key. GUI thread.
bool plrHandleEscapeKey();

// Flips the user's cursor lock while the player is Ready (confines the
// pointer to the render window or frees it, edge scrolling follows, the
// window's "fUiEnableMouseCursorLock" learns it); returns the state read.
int plrToggleCursorLock();

// The guest's keys of the bars' buttons (extended set-1 scan codes).
inline constexpr uint32_t PLR_SCANCODE_BACK = 0xE06A;
inline constexpr uint32_t PLR_SCANCODE_HOME = 0xE010;
inline constexpr uint32_t PLR_SCANCODE_RECENT_APPS = 0xE019;

// A player UI event that macros and synchronising instances inject: 0 back,
// 1 home, 2 recent apps (their keys down and up to the guest), 3 volume up,
// 4 volume down (one step of the side bar's level), 5 shake. Caller's thread.
void plrInjectUiEvent(int event);

// Shakes the device: the engine's "Shake" key and the window shake on a
// detached thread. Any thread.
void plrShake();

// The window shake: 20 steps 30 ms apart, the render window displaced by
// the screen's pixel ratio times 4 to alternate sides, then put back. The
// body of a detached thread; every window step is posted to the GUI thread.
void plrShakeWorker();
// The pause between two shake steps (tests shorten it).
void plrSetShakeStepForTest(int milliseconds);

// The image pick of the hidden key (an aid for writing image records): a
// worker hands the window point (x and y in percent of the game view) to
// image detection and logs the texture point the renderer's draws answer
// with, or that none came within PLR_IMAGE_PICK_WAIT_MS (the request is then
// withdrawn). The mouse callback never waits for the renderer. False when
// no thread could be started. Any thread.
inline constexpr int PLR_IMAGE_PICK_WAIT_MS = 3000;
bool plrPickImagePoint(float x, float y);

// ---- touch and pen ----------------------------------------------------------------

// One contact of the render window in percent of its size: the position in
// the window (logical pixels) times the pixel ratio, truncated to a whole
// physical pixel, over the window's physical width and height. A window
// without a size gives (0, 0).
ImapTouchEvent plrTouchPointFor(
    int32_t id, double x, double y, double pixelRatio, int32_t width, int32_t height, int32_t state);
