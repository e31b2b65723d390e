#pragma once
// Macros: recording, playback, scheduling and the macro activity log.
//
// Every input of the player window passes through the entries below: each
// hands the input on first (engine, guest or player), then, under the macro
// mutex, records it while a recording runs and mirrors it to the instances
// this one drives while it is a sync source. The macro folder's files are in
// mns/MnsStore.h, the list of macros in mns/MnsMacroViewModel.h, the store
// operations in mns/MnsMacroOps.h, playback in mns/MnsPlayback.h, the
// activity log in mns/MnsLog.h, the shortcuts in mns/MnsShortcut.h, the
// scheduler in mns/MnsSchedule.h; the windows' side (the QML backend, mnsInit) is
// mns/qml (mns/qml/MnsQml.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QObject;
class QString;
struct ImapTouchEvent;
struct MnsMacroInfo;
struct UiMousePoint;

// The macro state; the names are those of the log lines.
enum MnsMacroState : int {
    MNS_MACRO_STOPPED = 0, // "stopped"
    MNS_MACRO_RECORDING = 1, // "recording"
    MNS_MACRO_RECORDING_PAUSED = 2, // "recordingPaused"
    MNS_MACRO_PLAYING = 3, // "playing"
    MNS_MACRO_PLAYING_PAUSED = 4, // "playingPaused"
};
const char* mnsMacroStateName(int state);

// This instance's part in a sync.
enum MnsSyncState : int {
    MNS_SYNC_NONE = 0,
    MNS_SYNC_PAUSED = 1, // a source whose mirroring is paused
    MNS_SYNC_SOURCE = 2, // mirrors its input to the instances it drives
    MNS_SYNC_DRIVEN = 3, // another instance mirrors its input here
};

// Status codes of the macro activity log; the words are those the log shows.
enum MnsLogStatus : int {
    MNS_LOG_STARTED = 0, // "Started"
    MNS_LOG_STOPPED = 1, // "Stopped"
    MNS_LOG_FINISHED = 2, // "Finished"
    MNS_LOG_PAUSED = 3, // "Paused"
    MNS_LOG_FAILED = 4, // "Failed"
};

// The module's start for the instance and its main window (GUI thread), in
// two halves around the windows' side (mnsInit, mns/qml/MnsQml.h, calls
// both): mnsInitCore fills the macro list from the macro folder (0 or an
// error code); mnsStartCore then loads the schedules and starts the
// scheduler thread, joins the instances' sync and loads the activity log,
// whose models reach the windows' side (mns/MnsFace.h).
int mnsInitCore(const std::string& instanceName, QObject* mainWindow);
void mnsStartCore();

// Adds an entry to the macro activity log shared by every instance
// ("MacroLogs.json", the 100 newest, newest first): the time in milliseconds
// since the epoch, the activity (a macro's or the instance's name), the source
// (the instance's display name), the status (MnsLogStatus), whether it
// succeeded; then every other started or ready instance is told (message
// 2021), less those of the shutdown list when skipShuttingDown is set. Any
// thread that does not hold the macro mutex.
void mnsLogMacroEvent(int64_t timeMs, const std::string& activity, const std::string& source, int status,
    bool success, bool skipShuttingDown);

// ---- State queries (any thread) -------------------------------------------------

// A macro plays (not paused), or a sync runs (source or driven).
bool mnsIsPlaybackActive();
// Another instance drives this one.
bool mnsIsSyncTarget();
// A macro records or plays (not paused), or a sync runs.
bool mnsIsInputActive();
// A macro plays or its playback is paused.
bool mnsIsMacroPlayingOrPaused();
MnsMacroState mnsGetMacroState();

// ---- Playback and windows (any thread) ----------------------------------------

// Plays the macro of that name (source 0 "manual", 1 "schedule") on a
// playback thread of its own. Refused while a macro records or plays (logged
// "Failed"); a name without a macro row plays nothing (logged).
void mnsPlayMacro(const std::string& name, int source);
// Plays the macro named by "kbo.startup_macro" when one is set; true when one
// is set (also when the play was refused).
bool mnsPlayStartupMacro();
// The home screen is in front: a playing macro set to stop there stops.
void mnsOnHomeScreenDisplayed();
// Stops a recording or playing macro and closes the macro manager window.
void mnsStopAndCloseWindow();

// ---- Recording and macro control (GUI thread) -----------------------------------

// Starts recording a new macro, whatever ran before.
void mnsOnMacroRecordClick();
// Pauses or resumes the recording or playing macro; isShortcutUsed: the
// player's shortcut rather than a click (statistics).
void mnsOnMacroPauseResume(bool isShortcutUsed);
// Stops the playing macro, or ends the recording: a recording with events
// becomes a new macro (named "Macro (N)", its events file written, the
// metadata save queued), one without shows toast 5.
void mnsOnMacroStop();
// Another instance changed the macro folder (message 2018; played null), or a
// playback ended while such a change waited (played: a copy of its record).
// The list is reloaded on the GUI thread once no macro plays.
void mnsOnMetaDataModified(const MnsMacroInfo* played = nullptr);
// Another instance wrote the activity log (message 2021): the log is reloaded
// on the GUI thread.
void mnsOnMacroLogsChanged();

// ---- The player's input on its way to the engine ------------------------------
// GUI thread, apart from gamepad keys (the gamepad thread). Each hands the
// event on first, whatever the states, and never holds the macro mutex while
// it does.

// A key of the game view or the main window (type 1 down, 2 up, an internal
// key code, the input layer's flags); false: the window still sees it.
bool mnsOnKeyEvent(void* window, int type, int code, uint16_t flags);
// A mouse event of the game view (UiMouseEventType; delta: the wheel's).
// Moves are recorded and mirrored only while the left button is held; the
// recorded position is cut to two decimals.
bool mnsOnMouseEvent(int type, const UiMousePoint& data, int delta);
// The touch points of one touch event, and the single point of a pen:
// mirrored, never recorded.
void mnsOnTouchEvent(const std::vector<ImapTouchEvent>& points);
void mnsOnTabletEvent(const ImapTouchEvent& point);
// One input-method text to the guest as a text record; 0, or the engine's
// error (22 for a text the channel does not take). Recorded and mirrored
// whole either way.
int mnsRecordImeEvent(const std::string& text);
// The macros' own shortcuts (mns/MnsShortcut.h), after the player's own:
// a key down that plays, stops or is refused returns true (consumed); while
// the manager window's shortcut field has the focus the combination is
// captured as text and the key goes on (false). Key ups return false.
bool mnsOnMacroShortcutKey(void* window, int type, int code, uint16_t flags);
// The gamepad's analog state (packet number, buttons, triggers, sticks):
// recorded while recording, never handed on nor mirrored.
void mnsRecordGamepadAnalogEvent(int packetNumber, int buttons, int leftTrigger, int rightTrigger,
    int leftStickX, int leftStickY, int rightStickX, int rightStickY);

// ---- The player's UI events (any thread) -----------------------------------------
// Each is applied first (through the player's handlers below), then recorded
// into a macro being recorded and mirrored to the instances this one drives.

// The UI events by name, in the player's numbering (the index the apply
// handler gets).
enum MnsUiEventCode : int {
    MNS_UI_BACK = 0, // "UiBack"
    MNS_UI_HOME = 1, // "UiHome"
    MNS_UI_RECENT_APPS = 2, // "UiRecentApps"
    MNS_UI_VOLUME_UP = 3, // "UiVolumeUp"
    MNS_UI_VOLUME_DOWN = 4, // "UiVolumeDown"
    MNS_UI_SHAKE = 5, // "UiShake", one whole shake
};

// How the player applies UI events: applyUiEvent sends the event's Android
// key (or volume step) to the guest; setVolume sets the guest's volume
// (muted, level of maxLevel steps). The player sets them at start-up; an
// event that comes while one is missing is logged and dropped.
struct MnsUiHandlers {
    std::function<void(int event)> applyUiEvent;
    std::function<void(bool muted, int level, int maxLevel)> setVolume;
};
void mnsSetUiHandlers(MnsUiHandlers handlers);

// What else playback and the activity log ask of the player: restartPlayer
// stops the player and starts it again; currentPackage names the app in
// front; isInShutdownList tells an instance of the shutdown notification
// list. Set at start-up; a missing one is logged (or reads empty) when used.
struct MnsPlayerHooks {
    std::function<void()> restartPlayer;
    std::function<std::string()> currentPackage;
    std::function<bool(const std::string& instance)> isInShutdownList;
    // A playback begins (true, on its thread before its first event) or has
    // ended (false, after its last): its keys need key mapping on, whichever
    // window of the player has the focus.
    std::function<void(bool playing)> playbackChanged {};
};
void mnsSetPlayerHooks(MnsPlayerHooks hooks);

// A UI event by name ("UiBack", "UiHome", "UiRecentApps", "UiVolumeUp",
// "UiVolumeDown"): 0, or XERR_INVAL for another name (nothing applied) and
// XERR_NODEV when the player set no handler.
int mnsRecordUiEvent(const std::string& name);
// The side bar's volume: muted, level of maxLevel steps; 0 or XERR_NODEV.
int mnsRecordUiVolumeSetEvent(bool muted, int level, int maxLevel);
// The shake key (internal code 135) into the input-mapping engine: type 1
// down, 2 up; 0, or XERR_INVAL for another type. The press is recorded as
// "UiShake" and mirrored as one whole shake.
int mnsRecordShakeEvent(int type);

// ---- Sync across instances: mns/MnsSync.h ------------------------------------------

// Forgets the activity log, the recording, the sync and the macro list (tests).
void mnsResetForTest();

// The macro windows' own-instance name: the backend's pSelfInstanceDisplayName,
// whose change signal fires on every call. The player calls it whenever it
// sets its window title. GUI thread; nothing before mnsInit made the backend.
void mnsSetSelfInstanceDisplayName(const QString& name);
