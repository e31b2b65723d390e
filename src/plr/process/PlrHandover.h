#pragma once
// The command-line action (option "cmd") of a second start, handed to the
// player that already runs the instance as player IPC messages.

#include <string>

// The longest a second start waits for the running player's message server
// (that player takes hand-overs from before its modules start, the server
// among them); a player that stops ends the wait at once.
inline constexpr int PLR_HANDOVER_WAIT_MS = 60000;

// handover: this process found its instance running in another player and
// sends the action there (the messages of each action in their fixed order,
// then exits). Local mode (false): this player carries the action out
// itself, once, when the guest has first booted (on the host-call worker).
// An unknown action is logged and ignored.
void plrPerformCommandLineAction(bool handover);

// The action "launchAppWithKbx": hands the launch to the sibling
// cloud-gaming app (unless a product process holds the single-instance
// mutex); when that app cannot be started and the player is hidden, the
// player shows itself (alreadyRunning: the running player, over IPC).
void plrPerformKbxLaunchIfRequired(bool alreadyRunning);

// The sibling app's request for a shortcut launch:
// "KestraBoxX:" + {"event":"shortcut","data":{"package","instance","windowState":"minimized"}}.
std::string plrKbxShortcutRequest(const std::string& package, const std::string& instance);

// The JSON text of the default extras of "installApp": "app_name",
// "is_auto_install" (true) and "attempt_id", pretty-printed.
std::string plrDefaultInstallExtras(const std::string& appName, const std::string& attemptId);
