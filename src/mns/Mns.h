#pragma once
// Macros: recording, playback, scheduling and the macro activity log.
//
// This build has the two entries the player's start-up and state changes
// call. The macro activity log is a line log of its own here
// (mnsActivityLogLines); recording, playback and the QML objects come with the
// macro module itself.

#include <cstdint>
#include <string>
#include <vector>

class QObject;

// Activity kinds of the macro activity log.
enum MnsActivityKind : int {
    MNS_ACTIVITY_INSTANCE_STARTED = 0,
    MNS_ACTIVITY_INSTANCE_STOPPED = 1,
};

// Starts the macro module for the instance and its main window (GUI thread,
// module start-up); 0 or an error code.
int mnsInit(const std::string& instanceName, QObject* mainWindow);

// Appends an entry to the macro activity log: time in milliseconds since the
// epoch, the activity and its source text, the kind, the status, and whether
// the instance is shutting down. Any thread.
void mnsLogMacroEvent(int64_t timeMs, const std::string& activity, const std::string& source, int kind,
    int status, bool shuttingDown);

// The entries so far, one line each: "<time> <kind> <status> <shuttingDown> <activity> | <source>".
std::vector<std::string> mnsActivityLogLines();
