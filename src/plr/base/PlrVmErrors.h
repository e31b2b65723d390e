#pragma once
// Machine errors as the user meets them: the failures of the core service
// thread, caught by class, each with its own dialog; the unexpected-shutdown
// dialog; the low-disk and low-memory dialogs that let the user resume a
// held machine; and the recovery actions the dialogs' buttons run (help
// articles, the compatible image, the Hyper-V tools, the data-disk repair).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs body (the core service thread's steps) and catches every machine
// error: sets coreSvcErr to -1 and lastError to the error's name, for some
// errors collectLogsOnCoreError to the value of hidden, and queues the
// error's dialog. Never throws. Core service thread.
void plrCoreSvcGuard(const std::function<void()>& body);

// The dialog of a machine that stopped by itself (queued). Any thread.
void plrShowUnexpectedShutdownDialog();

// GUI thread: the machine is held (code 28 no disk space, 12 low memory)
// and the core service thread waits for the answer; any other code shows
// nothing.
void plrOnMachineError(int32_t code);

// ---- Help ---------------------------------------------------------------------

// Opens a help article of the product's site by name (UiBackend's
// openHelpArticle on the GUI thread); logged when the UI has no backend.
// Any thread.
void plrOpenHelpArticle(const std::string& article);
// The raw-mode help article for this system (UiBackend's openRawModeHelp).
void plrOpenRawModeHelp();
// The graphics engine gives no frames to record ("pga"): the dialog whose
// button opens the article "screen_record_unsupported". GUI thread.
void plrShowRecordingUnsupportedDialog();
// The performance warning of a machine limited to one processor core, whose
// button opens that article.
void plrShowRawModeWarning();

// ---- Recovery actions (GUI thread: the dialog buttons' actions) ---------------------

// "How to enable hardware virtualization": statistics, then the raw-mode help.
void plrOnRawModeArticleClicked();
// "Install compatible KestraBox": statistics, then the 32-bit image: the
// player of the instance "Nougat32" when an instance runs that image, else
// the instance manager installs it.
void plrOnInstallCompatibleClicked();
// The close button of the virtualization-needed dialog: statistics only.
void plrOnRawModeCloseClicked();
// Starts the Hyper-V settings tool ("-locale=<kbo.locale>",
// "-instance=<instance>") without waiting for it.
void plrLaunchHyperVEnabler();
// Asks to add the current user to the Hyper-V administrators and, only when
// that request went through, to restart the machine. Neither is carried out
// here: both are recorded host actions (xplHostAction).
void plrGrantHyperVAccessAndRestart();
// "Repair now": hides the main window, shows the repair window
// ("qrc:/PlrDataDiskCorruptionProgress.qml") and repairs the data disk on a
// worker thread; the window's result prompt ends the player.
void plrStartDataDiskRepair();

// What the repair tells its window: the repair worked or failed, or it
// still runs after the wait. Called on the worker thread.
enum class PlrRepairPrompt { Success, Failure, StillRunning };
using PlrRepairWindowCall = std::function<void(PlrRepairPrompt prompt)>;
// The repair itself (worker thread): runs the runtime's tool "KrelVMMgr"
// with "internalcommands repairhd -format FORMAT DISK" on the instance's data
// disk ("Data.vhdx", else "Data.vhd", else "Data.vdi"; FORMAT from its name)
// and waits for it.
// After PLR_REPAIR_WAIT it tells the window the repair still runs and waits
// on: the result is read only once the tool has ended, and exit code 0 alone
// is success. A tool that cannot be started is a failure.
void plrFixDataDiskCorruption(const std::string& instance, const PlrRepairWindowCall& window);

// How long the repair runs before the window says it still runs (30 s;
// tests shorten it).
inline constexpr std::chrono::milliseconds PLR_REPAIR_WAIT { 30000 };
void plrSetRepairWaitForTest(std::chrono::milliseconds wait);

// The maker's support contact that the repair's failure prompt offers.
inline constexpr char PLR_SUPPORT_EMAIL[] = "support@kestrabox.com";

// Tests: replaces how the actions start a program they do not wait for
// (argv: program first); the result is the start's XERR. Null restores the
// real start (xprocCreate).
using PlrToolStart = std::function<int(const std::vector<std::string>& argv)>;
void plrSetToolStartForTest(PlrToolStart start);
