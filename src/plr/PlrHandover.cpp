/*
 * Passes this process's command line on to the player instance that serves the same instance name.
 * plrPerformCommandLineAction connects to that instance's endpoint, then either just brings it to
 * the front or lets handOver translate the "cmd" option into remote calls. The calls run in
 * sequence over one client, which is freed on return.
 */
#include "plr/PlrHandover.h"

#include "plr/PlrGlobals.h"
#include "plr/PlrInstance.h"

#include "ipc/Ipc.h"
#include "plr/client/PlrRpc.h"
#include "utl/UtlNames.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <boost/json.hpp>

#include <memory>

namespace {

// The value of an option, or the empty text when it is not given.
std::string opt(const char* name)
{
    const QString n = QString::fromLatin1(name);
    QCommandLineParser& p = plrGlobals().cmdLine;
    return p.isSet(n) ? p.value(n).toStdString() : std::string();
}

bool isSet(const char* name) { return plrGlobals().cmdLine.isSet(QString::fromLatin1(name)); }

// Sends the calls for one action. Apps, store pages and links also bring the running player to the
// front; uninstalling, effect updates and affiliate tracking leave its window alone.
void handOver(IpcClient* client, const std::string& cmd)
{
    PlrGlobals& g = plrGlobals();
    if (cmd == "installApp") {
        // Without a store there is nothing to open, so the action ends before any call is sent and
        // the player is not brought forward.
        if (!isSet("store")) {
            XLOGE(XLOG_MOD_PLR, "store not set for installApp option");
            return;
        }
        g.firstStart = false;
        std::string extras = opt("extras");
        // Extras given on the command line win as they are; the default is built only when they
        // are empty.
        if (extras.empty())
            extras = plrDefaultInstallExtras(opt("appname"), opt("attemptId"));
        const std::string package = opt("package");
        plrEffectGetShareDataRpc(client, opt("csid").c_str(), package.c_str());
        plrLaunchAppStoreRpc(
            client, opt("store").c_str(), package.c_str(), extras.c_str(), opt("source").c_str());
        plrBringToFront(client);
    } else if (cmd == "searchApp") {
        if (!isSet("store")) {
            XLOGE(XLOG_MOD_PLR, "store not set for searchApp option");
            return;
        }
        g.firstStart = false;
        plrLaunchAppStoreSearchRpc(client, opt("store").c_str(), opt("query").c_str());
        plrBringToFront(client);
    } else if (cmd == "launchApp" || cmd == "launchAppWithKbx") {
        const std::string package = opt("package");
        plrBringToFront(client);
        plrEffectGetShareDataRpc(client, opt("csid").c_str(), package.c_str());
        plrLaunchAppRpc(client, package.c_str(), opt("source").c_str());
    } else if (cmd == "launchUrl") {
        plrLaunchUrlRpc(client, opt("url").c_str());
        plrBringToFront(client);
    } else if (cmd == "installApk") {
        // A hidden install must not raise the player's window; the APK is still installed.
        if (!isSet("hidden"))
            plrBringToFront(client);
        plrInstallApkRpc(client, opt("filepath").c_str(), isSet("bridge"), opt("attemptId").c_str(),
            opt("source").c_str());
    } else if (cmd == "uninstallApp") {
        plrUninstallAppRpc(client, opt("package").c_str());
    } else if (cmd == "updateEffect") {
        plrUpdateEffectRpc(client, opt("uid").c_str(), opt("token").c_str());
    } else if (cmd == "callAffiliateTrackingForPackage") {
        plrAffiliateTrackingForPackageRpc(
            client, opt("package").c_str(), opt("source").c_str(), opt("attemptId").c_str());
    }
    // Any other action is unknown and ignored.
}

} // namespace

std::string plrDefaultInstallExtras(const std::string& appName, const std::string& attemptId)
{
    // For the name "Chess" and attempt "7" the text holds app_name "Chess", is_auto_install true
    // and attempt_id "7". Empty arguments are kept as empty strings.
    boost::json::object o;
    o["app_name"] = appName;
    o["is_auto_install"] = true;
    o["attempt_id"] = attemptId;
    return xjsonPrettyString(o);
}

void plrPerformCommandLineAction(bool handover)
{
    if (!handover)
        return;
    PlrGlobals& g = plrGlobals();
    // Built from the instance name, so instance "a" asks for the object name of "plr_a";
    // g.instanceName must be set before this runs.
    const std::string endpoint = utlObjectName("plr_" + g.instanceName);
    auto client = std::make_unique<IpcClient>();
    // When the connection fails the action is dropped after a log line, with no retry.
    if (const int err = ipcClientInit(client.get(), endpoint); err != 0) {
        XLOGE(XLOG_MOD_PLR, "Plr IPC client init failed for {}: err {}", endpoint, err);
        return;
    }
    // No action means the player was simply started again, so the running one comes to the front,
    // unless this process was asked to stay hidden.
    if (!isSet("cmd")) {
        XLOGI(XLOG_MOD_PLR, "No optional args provided");
        if (g.hidden) {
            XLOGI(XLOG_MOD_PLR,
                "Will not bring already running instance to front as current instance is hidden");
        } else {
            XLOGI(XLOG_MOD_PLR, "No optional args provided, calling bringToFrontRPC");
            plrBringToFront(client.get());
        }
        return;
    }
    handOver(client.get(), opt("cmd"));
}
