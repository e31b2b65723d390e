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

#include <cstdint>
#include <functional>

// Period of the engine's timer.
inline constexpr int64_t IMAP_TIMER_PERIOD_NS = 16000000;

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
bool imapIsGamepadMouseMode();
bool imapIsImageDetectionEnabled();
bool imapIsKeyPressed(int32_t code);

// ---- Requests to the player (through ImapHost) --------------------------------
// Shows or hides the shooting crosshair of the overlay.
void imapQueueShowCrosshair(bool show);
// Runs fn(value) on the GUI thread.
void imapRunOnAppThread(std::function<void(int32_t)> fn, int32_t value);

// Returns the engine to its state before imapInit: runtimes released and
// destroyed, every slot free, the clock, guest and host seams left as they
// are (tests).
void imapResetForTest();
