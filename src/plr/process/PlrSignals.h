#pragma once
// SIGTERM and SIGINT stop the player as a closed window does, from the first
// instant of main on: the handler only records the signal and wakes the GUI
// thread through a pipe. Before the event loop runs, start-up asks
// plrStopOnPendingSignal between its steps and takes the stop path at once;
// from the event loop on, the GUI thread calls plrStopPlayer itself. The
// event loop then ends and main shuts down in order, with exit code 0.

// Installs the handlers; main's first call, before logging and the
// configuration. Needs no application object. A second call does nothing.
void plrInstallStopSignals();

// From the event loop on, the GUI thread stops the player for every signal,
// those recorded before this call included. Needs the application object;
// GUI thread. A second call does nothing.
void plrWatchStopSignals();

// Start-up's test between its steps: when a stop signal came, stops the
// player (plrStopPlayer with "SIGTERM" or "SIGINT" as the reason) and returns
// true; the caller then skips the rest of start-up and lets the event loop
// end the player. Needs the application object.
bool plrStopOnPendingSignal();

// Stops watching (before the application object goes). The handlers stay:
// a signal during the last steps of main changes nothing, main returns its
// own result.
void plrUnwatchStopSignals();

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
