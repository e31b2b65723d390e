#pragma once
// The player's shared record and its state machine.
//
// One PlrGlobals exists per process, made before main runs and never
// destroyed (plrGlobals()). It holds the player state and the recursive mutex
// it moves under, the instance this process runs, the parsed command line,
// the running machine, the window pointers the UI sets, the single-instance
// mutexes and the small values the window and the handlers share, grouped by
// the lock or the thread that owns them.
//
// The state moves only through plrSetState:
//   0 Initializing -> 1 StartingKernel -> 2 StartingAndroid -> 3 Ready
//   3 -> 2 on a repeated property request of the guest; any -> 4 Stopping (final)

#include "xpl/Xmutex.h"

#include <QCommandLineParser>
#include <QPointer>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class IpcClient;
class PlrAdsBackend;
class PlrBackend;
class PlrGameSettingModel;
class PlrInputWindow;
class UiBackend;
class QObject;
class QQuickWindow;
class QTranslator;
class VmmgrMachine;

enum PlrState : int32_t {
    PLR_STATE_INITIALIZING = 0,
    PLR_STATE_STARTING_KERNEL = 1,
    PLR_STATE_STARTING_ANDROID = 2,
    PLR_STATE_READY = 3,
    PLR_STATE_STOPPING = 4,
};

// A pending launch of a package: where it came from, and whether another
// process asked for it (player message) or the command line did.
struct PlrLaunchRecord {
    std::string source;
    bool fromIpc = false;
};

// A size in logical pixels.
struct PlrSize {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const PlrSize&) const = default;
};

// The render area's distance from the main window's edges, logical pixels.
struct PlrMargins {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const PlrMargins&) const = default;
};

// What a worker thread may know of the window: one consistent copy.
struct PlrWindowSnapshot {
    PlrMargins margins;
    float aspect = 0;
    int32_t x = 0, y = 0, width = 0, height = 0; // the main window, logical pixels
};

// Settings the guest applies, as the settings pages asked for them; the
// guest's completion reports read them (a second request before the report
// overwrites the first).
struct PlrSettingRequests {
    std::string deviceProfile; // the profile code asked for ...
    std::string caSelector; // ... and its carrier selector
    bool root = false;
    std::string oldLocale;
    std::string newLocale;
    bool adb = false;
};

// Each group below names its owner: the lock every access holds, or the one
// thread that reads and writes it. Fields return here with the feature that
// uses them, into the group of their owner.
struct PlrGlobals {
    PlrGlobals();
    PlrGlobals(const PlrGlobals&) = delete;
    PlrGlobals& operator=(const PlrGlobals&) = delete;

    // ---- Under stateMutex (recursive: the stop and the core service thread
    // move the state while they hold it) ---------------------------------------
    std::recursive_mutex stateMutex;
    PlrState state = PLR_STATE_INITIALIZING;
    // The last machine error's name; sent with every state notification.
    std::string lastError;
    // The package in front (the activity-displayed host call).
    std::string foregroundPackage;
    // The launcher bridge; null until the module start-up makes it and after
    // the stop drops it.
    IpcClient* bridgeClient = nullptr;
    // The default device profile's code from the cloud (written on the cloud
    // client's worker, read by the settings; plrGetDefaultDeviceProfile).
    std::string defaultDeviceProfile;

    // ---- Set on the main thread before the modules start; read-only after ----
    std::string instanceName;
    bool warmup = false;
    QCommandLineParser cmdLine;
    // The "restarted" option is absent; cleared by the handlers that show a
    // window of their own at boot (any thread).
    std::atomic<bool> firstStart = true;
    bool hasNoVhdxDisk = false;
    bool confInstanceSet = false; // the configuration store has the instance
    uint64_t memOptMode = 0; // "kbo.mem_opt_mode" as a bit set
    std::string publicIpv4;
    std::string publicIpv6;

    // ---- Any thread (atomic) ----------------------------------------------------
    std::atomic<bool> restartRequested = false; // plrRestartPlayer
    // The "hidden" option; afterwards whether the main window is hidden
    // (written by the window's show and hide).
    std::atomic<bool> hidden = false;
    // Written by the core service thread and the machine-error handling, read
    // by main after the event loop and by the stop sequence.
    std::atomic<int32_t> coreSvcErr = 0;
    std::atomic<bool> collectLogsOnCoreError = true;
    std::atomic<bool> coreSvcStarted = false; // by the module start-up
    std::atomic<bool> machineLoopFailed = false; // a machine error waits for the GUI's answer
    // Set by the core service thread when the machine's wait has seen it
    // end; the power-down watchdog then has nothing to force.
    std::atomic<bool> machineEnded = false;

    // ---- The machine slot (under machineMutex) ----------------------------------
    // The running machine, from its power-on to the core service thread's
    // end. Only the core service thread sets or clears it; every other thread
    // reaches it through plrWithMachine, so that it is never used while it is
    // being destroyed.
    std::mutex machineMutex;
    std::unique_ptr<VmmgrMachine> machine;

    // ---- The machine-error answer (under vmErrorMutex) ----------------------------
    // The GUI's answer to a machine error; -1 tells the core service thread to
    // end. Replaced by the core service thread after each answer that is not
    // -1; every use goes through the plrVmError* functions.
    std::mutex vmErrorMutex;
    std::unique_ptr<std::promise<int32_t>> vmErrorPromise;

    // ---- The shutdown notification list (under notifyListMutex) ------------------
    // Set by the central server's message on the IPC thread, read by the stop;
    // every use goes through plrSetShutdownNotifyList, plrListContains and
    // plrShutdownNotifyList.
    std::mutex notifyListMutex;
    std::vector<std::string> shutdownNotifyList;

    // ---- Window state (GUI thread) ------------------------------------------------
    QObject* qmlRoot = nullptr;
    QQuickWindow* mainWindow = nullptr;
    uint64_t mainWindowId = 0;
    PlrBackend* backend = nullptr; // "plrBackend", made by plrUiInit, never released
    UiBackend* uiBackend = nullptr; // "uiBackend", made by plrUiInit, never released
    PlrAdsBackend* adsBackend = nullptr; // "adsBackend", made by plrUiInit, never released
    // The render window (the Android display's child window) and its handle.
    PlrInputWindow* renderWindow = nullptr;
    uint64_t renderWindowId = 0;
    QTranslator* translator = nullptr;
    int32_t fbWidth = 0;
    int32_t fbHeight = 0;
    // The display's width / height as shown: the frame buffer's, turned by
    // the orientation (written also to windowSnapshot).
    float fbAspect = 0;
    int32_t orientation = 0; // 0 to 3, quarter turns of the guest display
    // The render area's margins inside the main window (logical pixels) and
    // the narrowest the window may get, as the QML gives them
    // (PlrBackend::setBackendUiParams).
    PlrMargins margins;
    int32_t minimumWidth = 0;
    bool maximized = false;
    bool minimized = false;
    bool fullScreen = false;
    // The border the user drags (PLR_EDGE_*); PLR_EDGE_NONE after the
    // program placed the window.
    int32_t sizingEdge = 1;
    int32_t resizeBorder = 6; // the resize band's width, physical pixels
    bool screenChanged = false; // the main window moved to another screen
    // The window's size before and after the last rotation (logical; 0 x 0
    // until one happened), so that turning back restores the first.
    PlrSize sizeBeforeRotation;
    PlrSize sizeAfterRotation;
    // The mini player is on (PlrBackend::resizeToMiniPlayer until
    // PlrBackend::leaveMiniPlayer), and the windowed geometry it came from
    // (physical, uiNativeGeometry's): leaving it, a restore after maximise
    // and the geometry saved at stop take that one.
    bool miniPlayer = false;
    QRect beforeMiniPlayer;
    QObject* dataDiskPopup = nullptr;
    // The open settings window (PlrBackend::setSettingsWindowObject); null
    // while none is open, also when it went without saying so.
    QPointer<QObject> settingsWindow;
    // The game settings page's model ("plrGameSettingViewModel"), made by plrUiInit.
    PlrGameSettingModel* gameSettingModel = nullptr;
    std::set<std::string> cameraInfo; // packages whose camera use was reported
    // Where the input method's candidate window goes when the guest gives no
    // caret: fractions of the render window, moved by a left click there
    // and by the guest's caret reports.
    double imeAnchorX = 0.3;
    double imeAnchorY = 0.7;
    // Packages whose first gamepad button was reported (only grows).
    std::set<std::string> gamepadStatsPackages;
    bool multiCameraInfoShown = false;

    // ---- What other threads read of the window (under windowMutex) ----------------
    // Written by the GUI thread whenever the margins, the aspect or the main
    // window's geometry change; workers (the activity-overlay check) read a
    // copy.
    std::mutex windowMutex;
    PlrWindowSnapshot windowSnapshot;

    // ---- Guest state (host-call worker thread) -------------------------------------
    bool muted = false;
    int32_t volume = 7;
    int32_t maxVolume = 15;
    // The guest's input debugging (its report; the advanced page's switch).
    std::atomic<bool> showTouchPoints = false;
    std::atomic<bool> showPointerLocation = false;
    bool mutedBeforeEcoMode = false; // the muted flag when eco mode went on

    // ---- Instance locks (main thread: taken at start, given up by the stop) --------
    XmutexNamed takeoverMutex;
    XmutexNamed dontHandoverMutex;
    XmutexNamed chargerWarningMutex;
    // takeoverMutex and dontHandoverMutex are held by this process (set once
    // it owns the instance, cleared when the stop gives them up).
    bool instanceLocksHeld = false;
    std::unique_lock<XmutexNamed> displayAdsLock; // "plrDisplayAds", taken once without waiting

    std::unique_lock<XmutexNamed> chargerWarningLock;

    // ---- The first "Ready" (under readyMutex; plrReady* functions) ---------------
    // Fulfilled once: true by the first Ready transition, false by a stop
    // that comes first. Its future is taken once, by the first launch request.
    std::mutex readyMutex;
    std::promise<bool> readyPromise;
    bool readyFulfilled = false;
    bool readyFutureTaken = false;

    // ---- Launches (under launchMutex) --------------------------------------------
    // Written by the launch handlers (IPC thread, host-call worker) and the
    // activity-displayed handler; every access holds the lock.
    std::mutex launchMutex;
    std::map<std::string, PlrLaunchRecord> launchSources; // pending launch records by package
    std::string cmdLinePackage; // the package the command line launched
    std::string launchCheckPackage; // the last launch check's package ...
    bool launchCheckResult = false; // ... and its from-recent-apps flag

    // ---- The package launch semaphore (under launchSemMutex) ------------------------
    // The unit this process holds; plrAcquirePackageSemaphore and
    // plrReleasePackageSemaphore only.
    std::mutex launchSemMutex;
    std::string launchSemaphorePackage;
    bool launchSemaphoreHeld = false;

    // ---- App configuration of the app in front (under stateMutex) -------------------
    bool appGamepadSupport = false;
    std::string cursorStyle; // the style in use; "blank" hides the cursor
    std::string appCursorStyle; // the style the app asked for
    PlrSettingRequests settingRequests;

    // ---- Any thread (atomic), shared by the handlers and the window -------------------
    std::atomic<int32_t> gamepadCount = 0; // gamepads connected
    std::atomic<bool> imeComposing = false;
    std::atomic<bool> bootTimeDataReceived = false; // the boot-time data offers to re-enable ads
    std::atomic<bool> questIconClicked = false;
    std::atomic<bool> pendingMute = false; // the mute state to restore when the window shows
    std::atomic<bool> pendingMuteSet = false;

    // ---- Input routing (atomic: the GUI thread, the engine's threads, the
    // gamepad poll thread and the timer thread read them) ----------------------
    // The user's cursor lock (the toggle, and the cursor calls that remember).
    std::atomic<bool> cursorLocked = false;
    // The guest edits a text field with its stock input method: keys go as text.
    std::atomic<bool> textEditMode = false;
    // The guest's input method is its stock keyboard (the host-call worker
    // writes it).
    std::atomic<bool> latinImeSelected = false;
    // A touch screen in tablet mode: text editing opens the on-screen keyboard.
    std::atomic<bool> tabletMode = false;
    std::atomic<bool> mainWindowActive = false;
    // One of the main window's child windows (settings, dialogs) is active;
    // the GUI thread keeps it for the gamepad poll thread.
    std::atomic<bool> childWindowActive = false;
    // The last mouse event type of the main window's own area (not moves,
    // not the wheel): a button is held while it is a press.
    std::atomic<int32_t> lastMainMouseType = 0;
    std::atomic<bool> gamepadDetectionShown = false;
    std::atomic<int32_t> lastGamepadCount = 0;
    std::atomic<bool> consoleMode = false;
    // A right-button release hands its point to image detection (a hidden key).
    std::atomic<bool> imageDetectionPoint = false;
    std::atomic<bool> ecoMode = false; // as plrToggleEcoMode last set it
};

// The process's one record.
PlrGlobals& plrGlobals();

// ---- State -----------------------------------------------------------------

PlrState plrGetState();
// The package of the app in front.
std::string plrGetForegroundPackage();
// Moves the state: a change updates the log identity and, once the launcher
// bridge client exists, announces the new state to the central server.
void plrSetState(PlrState state);
// "Initializing" ... "Stopping"; a value outside 0 to 4 is a fatal stop.
const char* plrStateToString(PlrState state);
// The log identity for a state: "[state]" without an instance name, else
// "instance [state]".
std::string plrLogIdent(const std::string& instance, PlrState state);

// ---- Machine and machine-error answer ---------------------------------------

// Runs fn with the running machine under machineMutex; false (fn not run)
// when no machine runs. Any thread; fn must not wait for the core service
// thread.
bool plrWithMachine(const std::function<void(VmmgrMachine&)>& fn);

// Answers a machine error (or the data-disk prompt): -1 ends the core service
// thread, any other value lets it go on. An answer given already stands.
void plrVmErrorAnswer(int32_t value);
// The future of the current promise (core service thread, once per promise).
std::future<int32_t> plrVmErrorFuture();
// A fresh promise after an answer that was not -1 (core service thread).
void plrVmErrorRenew();

// ---- Shutdown notification list -------------------------------------------

// True when text equals one entry of the list, as a whole.
bool plrListContains(const std::string& text);
// Splits text at "," (items trimmed) and makes it the new list.
void plrSetShutdownNotifyList(const std::string& text);
// A copy of the list.
std::vector<std::string> plrShutdownNotifyList();

// ---- The first "Ready" -----------------------------------------------------

// Fulfils the ready promise once: true when the player first becomes Ready,
// false when it stops before that. Later calls change nothing; false when
// the promise had been fulfilled already.
bool plrReadyFulfil(bool ready);
// The first caller gets the promise's future (true); every later caller
// gets false and must not wait.
bool plrReadyTakeFuture(std::future<bool>& out);

// Tells the central server that this instance's configuration changed; the
// bridge send's result (0, or -1 without a bridge client).
int plrNotifyInstanceConfigChanged();

// An APK install the player started, until the guest reports its end.
struct PlrPendingInstall {
    std::string hostPath; // where the install started from
    bool quiet = false; // no failure message
};
// Keyed by the APK's file name; any thread.
void plrAddPendingInstall(const std::string& fileName, PlrPendingInstall install);
std::optional<PlrPendingInstall> plrTakePendingInstall(const std::string& fileName);

// Runs send with the launcher bridge while it exists (under stateMutex, which
// guards the pointer); false when there is none.
bool plrWithBridge(const std::function<void(IpcClient*)>& send);

// Lets a PlrState appear in "{}" messages with the standard string format
// options ("{:>12}"); options that do not end at "}" are a
// format error.
template <> struct fmt::formatter<PlrState> : fmt::formatter<std::string_view> {
    template <typename ParseContext> constexpr auto parse(ParseContext& ctx)
    {
        if (ctx.begin() == ctx.end()) // "{}": no options
            return ctx.begin();
        bool closed = false;
        for (auto c = ctx.begin(); c != ctx.end() && !closed; ++c)
            closed = *c == '}';
        if (!closed)
            throw fmt::format_error("Missing '}' in format string.");
        auto it = fmt::formatter<std::string_view>::parse(ctx);
        if (it == ctx.end() || *it != '}')
            throw fmt::format_error("Missing '}' in format string.");
        return it;
    }
    template <typename FormatContext> auto format(PlrState state, FormatContext& ctx) const
    {
        return fmt::formatter<std::string_view>::format(plrStateToString(state), ctx);
    }
};
