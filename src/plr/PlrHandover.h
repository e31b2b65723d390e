#pragma once
// The command-line action (option "cmd") of a second start, handed to the
// player that already runs the instance as player IPC messages.

#include <string>

// handover: this process found its instance running in another player and
// sends the action there (the messages of each action in their fixed order,
// then exits). Local mode (false) is carried out by the player itself once
// the guest has booted; in this build only hand-over mode acts.
void plrPerformCommandLineAction(bool handover);

// The JSON text of the default extras of "installApp": "app_name",
// "is_auto_install" (true) and "attempt_id", pretty-printed.
std::string plrDefaultInstallExtras(const std::string& appName, const std::string& attemptId);
