#pragma once
// Stopping the player, in two halves.
//
// plrStopPlayer (any thread) moves the state to "Stopping", posts the second
// half, plrCompleteStop, to the GUI thread and releases a core service thread
// that waits for a machine error's answer. That gives up the instance's
// single-instance locks so that a new player may take over, tells the other
// players, tears the windows down and asks the guest (or the machine) to
// power off, with a watchdog that forces the power-off. The event loop ends
// once the core service thread sees the machine off.

#include "plr/base/PlrGlobals.h"

#include <chrono>
#include <string>

// shutdownOnlyIfHidden: stop only while the main window is hidden.
// discardConf: drop this process's pending configuration changes first.
// Never waits for the stop; a second call while "Stopping" does nothing.
void plrStopPlayer(bool shutdownOnlyIfHidden, const std::string& reason, bool discardConf);

// Stops the player and has main start it again for the same instance
// ("--instance NAME --restarted") once the event loop has ended. Any thread.
void plrRestartPlayer();

// GUI thread only; previousState is the state before "Stopping".
void plrCompleteStop(PlrState previousState);

// GUI thread only: runs the second half of a stop that has not run yet, once.
// The core service thread's end calls it before it ends the event loop: a
// thread that sees "Stopping" and ends may post its quit before a stop made on
// another thread has posted its second half, which would then never run.
void plrRunPendingStop();

// How long a stop lets the machine power itself off before the watchdog
// stops it (20 s; tests shorten it).
inline constexpr std::chrono::milliseconds PLR_POWER_DOWN_WAIT { 20000 };
void plrSetPowerDownWaitForTest(std::chrono::milliseconds wait);

// The body of the detached power-down watchdog a stop starts.
void plrForcePowerDownWatchdog();

// Starts the problem-report tool for this instance ("-silent" when silent);
// a failure is only logged.
void plrStartLogCollector(bool silent);

// After the event loop: when a restart was asked for, starts the player again
// for this instance ("--instance NAME --restarted"); its result is not
// examined. The new process waits for this one's lifetime mutex.
void plrRelaunchIfRequested();
