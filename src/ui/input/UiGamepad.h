#pragma once
// The gamepad layer: finds the game controllers, reads them every 16 ms on a
// poll thread of its own and turns each new state into key events (gamepad
// key codes 138..233) and one analog record per pad and poll, handed to the
// input host (uiInputHost); rumbles the pads on the guest's request.
//
// The pads come from the gamepad platform layer (platform/api/gamepad):
// XInput pads first (user slots 0..3), then DirectInput pads, whose raw
// buttons a built-in table maps onto the XInput layout. Logs under
// "UIGAMEPAD".
//
// Locks: the device-list mutex (the list and every pad), then the vibration
// mutex, always in that order. The host's analog and console-mode calls run
// on the poll thread with both held: they must not call uiGamepadVibrate or
// uiEnableGamepads.

#include "ui/input/UiInput.h"

#include <cstdint>
#include <string_view>

// Lists the pads, tells the input host (uiInputHost) their state, and
// starts the poll thread (once a process). uiInitInput calls it.
void uiInitGamepads();

// How many pads are listed, as the host's last onGamepadState saw it. Any
// thread (also from onGamepadState itself).
int uiGamepadCount();

// Every pad rumbles at full strength for ms milliseconds from now. Any thread.
void uiGamepadVibrate(int32_t ms);

// Lists the pads again on a short thread of its own (the device-change
// branch of the event filter calls it). Nothing before uiInitGamepads.
void uiGamepadRescanAsync();
// The rescan itself: under the device-list mutex, every pad is dropped and
// the pads are listed again.
void uiGamepadRescan();

// false: drops every pad; true: lists them again (uiGamepadRescanAsync).
void uiEnableGamepads(bool enable);

// The direction bits (1 up, 2 down, 4 left, 8 right) of one stick;
// left chooses the left stick's dead zone (7849), else the right's (8689).
int uiStickToDirections(int16_t x, int16_t y, bool left);
// The direction bits of a stick angle in radians (atan2(y, x)) outside the
// dead zone; a bound belongs to the sector below it.
int uiStickSectorDirections(double angle);

// The clock of the poll thread and of the vibration times: nanoseconds of a
// monotonic clock. Tests put a manual one in place.
class UiGamepadClock {
public:
    virtual ~UiGamepadClock() = default;
    virtual int64_t nowNs() = 0;
    // Returns once nowNs() has reached the deadline.
    virtual void sleepUntilNs(int64_t deadlineNs) = 0;
};
// Puts a clock in place (not owned; it must outlive its use); null restores
// the monotonic clock. Set it before the poll thread starts.
void uiGamepadSetClock(UiGamepadClock* clock);

// The poll thread's period.
inline constexpr int64_t UI_GAMEPAD_POLL_NS = 16 * 1000 * 1000;

// One pass of the poll thread (tests and benchmarks may run one themselves).
void uiGamepadPollPass();

// --- for tests ---
// Waits until every rescan thread started so far has finished.
void uiGamepadWaitForRescans();
// Drops every pad, the DirectInput interface and the vibration (the input
// host stays in place); the poll thread stays (it then polls nothing).
void uiGamepadResetForTest();
// The edition the program was built for ("pax5" has the console-mode chord).
void uiGamepadSetEditionForTest(std::string_view edition);
