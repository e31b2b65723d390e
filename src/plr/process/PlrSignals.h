#pragma once
// SIGTERM, SIGINT and SIGHUP (the terminal or session the player ran in
// ended) stop the player as a closed window does, from the first
// instant of main on: the handler only records the signal and wakes a thread
// of its own through a pipe, which logs it and hands the stop to the GUI
// thread. Before the event loop runs, start-up asks plrStopOnPendingSignal
// between its steps and takes the stop path at once; from the event loop
// on, the GUI thread calls plrStopPlayer when it comes to the stop. The event
// loop then ends and main shuts down in order, with exit code 0.
//
// Whatever keeps the GUI thread from coming to it (a web page's work piling
// up there, a step that hangs), the stop is bounded: when the GUI thread has
// not taken it PLR_STOP_SIGNAL_LIMIT after the first signal, the player logs
// so and ends itself at once with PLR_EXIT_STOP_FORCED. A stop the GUI thread
// has taken runs its course (its own watchdogs bound the machine's power-off).

#include <chrono>

inline constexpr std::chrono::milliseconds PLR_STOP_SIGNAL_LIMIT { 10000 };
inline constexpr int PLR_EXIT_STOP_FORCED = 1002;

// Installs the handlers; main's first call, before logging and the
// configuration. Needs no application object. A second call does nothing.
void plrInstallStopSignals();

// Starts the thread that watches the signals, those recorded before this
// call included: from the event loop on, the GUI thread stops the player for
// them. Needs the application object; GUI thread. A second call does nothing.
void plrWatchStopSignals();

// Start-up's test between its steps: when a stop signal came, stops the
// player (plrStopPlayer with "SIGTERM", "SIGINT" or "SIGHUP" as the reason) and returns
// true; the caller then skips the rest of start-up and lets the event loop
// end the player. Needs the application object.
bool plrStopOnPendingSignal();

// Stops watching and ends the thread (before the application object goes).
// The handlers stay: a signal during the last steps of main changes nothing,
// main returns its own result.
void plrUnwatchStopSignals();

// How long the GUI thread may take to come to a stop signal (tests shorten it).
void plrSetStopSignalLimitForTest(std::chrono::milliseconds limit);

// Whether a stop signal came: the stop was asked for, so the exit code is 0
// even after a failed machine start (the data-disk repair's window, a
// machine error's dialog).
bool plrStopSignalReceived();

// Test control: KBO_TEST_PLR_PAUSE=<point> stops the player (SIGSTOP) when
// it reaches that point of start-up, so that a test can send it a signal
// exactly there and then continue it. Points: "confFile" (before the
// configuration is read), "app" (before the application object), "instance"
// (before the single-instance protocol), "loop" (before the event loop) and
// the module steps of KBO_TEST_PLR_FAIL_STEP (before each runs).
inline constexpr char PLR_PAUSE_ENV[] = "KBO_TEST_PLR_PAUSE";
void plrPauseForTest(const char* point);
