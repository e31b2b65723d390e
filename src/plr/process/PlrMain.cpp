#include "plr/process/PlrMain.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrStop.h"
#include "plr/face/PlrBackend.h"
#include "plr/process/PlrCmdLine.h"
#include "plr/process/PlrCoreSvc.h"
#include "plr/process/PlrHostFacts.h"
#include "plr/process/PlrInstance.h"
#include "plr/process/PlrModules.h"
#include "plr/process/PlrSignals.h"
#include "plr/rec/PlrRecordControl.h"
#include "plr/window/PlrUi.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "ui/Ui.h"
#include "ui/UiCloud.h"
#include "utl/UtlCrashReport.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMachine.h"
#include "utl/UtlNames.h"
#include "utl/UtlProcs.h"
#include "xpl/Xlib.h"
#include "xpl/Xlog.h"
#include "xpl/Xmutex.h"
#include "xpl/Xpl.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QTranslator>

#include <csignal>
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
    d.description = plrTrProduct(text);
    d.firstButtonText = plrTr(button);
    if (quitAfter) {
        d.quitOnClose = true;
    } else {
        d.onClosed = [] { QCoreApplication::quit(); };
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

// The window's scene graph draws with OpenGL where the platform has it. The
// offscreen platform claims OpenGL even where it cannot make a context (no X
// display): the window's first frame would then end the process, so there the
// software renderer draws it instead. A renderer chosen in the environment
// (QT_QUICK_BACKEND) is left as it is.
void chooseSceneGraph()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || !QQuickWindow::sceneGraphBackend().isEmpty()
        || QGuiApplication::platformName() != QLatin1String("offscreen"))
        return;
    QOpenGLContext probe;
    if (probe.create())
        return;
    XLOGW(
        XLOG_MOD_PLR, "no OpenGL context on the offscreen platform: the software renderer draws the window");
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

// Why the configuration could not be read, as far as it can be known.
enum class PlrConfFailure {
    None,
    File, // the store refused "kestrabox.conf" (missing, unreadable, malformed)
    Folder, // a private folder of the product is refused (a link, another user's)
    Hive, // the registry hive naming the data directory is damaged
    NotInstalled, // no data directory is registered
};

struct PlrConfOutcome {
    int err = 0;
    PlrConfFailure failure = PlrConfFailure::None;
    std::string detail; // the folder or hive and what is wrong with it
    std::string file; // the configuration file
    ConfLoadStop stop; // the line of the file where its load stopped
};

// Initialises the configuration store from the data directory's
// "kestrabox.conf"; without a data directory, finds out why there is none.
PlrConfOutcome initConfiguration(const fs::path& dataDir)
{
    PlrConfOutcome out;
    if (!dataDir.empty()) {
        out.file = xstrPathToUtf8(dataDir / "kestrabox.conf");
        out.err = confInit(out.file, false, false);
        if (out.err == 0)
            return out;
        out.stop = confLastLoadStop();
    } else {
        out.err = -1;
        out.detail = xregHiveProblem(XREG_HKEY_LOCAL_MACHINE);
        if (!out.detail.empty()) {
            out.failure = PlrConfFailure::Hive;
            return out;
        }
    }
    // The store's lock and the registry live in private folders.
    out.detail = xplRefusedPrivateDir();
    if (!out.detail.empty())
        out.failure = PlrConfFailure::Folder;
    else
        out.failure = dataDir.empty() ? PlrConfFailure::NotInstalled : PlrConfFailure::File;
    return out;
}

QString confFailureText(const PlrConfOutcome& c)
{
    const QString detail = QString::fromStdString(c.detail);
    switch (c.failure) {
    case PlrConfFailure::Folder:
        return plrTr("%1 cannot use its folder %2.").arg(plrProductName(), detail);
    case PlrConfFailure::Hive:
        return plrTr("The registry of %1 is damaged: %2.").arg(plrProductName(), detail);
    case PlrConfFailure::NotInstalled:
        return plrTrProduct("%1 is not installed: no data directory is registered.");
    case PlrConfFailure::None:
        break;
    case PlrConfFailure::File: {
        // The line that stopped it, so that the user can mend the file.
        const QString line = QString::number(c.stop.line);
        const QString file = QString::fromStdString(c.file);
        if (c.stop.reason == ConfLoadStopReason::UnknownKey)
            return plrTr("Failed to read configuration file. Line %1 of %2 names a setting %3 does not know.")
                .arg(line, file, plrProductName());
        if (c.stop.reason == ConfLoadStopReason::Malformed)
            return plrTr("Failed to read configuration file. Line %1 of %2 is not a setting.")
                .arg(line, file);
        break;
    }
    }
    return plrTr("Failed to read configuration file.");
}

// The configuration cannot serve this start: its dialog, which ends the
// player when it closes.
void showConfFailure(const QString& text)
{
    PlrDialogInfo d;
    d.type = PLR_DIALOG_SIMPLE_NARROW;
    d.title = plrTrProduct("Cannot start %1");
    d.description = text;
    d.firstButtonText = plrTr("Okay");
    d.quitOnClose = true;
    plrShowDialog(d);
}

// The instance chosen runs an image this build knows; else logs why not
// and returns the text for the user.
QString unknownImageText(const std::string& instance)
{
    if (UtlAndroidImageTraits::find(instance))
        return {};
    if (instance.empty()) {
        XLOGE(XLOG_MOD_PLR, "FATAL: no instance is configured");
        return plrTrProduct("No instance of %1 is configured.");
    }
    XLOGE(XLOG_MOD_PLR, "FATAL: instance {} runs no known Android image", instance);
    return plrTr("The instance %1 runs an Android image that %2 does not know.")
        .arg(QString::fromStdString(instance), plrProductName());
}

struct PlrMainRun {
    std::unique_ptr<QApplication> app;
    PlrInstanceLocks locks;
    PlrStartedModules modules;
    int result = 0;
    bool confOk = false;
    bool ownsInstance = false;
    fs::path dataDir; // empty when the registry cannot name it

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
    plrPauseForTest("confFile");
    const PlrConfOutcome conf = initConfiguration(dataDir);
    confOk = conf.failure == PlrConfFailure::None;

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // No shared OpenGL context is made here: it would load the GL driver
    // before anything else can go on (most of a second with a software
    // driver). The window's scene graph makes its own context when it is
    // first shown, beside the machine's start; web pages, once the player has
    // them, ask for sharing through the web engine's own initialisation.
    if (confOk)
        xprocSetEnv("QT_SCALE_FACTOR", confGetString("kbo.ui_scale_factor"));
    uiChooseDialogTheme();

    plrPauseForTest("app");
    app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QV-Player"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kConfProductVersion));
    QApplication::setQuitOnLastWindowClosed(false);
    // A stop signal that came so far ends the player now, later ones from
    // the event loop or at the next step's test.
    plrWatchStopSignals();
    if (plrStopOnPendingSignal())
        return PlrStart::Run;

    chooseSceneGraph();

    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1 && plrIsNotificationActivation(args[1])) {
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
    uiSetCloudCalls({ cldGetCommonQueryString, cldGetSupportLinksAsync, cldSendSettingStats,
        cldSendCustomResolutionStats, cldGetAppInfoAsync, cldGetUrlAsync });
    uiInitQml();

    if (!confOk) {
        XLOGE(XLOG_MOD_PLR, "FATAL: configuration init failed: err {}", conf.err);
        if (!conf.detail.empty())
            XLOGE(XLOG_MOD_PLR, "the configuration cannot be read: {}", conf.detail);
        showConfFailure(confFailureText(conf));
        result = PLR_EXIT_CONF_FAILED;
        return PlrStart::Run;
    }

    checkDiskFormats();

    g.translator = new QTranslator(app.get());
    plrLoadTranslations(QString::fromStdString(confGetString("kbo.locale")));

    if (toolRunning())
        return PlrStart::Run;

    chooseInstance();
    if (const QString text = unknownImageText(g.instanceName); !text.isEmpty()) {
        // Nothing is taken or written yet: the files stay as they are.
        showConfFailure(text);
        result = PLR_EXIT_CONF_FAILED;
        return PlrStart::Run;
    }
    plrSetState(PLR_STATE_INITIALIZING);
    plrStartHostFactsThread();
    if (plrStopOnPendingSignal())
        return PlrStart::Run;

    if (!g.warmup && utlIsInstallerRunning()) {
        XLOGE(XLOG_MOD_PLR, "An installer or uninstaller process is running. Exiting.");
        result = PLR_EXIT_INSTANCE_TAKEN;
        return PlrStart::Exit;
    }

    plrPauseForTest("instance");
    if (plrSecureInstance(locks) != PlrInstanceOutcome::Owner) {
        result = PLR_EXIT_INSTANCE_TAKEN;
        return PlrStart::Exit;
    }
    ownsInstance = true;
    plrSetWebEngineEnv();

    // A signal during the waits for the instance's mutexes: the stop path
    // gives them back.
    if (plrStopOnPendingSignal())
        return PlrStart::Run;
    result = plrStartModules(modules);
    return PlrStart::Run;
}

void PlrMainRun::finish()
{
    PlrGlobals& g = plrGlobals();
    XLOGI(XLOG_MOD_PLR, "{} exec loop exited", "main");
    // A recording that ran until the close (moments asked for just before
    // it) is finished while sound and frames are still at hand; bounded.
    plrStopRecordingForExit();
    if (!plrFinishRecordingForExit())
        XLOGE(XLOG_MOD_PLR, "{}: the last recording was not finished whole before the exit", "main");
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
    if (result == 0 && !plrStopSignalReceived())
        result = g.coreSvcErr;
}

} // namespace

int plrMain(int argc, char** argv)
{
    // From the first instant a stop signal is recorded, never fatal.
    plrInstallStopSignals();
    // The log lives in the data directory. Without one (a damaged registry
    // hive, a refused registry folder, a product not installed) the player
    // logs to its standard output and reports the cause in its dialog.
    PlrMainRun run;
    run.dataDir = utlFindDataDir();
    const std::string logPath = run.dataDir.empty() ? std::string() : utlGetPlayerLogPath();
    if (const int err = xplInit(nullptr, logPath, true); err != 0)
        return err;
    xlogSetIdent(plrLogIdent("", plrGetState()));

    if (run.startUp(argc, argv) == PlrStart::Run) {
        plrPauseForTest("loop");
        QCoreApplication::exec();
        run.finish();
    }
    // A data-disk conversion started from the prompt must not be cut off.
    plrWaitForDiskConversions();
    plrUnwatchStopSignals();
    plrUiFini();
    uiFiniQml();
    run.app.reset();
    run.locks.releaseAll();
    xplEnd();
    return run.result;
}
