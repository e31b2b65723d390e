// PlrBackend's tools: the players of the other instances (start, arrange,
// mute, reload), the product's tools and the sibling app, the update check,
// the data-disk optimisation and the battery-power warning's throttle.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/eng/PlrAction.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrArrange.h"
#include "plr/window/PlrUi.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ipc/Ipc.h"
#include "prpc/PlrRpc.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "utl/UtlProcs.h"
#include "xpl/Xlog.h"
#include "xpl/Xproc.h"
#include "xpl/Xreg.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QStorageInfo>
#include <QUrl>

#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string stdString(const QString& text) { return text.toStdString(); }

// The sibling cloud-gaming app: its statistic's name and package, and its
// web page for a machine without it.
constexpr char kKbxName[] = "KestraBox X";
constexpr char kKbxPackage[] = "com.kestrabox.kbxlauncher";
constexpr char kKbxPage[] = "https://www.kestrabox.com/kestrabox-x";

// The warning shows once in this long, over all instances.
constexpr int64_t kChargerWarningPeriodMs = 86400000;

// The data-disk files an instance may have, each counted when it exists.
constexpr const char* kDataDisks[] = { "Data.vdi", "Data_orig.vdi", "Data.vhd", "Data_orig.vhd" };

fs::path onboardingMarker() { return utlDataDir() / "Engine" / "diskOptimization_onboarding"; }

std::function<int64_t()>& bootClock()
{
    static std::function<int64_t()> clock;
    return clock;
}

// Milliseconds since the machine started, sleep included.
int64_t bootMillis()
{
    if (bootClock())
        return bootClock()();
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether the warning is due at nowMs after the stored time.
bool chargerWarningDue(const std::string& stored, int64_t nowMs)
{
    if (stored.empty())
        return true;
    int64_t last = 0;
    const auto [end, ec] = std::from_chars(stored.data(), stored.data() + stored.size(), last);
    if (ec != std::errc() || end != stored.data() + stored.size())
        return true;
    if (last > nowMs)
        return true;
    return nowMs - last > kChargerWarningPeriodMs;
}

// The player of an instance: a client for its endpoint.
std::unique_ptr<IpcClient> playerClient(const std::string& instance)
{
    return ipcClientCreate(utlObjectName("plr_" + instance));
}

// The available part of the main window's screen (the primary screen
// without a window).
QRect availableScreen()
{
    QScreen* screen = plrGlobals().mainWindow ? plrGlobals().mainWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

// ---- other instances -------------------------------------------------------------------------

int PlrBackend::getInstancesCount() { return static_cast<int>(confGetInstanceNames().size()); }

void PlrBackend::launchAndArrangeAllInstances()
{
    confReload();
    // The window facts are the GUI thread's: the worker takes copies.
    plrStartWorker(
        "launchAndArrangeAllInstances", [available = availableScreen(), sizing = plrArrangeSizing()] {
            const int interval = std::max(confGetI32("kbo.mim.batch_operation_interval"), 1000);
            for (const std::string& name : confGetInstanceNames()) {
                // A player that runs already hands the request to the running one.
                utlStartInstallTool("QV-Player.exe", { "--instance", name }, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(interval));
            }
            plrArrangeInstances(available, sizing);
        });
}

void PlrBackend::enableMuteModeForRunningInstances(bool mute)
{
    for (const std::string& name : confGetInstanceNames())
        plrMuteMediaRpc(playerClient(name).get(), mute);
}

void PlrBackend::reloadConfInAllInstances(bool reloadForCurrentInstanceOnly)
{
    const std::string own = confGetInstance();
    for (const std::string& name : confGetInstanceNames()) {
        if ((name == own) != reloadForCurrentInstanceOnly)
            continue;
        const auto client = playerClient(name);
        if (!client) {
            XLOGE(XLOG_MOD_PLR, "IPC client for {} init failed: err {}", utlObjectName("plr_" + name), -1);
            continue;
        }
        plrOnConfChangedRpc(client.get());
    }
}

void PlrBackend::reloadConfInAllInstances() { reloadConfInAllInstances(false); }

void PlrBackend::launchMultiInstanceManager()
{
    // Its window takes a moment to come, and a start that failed shows
    // nothing at all: the user is told either way.
    if (const int err = utlStartInstallTool("QV-MultiInstanceManager.exe", {}, false)) {
        XLOGE(XLOG_MOD_PLR, "Failed to launch Multi-instance Manager: {}", err);
        plrMainShowToast(plrTr("The Multi-instance manager could not be started."));
        return;
    }
    plrMainShowToast(plrTr("Opening the Multi-instance manager…"));
}

// ---- guest apps -----------------------------------------------------------------------------

void PlrBackend::launchApp(const QString& pkgName, const QString& activity)
{
    gcallLaunchActivityRpc(stdString(pkgName), stdString(activity), "");
}

void PlrBackend::openLocationProvider()
{
    gcallLaunchActivityRpc("com.location.provider", "com.location.provider.MapsActivity", "");
}

// ---- the sibling app, tools and the update check -------------------------------------------------

void PlrBackend::launchKestraBoxX(const QString& param)
{
    if (plrLaunchKbx(stdString(param))) {
        cldSendAppClickStats(kKbxName, kKbxPackage, 1, "", false);
        return;
    }
    plrOpenInHostBrowser(kKbxPage, "launchKestraBoxX");
    cldSendAppClickStats(kKbxName, kKbxPage, 1, "", false);
}

void PlrBackend::launchKestraBoxX() { launchKestraBoxX(QString()); }

void PlrBackend::openClipwrightOnKestraboxX() { launchKestraBoxX(QStringLiteral("-clipwright")); }

bool PlrBackend::isClipwrightButtonVisble()
{
    const std::string path = utlGetKbxRegString("run", "");
    std::error_code ec;
    return !path.empty() && fs::exists(path, ec);
}

void PlrBackend::launchDataManagerBinary(const QString& param)
{
    utlStartInstallTool("QV-DataManager.exe", { "-" + stdString(param) }, true);
}

bool PlrBackend::runKestraBoxServicesNotificationManager()
{
    const std::string path = xregReadString(XREG_HKEY_CURRENT_USER, "SOFTWARE\\KestraBoxServices", "Run", "");
    if (path.empty()) {
        XLOGE(XLOG_MOD_PLR,
            "Failed to launch KestraBox Services Push Notification settings: Path/Registry does not "
            "exist!!!");
        return false;
    }
    if (const int err = xprocCreate(
            nullptr, { path, "--manage-notification", "--hidden", "--trigger-point=zq5_settings" })) {
        XLOGE(XLOG_MOD_PLR, "{}: Failed to launch KestraBox Services Push Notification settings: err {}",
            "runKestraBoxServicesNotificationManager", err);
        return false;
    }
    cldSendZintraNotifyStats("manage_notifications_clicked", "zq5", "zq5_settings");
    return true;
}

void PlrBackend::checkForUpdate() { cldCheckUpgradeAsync(onCheckForUpdateReply); }

void PlrBackend::onCheckForUpdateReply(int status, const std::string& reply)
{
    XLOGI(XLOG_MOD_PLR, "check for update in plr11 {} ", status);
    plrRunOnGui(PlrHandover::Auto, [status, text = QString::fromStdString(reply)] {
        if (QObject* about = plrFindSettingsItem(QLatin1String(kPlrAboutPageName)))
            plrAboutPageCheckForUpdateCallback(about, status, text);
    });
}

// ---- data-disk optimisation -----------------------------------------------------------------------

bool PlrBackend::showDiskOptimizationSetting() { return !plrGlobals().hasNoVhdxDisk; }

int PlrBackend::computeOptimizationSpaceRequired()
{
    const std::vector<std::string> images = confGetList("kbo.installed_images");
    const std::set<std::string> instances = confGetInstanceNames();
    uint64_t maxSum = 0;
    for (const std::string& image : images) {
        uint64_t sum = 0;
        for (const std::string& instance : instances) {
            if (!instance.starts_with(image))
                continue;
            for (const char* disk : kDataDisks) {
                std::error_code ec;
                const uintmax_t size = fs::file_size(utlDataDir() / "Engine" / instance / disk, ec);
                if (!ec)
                    sum += size;
            }
        }
        maxSum = std::max(maxSum, sum);
    }
    const double total = double(maxSum) + double(maxSum) * 0.2 * double(images.size());
    return static_cast<int>(static_cast<uint64_t>(total) >> 20);
}

bool PlrBackend::optimizationSpaceSuffices(int64_t freeBytes, int sizeRequired)
{
    return freeBytes >= 0 && int64_t(sizeRequired) < (freeBytes >> 20);
}

bool PlrBackend::isOptimizationSpaceAvailable(int sizeRequired)
{
    const QStorageInfo volume(QString::fromStdString(utlDataDir().string()));
    // A volume that cannot be asked has no room.
    if (!volume.isValid() || !volume.isReady())
        return false;
    return optimizationSpaceSuffices(volume.bytesAvailable(), sizeRequired);
}

void PlrBackend::launchDiskOptimization(const QString& instance)
{
    removeDiskOptimizationOnboarding();
    if (const int err
        = utlStartInstallTool("QV-DiskFormatCheck.exe", { "--instance", stdString(instance) }, false))
        XLOGE(
            XLOG_MOD_PLR, "{}: Failed to launch DiskOptimizationTool: err {}", "launchDiskOptimization", err);
}

void PlrBackend::removeDiskOptimizationOnboarding()
{
    std::error_code ec;
    fs::remove(onboardingMarker(), ec);
    if (ec) {
        // The red dot stays while the marker does.
        XLOGE(XLOG_MOD_PLR, "{}: cannot remove the marker: {}", __func__, ec.message());
        return;
    }
    setDiskOptimizationOnboarding(false);
}

QString PlrBackend::getDataDrive()
{
    const QStorageInfo volume(QString::fromStdString(utlDataDir().string()));
    return QChar(0x202D) + volume.rootPath() + QChar(0x202C);
}

// ---- battery-power warning ----------------------------------------------------------------------

bool PlrBackend::isChargerWarningRequired()
{
    // Another instance may have shown it since this one read the store.
    confReload();
    if (!confGetBool("kbo.show_charger_warning"))
        return false;
    const int64_t now = bootMillis();
    if (!chargerWarningDue(confGetString("kbo.charger_warning_last_display_time"), now))
        return false;
    confSetString("kbo.charger_warning_last_display_time", std::to_string(now));
    confCommit();
    return true;
}

void PlrBackend::releaseDisplayChargerWarningLock()
{
    PlrGlobals& g = plrGlobals();
    if (g.chargerWarningLock.owns_lock())
        g.chargerWarningLock.unlock();
}

void plrSetBootClockForTest(std::function<int64_t()> clock) { bootClock() = std::move(clock); }
