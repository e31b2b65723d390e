#pragma once
// The player program's main: start-up, the single-instance protocol, the
// module start-up, the event loop and the shutdown after it.

// Exit code when the configuration store cannot be initialised.
inline constexpr int PLR_EXIT_CONF_FAILED = 1000;

// The whole life of the player process; returns its exit code.
int plrMain(int argc, char** argv);
