// The guest's completions of settings that act inside it: device profile,
// locale, root access, input debugging, adb, an app's data and an app's
// custom orientation. Each commits or undoes the configuration change and
// tells the open settings window; window calls run on the GUI thread.
#include "plr/guest/PlrHcall.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrQml.h"
#include "plr/eng/PlrAppImagePreference.h"
#include "plr/eng/PlrExitPromotionViewModel.h"
#include "plr/window/PlrUi.h"

#include "appc/Appc.h"
#include "bridge/client/BridgeRpc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "kmm/Kmm.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <QMetaObject>
#include <QVariant>

#include <string>

namespace {

// On the GUI thread: call(page, status) on the settings page named item,
// when the settings window shows it.
void callItem(const char* item, bool (*call)(QObject*, int), int status)
{
    plrRunOnGui(PlrHandover::Queued, [item, call, status] {
        if (QObject* page = plrFindSettingsItem(QLatin1String(item)))
            call(page, status);
    });
}

// On the GUI thread: call(window, status) on the settings window while it
// is open.
void callSettingsWindow(bool (*call)(QObject*, int), int status)
{
    plrRunOnGui(PlrHandover::Queued, [call, status] {
        if (QObject* window = plrGlobals().settingsWindow)
            call(window, status);
    });
}

} // namespace

void plrOnSetDeviceProfileCompletedHcall(int status)
{
    XLOGI(XLOG_MOD_PLR, "{}: status {}", __func__, status);
    plrRunOnGui(PlrHandover::Queued, [status] {
        if (QObject* page = plrFindSettingsItem(QLatin1String(kPlrDevicePageName))) {
            // The page decides about its pending change.
            plrDevicePageDeviceProfileSettingChangedClbk(page, status);
        } else if (status == 0) {
            confCommit();
        } else {
            confDiscard();
        }
        plrNotifyInstanceConfigChanged();
    });
}

void plrOnRootDeviceCompletedHcall(int status)
{
    XLOGI(XLOG_MOD_PLR, "{}: status {}", __func__, status);
    callItem(kPlrDevicePageName, plrDevicePageDeviceRootSettingChangedClbk, status);
}

void plrOnClearAppDataCompletedHcall(int status)
{
    XLOGI(XLOG_MOD_PLR, "{}: status {}", __func__, status);
    callItem(kPlrAdvancedPageName, plrAdvancedPageOnAppDataCleared, status);
}

void plrOnEnableInputDebuggingCompletedHcall(int status)
{
    XLOGI(XLOG_MOD_PLR, "{}: status {}", __func__, status);
    callSettingsWindow(plrSettingsAdvanceSettingChangedClbk, status);
}

void plrOnEnableAdbCompletedHcall(int status)
{
    XLOGI(XLOG_MOD_PLR, "{}: status {}", __func__, status);
    if (status == 0) {
        PlrGlobals& g = plrGlobals();
        bool adb = false;
        {
            std::lock_guard lock(g.stateMutex);
            adb = g.settingRequests.adb;
        }
        confSetBool("kbo.enable_adb_access", adb);
        confCommit();
    }
    callSettingsWindow(plrSettingsAdvanceSettingChangedClbk, status);
}

void plrOnSetLocaleCompletedHcall(int status)
{
    PlrGlobals& g = plrGlobals();
    std::string oldLocale, newLocale;
    {
        std::lock_guard lock(g.stateMutex);
        oldLocale = g.settingRequests.oldLocale;
        newLocale = g.settingRequests.newLocale;
    }
    XLOGI(XLOG_MOD_PLR, "{}: status {} locale {} -> {}", __func__, status, xlogEscape(oldLocale),
        xlogEscape(newLocale));
    confSetString("kbo.locale", status == 0 ? newLocale : oldLocale);
    confCommit();
    // The games that need another image, in the new language.
    if (status == 0) {
        plrGetAppImagePreferenceFromCloud();
        // The exit promotions, in the new language.
        plrGetAppExitPromotions();
    }
    plrRunOnGui(PlrHandover::Queued, [status, locale = QString::fromStdString(newLocale)] {
        // The new language's texts; a failed change keeps those loaded.
        if (status == 0)
            plrLoadTranslations(locale);
        if (QObject* window = plrGlobals().settingsWindow) {
            plrSettingsReloadSettingComboboxes(window);
            plrSettingsPreferenceSettingChangedClbk(window, status);
        }
    });
}

void plrOnCustomAppOrientationCompletedHcall(const std::string& json)
{
    std::string package, orientation;
    try {
        const boost::json::value v = xjsonParse(json);
        for (const boost::json::value& e : v.as_array()) {
            const boost::json::object& o = e.as_object();
            package = std::string(o.at("packageName").as_string());
            orientation = std::string(o.at("orientation").as_string());
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{} : failed to parse package from CustomAppOrientationCompletedHcall, exc {}",
            __func__, e.what());
        package.clear();
        orientation.clear();
    }
    XLOGI(XLOG_MOD_PLR, "{}: package {} orientation {}", __func__, xlogEscape(package),
        xlogEscape(orientation));
    // An app on a built-in scheme takes the one made for its new orientation.
    kmmSelectBuiltInScheme(orientation);
    const auto cache = appcGetInstance();
    AppcAppInfo app;
    const bool cached = appcGetAppInfo(cache, package, app) == 0;
    if (cached)
        gcallLaunchActivityRpc(app.package, app.activity, "");
    appcSetAppOrientation(cache, package, orientation);
    cldSendOrientationChangedStats(package, orientation, app.orientation);
}
