/*
 * Turns machine failures into dialogs, on two paths. For a failed start, plrCoreSvcGuard catches
 * the exception, looks its class up in kRows, records the failure in PlrGlobals through fail and
 * then runs the row's dialog function. For a machine that is held while running or starting,
 * plrOnMachineError shows a dialog whose buttons send an answer through plrVmErrorAnswer to the
 * waiting core service thread. The dialogs are handed to plrShowDialog, and their buttons carry
 * actions that run later, so what an action captures must outlive the function that built it.
 */
#include "plr/PlrVmErrors.h"

#include "plr/PlrDialog.h"
#include "plr/PlrGlobals.h"
#include "plr/PlrStop.h"

#include "cld/Cld.h"
#include "utl/UtlAccounts.h"
#include "vmmgr/Vmmgr.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"

#include <QCoreApplication>
#include <QFile>

#include <exception>
#include <string>

namespace {

// A help article of the product's site, by name. The UI framework's backend
// opens it in the browser once it exists; until then the request is logged.
void openHelpArticle(const char* name)
{
    XLOGI(XLOG_MOD_PLR, "{}: help article {} (no UI backend to open it in this build)", "plrOpenHelpArticle",
        name);
}

// A recovery action of an error dialog that this build does not have yet.
void recoveryAction(const char* name)
{
    XLOGW(XLOG_MOD_PLR, "{}: recovery action not available in this build", name);
}

// Builds the action without starting the log collector; that happens when the user presses the
// button.
PlrDialogAction reportProblem()
{
    return [] { plrStartLogCollector(false); };
}

// The action keeps the pointer, not a copy of the text, so name must stay valid as long as the
// dialog; the callers pass string literals.
PlrDialogAction helpArticle(const char* name)
{
    return [name] { openHelpArticle(name); };
}

// The common start of the dialogs that end the player: title and text are translated and get the
// product name in place of "%1", and quitAfter is set. Callers add buttons and an image, and may
// overwrite what was set here, as showDataDiskCorrupted does with quitAfter.
PlrDialogInfo errorDialog(int type, const char* title, const char* text)
{
    PlrDialogInfo d;
    d.type = type;
    d.title = plrTrProduct(title);
    d.text = plrTrProduct(text);
    d.quitAfter = true;
    return d;
}

void showGenericFailure()
{
    PlrDialogInfo d
        = errorDialog(PLR_DIALOG_SIMPLE_NARROW, "Error", "Cannot start %1. Please send a problem report.");
    d.button1 = plrTr("Report a problem");
    d.button1Action = reportProblem();
    d.button2 = plrTr("Close");
    plrShowDialog(d);
}

void showHypervEnabled()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_SIMPLE_NARROW, "Failed to launch", "To use %1, please disable Hyper-V first.");
    d.button1 = plrTr("Check FAQ");
    d.button1Action = helpArticle("disable_hyperv");
    d.button2 = plrTr("Exit");
    plrShowDialog(d);
}

void showVirtualizationNeeded()
{
    PlrDialogInfo d = errorDialog(PLR_DIALOG_TALL, "%1 cannot start", "");
    // Set here and not through errorDialog, because "%1" takes the fixed name below instead of
    // plrProductName. One arg call fills both places of "%1".
    d.text
        = plrTr("Please enable hardware-assisted virtualization necessary for running %1 64-bit. If you are "
                "unable to enable virtualization, you can install %1 32-bit.")
              .arg(QStringLiteral("KestraBox 5"));
    d.image = QStringLiteral("ErrorBanner");
    d.button1 = plrTr("How to enable hardware virtualization");
    // The click is reported before the action, so the statistics tell the article, the install
    // button and the close button apart.
    d.button1Action = [] {
        cldSendPopupStats("raw_mode_error", "vtx_article_clicked", "", "", "");
        recoveryAction("plrOnRawModeArticleClicked");
    };
    d.button2 = plrTrProduct("Install compatible %1");
    d.button2Color = QStringLiteral("tertiary");
    d.button2Action = [] {
        cldSendPopupStats("raw_mode_error", "install_N32_clicked", "", "", "");
        recoveryAction("plrOnInstallCompatibleClicked");
    };
    d.closeAction = [] { cldSendPopupStats("raw_mode_error", "close_button_clicked", "", "", ""); };
    plrShowDialog(d);
}

void showEnableVirtualization()
{
    PlrDialogInfo d = errorDialog(PLR_DIALOG_DESCRIPTIVE, "Incompatible system settings",
        "Please enable virtualization to start using %1 Qv Suite.");
    d.image = QStringLiteral("ErrorLarge");
    d.button1 = plrTr("Learn more");
    d.button1Action
        = [] { XLOGI(XLOG_MOD_PLR, "{}: raw-mode help (no UI backend in this build)", __func__); };
    plrShowDialog(d);
}

void showOpenNetworkFailed()
{
    // The remedy depends on the user's rights: a Hyper-V administrator is offered a change of the
    // Windows settings, another user the permission to use Hyper-V first.
    if (utlIsHyperVAdmin()) {
        PlrDialogInfo d = errorDialog(PLR_DIALOG_DESCRIPTIVE, "Incompatible Windows settings",
            "%1 requires certain Windows settings to function properly. Click 'Continue' to resolve the "
            "issue "
            "automatically. If the problem persists, click 'Learn more' for further information.");
        d.image = QStringLiteral("ErrorLarge");
        d.button1 = plrTr("Continue");
        d.button1Action = [] { recoveryAction("plrLaunchHyperVEnabler"); };
        d.button2 = plrTr("Know more");
        d.button2Action = helpArticle("enable_hyperv");
        plrShowDialog(d);
        return;
    }
    PlrDialogInfo d = errorDialog(PLR_DIALOG_SIMPLE_NARROW, "Hyper-V inaccessible",
        "Would you like to grant permission to the current user to use Hyper-V? A restart will be required.");
    d.button1 = plrTr("Grant And Restart");
    d.button1Action = [] { recoveryAction("plrGrantHyperVAccessAndRestart"); };
    d.button2 = plrTr("Exit");
    plrShowDialog(d);
}

void showHypervisorMismatch()
{
    PlrDialogInfo d = errorDialog(PLR_DIALOG_DESCRIPTIVE, "Incompatible Windows settings",
        "To launch %1, you may either change your Windows settings or install a new version of %1. We have "
        "an FAQ "
        "that explains your options in detail.");
    d.image = QStringLiteral("ErrorLarge");
    d.button1 = plrTr("Review the FAQ");
    d.button1Action = helpArticle("hyperv_unsupported");
    plrShowDialog(d);
}

void showLowDiskAtStart()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_DESCRIPTIVE, "Cannot start %1", "Please free up disk space to continue using %1.");
    d.image = QStringLiteral("ErrorBanner");
    d.button1 = plrTr("View article");
    d.button1Action = helpArticle("low_disk_space");
    d.button2 = plrTrProduct("Exit %1");
    plrShowDialog(d);
}

void showDataDiskCorrupted()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_DESCRIPTIVE_NARROW, "Cannot start %1", "Needs minor repair before it is ready to launch.");
    d.quitAfter = false; // its Exit and close actions quit; the repair leaves the player to the repair
    d.image = QStringLiteral("ErrorLarge");
    d.button1 = plrTr("Repair now");
    d.button1Action = [] {
        recoveryAction("plrStartDataDiskRepair");
        // quitAfter is off for this dialog, so the action has to end the event loop itself, after
        // the repair was asked for.
        QCoreApplication::quit();
    };
    d.button2 = plrTr("Exit");
    d.button2Action = [] { QCoreApplication::quit(); };
    d.closeAction = [] { QCoreApplication::quit(); };
    d.linkText = plrTr("Learn more");
    d.linkAction = helpArticle("data_disk_corruption");
    plrShowDialog(d);
}

// Whether the processor offers hardware virtualization to this host.
bool virtualizationEnabled()
{
    // A file that cannot be opened counts as no virtualization.
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray info = f.readAll();
    // "vmx" is the processor flag of Intel's virtualization and "svm" that of AMD's. The leading
    // space ties the match to the start of a word, so letters inside a longer flag do not count.
    return info.contains(" vmx") || info.contains(" svm");
}

void sendRawModeStats()
{
    cldSendEngineBootStats("vtx_state", virtualizationEnabled() ? "enabled" : "disabled", "success");
    cldSendPopupStats("raw_mode_error", "popup_shown", "", "", "");
}

// Casting a pointer yields null on a mismatch, where casting a reference would throw. The cast
// also matches classes derived from T, so a base class placed early in a table would hide the rows
// of its derived classes.
template <typename T> bool isA(const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; }

// One machine error and its handling. plrCoreSvcGuard uses a matching row in a fixed order: fail
// with name and collectLogs, then before, then dialog.
struct PlrVmErrorRow {
    bool (*matches)(const std::exception&);
    const char* name; // lastError
    bool collectLogs; // collectLogsOnCoreError := hidden
    // May be null, so it is tested before the call; dialog is called untested and must be set in
    // every row.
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

// Records the failure for the rest of the player. It runs before the dialog is requested, so the
// error is already in PlrGlobals when the user sees the dialog.
void fail(const char* name, bool collectLogs)
{
    PlrGlobals& g = plrGlobals();
    g.coreSvcErr = -1;
    {
        // stateMutex guards lastError, a string that another thread must not read half written;
        // the lock is released before the remaining flag is set.
        std::lock_guard lock(g.stateMutex);
        g.lastError = name;
    }
    // With collectLogs the flag takes the value of hidden at this moment: true for a hidden
    // player, false for a visible one. Without collectLogs an earlier value stays.
    if (collectLogs)
        g.collectLogsOnCoreError = g.hidden.load();
}

// The fallback for failures without a row in kRows. The text of the exception goes to the log
// alone; lastError gets the fixed name and the user the generic dialog.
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
        // The state is copied under the lock and used after it, so the lock is not held while the
        // dialog is built.
        std::lock_guard lock(g.stateMutex);
        ready = g.state == PLR_STATE_READY;
    }
    PlrDialogInfo d;
    d.type = PLR_DIALOG_DESCRIPTIVE;
    d.image = QStringLiteral("ErrorBanner");
    // Closing the dialog counts as a refusal. Some answer has to be sent, because the core service
    // thread waits for one.
    d.closeAction = [] { plrVmErrorAnswer(-1); };
    // Lets plrOnMachineError find this dialog again and take it away when the next machine error
    // arrives.
    d.windowSlot = &g.dataDiskPopup;
    // The machine resumes before the answer 0 is sent, so the waiting thread goes on with a
    // machine that was already told to run.
    const PlrDialogAction resume = [] {
        plrWithMachine([](VmmgrMachine& m) { m.resume(); });
        plrVmErrorAnswer(0);
    };
    if (code == XERR_NOSPC) {
        // A machine held while the player is ready was already in use, so the title names the
        // condition; before that the same condition means a failed start.
        d.title = ready ? plrTr("Low disk space") : plrTrProduct("Cannot start %1");
        d.text
            = plrTrProduct("Your PC is out of disk space. Please free up some space to continue using %1.");
        d.button1 = plrTrProduct("Exit %1");
        d.button1Action = [] { plrVmErrorAnswer(-1); };
        d.button2 = plrTr("Okay");
        d.button2Action = resume;
        // The link sends no answer, so the core service thread goes on waiting after the article
        // was asked for.
        d.linkAction = helpArticle("low_disk_space");
    } else {
        d.title = ready ? plrTr("Low memory") : plrTrProduct("Cannot start %1");
        d.text
            = plrTrProduct(" Your PC is low on RAM. Please close a few applications to continue using %1.");
        d.button1 = plrTr("Okay");
        d.button1Action = resume;
        d.linkAction = helpArticle("low_ram");
    }
    d.linkText = plrTr("Learn more");
    plrShowDialog(d);
}

} // namespace

void plrCoreSvcGuard(const std::function<void()>& body)
{
    // The handlers go from the special to the general: VmmgrException is itself a std::exception,
    // so with the order reversed no row would be tried. A VmmgrLowDiskSpace, for example, passes
    // eleven rows and matches the twelfth: lastError becomes "VmmgrLowDiskSpace", the log flag
    // stays as it was, no statistics are sent and showLowDiskAtStart runs.
    try {
        body();
    } catch (const VmmgrException& e) {
        for (const PlrVmErrorRow& row : kRows) {
            if (!row.matches(e))
                continue;
            fail(row.name, row.collectLogs);
            if (row.before)
                row.before();
            row.dialog();
            return;
        }
        // A machine error of a class without a row.
        general(e.what());
    } catch (const std::exception& e) {
        general(e.what());
    } catch (...) {
        // Not an exception of the machine or the library: still one of the
        // core service's failures, not a reason to end the process.
        general("unknown exception");
    }
}

// Leaves coreSvcErr and lastError alone, unlike the failures that pass through plrCoreSvcGuard.
// errorDialog sets quitAfter, so the player ends with the dialog.
void plrShowUnexpectedShutdownDialog()
{
    PlrDialogInfo d = errorDialog(
        PLR_DIALOG_SIMPLE_NARROW, "Error", "Unexpected shutdown. Please send a problem report.");
    d.button1 = plrTr("Report a problem");
    d.button1Action = reportProblem();
    d.button2 = plrTr("Close");
    plrShowDialog(d);
}

void plrOnMachineError(int32_t code)
{
    PlrGlobals& g = plrGlobals();
    // A new report replaces the dialog of the previous one, so two held-machine dialogs do not
    // compete for the one answer.
    if (QObject* old = g.dataDiskPopup) {
        // Hidden, not closed: closing would run its close action, an answer
        // meant for the condition it was shown for.
        g.dataDiskPopup = nullptr;
        // The slot holds a plain QObject, so hide is called by its name, which works for a window
        // and a widget alike.
        QMetaObject::invokeMethod(old, "hide");
        old->deleteLater();
    }
    // Another code gets this far too: it has then removed the old dialog and shows no new one.
    if (code == XERR_NOSPC || code == XERR_NOMEM)
        showHeldMachineDialog(code);
}
