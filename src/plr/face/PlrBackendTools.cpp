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
#include "plr/window/PlrTools.h"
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

#include <QStorageInfo>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string stdString(const QString& text) { return text.toStdString(); }

// The sibling cloud-gaming app: its statistic's name and package, and its
// web page for a machine without it.
constexpr char kKbxName[] = "KestraBox X";
constexpr char kKbxPackage[] = "com.kestrabox.kbxlauncher";
constexpr char kKbxPage[] = "https://www.kestrabox.com/kestrabox-x";

fs::path onboardingMarker() { return utlDataDir() / "Engine" / "diskOptimization_onboarding"; }

// The player of an instance: a client for its endpoint.
std::unique_ptr<IpcClient> playerClient(const std::string& instance)
{
    return ipcClientCreate(utlObjectName("plr_" + instance));
}

} // namespace

// ---- other instances -------------------------------------------------------------------------

int PlrBackend::getInstancesCount() { return static_cast<int>(confGetInstanceNames().size()); }

void PlrBackend::launchAndArrangeAllInstances() { plrLaunchAndArrangeAllInstances(); }

void PlrBackend::enableMuteModeForRunningInstances(bool mute)
{
    for (const std::string& name : confGetInstanceNames())
        plrMuteMediaRpc(playerClient(name).get(), mute);
}

void PlrBackend::reloadConfInAllInstances(bool reloadForCurrentInstanceOnly)
{
    plrReloadConfInInstances(reloadForCurrentInstanceOnly);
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
    XLOGI(XLOG_MOD_PLR, "The Multi-instance manager was started");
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

bool PlrBackend::runKestraBoxServicesNotificationManager() { return plrLaunchServicesNotificationSettings(); }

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

int PlrBackend::computeOptimizationSpaceRequired() { return plrDiskOptimizationSpaceRequired(); }

bool PlrBackend::isOptimizationSpaceAvailable(int sizeRequired)
{
    return plrDiskOptimizationSpaceAvailable(sizeRequired);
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

bool PlrBackend::isChargerWarningRequired() { return plrTakeChargerWarningTurn(); }

void PlrBackend::releaseDisplayChargerWarningLock()
{
    PlrGlobals& g = plrGlobals();
    if (g.chargerWarningLock.owns_lock())
        g.chargerWarningLock.unlock();
}
