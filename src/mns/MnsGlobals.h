#pragma once
// The macro module's one process-wide state (internal to src/mns).
//
// Made on first use, not before main; the macro folder is placed in the data
// folder on the first file access (mnsMacroFolder), once that is known. Everything below `mutex` up to the
// sync fields is guarded by it; `condition` is notified with all waiters woken. The list model lives on the
// GUI thread: only the GUI thread changes it; other threads read its snapshot (MnsMacroViewModel::snapshot).

#include "mns/Mns.h"
#include "mns/MnsEvent.h"
#include "mns/MnsMacroInfo.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IpcClient;
class MnsMacroViewModel;
class QObject;

struct MnsMacroScheduleGlobals {
    std::mutex mutex; // the macro mutex
    std::condition_variable condition;

    QObject* rootWindow = nullptr;
    bool isLeftButtonDown = false;
    std::string instanceName;
    std::unique_ptr<MnsKeyEvent> lastKeyDownEvent; // the playback thread's
    std::unique_ptr<MnsMouseEvent> lastButtonDownEvent; // the playback thread's
    std::unique_ptr<MnsMacro> recording;
    MnsMacroState macroState = MNS_MACRO_STOPPED;
    std::chrono::steady_clock::time_point recordingStart; // zero point of the time stamps
    std::chrono::steady_clock::time_point pausedAt;
    int64_t pausedMs = 0;
    std::map<QString, MnsEventList> eventsCache; // the playback thread's
    std::shared_ptr<MnsMacroViewModel> macroViewModel; // set on the GUI thread; read with mnsMacroList()
    int runningMacroIndex = -1; // row of the playing macro
    bool isMetadataReloadPending = false;
    // A "MetaData.json" that exists but did not load: moved aside before the
    // next save replaces it (GUI thread).
    bool isMetadataUnreadable = false;

    // Sync: this instance's role, the driving instance while driven, and one
    // client for each instance it drives while a source.
    MnsSyncState syncState = MNS_SYNC_NONE;
    bool drivenPaused = false;
    std::string syncSource;
    std::vector<std::unique_ptr<IpcClient>> syncClients;

    int nextMacroId = 1;

    // Entries of the player (set at start-up).
    MnsUiHandlers ui;
    // The activity log, kept in memory.
    std::vector<std::string> log;
};

MnsMacroScheduleGlobals& mnsGlobals();

// The current macro list (null before mnsInit), read under the macro mutex;
// other threads than the GUI thread only read its snapshot().
std::shared_ptr<MnsMacroViewModel> mnsMacroList();

// Milliseconds since the recording started, less the time spent paused.
// Caller holds the macro mutex.
int64_t mnsRecordingTimestamp(const MnsMacroScheduleGlobals& g);

// The player's UI event applied through its handler (outside the mutex); false
// when the player set none (logged).
bool mnsApplyUiEvent(int code);
bool mnsApplyVolume(bool mute, int level, int maxLevel);

// The state half of the recording commands: a new recording starts now
// (state recording, paused time 0), pause/resume of a recording, and the
// stop that takes the recording out (state stopped; null when none ran).
void mnsBeginRecording();
void mnsPauseResumeRecording();
std::unique_ptr<MnsMacro> mnsTakeRecording();

// This instance becomes a sync source mirroring to the named instances (one
// IPC client each), or stops being one.
void mnsBeginSyncSource(const std::vector<std::string>& targets);
void mnsEndSyncSource();

// Sends one mirror message through every sync client; call with the macro
// mutex held (fn gets each client).
void mnsMirror(MnsMacroScheduleGlobals& g, const std::function<void(IpcClient*)>& fn);
// The same from the playback thread: takes the mutex for the walk.
void mnsMirrorUnlocked(const std::function<void(IpcClient*)>& fn);
