/*
 * Turns a failed start of the virtual machine, or a machine held on low disk space or memory, into
 * a dialog and carries out what its buttons offer. plrCoreSvcGuard runs the core service's body;
 * an exception goes through the table kRows, which records the failure in PlrGlobals, may send
 * statistics and picks the dialog. plrOnMachineError serves the held machine, whose dialog answers
 * the waiting core service thread through plrVmErrorAnswer. A damaged data disk leads to
 * plrStartDataDiskRepair, which runs the repair tool on its own thread and reports back to a
 * window on the GUI thread.
 */
#include "plr/base/PlrVmErrors.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrHooks.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrStop.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "ui/Ui.h"
#include "ui/UiBackend.h"
#include "utl/UtlAccounts.h"
#include "utl/UtlDirs.h"
#include "utl/UtlImageTraits.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xroot.h"
#include "xpl/Xstr.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The 32-bit Android image offered when the processor cannot run a 64-bit one.
constexpr char kCompatibleImage[] = "Nougat32";

// Guards gToolStart, which startTool copies and plrSetToolStartForTest replaces.
std::mutex gToolStartMutex;
PlrToolStart gToolStart; // tests; empty: xprocCreate
// Atomic because the repair thread reads it while a test may set it from another thread.
std::atomic<int64_t> gRepairWaitMs { PLR_REPAIR_WAIT.count() };

// Starts a program the player does not wait for; the start's XERR.
int startTool(const std::vector<std::string>& argv)
{
    PlrToolStart start;
    {
        // Only the copy is made under the lock. The start itself runs outside it, so a slow start
        // blocks nobody and a test's function may call plrSetToolStartForTest without a deadlock.
        std::lock_guard lock(gToolStartMutex);
        start = gToolStart;
    }
    return start ? start(argv) : xprocCreate(nullptr, argv);
}

// A program of the install directory, as UTF-8 text.
std::string installProgram(const char* file) { return xstrPathToUtf8(utlInstallDir() / file); }

// The events of the virtualization dialog share this one popup name: "popup_shown" when it
// appears, then one event for the article, the install button or the close action.
void sendRawModePopupStats(const char* event) { cldSendPopupStats("raw_mode_error", event, "", "", ""); }

// Looks through the configured instances for one that uses the 32-bit image. If there is one, the
// player is started for it; otherwise the multi-instance manager is asked to install the image.
// Either way a failed start is only logged, and this player keeps running as far as this function
// is concerned.
void launchCompatibleImage()
{
    bool haveImage = false;
    for (const std::string& name : confGetInstanceNames()) {
        // find, not get: an instance of an image this build does not know is
        // no reason to end the player here.
        const UtlAndroidImageTraits* traits = UtlAndroidImageTraits::find(name);
        // The traits pointer is null for a name find does not know, so it is tested before its
        // image name is read.
        if (traits && traits->imageName == kCompatibleImage) {
            haveImage = true;
            break;
        }
    }
    if (haveImage) {
        if (const int err = startTool({ installProgram("QV-Player.exe"), "--instance", kCompatibleImage }))
            XLOGE(XLOG_MOD_PLR, "{}: Failed to launch qv suite: {} ", "launchCompatibleImage", err);
        return;
    }
    if (const int err = startTool({ installProgram("QV-MultiInstanceManager.exe"), "--cmd", "installImage",
            "--imageName", kCompatibleImage }))
        XLOGE(XLOG_MOD_PLR, "{}: Failed to launch multi instance manager: {} ", "launchCompatibleImage", err);
}

// The repair window's "Okay": the player ends.
class PlrRepairRelay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    // Sets "Stopping" directly instead of going through plrStopPlayer, so no second half of a stop
    // is queued. A plrStopPlayer that comes later finds the state already "Stopping" and returns
    // before it posts one. The loop ends on the quit alone.
    void quit()
    {
        plrSetState(PLR_STATE_STOPPING);
        QCoreApplication::quit();
    }
};

// Hands the repair's calls to the window on the GUI thread; without a window
// (it could not be made) the result ends the player, which has nothing else
// to show.
PlrRepairWindowCall repairWindowCall(QObject* window)
{
    // The repair may take minutes and the window can be destroyed meanwhile. QPointer then turns
    // null, and the test inside the queued function, on the GUI thread, sees that before the
    // window is touched.
    QPointer<QObject> guarded(window);
    return [guarded](PlrRepairPrompt prompt) {
        // The calls come from the repair thread, and from the GUI thread when that thread cannot
        // be started. Both are queued, so the prompts run on the GUI thread from its event loop,
        // and the repair thread does not wait for them.
        plrRunOnGui(PlrHandover::Queued, [guarded, prompt] {
            if (guarded) {
                switch (prompt) {
                case PlrRepairPrompt::Success:
                    plrRepairShowSuccessPrompt(guarded.data());
                    break;
                case PlrRepairPrompt::Failure:
                    plrRepairShowFailurePrompt(guarded.data());
                    break;
                case PlrRepairPrompt::StillRunning:
                    plrRepairShowStillRunning(guarded.data());
                    break;
                }
                return;
            }
            // "Still running" is not a result: ending the player here would leave the repair
            // without anyone to report its outcome to.
            if (prompt == PlrRepairPrompt::StillRunning)
                return;
            XLOGW(XLOG_MOD_PLR, "{}: no repair window for its result; the player ends",
                "plrFixDataDiskCorruption");
            // A temporary relay is enough, as quit() is called directly and needs no signal
            // connection.
            PlrRepairRelay().quit();
        });
    };
}

// Returns null when there is no QML engine or the component cannot be created. The caller goes on
// with the repair even then; repairWindowCall handles the null window.
QObject* makeRepairWindow()
{
    QQmlEngine* engine = uiGetQmlEngine();
    if (!engine) {
        XLOGE(XLOG_MOD_PLR, "{}: no QML engine for the repair window", "plrStartDataDiskRepair");
        return nullptr;
    }
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/PlrDataDiskCorruptionProgress.qml")));
    QObject* window = component.create();
    if (!window) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot make the repair window: {}", "plrStartDataDiskRepair",
            component.errorString().toStdString());
        return nullptr;
    }
    window->setProperty("pSupportEmail", QString::fromLatin1(PLR_SUPPORT_EMAIL));
    // The relay is a child of the window, so it is deleted with it and the connection ends at the
    // same time.
    auto* relay = new PlrRepairRelay(window);
    // The signal is declared in the QML file and has no C++ member to point to, so the connection
    // is made by name. A renamed signal would show up only as a warning at run time.
    QObject::connect(window, SIGNAL(quitRequested()), relay, SLOT(quit()));
    return window;
}

// The log collector is started with silent false, so "-silent" is not passed to it.
PlrDialogAction reportProblem()
{
    return [] { plrStartLogCollector(false); };
}

// The action keeps the pointer, not a copy of the text, and runs long after this call. The name
// must therefore outlive the dialog; the callers pass string literals.
PlrDialogAction helpArticle(const char* name)
{
    return [name] { plrOpenHelpArticle(name); };
}

// The common start of the dialogs for a machine that did not start. quitOnClose is set here, so a
// dialog after which the player must go on has to clear it, as showDataDiskCorrupted does.
PlrDialogInfo errorDialog(int type, const char* title, const char* text)
{
    PlrDialogInfo d;
    d.type = type;
    d.title = plrTrProduct(title);
    d.description = plrTrProduct(text);
    d.quitOnClose = true;
    return d;
}

// The dialog for the rows of kRows that have no specific advice to give, and for exceptions that
// match no row.
void showGenericFailure()
{
    PlrDialogInfo d
        = errorDialog(PLR_DIALOG_SIMPLE_NARROW, "Error", "Cannot start %1. Please send a problem report.");
    d.firstButtonText = plrTr("Report a problem");
    d.onFirstButtonClicked = reportProblem();
    d.secondButtonText = plrTr("Close");
    plrShowDialog(d);
}

void showHypervEnabled()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_SIMPLE_NARROW, "Failed to launch", "To use %1, please disable Hyper-V first.");
    d.firstButtonText = plrTr("Check FAQ");
    d.onFirstButtonClicked = helpArticle("disable_hyperv");
    d.secondButtonText = plrTr("Exit");
    plrShowDialog(d);
}

void showVirtualizationNeeded()
{
    PlrDialogInfo d = errorDialog(PLR_DIALOG_TALL, "%1 cannot start", "");
    // Set here rather than through errorDialog, because this text takes its name from the arg
    // call. One arg is enough for both sentences: it replaces every occurrence of the
    // lowest-numbered marker, so both %1 are filled.
    d.description
        = plrTr("Please enable hardware-assisted virtualization necessary for running %1 64-bit. If you are "
                "unable to enable virtualization, you can install %1 32-bit.")
              .arg(QStringLiteral("KestraBox 5"));
    d.imageSource = QStringLiteral("ErrorBanner");
    d.firstButtonText = plrTr("How to enable hardware virtualization");
    d.onFirstButtonClicked = plrOnRawModeArticleClicked;
    d.secondButtonText = plrTrProduct("Install compatible %1");
    d.secondButtonColor = QStringLiteral("tertiary");
    d.onSecondButtonClicked = plrOnInstallCompatibleClicked;
    // Closing is counted as an event of its own, apart from the two buttons.
    d.onCloseClicked = plrOnRawModeCloseClicked;
    plrShowDialog(d);
}

void showEnableVirtualization()
{
    PlrDialogInfo d = errorDialog(PLR_DIALOG_DESCRIPTIVE, "Incompatible system settings",
        "Please enable virtualization to start using %1 Qv Suite.");
    d.imageSource = QStringLiteral("ErrorLarge");
    d.firstButtonText = plrTr("Learn more");
    d.onFirstButtonClicked = plrOpenRawModeHelp;
    plrShowDialog(d);
}

void showOpenNetworkFailed()
{
    // The same failure has two remedies. A user who already belongs to the Hyper-V administrators
    // is offered the tool that changes the Windows settings; for anyone else the permission comes
    // first, and the dialog offers to grant it and restart.
    if (utlIsHyperVAdmin()) {
        PlrDialogInfo d = errorDialog(PLR_DIALOG_DESCRIPTIVE, "Incompatible Windows settings",
            "%1 requires certain Windows settings to function properly. Click 'Continue' to resolve the "
            "issue "
            "automatically. If the problem persists, click 'Learn more' for further information.");
        d.imageSource = QStringLiteral("ErrorLarge");
        d.firstButtonText = plrTr("Continue");
        d.onFirstButtonClicked = plrLaunchHyperVEnabler;
        d.secondButtonText = plrTr("Know more");
        d.onSecondButtonClicked = helpArticle("enable_hyperv");
        plrShowDialog(d);
        return;
    }
    PlrDialogInfo d = errorDialog(PLR_DIALOG_SIMPLE_NARROW, "Hyper-V inaccessible",
        "Would you like to grant permission to the current user to use Hyper-V? A restart will be required.");
    d.firstButtonText = plrTr("Grant And Restart");
    d.onFirstButtonClicked = plrGrantHyperVAccessAndRestart;
    d.secondButtonText = plrTr("Exit");
    plrShowDialog(d);
}

void showHypervisorMismatch()
{
    PlrDialogInfo d = errorDialog(PLR_DIALOG_DESCRIPTIVE, "Incompatible Windows settings",
        "To launch %1, you may either change your Windows settings or install a new version of %1. We have "
        "an FAQ "
        "that explains your options in detail.");
    d.imageSource = QStringLiteral("ErrorLarge");
    d.firstButtonText = plrTr("Review the FAQ");
    d.onFirstButtonClicked = helpArticle("hyperv_unsupported");
    plrShowDialog(d);
}

void showLowDiskAtStart()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_DESCRIPTIVE, "Cannot start %1", "Please free up disk space to continue using %1.");
    d.imageSource = QStringLiteral("ErrorBanner");
    d.firstButtonText = plrTr("View article");
    d.onFirstButtonClicked = helpArticle("low_disk_space");
    d.secondButtonText = plrTrProduct("Exit %1");
    plrShowDialog(d);
}

void showDataDiskCorrupted()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_DESCRIPTIVE_NARROW, "Cannot start %1", "Needs minor repair before it is ready to launch.");
    d.quitOnClose = false; // its Exit and close actions quit; the repair's window ends the player
    d.imageSource = QStringLiteral("ErrorLarge");
    d.firstButtonText = plrTr("Repair now");
    // The repair starts from the button while the player is still alive, which is why closing this
    // dialog must not end it.
    d.onFirstButtonClicked = plrStartDataDiskRepair;
    d.secondButtonText = plrTr("Exit");
    d.onSecondButtonClicked = [] { QCoreApplication::quit(); };
    d.onCloseClicked = [] { QCoreApplication::quit(); };
    d.hyperlink = plrTr("Learn more");
    d.onHyperlinkClicked = helpArticle("data_disk_corruption");
    plrShowDialog(d);
}

// Whether the processor offers hardware virtualization to this host.
bool virtualizationEnabled()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    // An unreadable file counts as no virtualization, so sendRawModeStats reports "disabled".
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray info = f.readAll();
    // "vmx" is the processor flag of Intel and "svm" that of AMD. The leading space ties the match
    // to the start of a flag: "fpu vme vmx" matches, while a flag that merely ends in these
    // letters does not.
    return info.contains(" vmx") || info.contains(" svm");
}

// Runs as the row's step before the dialog, so the processor's state and "popup_shown" are sent
// ahead of any click event from that dialog.
void sendRawModeStats()
{
    cldSendEngineBootStats("vtx_state", virtualizationEnabled() ? "enabled" : "disabled", "success");
    sendRawModePopupStats("popup_shown");
}

// The cast is made on a pointer, so a mismatch gives null instead of throwing. It also accepts
// classes derived from T, which is why the order of the rows would matter if one listed class came
// to derive from another.
template <typename T> bool isA(const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; }

// One kind of machine failure and how plrCoreSvcGuard treats it. A new exception class needs a row
// here, or it ends in the generic dialog with "Generic Exception" as its recorded name.
struct PlrVmErrorRow {
    bool (*matches)(const std::exception&);
    const char* name; // lastError
    bool collectLogs; // collectLogsOnCoreError := hidden
    void (*before)(); // statistics before the dialog, or null
    void (*dialog)();
};

// Tried in order, the first match wins; every class derives directly from
// VmmgrException, so only the general handler after the table depends on it.
const PlrVmErrorRow kRows[] = {
    { isA<VmmgrHypervisorSelectionFailed>, "VmmgrHypervisorSelectionFailed", true, nullptr,
        showGenericFailure },
    { isA<VmmgrHypervisorSelectionFailedHypervEnabled>, "VmmgrHypervisorSelectionFailedHypervEnabled", false,
        nullptr, showHypervEnabled },
    { isA<VmmgrHypervisorInitFailed>, "VmmgrHypervisorInitFailed", true, nullptr, showGenericFailure },
    { isA<VmmgrMachineDeviceInitFailed>, "VmmgrMachineDeviceInitFailed", true, nullptr, showGenericFailure },
    { isA<VmmgrMachineOpenFailed>, "VmmgrMachineOpenFailed", true, nullptr, showGenericFailure },
    { isA<VmmgrMachineDriverLoadFailed>, "VmmgrMachineDriverLoadFailed", true, nullptr, showGenericFailure },
    { isA<VmmgrMachineStartFailedNeedsPlusMode>, "VmmgrMachineStartFailedNeedsPlusMode", false,
        sendRawModeStats, showVirtualizationNeeded },
    { isA<VmmgrMachineStartFailedForAmdCpu>, "VmmgrMachineStartFailedForAmdCpu", false, nullptr,
        showEnableVirtualization },
    { isA<VmmgrMachineStartFailed>, "VmmgrMachineStartFailed", true, nullptr, showGenericFailure },
    { isA<VmmgrMachineStartOpenNetworkFailed>, "VmmgrMachineStartOpenNetworkFailed", false, nullptr,
        showOpenNetworkFailed },
    { isA<VmmgrHypervisorMismatch>, "VmmgrHypervisorMismatch", false, nullptr, showHypervisorMismatch },
    { isA<VmmgrLowDiskSpace>, "VmmgrLowDiskSpace", false, nullptr, showLowDiskAtStart },
    { isA<VmmgrKrelNotFound>, "VmmgrKrelNotFound", true, nullptr, showGenericFailure },
    { isA<VmmgrDataDiskCorrupted>, "VmmgrDataDiskCorrupted", false, nullptr, showDataDiskCorrupted },
};

// Records the failure before any dialog is shown. The nonzero coreSvcErr is what plrCompleteStop
// tests: it then quits the event loop itself, as the core service thread will no longer do so.
void fail(const char* name, bool collectLogs)
{
    PlrGlobals& g = plrGlobals();
    g.coreSvcErr = -1;
    {
        std::lock_guard lock(g.stateMutex);
        g.lastError = name;
    }
    // With collectLogs false the flag keeps its earlier value; it is not reset. With true it takes
    // the window's state at this moment: a hidden player sets it, a visible one, whose user gets
    // the dialog's report button, clears it.
    if (collectLogs)
        g.collectLogsOnCoreError = g.hidden.load();
}

// The exception's own text goes only to the log; lastError gets the fixed name "Generic
// Exception", and the user sees the generic dialog.
void general(const char* what)
{
    fail("Generic Exception", true);
    XLOGE(XLOG_MOD_PLR, "Got exception: {}", what);
    showGenericFailure();
}

// The dialogs of a held machine: the answer goes to the waiting core service
// thread. Shown in the window slot dataDiskPopup.
void showHeldMachineDialog(int32_t code)
{
    PlrGlobals& g = plrGlobals();
    bool ready;
    {
        // Only the state is read under the mutex; the dialog is built and shown after its release.
        // A player that was "Ready" gets a title about the shortage, one still starting is told
        // that it cannot start.
        std::lock_guard lock(g.stateMutex);
        ready = g.state == PLR_STATE_READY;
    }
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE;
    d.imageSource = QStringLiteral("ErrorBanner");
    // The core service thread waits until some answer arrives, so closing the window must give one
    // too. -1 ends that thread's wait with a stop, the same answer plrStopPlayer gives.
    d.onCloseClicked = [] { plrVmErrorAnswer(-1); };
    // Names the slot for the dialog's window, where plrOnMachineError finds it when the next
    // machine error comes.
    d.dialogOut = &g.dataDiskPopup;
    // The machine is resumed first and the waiting thread is released with 0 afterwards, so the
    // thread does not carry on while the machine is still held.
    const PlrDialogAction resume = [] {
        plrWithMachine([](VmmgrMachine& m) { m.resume(); });
        plrVmErrorAnswer(0);
    };
    // Out of disk space offers both ways out: the first button answers -1, the second resumes. Out
    // of memory has only the resume button, and closing the window is the way to stop. The "Learn
    // more" link gives no answer in either case, so the machine stays held while the user reads.
    if (code == XERR_NOSPC) {
        d.title = ready ? plrTr("Low disk space") : plrTrProduct("Cannot start %1");
        d.description
            = plrTrProduct("Your PC is out of disk space. Please free up some space to continue using %1.");
        d.firstButtonText = plrTrProduct("Exit %1");
        d.onFirstButtonClicked = [] { plrVmErrorAnswer(-1); };
        d.secondButtonText = plrTr("Okay");
        d.onSecondButtonClicked = resume;
        d.onHyperlinkClicked = helpArticle("low_disk_space");
    } else {
        d.title = ready ? plrTr("Low memory") : plrTrProduct("Cannot start %1");
        d.description
            = plrTrProduct(" Your PC is low on RAM. Please close a few applications to continue using %1.");
        d.firstButtonText = plrTr("Okay");
        d.onFirstButtonClicked = resume;
        d.onHyperlinkClicked = helpArticle("low_ram");
    }
    d.hyperlink = plrTr("Learn more");
    plrShowDialog(d);
}

} // namespace

// Runs the body and turns what it throws into a recorded failure and a dialog. For example,
// VmmgrMachineStartFailedNeedsPlusMode is recorded under that name without touching the log
// collection flag, then sendRawModeStats runs, then showVirtualizationNeeded. A body that returns
// normally records nothing.
void plrCoreSvcGuard(const std::function<void()>& body)
{
    try {
        body();
    } catch (const VmmgrException& e) {
        // This handler has to stand before the one for std::exception, which would otherwise take
        // the machine's exceptions as well and leave the table unused.
        for (const PlrVmErrorRow& row : kRows) {
            if (!row.matches(e))
                continue;
            fail(row.name, row.collectLogs);
            if (row.before)
                row.before();
            row.dialog();
            // Returning after the first match keeps one failure to one dialog and keeps the
            // generic handling below for exceptions without a row.
            return;
        }
        general(e.what());
    } catch (const std::exception& e) {
        general(e.what());
    } catch (...) {
        // Not an exception of the machine or the library: still one of the
        // core service's failures, not a reason to end the process.
        general("unknown exception");
    }
}

// Only shows the dialog: unlike the failures caught by plrCoreSvcGuard, it sets neither coreSvcErr
// nor lastError.
void plrShowUnexpectedShutdownDialog()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_SIMPLE_NARROW, "Error", "Unexpected shutdown. Please send a problem report.");
    d.firstButtonText = plrTr("Report a problem");
    d.onFirstButtonClicked = reportProblem();
    d.secondButtonText = plrTr("Close");
    plrShowDialog(d);
}

// A new error replaces the dialog of the one before, so at most one answer is open to the user.
// Codes other than XERR_NOSPC and XERR_NOMEM still take the old dialog down but show none.
void plrOnMachineError(int32_t code)
{
    PlrGlobals& g = plrGlobals();
    if (QObject* old = g.dataDiskPopup) {
        // Hidden, not closed: closing would run its close action, an answer
        // meant for the condition it was shown for.
        g.dataDiskPopup = nullptr;
        // The window is hidden at once and deleted later, from the event loop, so it is not
        // destroyed under a handler of its own that may still be running.
        QMetaObject::invokeMethod(old, "hide");
        old->deleteLater();
    }
    if (code == XERR_NOSPC || code == XERR_NOMEM)
        showHeldMachineDialog(code);
}

void plrOpenHelpArticle(const std::string& article)
{
    // The text is captured by value, because the function may run on the GUI thread after the
    // caller's string is gone. The backend is looked up there too, at the time it is used.
    plrRunOnGui(PlrHandover::Auto, [article] {
        if (UiBackend* ui = plrGlobals().uiBackend) {
            ui->openHelpArticle(QString::fromStdString(article));
            return;
        }
        XLOGW(XLOG_MOD_PLR, "{}: no UI backend to open the help article {}", "plrOpenHelpArticle", article);
    });
}

void plrOpenRawModeHelp()
{
    plrRunOnGui(PlrHandover::Auto, [] {
        if (UiBackend* ui = plrGlobals().uiBackend) {
            ui->openRawModeHelp();
            return;
        }
        XLOGW(XLOG_MOD_PLR, "{}: no UI backend to open the raw-mode help", "plrOpenRawModeHelp");
    });
}

// Built without errorDialog, so quitOnClose is not set: this is about one feature, not a failed
// start.
void plrShowRecordingUnsupportedDialog()
{
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE_NARROW;
    d.title = plrTr("Error!");
    d.description
        = plrTr("This feature requires different settings. Please view the article to fix the issue.");
    d.imageSource = QStringLiteral("ErrorLarge");
    d.firstButtonText = plrTr("View article");
    d.onFirstButtonClicked = [] { plrOpenHelpArticle("screen_record_unsupported"); };
    d.secondButtonText = plrTr("Close");
    d.secondButtonColor = QStringLiteral("secondary");
    plrShowDialog(d);
}

// The click is counted before the help opens, so it is sent even when there is no UI backend to
// show the article.
void plrOnRawModeArticleClicked()
{
    sendRawModePopupStats("vtx_article_clicked");
    plrOpenRawModeHelp();
}

void plrOnInstallCompatibleClicked()
{
    sendRawModePopupStats("install_N32_clicked");
    launchCompatibleImage();
}

void plrOnRawModeCloseClicked() { sendRawModePopupStats("close_button_clicked"); }

// Passes the locale and the instance as single "-key=value" arguments; a locale of "en-US" becomes
// "-locale=en-US". The tool is not waited for, and a failed start is only logged.
void plrLaunchHyperVEnabler()
{
    const std::vector<std::string> argv = { installProgram("QV-EnableHyperV.exe"),
        "-locale=" + confGetString("kbo.locale"), "-instance=" + plrGlobals().instanceName };
    if (const int err = startTool(argv))
        XLOGE(XLOG_MOD_PLR, "Failed to launch hyperv enabler: err {}", err);
}

void plrGrantHyperVAccessAndRestart()
{
    // The product's Hyper-V tool asks for elevation and adds the user; the
    // restart makes the new membership count. A restart without the grant
    // would only cost the user their session.
    if (const int err = utlAddUserToHyperVAdmins(utlGetCurrentUserSid())) {
        XLOGE(XLOG_MOD_PLR, "{}: adding the user to the Hyper-V administrators failed: err {}; no restart",
            __func__, err);
        return;
    }
    XLOGI(XLOG_MOD_PLR, "{}: the user is being added to the Hyper-V administrators; restart requested",
        __func__);
    // Never carried out on this host: recorded for whoever runs the machine.
    if (const int err = xplHostAction("shutdown -r -t 0"))
        XLOGE(XLOG_MOD_PLR, "{}: cannot record the restart: err {}", __func__, err);
}

void plrStartDataDiskRepair()
{
    if (const auto hide = plrHooks().hideMainWindow)
        hide(true);
    // May be null. The cast below then yields null too and nothing is shown, but the repair still
    // runs and its result ends the player.
    QObject* window = makeRepairWindow();
    if (auto* w = qobject_cast<QWindow*>(window))
        w->show();
    // Copied here so that the detached thread works on its own string and does not read the
    // globals.
    const std::string instance = plrGlobals().instanceName;
    PlrRepairWindowCall call = repairWindowCall(window);
    try {
        // The thread gets copies of the name and the call, so both outlive this function. The
        // original call stays usable in the handler below, which reports a thread that could not
        // be started as a failed repair.
        std::thread([instance, call] { plrFixDataDiskCorruption(instance, call); }).detach();
    } catch (const std::system_error& e) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot start the repair: {}", __func__, e.what());
        call(PlrRepairPrompt::Failure);
    }
}

// Blocks until the tool has ended, so it belongs on a thread other than the GUI's. The window gets
// "still running" at most once and after it one result, success or failure.
void plrFixDataDiskCorruption(const std::string& instance, const PlrRepairWindowCall& window)
{
    XLOGI(XLOG_MOD_PLR, "running disk data corruption {}", instance);
    const fs::path disk = utlInstanceDataDisk(utlFindDataDir() / "Engine" / instance);
    // The tool reads the disk in the format its name gives.
    std::string format = disk.extension().string().substr(1);
    // The tool wants the format in capitals: a disk file ending in ".vdi" is passed as "VDI".
    std::transform(format.begin(), format.end(), format.begin(), ::toupper);
    XprocHandle tool;
    // Starts as a failure, so a tool that could not be started is reported as one without further
    // steps.
    int code = -1;
    // Started with xprocCreate and a handle, not through startTool, because the exit code is
    // needed. A start set with plrSetToolStartForTest is therefore not used here.
    if (const int startErr = xprocCreate(&tool,
            { installProgram("KrelVMMgr.exe"), "internalcommands", "repairhd", "-format", format,
                xstrPathToUtf8(disk) })) {
        XLOGE(XLOG_MOD_PLR, "{}: cannot start KrelVMMgr: err {}", __func__, startErr);
    } else {
        int err = xprocWaitFor(&tool, static_cast<int>(gRepairWaitMs.load()), &code);
        if (err == XERR_TIMEDOUT) {
            // A repair of a large disk may take longer: it is neither cut
            // off nor reported before it has ended.
            XLOGW(XLOG_MOD_PLR, "{}: the repair still runs after {} ms; waiting for it", __func__,
                gRepairWaitMs.load());
            window(PlrRepairPrompt::StillRunning);
            // The second wait has no limit and overwrites err, so the timeout itself does not
            // count as a failure; the tool's exit code decides.
            err = xprocWait(&tool, &code);
        }
        if (err != 0) {
            XLOGE(XLOG_MOD_PLR, "{}: cannot wait for KrelVMMgr: err {}", __func__, err);
            // Without a successful wait the exit code means nothing, so it is forced back to
            // failure.
            code = -1;
        }
        XLOGI(XLOG_MOD_PLR, "return code of KrelVmmgr is {}", code);
    }
    // Success needs all three: the tool started, the wait worked and the exit code is 0.
    window(code == 0 ? PlrRepairPrompt::Success : PlrRepairPrompt::Failure);
}

// Counts for repairs that begin their wait afterwards; one already waiting keeps the limit it
// read.
void plrSetRepairWaitForTest(std::chrono::milliseconds wait) { gRepairWaitMs = wait.count(); }

// An empty function brings back xprocCreate for the tools started through startTool.
void plrSetToolStartForTest(PlrToolStart start)
{
    std::lock_guard lock(gToolStartMutex);
    gToolStart = std::move(start);
}

#include "PlrVmErrors.moc"

// A notice, not an error: nothing is recorded and quitOnClose is not set. Its button opens the
// same help as the virtualization dialogs but sends no popup event.
void plrShowRawModeWarning()
{
    PlrDialogInfo info;
    info.type = PLR_DIALOG_DESCRIPTIVE;
    info.title = plrTr("Performance warning");
    info.description
        = plrTrProduct("%1 is currently limited to using 1 CPU core on your PC. Read the FAQ that "
                       "explains how to resolve this.");
    info.imageSource = QStringLiteral("ErrorBanner");
    info.firstButtonText = plrTr("Read FAQ");
    info.onFirstButtonClicked = plrOpenRawModeHelp;
    info.secondButtonColor = QStringLiteral("secondary");
    plrShowDialog(info);
}
