#pragma once
// The player's shared record and its state machine.
//
// One PlrGlobals exists per process, made before main runs and never
// destroyed (plrGlobals()). It holds the player state and the recursive mutex
// it moves under, the instance this process runs, the parsed command line,
// the window and backend pointers the UI sets, the single-instance mutexes
// and the small flags the window, the handlers and the engagement modules
// share. Fields other than the state have no lock of their own: the comment
// beside each group says which thread writes it.
//
// The state moves only through plrSetState:
//   0 Initializing -> 1 StartingKernel -> 2 StartingAndroid -> 3 Ready
//   3 -> 2 on a repeated property request of the guest; any -> 4 Stopping (final)

#include "xpl/Xmutex.h"

#include <QCommandLineParser>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class IpcClient;
class QObject;
class QQuickWindow;
class QTranslator;
class PlrBackend;
class UiBackend;
class PlrAdsBackend;
class PlrInputWindow;
class PlrExitPromotionViewModel;
class PlrGameSettingModel;
class VmmgrMachine;

enum PlrState : int32_t {
    PLR_STATE_INITIALIZING = 0,
    PLR_STATE_STARTING_KERNEL = 1,
    PLR_STATE_STARTING_ANDROID = 2,
    PLR_STATE_READY = 3,
    PLR_STATE_STOPPING = 4,
};

// An APK install under way: where it started from and whether its failure
// message is suppressed.
struct PlrPendingInstall {
    std::string hostPath;
    bool quiet = false;
};

// Why a package is being launched: the "source" text and whether the request
// came over IPC (true) or from the command line (false).
struct PlrLaunchRecord {
    std::string source;
    bool fromIpc = false;
};

struct PlrGlobals {
    PlrGlobals();
    PlrGlobals(const PlrGlobals&) = delete;
    PlrGlobals& operator=(const PlrGlobals&) = delete;

    // ---- State (under stateMutex) -------------------------------------------
    PlrState state = PLR_STATE_INITIALIZING;
    std::recursive_mutex stateMutex;

    // ---- Set by main before the modules start --------------------------------
    std::string instanceName;
    bool warmup = false;
    std::atomic<bool> restartRequested = false; // any thread (plrRestartPlayer)
    // The "hidden" option; afterwards whether the main window is hidden. Read
    // by every thread, written by the window's show and hide.
    std::atomic<bool> hidden = false;
    QCommandLineParser cmdLine;

    // ---- Core service thread and machine-error handling -----------------------
    // Written by the core service thread and the machine-error handling, read
    // by main after the event loop and by the stop sequence.
    std::atomic<int32_t> coreSvcErr = 0;
    std::string lastError; // under stateMutex; sent with every state notification
    // The running machine, from its power-on to the core service thread's
    // end. Only the core service thread sets or clears it, under machineMutex;
    // every other thread reaches it through plrWithMachine, so that it is never
    // used while it is being destroyed.
    std::unique_ptr<VmmgrMachine> machine;
    std::mutex machineMutex;
    std::atomic<bool> collectLogsOnCoreError = true;
    // The core service thread was started (by the module start-up).
    std::atomic<bool> coreSvcStarted = false;
    // True while a machine error waits for the GUI's answer.
    std::atomic<bool> machineLoopFailed = false;

    // ---- Window and backends (GUI thread) -------------------------------------
    std::shared_ptr<PlrAdsBackend> adsBackend;
    PlrBackend* plrBackend = nullptr;
    UiBackend* uiBackend = nullptr;
    IpcClient* bridgeClient = nullptr; // launcher bridge; null until module start-up makes it
    QObject* qmlRoot = nullptr;
    QQuickWindow* mainWindow = nullptr;
    uint64_t mainWindowId = 0;
    PlrInputWindow* inputWindow = nullptr;
    void* inputWindowHandle = nullptr;
    QObject* settingsWindow = nullptr;
    QTranslator* translator = nullptr;
    QObject* mediaGallery = nullptr;
    void* promotions = nullptr;
    std::recursive_mutex promotionsMutex; // guards promotions

    int32_t fbWidth = 0;
    int32_t fbHeight = 0;
    float fbAspect = 0;
    int32_t glContainerLeft = 0;
    int32_t glContainerTop = 0;
    int32_t glContainerRight = 0;
    int32_t glContainerBottom = 0;
    bool maximized = false;
    bool minimized = false;
    bool fullScreen = false;
    int32_t resizeBorder = 0;
    int32_t sizingEdge = 1;
    int32_t orientation = 0;
    int32_t minimumWidth = 0;
    bool imeComposing = false;
    bool cursorLocked = false;
    bool ecoMode = false;
    bool adbAccess = false;
    bool showTouchPoints = false;
    bool showPointerLocation = false;
    bool rootAccess = false;
    QString pcode;
    QString caSelector;
    QString oldLocale;
    QString newLocale;
    bool muted = false;
    bool mutedBeforeEco = false;
    int32_t volume = 7;
    int32_t maxVolume = 15;
    bool latinImeSelected = false;
    bool textEditMode = false;
    bool screenChanged = false;
    uint64_t memOptMode = 0;
    std::string foregroundPackage; // host-call worker
    bool consoleMode = false;
    std::string cursorStyle;
    std::string appCursorStyle;
    QObject* cameraDevicesModel = nullptr;
    QObject* inputDevicesModel = nullptr;
    QObject* outputDevicesModel = nullptr;
    std::shared_ptr<PlrExitPromotionViewModel> exitPromotionModel;
    double imeCandidateX = 0.3;
    double imeCandidateY = 0.7;
    bool appGamepadSupport = false;

    // ---- Single-instance protocol (main thread) -------------------------------
    XmutexNamed takeoverMutex;
    XmutexNamed dontHandoverMutex;
    XmutexNamed chargerWarningMutex;
    // takeoverMutex and dontHandoverMutex are held by this process (set once
    // it owns the instance, cleared when the stop gives them up).
    bool instanceLocksHeld = false;

    QString defaultDeviceProfile;
    // The GUI's answer to a machine error; -1 tells the core service thread to
    // end. Replaced by the core service thread after each answer that is not
    // -1; every use goes through the plrVmError* functions (vmErrorMutex).
    std::unique_ptr<std::promise<int32_t>> vmErrorPromise;
    std::mutex vmErrorMutex;
    QObject* dataDiskPopup = nullptr;
    bool gamepadNotified = false;
    int32_t gamepadCount = 0;
    std::set<std::string> gamepadPackages;
    bool pendingMute = false;
    bool pendingMuteSet = false;
    bool ruleWindowOpen = false;
    bool hasNoVhdxDisk = false;
    // Fulfilled when the player first becomes Ready; readyFuture is taken once
    // here so that every waiter shares it.
    std::promise<void> readyPromise;
    std::shared_future<void> readyFuture;
    bool readySet = false;
    QSize orientationSizes[2];
    std::string launchSemaphorePackage;
    bool launchSemaphoreHeld = false;
    std::map<std::string, PlrPendingInstall> pendingInstalls; // by APK file name
    std::set<std::string> cameraInfo;
    bool multiCameraInfoShown = false;
    std::string launchCheckPackage;
    bool launchCheckResult = false;
    bool questIconClicked = false;
    int32_t bannerAdIndex = -1;
    std::unique_lock<XmutexNamed> displayAdsLock; // "plrDisplayAds", taken once without waiting
    std::unique_lock<XmutexNamed> chargerWarningLock;
    bool windowActive = false;
    bool bootTimeDataReceived = false;
    bool confInstanceSet = false;
    PlrGameSettingModel* gameSettingModel = nullptr;
    std::string publicIpv4;
    std::string publicIpv6;
    bool firstStart = true; // the "restarted" option is absent
    std::string cmdLinePackage;
    std::map<std::string, PlrLaunchRecord> launchSources;
    std::vector<std::string> shutdownNotifyList;
    bool tabletMode = false;
    int32_t lastMouseEventType = 0;
    QObject* signInServer = nullptr;
    QObject* signInConnection = nullptr;
};

// The process's one record.
PlrGlobals& plrGlobals();

// ---- State -----------------------------------------------------------------

PlrState plrGetState();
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

// Tells the central server that this instance's configuration changed; the
// bridge send's result (0, or -1 without a bridge client).
int plrNotifyInstanceConfigChanged();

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
