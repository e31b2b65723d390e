#pragma once
// The macro module's windows' side: "mnsBackend", the QML types of the macro
// windows, the sync window's list "mnsSyncViewModel", the multiple-macros
// dialog and the manager window's resize bands, over the module's core
// (mns/Mns.h).

#include <string>

class QObject;

// Starts the macro module for the instance and its main window (GUI thread,
// module start-up): the QML types, the macro list from the macro folder
// (mnsInitCore), the backend (one at a time: an earlier one goes), the
// offered sync list, the schedules, the sync and the activity log
// (mnsStartCore), then "mnsBackend" and "mnsSyncViewModel" in the engine of
// the main window (the shared one without a window). 0 or an error code.
int mnsInit(const std::string& instanceName, QObject* mainWindow);

// Sets the core's hooks (mns/MnsFace.h) to this side's: the backend of the
// moment and the offered list take the core's changes. mnsInit and every
// backend made set them (GUI thread).
void mnsSetWindowsFace();
