/*
 * Brings the player's modules up by running the rows of kSteps in order, and takes them down after
 * the event loop. PlrStartedModules owns the IPC server and the bridge client; other results go to
 * PlrGlobals and the configuration store. The order matters: the instance must be selected before
 * its settings are read, and the bridge client must exist before the state is reported through it.
 * The first failure of a step with a fatalName ends the run.
 */
#include "plr/PlrModules.h"

#include "plr/PlrDec.h"
#include "plr/PlrDialog.h"
#include "plr/PlrGlobals.h"
#include "plr/PlrIpcFiles.h"
#include "plr/PlrStop.h"
#include "plr/PlrUi.h"

#include "bridge/client/BridgeRpc.h"
#include "conf/Conf.h"
#include "csm/Csm.h"
#include "ipc/Ipc.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMisc.h"
#include "utl/UtlNames.h"
#include "utl/UtlSecurity.h"
#include "xpl/Xlog.h"

#include <QQuickWindow>
#include <QVariant>

#include <boost/interprocess/exceptions.hpp>

#include <exception>

namespace {

// How a failed step ends the player.
enum class PlrStepEnd {
    Quit, // the dialog's quit flag ends the event loop when it closes
    Stop, // closing the dialog stops the player
};

struct PlrStartStep {
    const char* log; // info line before the step; null for none
    const char* fatalName; // "FATAL: <name> failed: err N"; null: the step reports no failure
    PlrStepEnd end;
    int shownCode; // code in the dialog and main's result; 0: the step's own error
    int (*run)(PlrStartedModules&);
};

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
    // Reached only after setConfInstance succeeded, as its failure ends the run before this step.
    plrGlobals().confInstanceSet = true;
    // A stored 4 makes this session 5; the commit below comes before the later steps can fail.
    const int64_t session = confGetInstanceI64("status.session_id") + 1;
    confSetInstanceI64("status.session_id", session);
    XLOGI(XLOG_MOD_PLR, "VM Session id: {}", session);
    confCommit();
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
        // An unknown image costs only the name shown, not the start.
        return 0;
    }
    if (g.mainWindow) {
        QMetaObject::invokeMethod(g.mainWindow, "fSetImageName",
            Q_ARG(QVariant, QVariant(QString::fromStdString(image->shortDisplayName))));
    }
    return 0;
}

int startIpcServer(PlrStartedModules& m)
{
    // Each instance has its own endpoint: for instance "abc" the name is built from "plr_abc".
    const std::string endpoint = utlObjectName("plr_" + plrGlobals().instanceName);
    return ipcServerInit(&m.ipcServer, endpoint, plrDecodeAll);
}

int startBridgeClient(PlrStartedModules& m)
{
    m.bridgeClient = std::make_unique<IpcClient>();
    const int err = ipcClientInit(m.bridgeClient.get(), utlObjectName("launcher_bridge"));
    if (err != 0) {
        m.bridgeClient.reset();
        return err;
    }
    // A borrowed pointer, set only after a successful init; modules keeps ownership, and
    // plrStopModules clears this before the client is destroyed.
    plrGlobals().bridgeClient = m.bridgeClient.get();
    return 0;
}

int createStartupShm(PlrStartedModules&)
{
    // An exception is caught here so that start-up goes on without the block.
    try {
        plrCreateSharedMemory(plrStartupShmName());
    } catch (const std::exception& e) {
        // The macro module opens it later and copes with its absence.
        XLOGE(XLOG_MOD_PLR, "cannot create shared memory {}: {}", plrStartupShmName(), e.what());
    }
    PlrGlobals& g = plrGlobals();
    // Held over the call so that the state and the error text sent belong together.
    std::lock_guard lock(g.stateMutex);
    if (g.bridgeClient)
        bridgeOnInstanceStateUpdatedRpc(g.bridgeClient, g.instanceName.c_str(), g.state, g.lastError.c_str());
    return 0;
}

int startStateMonitor(PlrStartedModules&) { return csmInit(plrGlobals().instanceName); }

const PlrStartStep kSteps[] = {
    { nullptr, nullptr, PlrStepEnd::Stop, 0, applyGlobalSettings },
    { "Setting configuration instance ...", "setting configuration instance", PlrStepEnd::Quit, 0,
        setConfInstance },
    { nullptr, nullptr, PlrStepEnd::Stop, 0, countSession },
    { "Initializing ui ...", "ui init", PlrStepEnd::Stop, 0, startUi },
    { nullptr, nullptr, PlrStepEnd::Stop, 0, showImageName },
    { "Initializing ipc ...", "Plr IPC init", PlrStepEnd::Stop, 0, startIpcServer },
    { "Initializing csm ...", "csmLib init", PlrStepEnd::Stop, 0, startStateMonitor },
    { "Initializing launcher bridge ipc ...", "Plr bridge IPC client init", PlrStepEnd::Stop, 0,
        startBridgeClient },
    { nullptr, nullptr, PlrStepEnd::Stop, 0, createStartupShm },
};

void showStartFailure(int code, PlrStepEnd end)
{
    PlrDialogInfo d;
    d.type = PLR_DIALOG_SIMPLE_NARROW;
    d.title = plrTrProduct("Cannot start %1");
    d.text = plrTr("An unexpected error has occurred (Error code: %1).").arg(code);
    d.button1 = plrTr("Okay");
    // Quit only ends the event loop, and main then releases the instance locks. Stop goes through
    // plrStopPlayer, which also sets the stopping state and broadcasts it to the other players.
    if (end == PlrStepEnd::Quit)
        d.quitAfter = true;
    else
        d.closedAction = [] { plrStopPlayer(false, "", false); };
    plrShowDialog(d);
}

} // namespace

// Defined here because unique_ptr needs the complete IpcClient to delete it, and the header only
// declares the class.
PlrStartedModules::PlrStartedModules() = default;
PlrStartedModules::~PlrStartedModules() = default;

int plrStartModules(PlrStartedModules& modules)
{
    for (const PlrStartStep& step : kSteps) {
        if (step.log)
            XLOGI(XLOG_MOD_PLR, "{}", step.log);
        const int err = step.run(modules);
        if (err == 0 || !step.fatalName)
            continue;
        XLOGE(XLOG_MOD_PLR, "FATAL: {} failed: err {}", step.fatalName, err);
        // With shownCode 0, as in the current rows, an error of 7 is shown and returned as 7; a
        // shownCode of 1001 would replace it.
        const int code = step.shownCode ? step.shownCode : err;
        showStartFailure(code, step.end);
        return code;
    }
    XLOGI(XLOG_MOD_PLR, "Initialization complete");
    if (utlRegisterWerHandler() != 0)
        XLOGI(XLOG_MOD_PLR, "Failed to register custom crash handler");
    return 0;
}

void plrStopModules(PlrStartedModules& modules)
{
    // Also reached when start-up ended in a dialog before a module was started; ipcServer is then
    // still null.
    ipcServerFini(&modules.ipcServer);
    PlrGlobals& g = plrGlobals();
    {
        // The pointer goes first, under the lock createStartupShm also takes, so code holding it
        // sees a live client or null.
        std::lock_guard lock(g.stateMutex);
        g.bridgeClient = nullptr;
    }
    modules.bridgeClient.reset();
}
