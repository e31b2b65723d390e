#pragma once
// The macro module's one process-wide state (internal to src/mns).
//
// Made on first use, not before main; the macro folder is placed in the data
// folder on the first file access (mnsMacroFolder), once that is known. Everything below `mutex` up to the
// sync fields is guarded by it; `condition` is notified with all waiters woken. The list model lives on the
// GUI thread: only the GUI thread changes it; other threads read its snapshot (MnsMacroViewModel::snapshot).

#include "mns/Mns.h"
#include "mns/MnsEvent.h"
#include "mns/MnsFace.h"
#include "mns/MnsMacroInfo.h"
#include "mns/MnsQmlTables.h"

#include "mns/MnsSchedule.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class MnsBackend;
class QWindow;
class UiDialogWindow;
class MnsMacroHistoryViewModel;
class MnsMacroViewModel;
class MnsSyncSender;
class MnsSyncViewModel;
class QObject;
struct MnsPlayback;

// The playback's clock: one recorded millisecond, one second of the loop
// settings and one minute of the restart setting, in microseconds of the
// monotonic clock. Tests shorten them (mnsSetTimingForTest).
struct MnsTiming {
    int64_t usPerEventMs = 1000;
    int64_t usPerSecond = 1'000'000;
    int64_t usPerMinute = 60'000'000;
};

// The default names of new macros and folders.
inline constexpr const char* MNS_NEW_MACRO_BASE_NAME = "Macro";
inline constexpr const char* MNS_NEW_FOLDER_BASE_NAME = "New folder";

// Presses waiting for their releases: key codes, and mouse buttons by the
// type of their press with its point (percent of the display).
struct MnsHeldPresses {
    std::set<int> keys;
    std::map<int, std::pair<double, double>> buttons;
    bool empty() const { return keys.empty() && buttons.empty(); }
    void clear()
    {
        keys.clear();
        buttons.clear();
    }
};

// A peer of the sync table: 0 idle, 2 a source, 3 driven by `source`;
// offered: its row is in the offered list (or queued to be); sender: every
// message to the peer goes through it, in order (made on the first one).
struct MnsSyncPeer {
    int role = 0;
    std::string source;
    bool offered = false;
    bool running = false; // the monitor reported its player ready
    std::shared_ptr<MnsSyncSender> sender;
};

struct MnsMacroScheduleGlobals {
    std::mutex mutex; // the macro mutex
    std::condition_variable condition;

    QObject* rootWindow = nullptr;
    bool isLeftButtonDown = false;
    std::string instanceName;
    std::unique_ptr<MnsKeyEvent> lastKeyDownEvent; // the playback thread's
    std::unique_ptr<MnsMouseEvent> lastButtonDownEvent; // the playback thread's
    std::unique_ptr<MnsMacro> recording;
    // The presses that went into the recording, and to the driven instances,
    // and are not let go yet (key codes; mouse buttons by their press's type,
    // with its point): a release goes only where its press went, and a
    // recording that pauses or ends, or a sync that ends, first is given the
    // releases (Mns.cpp, MnsSync.cpp).
    MnsHeldPresses recordedHeld;
    MnsHeldPresses mirroredHeld;
    // The presses a driving instance made here and has not let go: released
    // when the sync ends.
    MnsHeldPresses drivenHeld;
    MnsMacroState macroState = MNS_MACRO_STOPPED;
    std::chrono::steady_clock::time_point recordingStart; // zero point of the time stamps
    std::chrono::steady_clock::time_point pausedAt;
    int64_t pausedMs = 0;
    std::map<QString, MnsEventList> eventsCache; // the playback thread's
    std::shared_ptr<MnsMacroViewModel> macroViewModel; // set on the GUI thread; read with mnsMacroList()
    int runningMacroIndex = -1; // row of the playing macro
    // The playback that owns the macro state while it is 3 or 4 (null when
    // none): a playback whose number no longer matches was stopped and must
    // not touch the state again.
    std::shared_ptr<MnsPlayback> playing;
    uint64_t playbackNumber = 0;
    MnsTiming timing;
    bool isMetadataReloadPending = false;
    // A reload of "MacroLogs.json" is queued to the GUI thread and has not
    // started (set and cleared without the mutex).
    std::atomic<bool> isLogReloadPending { false };
    // The list model a reload replaced: kept until the next reload, since the
    // window destroyed with it goes later.
    std::shared_ptr<MnsMacroViewModel> retiredViewModel;
    MnsBackend* backend = nullptr; // "mnsBackend", owned by the root window
    // A "MetaData.json" that exists but did not load: moved aside before the
    // next save replaces it (GUI thread).
    bool isMetadataUnreadable = false;

    // Sync (MnsSync.cpp): this instance's role, the driving instance while
    // driven, the other ready instances with their roles and senders (never
    // this one), and the senders of the instances it drives while a source. The offered list
    // is the GUI thread's (made by mnsInit, changed there only).
    MnsSyncState syncState = MNS_SYNC_NONE;
    std::string syncSource;
    std::map<std::string, MnsSyncPeer> syncPeers;
    std::vector<std::shared_ptr<MnsSyncSender>> syncClients; // the targets' (also in syncPeers)
    std::shared_ptr<MnsSyncViewModel> syncViewModel;

    int nextMacroId = 1;

    // Entries of the player (set at start-up).
    MnsUiHandlers ui;
    MnsPlayerHooks player;
    // The windows' side (set by mnsInit, mns/qml/MnsQml.h).
    MnsFace* face = nullptr;
    // The activity log's model (GUI thread; made by mnsLoadMacroLogs).
    std::shared_ptr<MnsMacroHistoryViewModel> historyViewModel;

    // Macro shortcuts (GUI thread): the manager window's shortcut field has
    // the focus, the text of the last key press, the open "Cannot run multiple
    // macros" dialog, and the manager window with its resize band (pixels).
    bool isEditingShortcut = false;
    std::string editedShortcut;
    QPointer<UiDialogWindow> multipleMacrosDialog;
    QPointer<QWindow> macroWindowHandle;
    int macroWindowMargin = 0;

    // The scheduler: its queue, the changed flag and the entries' deleted
    // flags are guarded by scheduleMutex (taken before `mutex`, never after);
    // the list model lives on the GUI thread.
    std::mutex scheduleMutex;
    std::condition_variable scheduleCondition;
    MnsScheduleQueue scheduleQueue { mnsScheduleOrder };
    bool isScheduleChanged = false;
    uint64_t scheduleGeneration = 0; // moved on by a test's stop: the threads end
    std::shared_ptr<MnsScheduleMacroListModel> scheduleListModel;
    MnsScheduleHooks scheduleHooks; // the clock, the play and the log (tests replace them)
};

MnsMacroScheduleGlobals& mnsGlobals();

// The current macro list (null before mnsInit), read under the macro mutex;
// other threads than the GUI thread only read its snapshot().
std::shared_ptr<MnsMacroViewModel> mnsMacroList();

// Milliseconds since the recording started, less the time spent paused.
// Caller holds the macro mutex.
int64_t mnsRecordingTimestamp(const MnsMacroScheduleGlobals& g);

// Appends to the recording the releases of the presses it holds (a
// recording that pauses or ends), stamped now; caller holds the macro mutex.
void mnsRecordHeldReleases(MnsMacroScheduleGlobals& g);
// Mirrors to the driven instances the releases of the presses they hold (a
// sync that ends); caller holds the macro mutex.
void mnsMirrorHeldReleases(MnsMacroScheduleGlobals& g);

// Calls a function of the root window by name: at once on the GUI thread,
// queued from another. Nothing without a root window. Never call it holding
// the macro mutex. Only the functions of the tables (mns/MnsQmlTables.h)
// call it; a new call is a new row there.
void mnsInvokeRoot(const char* function, const QVariantList& args = {});
// Runs fn on the GUI thread (queued, also from the GUI thread).
void mnsQueueOnGui(std::function<void()> fn);
// True on the thread of the application object.
bool mnsOnGuiThread();
// The monotonic clock in whole microseconds.
int64_t mnsMonotonicUs();
// The instance's display name ("kbo.instance.<instance>.display_name").
std::string mnsDisplayName();
// The player's hooks, copied under the mutex (call without it).
MnsPlayerHooks mnsPlayerHooks();
// The reload that a change of another instance asked for (GUI thread): the
// list is filled again from the folder and the open window re-created.
void mnsReloadMacroMetadataAndWindow(std::shared_ptr<MnsMacroInfo> played);
void mnsSetTimingForTest(const MnsTiming& timing);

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

// Queues one mirror message (a whole packet) to every instance this one
// drives; call with the macro mutex held while the sync state is 2. Never
// waits for a peer.
void mnsMirror(MnsMacroScheduleGlobals& g, const std::vector<uint8_t>& packet);
// The same from the playback thread: takes the mutex, and builds the packet
// only while this instance mirrors.
void mnsMirrorUnlocked(const std::function<std::vector<uint8_t>()>& packet);
// The sync's share of mnsStartCore (GUI thread): the extra data "Stopped" and
// the monitor's callback (the offered list is the windows' side's). And its
// share of mnsResetForTest.
void mnsInitSync();
void mnsResetSyncForTest();
