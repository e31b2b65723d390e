// The host calls of app installs and removals: the installed-app cache, the
// launcher bridge, the install statistics and the end of an APK install that
// the player started.
#include "plr/guest/PlrHcall.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/guest/PlrDesktopShortcut.h"
#include "plr/guest/PlrHcallFiles.h"

#include "appc/Appc.h"
#include "bridge/client/BridgeRpc.h"
#include "cld/Cld.h"
#include "kmm/KmmCloud.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Android's install failure for an APK without a matching processor ABI.
constexpr int kIncompatibleAbi = -113;

// Takes the place of the general failure message for kIncompatibleAbi, because here the user can
// be pointed to an article with a solution.
void showIncompatibleApkDialog()
{
    PlrDialogInfo d;
    d.type = PLR_DIALOG_SIMPLE;
    d.title = plrTr("Cannot install APK");
    d.description
        = plrTrProduct("This APK is not compatible with the %1 version you are using currently. The article "
                       "below provides a solution for this.");
    d.firstButtonText = plrTr("View article");
    d.onFirstButtonClicked = [] { plrOpenHelpArticle("apk_incompatible_version"); };
    plrShowDialog(d);
}

// The space left to the user on the data directory's volume, in decimal;
// "" when it cannot be read (logged).
std::string freeSpaceText()
{
    std::error_code ec;
    // Only available is used from the result: it leaves out space reserved for privileged users,
    // which free would include.
    const fs::space_info s = fs::space(utlDataDir(), ec);
    if (ec) {
        XLOGE(XLOG_MOD_PLR, "{}: free space of {} unknown: {}", "plrOnInstallApkCompletedHcall",
            utlDataDir().string(), ec.message());
        return "";
    }
    return std::to_string(s.available);
}

// Deletes the APK the guest installed from the shared folder: only a plain
// file name of a regular file there (never a link or a folder).
void deleteInstalledApk(const std::string& name)
{
    if (!utlIsPlainFileName(name)) {
        XLOGE(
            XLOG_MOD_PLR, "{}: refusing the APK name {}", "plrOnInstallApkCompletedHcall", xlogEscape(name));
        return;
    }
    const fs::path path = plrGetSharedFolderPath() / name;
    std::error_code ec;
    // Looks at the entry itself, so a link is seen as a link and fails the regular-file test
    // below.
    const fs::file_status st = fs::symlink_status(path, ec);
    // Gives a wrong kind of entry an error code of its own, so that it skips the removal and
    // shares the log line with real failures. A missing file is logged there as well.
    if (!ec && !fs::is_regular_file(st))
        ec = std::make_error_code(std::errc::operation_not_permitted);
    if (!ec)
        fs::remove(path, ec);
    if (ec)
        XLOGE(XLOG_MOD_PLR, "Failed to delete apk file from path {}. Err = {}", path.string(), ec.value());
}

} // namespace

// Stores the category the cloud returns for a newly installed package. The body decides the
// outcome: error is only logged, and parsing goes on. A body that is not a JSON object, or lacks a
// readable "success" or "category", leaves the cached category alone.
void plrOnAppInstallStatsReply(const std::string& package, int error, const std::string& body)
{
    if (error != 0)
        XLOGE(XLOG_MOD_PLR, "Error in app install stats response");
    boost::system::error_code ec;
    const boost::json::value reply = xjsonParse(body, ec);
    if (ec || !reply.is_object()) {
        XLOGE(XLOG_MOD_PLR, "{}: failed to parse cldSendAppInstallStats data, exc: {}", __func__,
            ec ? ec.message() : std::string("not a JSON object"));
        return;
    }
    const boost::json::object& o = reply.as_object();
    bool success = false;
    if (!xjsonReadBool(o, "success", success, XJSON_HERE(XLOG_MOD_PLR))) {
        XLOGE(XLOG_MOD_PLR, "Error while parsing cldSendAppInstallStats result for package: {}",
            xlogEscape(package));
        return;
    }
    // A false "success" is logged but does not end the function; a category in the same reply is
    // still stored.
    if (!success)
        XLOGE(XLOG_MOD_PLR, "Error in receiving app install response for package: {}", xlogEscape(package));
    std::string category;
    if (!xjsonReadString(o, "category", category, XJSON_HERE(XLOG_MOD_PLR))) {
        XLOGE(XLOG_MOD_PLR, "Error while parsing cldSendAppInstallStats result for package: {}",
            xlogEscape(package));
        return;
    }
    XLOGI(XLOG_MOD_PLR, "Category for package: {} category:{}", xlogEscape(package), xlogEscape(category));
    appcSetAppCategory(appcGetInstance(), package, category);
}

void plrOnAppInstalledHcall(const std::string& package, const std::string& activity,
    const std::string& appLabel, int versionCode, const std::string& versionName,
    const std::string& iconFileName, const std::string& source, bool isUpdate, bool isHomeApp,
    const std::string& attemptId)
{
    XLOGI(XLOG_MOD_PLR, "{}: package {} version {} update {} home {}", __func__, xlogEscape(package),
        versionCode, isUpdate ? 1 : 0, isHomeApp ? 1 : 0);
    // The cache entry is made before the statistics are sent, since their reply sets the category
    // of this same package. Without a cache the remaining steps still run.
    if (const auto cache = appcGetInstance())
        cache->addPackage(
            package, activity, appLabel, versionCode, versionName, iconFileName, isHomeApp, isUpdate);
    PlrGlobals& g = plrGlobals();
    plrWithBridge([&](IpcClient* bridge) {
        bridgeOnAppInstalledRpc(bridge, g.instanceName.c_str(), package.c_str(), activity.c_str(),
            appLabel.c_str(), versionCode, versionName.c_str(), iconFileName.c_str(), isUpdate);
    });
    // package is captured by value, so the reply handler does not depend on the caller's string
    // still existing.
    cldSendAppInstallStats(appLabel, package, versionCode, source, isUpdate, attemptId,
        [package](int error, const std::string& body) { plrOnAppInstallStatsReply(package, error, body); });
    kmmFetchCfgForPackage(package, true, 0); // the newest scheme file of the game, whatever the local one
    // A promoted app that is now installed makes its ad server offer the next one.
    if (!isUpdate)
        plrAdsOnAppInstalled(package);
    plrOnboardingDownloadImagesForPackage(package);
}

void plrOnAppUninstalledHcall(const std::string& package)
{
    XLOGI(XLOG_MOD_PLR, "{}: package {}", __func__, xlogEscape(package));
    const auto cache = appcGetInstance();
    AppcAppInfo app; // version code -1 when the app is not cached
    // Must run before removePackage: the label and version code sent with the statistics at the
    // end come from this cache entry.
    appcGetAppInfo(cache, package, app);
    if (cache)
        cache->removePackage(package);
    plrRemoveDesktopShortcuts(package);
    PlrGlobals& g = plrGlobals();
    plrWithBridge([&](IpcClient* bridge) {
        bridgeOnAppUninstalledRpc(bridge, g.instanceName.c_str(), package.c_str());
    });
    cldSendAppUninstallStats(app.appLabel, package, app.versionCode);
}

// Ends an APK install in a fixed order: the shared copy is deleted, the pending record is taken,
// the launcher is told, and the statistics are sent. A failure may then show a message. The
// deletion and the launcher call happen whatever status says.
void plrOnInstallApkCompletedHcall(int status, const std::string& apkFileName, const std::string& errorString,
    const std::string& attemptId, const std::string& packageName)
{
    XLOGI(XLOG_MOD_PLR, "{}: status {} apk {} package {}", __func__, status, xlogEscape(apkFileName),
        xlogEscape(packageName));
    // Both separators count, so "a\b/game.apk" and "game.apk" each give "game.apk". That bare name
    // is used for the deletion and for finding the pending install.
    const size_t slash = apkFileName.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? apkFileName : apkFileName.substr(slash + 1);
    deleteInstalledApk(name);

    std::string path = apkFileName;
    bool quiet = false;
    // An install with a pending record is reported to the launcher under its host path; any other
    // keeps the guest's name for the file. Taking the record also decides whether the general
    // failure message may appear.
    if (std::optional<PlrPendingInstall> pending = plrTakePendingInstall(name)) {
        path = pending->hostPath;
        quiet = pending->quiet;
    }
    PlrGlobals& g = plrGlobals();
    plrWithBridge([&](IpcClient* bridge) {
        bridgeOnApkInstallCompletedRpc(
            bridge, g.instanceName.c_str(), status, path.c_str(), errorString.c_str(), packageName.c_str());
    });

    CldAppInstallEvent e;
    e.package = packageName;
    e.attemptId = attemptId;
    e.eventStatusCode = std::to_string(status);
    // Only negative values are failures; 0 and positive ones take the success path below.
    if (status < 0) {
        e.eventType = "apk_install_failed";
        e.eventStatus = errorString;
        // Sent with every failure, so a failed install can be compared with the disk space left at
        // that moment.
        e.arg1 = freeSpaceText();
        cldSendAppInstallStatsV2(e);
        // quiet does not suppress this dialog; it silences only the general message in the other
        // branch.
        if (status == kIncompatibleAbi)
            showIncompatibleApkDialog();
        else if (!quiet)
            plrMainShowInstallApkFailureMsg(PlrHandover::Queued);
        return;
    }
    e.eventType = "apk_install_success";
    // Text the guest sends along with a successful install is kept as the event's status;
    // "success" merely fills in for an empty one.
    e.eventStatus = errorString.empty() ? "success" : errorString;
    cldSendAppInstallStatsV2(e);
}

void plrOnAffiliateTrackingCompletedHcall(const std::string& package)
{
    PlrGlobals& g = plrGlobals();
    // Only passes the package on to the launcher, with this instance's name; neither the app cache
    // nor the statistics are involved.
    plrWithBridge([&](IpcClient* bridge) {
        bridgeOnAffiliateTrackingCompletedRpc(bridge, g.instanceName.c_str(), package.c_str());
    });
}
