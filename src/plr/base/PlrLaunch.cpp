#include "plr/base/PlrLaunch.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"

#include "appc/Appc.h"
#include "gcall/Gcall.h"
#include "grm/Grm.h"
#include "xpl/Xerr.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xsem.h"

namespace {

// Packages a launch starts without an entry in the installed-app cache.
const struct {
    const char* package;
    const char* activity;
} kSpecialLaunches[] = {
    { "com.android.vending", "com.android.vending.AssetBrowserActivity" },
    { "com.kestrabox.quest", "com.kestrabox.quest.QuestActivity" },
};

// Gives back the unit held; launchSemMutex held by the caller.
void releaseLocked(PlrGlobals& g)
{
    if (!g.launchSemaphoreHeld)
        return;
    const std::string name = grmLaunchSemaphoreName(g.launchSemaphorePackage);
    XLOGI(XLOG_MOD_PLR, "Releasing semaphore: {}", xlogEscape(name));
    XsemNamed sem;
    if (const int err = sem.open(name); err != 0)
        XLOGW(XLOG_MOD_PLR, "Semaphore not present: {}, {}", xlogEscape(g.launchSemaphorePackage),
            xerrToString(err));
    else if (const int err = sem.post(); err != 0)
        XLOGW(XLOG_MOD_PLR, "{}: cannot give back a unit of {}: {}", "plrReleasePackageSemaphore",
            xlogEscape(name), xerrToString(err));
    g.launchSemaphoreHeld = false;
}

} // namespace

void plrAcquirePackageSemaphore(const std::string& package)
{
    XLOGI(XLOG_MOD_PLR, "{}", "plrAcquirePackageSemaphore");
    const std::string name = grmLaunchSemaphoreName(package);
    XLOGI(
        XLOG_MOD_PLR, "{}, acquiring package semaphore: {}", "plrAcquirePackageSemaphore", xlogEscape(name));
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.launchSemMutex);
        // One unit a process: a unit of another launch goes back first.
        releaseLocked(g);
        XsemNamed sem;
        if (const int err = sem.open(name); err != 0) {
            XLOGW(XLOG_MOD_PLR, "Semaphore not present: {}, {}", xlogEscape(package), xerrToString(err));
            return;
        }
        if (sem.tryWait()) {
            g.launchSemaphorePackage = package;
            g.launchSemaphoreHeld = true;
            return;
        }
        XLOGW(XLOG_MOD_PLR, "Killing app since count exceeded to acquire package semaphore: {}",
            xlogEscape(name));
    }
    // Outside the lock: the guest call may wait for the guest.
    gcallStopAppRpc(package);
}

void plrReleasePackageSemaphore()
{
    XLOGI(XLOG_MOD_PLR, "{}", "plrReleasePackageSemaphore");
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.launchSemMutex);
    releaseLocked(g);
}

void plrFollowForegroundSemaphore(const std::string& package)
{
    PlrGlobals& g = plrGlobals();
    bool acquire = false;
    {
        std::lock_guard lock(g.launchSemMutex);
        if (package == g.launchSemaphorePackage) {
            acquire = !g.launchSemaphoreHeld;
        } else {
            releaseLocked(g);
            acquire = grmIsPackageSemaphoreHeld(package);
        }
    }
    if (acquire)
        plrAcquirePackageSemaphore(package);
}

bool plrIsAppLaunchAllowedHcall(const std::string& package, bool isFromRecentApps)
{
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.launchMutex);
        g.launchCheckPackage = package;
        g.launchCheckResult = isFromRecentApps;
    }
    plrReleasePackageSemaphore();
    if (const auto window = grmEvaluate(package, "0");
        window && (!isFromRecentApps || window->launchCountMatch)) {
        plrShowGrmDialog(package, window);
        return false;
    }
    if (grmIsPackageSemaphoreHeld(package))
        plrAcquirePackageSemaphore(package);
    return true;
}

bool plrFindLaunchActivity(const std::string& package, std::string& activity)
{
    for (const auto& s : kSpecialLaunches) {
        if (package == s.package) {
            activity = s.activity;
            return true;
        }
    }
    AppcAppInfo app;
    if (appcGetAppInfo(appcGetInstance(), package, app) != 0)
        return false;
    activity = app.activity;
    return true;
}

void plrAddLaunchRecord(const std::string& package, const std::string& source, bool fromIpc)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.launchMutex);
    g.launchSources.try_emplace(package, PlrLaunchRecord { source, fromIpc });
}

PlrLaunchRecord plrTakeLaunchRecord(const std::string& package)
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.launchMutex);
    const auto it = g.launchSources.find(package);
    if (it == g.launchSources.end())
        return {};
    PlrLaunchRecord record = std::move(it->second);
    g.launchSources.erase(it);
    return record;
}
