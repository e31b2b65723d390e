#pragma once
// The player program's main: start-up, the single-instance protocol, the
// module start-up, the event loop and the shutdown after it.

// Exit code when the configuration store cannot be initialised.
inline constexpr int PLR_EXIT_CONF_FAILED = 1000;

// The whole life of the player process; returns its exit code.
int plrMain(int argc, char** argv);

// Test control: KBO_TEST_PLR_PAUSE=<point> stops the player (SIGSTOP) when
// it reaches that point of start-up, so that a test can send it a signal
// exactly there and then continue it. Points: "confFile" (before the
// configuration is read), "app" (before the application object), "instance"
// (before the single-instance protocol), "loop" (before the event loop) and
// the module steps of KBO_TEST_PLR_FAIL_STEP (before each runs).
inline constexpr char PLR_PAUSE_ENV[] = "KBO_TEST_PLR_PAUSE";
void plrPauseForTest(const char* point);
