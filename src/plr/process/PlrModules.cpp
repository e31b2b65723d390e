#include "plr/process/PlrModules.h"
#include "mns/qml/MnsQml.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/guest/PlrHcall.h"
#include "plr/process/PlrCloudReplies.h"
#include "plr/process/PlrCoreSvc.h"
#include "plr/process/PlrDec.h"
#include "plr/process/PlrGraphics.h"
#include "plr/process/PlrHandover.h"
#include "plr/process/PlrIpcFiles.h"
#include "plr/process/PlrSignals.h"
#include "plr/qml/PlrDevicesViewModel.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrInput.h"
#include "plr/window/PlrShortcut.h"
#include "plr/window/PlrUi.h"
#include "plr/window/PlrUiUtil.h"

#include "appc/Appc.h"
#include "bridge/client/BridgeRpc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "gcall/Gcall.h"
#include "gfilter/Gfilter.h"
#include "grm/Grm.h"
#include "hcall/Hcall.h"
#include "imap/Imap.h"
#include "ipc/Ipc.h"
#include "mns/Mns.h"
#include "mns/MnsShortcut.h"
#include "plr/process/PlrHostFacts.h"
#include "utl/UtlCrashReport.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMisc.h"
#include "utl/UtlNames.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace {

// How a failed step ends the player.
enum class PlrStepEnd {
    Quit, // the dialog's quit flag ends the event loop when it closes
    Stop, // closing the dialog stops the player
    Graphics, // the graphics failure's own dialogs, which stop the player
};

struct PlrStartStep {
    const char* key; // name of the step for the failure test control; null: none
    const char* log; // info line before the step; null for none
    const char* fatalName; // "FATAL: <name> failed: err N"; null: the step reports no failure
    PlrStepEnd end;
    int shownCode; // code in the dialog and main's result; 0: the step's own error
    int (*run)(PlrStartedModules&);
};

int startCloud(PlrStartedModules& m)
{
    PlrGlobals& g = plrGlobals();
    const int err = cldInit(g.instanceName, g.warmup);
    m.cloudStarted = err == 0;
    return err;
}

int applyGlobalSettings(PlrStartedModules&)
{
    PlrGlobals& g = plrGlobals();
    confSetString("kbo.launcher_guid", utlGetKbxGuid());
    if (xlogSetLevels(confGetString("kbo.log_levels")) != 0)
        XLOGW(XLOG_MOD_PLR, "kbo.log_levels not applied in full");
    g.memOptMode = utlParseBitList(confGetString("kbo.mem_opt_mode"));
    return 0;
}

int setConfInstance(PlrStartedModules&) { return confSetCurrentInstance(plrGlobals().instanceName); }

int countSession(PlrStartedModules&)
{
    plrGlobals().confInstanceSet = true;
    const int64_t session = confGetInstanceI64("status.session_id") + 1;
    confSetInstanceI64("status.session_id", session);
    XLOGI(XLOG_MOD_PLR, "VM Session id: {}", session);
    confCommit();
    return 0;
}

int askCloud(PlrStartedModules&)
{
    PlrGlobals& g = plrGlobals();
    cldGetConfUpdatesAsync(plrOnCloudConfUpdates);
    // The image is known from the instance name already, so the request
    // carries it rather than an empty name.
    const UtlAndroidImageTraits* image = UtlAndroidImageTraits::find(g.instanceName);
    cldGetCaCodeAsync(image ? image->imageName : std::string(), plrOnCaCodeReceived);
    // The answers come on the cloud worker: they reach the globals under their lock.
    cldGetIpv4([](const std::string& address) {
        PlrGlobals& globals = plrGlobals();
        std::lock_guard lock(globals.stateMutex);
        globals.publicIpv4 = address;
    });
    cldGetIpv6([](const std::string& address) {
        PlrGlobals& globals = plrGlobals();
        std::lock_guard lock(globals.stateMutex);
        globals.publicIpv6 = address;
    });
    // The games this instance's image cannot run are asked for by the
    // boot-time data after its own request (plrUiInit).
    return 0;
}

int startCoreService(PlrStartedModules& m)
{
    plrRegisterBackends();
    // The guest reports its apps and asks for launches from its first calls.
    appcInit(plrGlobals().instanceName);
    // The rules themselves start with the UI (plrUiInit).
    grmSetMemoryOptimizationLevelSource(plrGetMemoryOptimizationLevel);
    plrRegisterHcallHandlers();
    try {
        m.coreSvc = std::thread(plrCoreSvcThreadEntry);
        plrGlobals().coreSvcStarted = true;
    } catch (const std::system_error& e) {
        // Without the thread no machine ever runs: a failure of the core
        // service like any other, with its dialog.
        XLOGE(XLOG_MOD_PLR, "{}: cannot start the core service thread: {}", __func__, e.what());
        plrCoreSvcGuard([&] { throw e; });
    }
    return 0;
}

int startUi(PlrStartedModules&)
{
    return plrUiInit(confGetInstanceI32("fb_width"), confGetInstanceI32("fb_height"));
}

int showImageName(PlrStartedModules&)
{
    PlrGlobals& g = plrGlobals();
    const UtlAndroidImageTraits* image = UtlAndroidImageTraits::find(g.instanceName);
    if (!image) {
        XLOGE(XLOG_MOD_PLR, "instance {} runs no known Android image", g.instanceName);
        return 0;
    }
    if (g.mainWindow)
        plrMainSetImageName(QString::fromStdString(image->shortDisplayName));
    return 0;
}

int startInputMapping(PlrStartedModules&)
{
    const int rc = imapInit();
    plrActivateForegroundScheme(); // the key mapping of a Ready that came first
    return rc;
}

int startGraphics(PlrStartedModules&) { return plrInitGraphics(); }

int startColourFilters(PlrStartedModules&)
{
    gfilterInit(); // its result does not stop the player
    return 0;
}

int startIpcServer(PlrStartedModules& m)
{
    const std::string endpoint = utlObjectName("plr_" + plrGlobals().instanceName);
    const int err = ipcServerInit(&m.ipcServer, endpoint, plrDecodeAll);
    if (err == 0)
        plrPerformKbxLaunchIfRequired(false);
    return err;
}

int startStateMonitor(PlrStartedModules&) { return csmInit(plrGlobals().instanceName); }

int startBridgeClient(PlrStartedModules& m)
{
    m.bridgeClient = std::make_unique<IpcClient>();
    const int err = ipcClientInit(m.bridgeClient.get(), utlObjectName("launcher_bridge"));
    if (err != 0) {
        m.bridgeClient.reset();
        return err;
    }
    std::lock_guard lock(plrGlobals().stateMutex);
    plrGlobals().bridgeClient = m.bridgeClient.get();
    return 0;
}

int createStartupShm(PlrStartedModules&)
{
    try {
        plrCreateSharedMemory(plrStartupShmName());
    } catch (const std::exception& e) {
        // The macro module opens it later and copes with its absence.
        XLOGE(XLOG_MOD_PLR, "cannot create shared memory {}: {}", plrStartupShmName(), e.what());
    }
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    if (g.bridgeClient)
        bridgeOnInstanceStateUpdatedRpc(g.bridgeClient, g.instanceName.c_str(), g.state, g.lastError.c_str());
    return 0;
}

int startMacros(PlrStartedModules&)
{
    PlrGlobals& g = plrGlobals();
    mnsInit(g.instanceName, g.mainWindow);
    mnsSetSelfInstanceDisplayName(QString::fromStdString(confGetInstanceString("display_name")));
    // The macros apply the UI events they record through the player, and
    // ask it for the app in front, a restart and its shutdown list.
    mnsSetUiHandlers({ plrInjectUiEvent, plrSetGuestVolume });
    mnsSetPlayerHooks({ plrRestartPlayer,
        [] {
            PlrGlobals& pg = plrGlobals();
            std::lock_guard lock(pg.stateMutex);
            return pg.foregroundPackage;
        },
        plrListContains, plrOnMacroPlaybackChanged });
    // The macro shortcuts rest while a text field is edited or the UI has shortcuts off.
    mnsSetShortcutsBlocked([] { return plrIsEditingTextfield() || !plrIsShortcutsEnabled(); });
    if (!g.warmup) {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const std::string name = confGetInstanceString("display_name");
        mnsLogMacroEvent(now, name, name, MNS_LOG_STARTED, true, false);
    }
    // A fast guest may have been ready before the folder was loaded.
    plrMacrosStarted();
    return 0;
}

int startShortcuts(PlrStartedModules&)
{
    plrShortcutInit();
    return 0;
}

// The speakers', microphones' and cameras' models, then the first-launch
// popup of an install request of the command line.
int createDeviceModels(PlrStartedModules&)
{
    const int err = plrCreateDeviceModels();
    plrCreateFlePopup();
    return err;
}

const PlrStartStep kSteps[] = {
    { "cld", "Initializing cld ...", "cld init", PlrStepEnd::Quit, PLR_EXIT_CLOUD_FAILED, startCloud },
    { nullptr, nullptr, nullptr, PlrStepEnd::Stop, 0, applyGlobalSettings },
    { "conf", "Setting configuration instance ...", "setting configuration instance", PlrStepEnd::Quit, 0,
        setConfInstance },
    { nullptr, nullptr, nullptr, PlrStepEnd::Stop, 0, countSession },
    { nullptr, nullptr, nullptr, PlrStepEnd::Stop, 0, askCloud },
    { nullptr, nullptr, nullptr, PlrStepEnd::Stop, 0, startCoreService },
    { "ui", "Initializing ui ...", "ui init", PlrStepEnd::Stop, 0, startUi },
    { nullptr, nullptr, nullptr, PlrStepEnd::Stop, 0, showImageName },
    { "imap", "Initializing input mapping ...", "imap init", PlrStepEnd::Stop, 0, startInputMapping },
    { "graphics", "Initializing graphics ...", "graphics init", PlrStepEnd::Graphics, 0, startGraphics },
    { nullptr, "Initializing gfilter ...", nullptr, PlrStepEnd::Stop, 0, startColourFilters },
    { "ipc", "Initializing ipc ...", "Plr IPC init", PlrStepEnd::Stop, 0, startIpcServer },
    { "csm", "Initializing csm ...", "csmLib init", PlrStepEnd::Stop, 0, startStateMonitor },
    { "bridge", "Initializing launcher bridge ipc ...", "Plr bridge IPC client init", PlrStepEnd::Stop, 0,
        startBridgeClient },
    { nullptr, nullptr, nullptr, PlrStepEnd::Stop, 0, createStartupShm },
    { nullptr, "Initializing mns ...", nullptr, PlrStepEnd::Stop, 0, startMacros },
    { nullptr, "Initializing shortcuts ...", nullptr, PlrStepEnd::Stop, 0, startShortcuts },
    { nullptr, "Initializing audio models...", nullptr, PlrStepEnd::Stop, 0, createDeviceModels },
};

void showStartFailure(int code, PlrStepEnd end)
{
    if (end == PlrStepEnd::Graphics) {
        plrShowGraphicsFailure(code);
        return;
    }
    PlrDialogInfo d;
    d.type = PLR_DIALOG_SIMPLE_NARROW;
    d.title = plrTrProduct("Cannot start %1");
    d.description = plrTr("An unexpected error has occurred (Error code: %1).").arg(code);
    d.firstButtonText = plrTr("Okay");
    if (end == PlrStepEnd::Quit)
        d.quitOnClose = true;
    else
        d.onClosed = [] { plrStopPlayer(false, "", false); };
    plrShowDialog(d);
}

// The test control's step and code; false when it names no step.
bool injectedFailure(const char* key, int& code)
{
    if (!key)
        return false;
    const std::string spec = xprocGetEnv(PLR_FAIL_STEP_ENV);
    const size_t eq = spec.find('=');
    if (eq == std::string::npos || spec.compare(0, eq, key) != 0)
        return false;
    code = std::atoi(spec.c_str() + eq + 1);
    return code != 0;
}

// The window learns that it has the focus again (as after a lose-focus and a
// gain-focus message), so that it takes keys at once.
void refreshFocus()
{
    QQuickWindow* w = plrGlobals().mainWindow;
    if (!w)
        return;
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(w, &out);
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(w, &in);
}

void finishStart()
{
    XLOGI(XLOG_MOD_PLR, "Initialization complete");
    refreshFocus();
    if (utlRegisterWerHandler() != 0)
        XLOGI(XLOG_MOD_PLR, "Failed to register custom crash handler");
    cldSendClientBootStats("init", plrRendererGlMode(),
        plrRendererCode(confGetInstanceString("graphics_renderer")),
        QCoreApplication::arguments().join(QLatin1Char(' ')).toStdString());
}

} // namespace

PlrStartedModules::PlrStartedModules() = default;
PlrStartedModules::~PlrStartedModules() = default;

int plrStartModules(PlrStartedModules& modules)
{
    // Guest calls from this thread wait for the guest only briefly.
    gcallMarkGuiThread();
    for (const PlrStartStep& step : kSteps) {
        // A stop signal skips the steps that did not run yet; the modules'
        // stop copes with those that never started.
        if (step.key)
            plrPauseForTest(step.key);
        if (plrStopOnPendingSignal())
            return 0;
        if (step.log)
            XLOGI(XLOG_MOD_PLR, "{}", step.log);
        int err = 0;
        if (!injectedFailure(step.key, err))
            err = step.run(modules);
        if (err == 0 || !step.fatalName)
            continue;
        XLOGE(XLOG_MOD_PLR, "FATAL: {} failed: err {}", step.fatalName, err);
        const int code = step.shownCode ? step.shownCode : err;
        showStartFailure(code, step.end);
        return code;
    }
    finishStart();
    return 0;
}

void plrStopModules(PlrStartedModules& modules)
{
    PlrGlobals& g = plrGlobals();
    vmmgrFini();
    if (g.mainWindow)
        plrHideMainWindow(true);
    ipcServerFini(&modules.ipcServer);
    {
        std::lock_guard lock(g.stateMutex);
        g.bridgeClient = nullptr;
    }
    modules.bridgeClient.reset();
    if (modules.cloudStarted)
        cldDeinit();
    if (modules.coreSvc.joinable())
        modules.coreSvc.join();
    // Nothing queues guest work any more (the machine, the IPC server and the
    // core service are gone): what is queued runs now, while the stores and
    // the log it uses are still there, and the worker leaves before exit
    // destroys them.
    hcallLibFini();
}
