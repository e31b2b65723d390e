#include "plr/PlrMain.h"

#include "plr/PlrCmdLine.h"
#include "plr/PlrCoreSvc.h"
#include "plr/PlrDialog.h"
#include "plr/PlrGlobals.h"
#include "plr/PlrInstance.h"
#include "plr/PlrModules.h"
#include "plr/PlrSignals.h"
#include "plr/PlrStop.h"
#include "plr/PlrUi.h"

#include "conf/Conf.h"
#include "ui/Ui.h"
#include "utl/UtlCrashReport.h"
#include "utl/UtlDirs.h"
#include "utl/UtlMachine.h"
#include "utl/UtlNames.h"
#include "utl/UtlProcs.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"
#include "xpl/Xpl.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <QApplication>
#include <QTranslator>

#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// How the start-up before the event loop ended.
enum class PlrStart {
    Run, // the event loop runs the player (or a dialog that ends it)
    Exit, // main ends at once with its result, no event loop
};

bool isDctRunning()
{
    // The tool holds this mutex while it runs. A free mutex taken here is
    // given back at once, so that the tool can still start.
    XmutexNamed dct;
    if (dct.init("Global\\kbo_dct_vyn") != 0)
        return false;
    if (!dct.try_lock())
        return true;
    dct.unlock();
    return false;
}

void showToolDialog(int type, const char* title, const char* text, const char* button, bool quitAfter)
{
    PlrDialogInfo d;
    d.type = type;
    d.title = plrTrProduct(title);
    d.text = plrTrProduct(text);
    d.button1 = plrTr(button);
    if (quitAfter) {
        d.quitAfter = true;
    } else {
        d.closedAction = [] { QCoreApplication::quit(); };
    }
    plrShowDialog(d);
}

// The first tool guard that applies shows its dialog; true when one did.
bool toolRunning()
{
    PlrGlobals& g = plrGlobals();
    if (!g.cmdLine.isSet(QStringLiteral("launchedFromDct")) && isDctRunning()) {
        XLOGE(XLOG_MOD_PLR, "Disk compaction already running....");
        showToolDialog(PLR_DIALOG_SIMPLE_NARROW, "%1 could not be started",
            "Please wait for the disk clean up process to complete before launching %1.", "Okay", true);
        return true;
    }
    if (utlIsDotLockHeld()) {
        XLOGE(XLOG_MOD_PLR, "Disk Optimization already running....");
        showToolDialog(PLR_DIALOG_SIMPLE, "%1 cannot start",
            "Please wait for the Disk format check to complete before launching %1.", "Okay", true);
        return true;
    }
    if (utlIsDataManagerRunning()) {
        XLOGE(XLOG_MOD_PLR, "Backup restore already running....");
        showToolDialog(PLR_DIALOG_SIMPLE, "Cannot launch %1",
            "Please wait for the backup and restore process to complete before launching %1.", "Ok", false);
        return true;
    }
    return false;
}

// The disk-optimisation setting is offered only when some instance has a
// "Data.vhdx" disk; without one its onboarding marker goes.
void checkDiskFormats()
{
    PlrGlobals& g = plrGlobals();
    const fs::path engine = utlDataDir() / "Engine";
    bool anyVhdx = false;
    for (const std::string& name : confGetInstanceNames()) {
        std::error_code ec;
        if (fs::exists(engine / name / "Data.vhdx", ec)) {
            anyVhdx = true;
            break;
        }
    }
    g.hasNoVhdxDisk = !anyVhdx;
    if (!anyVhdx) {
        std::error_code ec;
        fs::remove(engine / "diskOptimization_onboarding", ec);
        if (ec)
            XLOGW(XLOG_MOD_PLR, "cannot remove the disk optimisation marker: {}", ec.message());
    }
}

// The instance this process runs: the one asked for when it is configured,
// else the first configured one (byte order); unchanged without any.
void chooseInstance()
{
    PlrGlobals& g = plrGlobals();
    const std::set<std::string> names = confGetInstanceNames();
    if (names.empty())
        return;
    if (g.instanceName.empty() || !names.contains(g.instanceName))
        g.instanceName = *names.begin();
}

// A notification activation registers the notification objects and serves
// them from the event loop; the player runs no instance.
void registerNotificationObjects()
{
    const std::vector<std::string> version = xstrSplit(utlGetOsVersion(), ".");
    if (!version.empty() && version[0] == "0")
        return;
    static Xlib apn("QV-Apn.dll"); // loaded once per process
    if (auto* reg = reinterpret_cast<int (*)(int)>(apn.resolve("apnRegisterComObjects")))
        reg(1);
}

struct PlrMainRun {
    std::unique_ptr<QApplication> app;
    PlrInstanceLocks locks;
    PlrStartedModules modules;
    int result = 0;
    bool confOk = false;
    bool ownsInstance = false;

    PlrStart startUp(int& argc, char** argv);
    void finish();
};

PlrStart PlrMainRun::startUp(int& argc, char** argv)
{
    PlrGlobals& g = plrGlobals();

    if (utlRegisterWerHandler() != 0)
        XLOGI(XLOG_MOD_PLR, "Failed to register custom crash handler");

    QStringList rawArgs;
    for (int i = 0; i < argc; i++)
        rawArgs << QString::fromLocal8Bit(argv[i]);
    XLOGI(XLOG_MOD_PLR, "{}: #################### Player state : launched with args: '{}' by Parent PID {}",
        "main", plrArgsForLog(rawArgs), utlGetParentProcessId());

    plrAddCmdLineOptions(g.cmdLine);

    XLOGI(XLOG_MOD_PLR, "Initializing configuration ...");
    const int confErr = confInit(xstrPathToUtf8(utlDataDir() / "kestrabox.conf"), false, false);
    confOk = confErr == 0;

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The web engine's pages share the window's OpenGL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (confOk)
        xprocSetEnv("QT_SCALE_FACTOR", confGetString("kbo.ui_scale_factor"));

    app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QV-Player"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kConfProductVersion));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1 && plrIsNotificationActivation(args[1])) {
        // A stop signal ends the event loop from the moment this is logged.
        plrInstallStopSignals();
        XLOGI(XLOG_MOD_PLR, "{}: notification activation, no instance runs", "main");
        registerNotificationObjects();
        return PlrStart::Run;
    }
    if (args.size() > 1 && plrIsLinkArgument(args[1]))
        g.cmdLine.process(plrLinkToArguments(args[1]));
    else
        g.cmdLine.process(args);

    g.instanceName = g.cmdLine.value(QStringLiteral("instance")).toStdString();
    g.warmup = g.cmdLine.isSet(QStringLiteral("warmup"));
    g.hidden = g.cmdLine.isSet(QStringLiteral("hidden"));
    g.firstStart = !g.cmdLine.isSet(QStringLiteral("restarted"));
    uiInitQml();

    if (!confOk) {
        XLOGE(XLOG_MOD_PLR, "FATAL: configuration init failed: err {}", confErr);
        PlrDialogInfo d;
        d.type = PLR_DIALOG_SIMPLE_NARROW;
        d.title = plrTrProduct("Cannot start %1");
        d.text = plrTr("Failed to read configuration file.");
        d.button1 = plrTr("Okay");
        d.quitAfter = true;
        plrShowDialog(d);
        result = PLR_EXIT_CONF_FAILED;
        plrInstallStopSignals();
        return PlrStart::Run;
    }

    checkDiskFormats();

    g.translator = new QTranslator(app.get());
    plrLoadTranslations(QString::fromStdString(confGetString("kbo.locale")));

    if (toolRunning()) {
        plrInstallStopSignals();
        return PlrStart::Run;
    }

    chooseInstance();
    plrSetState(PLR_STATE_INITIALIZING);

    if (!g.warmup && utlIsInstallerRunning()) {
        XLOGE(XLOG_MOD_PLR, "An installer or uninstaller process is running. Exiting.");
        result = PLR_EXIT_INSTANCE_TAKEN;
        return PlrStart::Exit;
    }

    if (plrSecureInstance(locks) != PlrInstanceOutcome::Owner) {
        result = PLR_EXIT_INSTANCE_TAKEN;
        return PlrStart::Exit;
    }
    ownsInstance = true;
    plrSetWebEngineEnv();

    // From here a stop signal ends the player the way a closed window does.
    plrInstallStopSignals();
    result = plrStartModules(modules);
    return PlrStart::Run;
}

void PlrMainRun::finish()
{
    PlrGlobals& g = plrGlobals();
    XLOGI(XLOG_MOD_PLR, "{} exec loop exited", "main");
    plrStopModules(modules);

    if (ownsInstance) {
        XLOGI(XLOG_MOD_PLR, "Releasing global instance lock");
        std::lock_guard lock(g.stateMutex);
        if (locks.lifetimeHeld) {
            locks.lifetime.unlock();
            locks.lifetimeHeld = false;
        }
    }

    if (result != 0 || (g.coreSvcErr != 0 && g.collectLogsOnCoreError))
        plrStartLogCollector(true);

    plrRelaunchIfRequested();

    XLOGI(XLOG_MOD_PLR, "Player state : Exiting err: {}, coreSvcErr: {}", result, g.coreSvcErr.load());
    if (result == 0)
        result = g.coreSvcErr;
}

} // namespace

int plrMain(int argc, char** argv)
{
    if (const int err = xplInit(nullptr, utlGetPlayerLogPath(), true); err != 0)
        return err;
    xlogSetIdent(plrLogIdent("", plrGetState()));

    PlrMainRun run;
    if (run.startUp(argc, argv) == PlrStart::Run) {
        QCoreApplication::exec();
        run.finish();
    }
    // A data-disk conversion started from the prompt must not be cut off.
    plrWaitForDiskConversions();
    plrRemoveStopSignals();
    plrUiFini();
    uiFiniQml();
    run.app.reset();
    run.locks.releaseAll();
    return run.result;
}
