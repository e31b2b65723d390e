// PlrBackend's Android and game settings: what the guest applies (device
// profile, root, language, ADB, input debugging, sounds, sign-in popup,
// airplane mode, a game's orientation, app data), launching games in full
// screen, the gamepad modes, and the settings window the cloud's replies go
// to.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/qml/PlrGameSettingModel.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrSettingsWindow.h"
#include "plr/window/PlrWindowState.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "dcrd/Dcrd.h"
#include "gcall/Gcall.h"
#include "imap/Imap.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <boost/json.hpp>

#include <mutex>

namespace {

bool isCached(const std::string& package)
{
    AppcAppInfo app;
    return !package.empty() && appcGetAppInfo(appcGetInstance(), package, app) == 0;
}

} // namespace

// ---- the settings window and the device profile ---------------------------------------

void PlrBackend::setSettingsWindowObject() { plrRememberSettingsWindow(); }

void PlrBackend::clearSettingsWindowObject() { plrForgetSettingsWindow(); }

void PlrBackend::getDeviceProfileList() { plrRequestDeviceProfiles(); }

QString PlrBackend::getDefaultDeviceProfile()
{
    PlrGlobals& g = plrGlobals();
    std::lock_guard lock(g.stateMutex);
    return QString::fromStdString(g.defaultDeviceProfile);
}

void PlrBackend::setDeviceProfile(const QString& pcode, const QString& caSelector)
{
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.stateMutex);
        g.settingRequests.deviceProfile = pcode.toStdString();
        g.settingRequests.caSelector = caSelector.toStdString();
    }
    gcallSetDeviceProfileRpc(pcode.toStdString(), caSelector.toStdString());
}

void PlrBackend::setCustomDeviceProfile(const QString& deviceManufacturer, const QString& deviceBrand,
    const QString& deviceModel, const QString& caSelector)
{
    gcallSetCustomDeviceProfileRpc(deviceManufacturer.toStdString(), deviceBrand.toStdString(),
        deviceModel.toStdString(), caSelector.toStdString());
}

// ---- settings the guest applies -------------------------------------------------------------

void PlrBackend::setEnableRootAccess(bool enable)
{
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.stateMutex);
        g.settingRequests.root = enable;
    }
    gcallRootDeviceRpc(enable ? 1 : 0);
}

bool PlrBackend::getRootAccessEnabled() { return confGetBool("kbo.feature.rooting"); }

bool PlrBackend::getQuickLaunchEnabled() { return confGetBool("kbo.feature.quicklaunch"); }

void PlrBackend::setPlayerLocale(const QString& oldLocale, const QString& newLocale)
{
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.stateMutex);
        g.settingRequests.oldLocale = oldLocale.toStdString();
        g.settingRequests.newLocale = newLocale.toStdString();
    }
    gcallSetLocaleRpc(newLocale.toStdString());
}

void PlrBackend::enableAdbAccess(bool enable)
{
    PlrGlobals& g = plrGlobals();
    {
        std::lock_guard lock(g.stateMutex);
        g.settingRequests.adb = enable;
    }
    gcallEnableAdbRpc(enable ? 1 : 0);
}

void PlrBackend::setEnableInputDebugging(bool showTouchPoints, bool showPointerLocation)
{
    PlrGlobals& g = plrGlobals();
    g.showTouchPoints = showTouchPoints;
    g.showPointerLocation = showPointerLocation;
    gcallEnableInputDebuggingRpc(showTouchPoints ? 1 : 0, showPointerLocation ? 1 : 0);
}

bool PlrBackend::getShowGuestTouchPoints() { return plrGlobals().showTouchPoints; }

bool PlrBackend::getShowGuestPointerLocation() { return plrGlobals().showPointerLocation; }

void PlrBackend::androidSoundWhileTappingToggle(bool toggleState)
{
    gcallEnableClickSoundRpc(toggleState ? 1 : 0);
}

void PlrBackend::discordSettingToggle()
{
    dcrdInit();
    std::string package;
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        package = plrGlobals().foregroundPackage;
    }
    dcrdUpdateActivity(package);
}

void PlrBackend::clearAppData(const QString& packageList)
{
    XLOGI(XLOG_MOD_PLR, "{}: {}", __func__, xlogEscape(packageList.toStdString()));
    gcallClearAppDataRpc(packageList.toStdString());
}

QVariantList PlrBackend::getInstalledApps() { return plrListInstalledApps(appcGetInstance()); }

void PlrBackend::toggleSignInOnGameLaunchPopup(bool enable)
{
    cldSendMiscellaneousStats("settings",
        { "Preferences", enable ? "ToggleSignInWithGoogle_ON" : "ToggleSignInWithGoogle_OFF",
            CLD_PRODUCT_VERSION, CLD_OEM, confGetString("kbo.country"), "", "" },
        "");
    gcallEnableSignInPopupRpc(enable ? 1 : 0);
}

// ---- airplane mode -----------------------------------------------------------------------------

void PlrBackend::setAirplaneModeSetting(bool isAirplaneModeActive)
{
    plrSetAirplaneMode(isAirplaneModeActive);
}

// ---- a game's orientation and full screen ------------------------------------------------------

void PlrBackend::setGameOrientation(const QString& orientation)
{
    XLOGI(XLOG_MOD_PLR, "orientation {}", xlogEscape(orientation.toStdString()));
    const std::string package = plrGetForegroundPackage();
    gcallStopAppRpc(package);
    // Written by a JSON writer: a quote or backslash in a text stays inside it.
    boost::json::object entry;
    entry["packageName"] = package;
    entry["orientation"] = orientation.toStdString();
    gcallSetCustomAppOrientationRpc(boost::json::serialize(boost::json::array { entry }));
}

bool PlrBackend::isGameOrientationSupported() { return isCached(plrGetForegroundPackage()); }

void PlrBackend::populateFullScreenSettingModel() { plrPopulateFullScreenSettingModel(); }

void PlrBackend::clearGameSettingsModel()
{
    if (PlrGameSettingModel* model = plrGlobals().gameSettingModel)
        model->clear();
}

void PlrBackend::modifyFullScreenSetting(bool isFullScreen, bool isAllAppsClicked, const QString& appName)
{
    PlrGameSettingModel* model = plrGlobals().gameSettingModel;
    if (!model)
        return;
    const std::string package = appName.isEmpty() ? plrGetForegroundPackage() : appName.toStdString();
    model->setFullScreen(isFullScreen, isAllAppsClicked, package);
}

void PlrBackend::modifyFullScreenSetting(bool isFullScreen, bool isAllAppsClicked)
{
    modifyFullScreenSetting(isFullScreen, isAllAppsClicked, QString());
}

int PlrBackend::setAppLaunchInFullScreen(bool)
{
    PlrGameSettingModel* model = plrGlobals().gameSettingModel;
    return model ? appcSetAppsFullScreen(appcGetInstance(), model->getFullScreenTable()) : -1;
}

void PlrBackend::setLaunchInFullScreenForAppPkg(bool isFullScreen)
{
    const std::string package = plrGetForegroundPackage();
    appcSetAppFullScreen(appcGetInstance(), package, isFullScreen);
    cldSendSettingStats("game_settings", "full_screen_launch", package, isFullScreen ? "enabled" : "disabled",
        "toast", "", "", "");
}

bool PlrBackend::getFullScreenSettingForApp(const QString& appPackage)
{
    return plrFullScreenSettingForApp(appPackage.toStdString());
}

// The home screen is no game: it has no full-screen setting of its own.
bool PlrBackend::showFullScreenSetting()
{
    AppcAppInfo app;
    const std::string package = plrGetForegroundPackage();
    return !package.empty() && appcGetAppInfo(appcGetInstance(), package, app) == 0 && !app.isHomeApp;
}

bool PlrBackend::getInstalledAppsCount()
{
    const auto cache = appcGetInstance();
    return cache && !cache->allAppInfo().empty();
}

int PlrBackend::getFullScreenAppsCount()
{
    const PlrGameSettingModel* model = plrGlobals().gameSettingModel;
    return model ? model->fullScreenCount() : 0;
}

void PlrBackend::showFullScreenBlurb() { plrShowFullScreenHint(); }

// ---- gamepads ----------------------------------------------------------------------------------

int PlrBackend::resolveGamepadMode(int mode, bool appSupportsNative, int gamepads)
{
    if (mode == 2)
        return appSupportsNative && gamepads > 0 ? 1 : 0;
    return mode;
}

namespace {

int resolvedMode(int mode)
{
    PlrGlobals& g = plrGlobals();
    bool supports = false;
    {
        std::lock_guard lock(g.stateMutex);
        supports = g.appGamepadSupport;
    }
    return PlrBackend::resolveGamepadMode(mode, supports, g.gamepadCount.load());
}

} // namespace

void PlrBackend::plrGamepadDetectionToggle(bool enable)
{
    imapEnableGamepadDetection(enable);
    const int mode = resolvedMode(confGetI32("kbo.enable_native_gamepad"));
    if (enable)
        ImapSetGamepadMode(mode);
    gcallSetGamepadStateRpc(enable && mode != 0 ? 1 : 0);
}

void PlrBackend::plrSetNativeGamepadMode(int nativeGamepadMode)
{
    const int mode = resolvedMode(nativeGamepadMode);
    if (!confGetBool("kbo.enable_gamepad_detection"))
        return;
    ImapSetGamepadMode(mode);
    gcallSetGamepadStateRpc(mode != 0 ? 1 : 0);
}
