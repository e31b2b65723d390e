#include "plr/process/PlrHandover.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrLaunch.h"
#include "plr/guest/PlrInstall.h"
#include "plr/process/PlrSignals.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrArrange.h"
#include "plr/window/PlrUi.h"

#include "gcall/Gcall.h"
#include "xpl/XlogEscape.h"

#include "ipc/Ipc.h"
#include "prpc/PlrRpc.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"

#include <boost/json.hpp>

#include <chrono>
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

void handOver(IpcClient* client, const std::string& cmd)
{
    PlrGlobals& g = plrGlobals();
    if (cmd == "installApp") {
        if (!isSet("store")) {
            XLOGE(XLOG_MOD_PLR, "store not set for installApp option");
            return;
        }
        g.firstStart = false;
        std::string extras = opt("extras");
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
    } else {
        XLOGW(XLOG_MOD_PLR, "{}: unknown cmd {} ignored", "plrPerformCommandLineAction", xlogEscape(cmd));
    }
}

// The launch of the command line's app once the guest has booted; a share
// id of the command line (a shortcut of shared data) reaches the effects
// before the app starts.
void launchLocally(const std::string& package, const std::string& source, const std::string& csid)
{
    if (!plrIsAppLaunchAllowedHcall(package, false))
        return; // the check showed its own dialog where one applies
    std::string activity;
    if (!plrFindLaunchActivity(package, activity))
        return;
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.launchMutex);
        g.cmdLinePackage = package;
    }
    plrAddLaunchRecord(package, source, false);
    plrGetShareData(csid, package);
    gcallLaunchActivityRpc(package, activity, "");
}

void carryOutLocally(const std::string& cmd)
{
    PlrGlobals& g = plrGlobals();
    if (cmd == "installApp") {
        if (!isSet("store")) {
            XLOGE(XLOG_MOD_PLR, "store not set for installApp option");
            return;
        }
        g.firstStart = false;
        std::string extras = opt("extras");
        if (extras.empty())
            extras = plrDefaultInstallExtras(opt("appname"), opt("attemptId"));
        plrLaunchAppStore(opt("store"), opt("package"), extras, opt("source"), true);
        plrGetShareData(opt("csid"), opt("package"));
    } else if (cmd == "searchApp") {
        if (!isSet("store")) {
            XLOGE(XLOG_MOD_PLR, "store not set for searchApp option");
            return;
        }
        g.firstStart = false;
        gcallLaunchAppStoreSearchRpc(opt("store"), opt("query"));
    } else if (cmd == "launchApp" || cmd == "launchAppWithKbx") {
        launchLocally(opt("package"), opt("source"), opt("csid"));
    } else if (cmd == "launchUrl") {
        gcallLaunchUrlRpc(opt("url"));
    } else if (cmd == "uninstallApp") {
        gcallUninstallAppRpc(opt("package"));
    } else if (cmd == "callAffiliateTrackingForPackage") {
        gcallAffiliateTrackingForPackageRpc(opt("package"), opt("source"), opt("attemptId"));
    } else if (cmd == "installApk") {
        plrInstallApkOnWorker(opt("filepath"), isSet("bridge"), opt("attemptId"), opt("source"));
    } else if (cmd == "updateEffect") {
        plrCheckEffectUpgrade(opt("uid"), opt("token"));
    } else {
        XLOGW(XLOG_MOD_PLR, "{}: unknown cmd {} ignored", "plrPerformCommandLineAction", xlogEscape(cmd));
    }
}

// Whether the running player still takes handed-over commands: it holds its
// don't-hand-over mutex from before its message server listens until its
// stop, and a stop signal to this process ends the wait too.
bool ownerStillTakesCommands()
{
    if (plrStopSignalReceived())
        return false;
    XmutexNamed& m = plrGlobals().dontHandoverMutex;
    if (!m.try_lock())
        return true;
    m.unlock();
    return false;
}

// A client of the running player's endpoint, connected once its server
// listens; null (logged) when it cannot be made. The running player takes
// hand-overs from before its message server starts (its modules start in
// between), so the first client waits for the server while that player
// still takes commands, up to PLR_HANDOVER_WAIT_MS; after a failed wait the
// client is still returned and its sends fail with their own log lines.
std::unique_ptr<IpcClient> playerClient()
{
    const std::string endpoint = utlObjectName("plr_" + plrGlobals().instanceName);
    auto client = std::make_unique<IpcClient>();
    if (const int err = ipcClientInit(client.get(), endpoint); err != 0) {
        XLOGE(XLOG_MOD_PLR, "Plr IPC client init failed for {}: err {}", endpoint, err);
        return nullptr;
    }
    // Set once a wait failed: the action's later clients do not wait again.
    static bool serverMissing = false;
    const auto start = std::chrono::steady_clock::now();
    int err = ipcClientWaitForServer(client.get(), 0);
    if (err == XERR_TIMEDOUT && !serverMissing) {
        XLOGI(XLOG_MOD_PLR, "waiting for the running player's message server {}", endpoint);
        err = ipcClientWaitForServer(client.get(), PLR_HANDOVER_WAIT_MS, ownerStillTakesCommands);
        const auto waited
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (err == 0)
            XLOGI(XLOG_MOD_PLR, "the running player's message server listens after {} ms", waited.count());
        else if (err == XERR_CANCELED)
            XLOGW(XLOG_MOD_PLR, "the running player stopped before its message server listened");
        else
            XLOGE(XLOG_MOD_PLR, "the running player's message server did not listen within {} ms: err {}",
                waited.count(), err);
        serverMissing = err != 0;
    }
    return client;
}

} // namespace

std::string plrDefaultInstallExtras(const std::string& appName, const std::string& attemptId)
{
    boost::json::object o;
    o["app_name"] = appName;
    o["is_auto_install"] = true;
    o["attempt_id"] = attemptId;
    return xjsonPrettyString(o);
}

void plrPerformCommandLineAction(bool handover)
{
    PlrGlobals& g = plrGlobals();
    if (!isSet("cmd")) {
        XLOGI(XLOG_MOD_PLR, "No optional args provided");
        if (!handover)
            return;
        if (g.hidden) {
            XLOGI(XLOG_MOD_PLR,
                "Will not bring already running instance to front as current instance is hidden");
        } else if (auto client = playerClient()) {
            XLOGI(XLOG_MOD_PLR, "No optional args provided, calling bringToFrontRPC");
            plrBringToFront(client.get());
        }
        return;
    }
    if (!handover) {
        carryOutLocally(opt("cmd"));
        return;
    }
    if (auto client = playerClient())
        handOver(client.get(), opt("cmd"));
}

std::string plrKbxShortcutRequest(const std::string& package, const std::string& instance)
{
    boost::json::object data;
    data["package"] = package;
    data["instance"] = instance;
    data["windowState"] = "minimized";
    boost::json::object o;
    o["event"] = "shortcut";
    o["data"] = std::move(data);
    return "KestraBoxX:" + boost::json::serialize(o);
}

void plrPerformKbxLaunchIfRequired(bool alreadyRunning)
{
    if (opt("cmd") != "launchAppWithKbx")
        return;
    PlrGlobals& g = plrGlobals();
    g.firstStart = false;
    XLOGI(
        XLOG_MOD_PLR, "Launching Kbx: alreadyRunning : {} , plrHidden: {}", alreadyRunning, g.hidden.load());
    if (utlIsAppRunning())
        return;
    if (plrLaunchKbx(plrKbxShortcutRequest(opt("package"), g.instanceName)) || !g.hidden)
        return;
    // The sibling app is not there: the player shows itself instead.
    if (!alreadyRunning) {
        plrShowMainWindow(false);
        return;
    }
    if (auto client = playerClient())
        plrBringToFront(client.get());
}
