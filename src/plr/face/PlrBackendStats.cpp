// PlrBackend's statistics, survey and popup services: the QML's events for
// the cloud's statistics, the app survey, the feedback popup's list, the
// performance warning, the ads, onboarding and promotion clicks, the boot
// duration and the quest app.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/eng/PlrPromotions.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QQuickWindow>
#include <QScreen>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::string str(const QString& text) { return text.toStdString(); }

// Six decimals, as the statistics service reads its numbers.
std::string decimal(double value) { return fmt::format("{:f}", value); }

} // namespace

// ---- statistics ---------------------------------------------------------------------

void PlrBackend::sendPopupStats(const QString& popupType, const QString& eventType, const QString& package,
    const QString& popupUrl, const QString& arg1)
{
    cldSendPopupStats(str(popupType), str(eventType), str(package), str(popupUrl), str(arg1));
}

void PlrBackend::sendDisplayAdsStats(const QString& eventType, const QString& arg1, const QString& arg2,
    const QString& arg3, const QString& arg4)
{
    cldSendDisplayAdStats(
        str(eventType), plrGetForegroundPackage(), str(arg1), str(arg2), str(arg3), str(arg4));
}

void PlrBackend::sendNotificationBarStats(const QString& event, const QString& notificationJson)
{
    const std::string text = str(notificationJson);
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(text, ec);
    const boost::json::object* object = ec ? nullptr : doc.if_object();
    const boost::json::value* package = object ? object->if_contains("packageName") : nullptr;
    const boost::json::value* promotion = object ? object->if_contains("promotionId") : nullptr;
    if (!package || !package->is_string() || (promotion && !promotion->is_string())) {
        XLOGW(XLOG_MOD_PLR, "{}: not a notification with a package: {}", "sendNotificationBarStats",
            xlogEscape(text));
        return;
    }
    cldSendNotificationStats(str(event), std::string(package->get_string()),
        promotion ? std::string(promotion->get_string()) : std::string(), "", text);
}

void PlrBackend::sendGameSettingsStats(const QString& packages)
{
    try {
        if (packages.isEmpty()) {
            const bool all = confGetInstanceBool("enable_fullscreen_all_apps");
            cldSendSettingStats("game_settings", "full_screen_launch", "", all ? "enabled" : "disabled",
                "settings", "all_apps_clicked", "", "");
            return;
        }
        for (const QString& part : packages.split(QLatin1Char('+'))) {
            const QString package = part.trimmed();
            if (package.isEmpty())
                continue;
            cldSendSettingStats("game_settings", "full_screen_launch", str(package),
                getFullScreenSettingForApp(package) ? "enabled" : "disabled", "settings", "", "", "");
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "{} : failed to send game settings stats, exc {}", "sendGameSettingsStats",
            e.what());
    }
}

void PlrBackend::sendFpsSliderSettingStats(const QString& arg1)
{
    cldSendSettingStats("performance", "fps_slider", str(arg1), "", "", "", "", plrGetForegroundPackage());
}

void PlrBackend::sendInterfaceScalingStat(const QString& oldUiScaleFactor)
{
    const QQuickWindow* w = plrGlobals().mainWindow;
    const QScreen* screen = w ? w->screen() : nullptr;
    if (!screen) {
        XLOGW(XLOG_MOD_PLR, "{}: no main window on a screen", "sendInterfaceScalingStat");
        return;
    }
    sendInterfaceScalingStat(oldUiScaleFactor, w->devicePixelRatio(), screen->availableGeometry().size());
}

void PlrBackend::sendInterfaceScalingStat(const QString& oldUiScaleFactor, double dpr, const QSize& available)
{
    bool ok = false;
    const double scale = oldUiScaleFactor.toDouble(&ok);
    if (!ok || !std::isfinite(scale) || scale <= 0) {
        XLOGW(XLOG_MOD_PLR, "{}: not a scale factor: '{}'", "sendInterfaceScalingStat",
            xlogEscape(str(oldUiScaleFactor)));
        return;
    }
    cldSendSettingStats("display_settings", "interface_scaling", confGetString("kbo.ui_scale_factor"),
        decimal(std::round(available.width() * scale)), decimal(std::round(available.height() * scale)),
        decimal(dpr / scale), "", "");
}

void PlrBackend::sendMacroStopOnHomeStats(const QString& macroName, bool enabled)
{
    cldSendMacroStopOnHomeStats(
        str(macroName), plrGlobals().instanceName, plrGetForegroundPackage(), enabled);
}

void PlrBackend::sendMiniModeStats(bool disablePinToTop)
{
    cldSendMiniModeStats(plrGetForegroundPackage(), disablePinToTop);
}

void PlrBackend::logUIAction(const QString& buttonLocation, const QString& buttonName)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} clicked", xlogEscape(str(buttonLocation)), xlogEscape(str(buttonName)));
}

// ---- the app survey and the feedback popup ------------------------------------------------

void PlrBackend::openAppSurvey(const QString& package)
{
    const std::string pkg = str(package);
    AppcAppInfo app;
    if (appcGetAppInfo(appcGetInstance(), pkg, app) != 0)
        app = AppcAppInfo {};
    const std::string& instance = plrGlobals().instanceName;
    const std::string account = confGetString("kbo.kestrabox_account_id");
    std::string url = cldGetCommonQueryString(
        confGetString("kbo.kestrabox_cloud_url") + "/qv_suite/open_app_survey", false);
    url += "&app_package=" + pkg;
    url += "&kestrabox_account_id=" + QByteArray::fromStdString(account).toBase64().toStdString();
    url += "&country=" + confGetString("kbo.country");
    url += "&instance=" + instance;
    url += "&machine_id=" + confGetString("kbo.machine_id");
    url += "&version_machine_id=" + confGetString("kbo.version_machine_id");
    url += "&android_id=" + confGetInstanceString("android_id");
    url += "&android_image=" + instance.substr(0, instance.find('_'));
    url += "&campaign_hash=" + confGetString("kbo.campaign_hash");
    url += "&install_id=" + confGetString("kbo.install_id");
    url += "&app_versionName=" + app.versionName;
    url += "&app_versionCode=" + std::to_string(app.versionCode);
    plrOpenInHostBrowser(url, "openAppSurvey");
}

void PlrBackend::addToFeedbackPopupIgnoredList(const QString& package)
{
    std::vector<std::string> list = confGetList("kbo.feedback_popup_ignored_apps");
    list.push_back(str(package));
    confSetList("kbo.feedback_popup_ignored_apps", list);
    confCommit();
}

bool PlrBackend::checkInFeedbackPopupIgnoredList(const QString& package)
{
    const std::vector<std::string> list = confGetList("kbo.feedback_popup_ignored_apps");
    return std::find(list.begin(), list.end(), str(package)) != list.end();
}

// ---- popups -------------------------------------------------------------------------------

void PlrBackend::showRawModeWarningPopup()
{
    PlrDialogInfo info;
    info.type = PLR_DIALOG_DESCRIPTIVE;
    info.title = plrTr("Performance warning");
    info.description
        = plrTrProduct("%1 is currently limited to using 1 CPU core on your PC. Read the FAQ that "
                       "explains how to resolve this.");
    info.imageSource = QStringLiteral("ErrorBanner");
    info.firstButtonText = plrTr("Read FAQ");
    info.onFirstButtonClicked = plrOpenRawModeHelp;
    info.secondButtonColor = QStringLiteral("secondary");
    plrShowDialog(info);
}

void PlrBackend::handleAdsClick(bool close)
{
    plrAdsOnAdClicked(close);
    if (close)
        showFullScreenBlurb();
}

void PlrBackend::destroyOnboardingPopup()
{
    plrOnboardingCloseWindow();
    showFullScreenBlurb();
}

void PlrBackend::doNotShowOnboardingAgain() { plrOnboardingOnDoNotShowAgain(true); }

void PlrBackend::bootPromotionButtonClicked() { plrPromotionsOnButtonClicked(); }

int PlrBackend::getBootDuration()
{
    const int duration = confGetInstanceI32("boot_duration");
    return duration <= 0 ? PLR_DEFAULT_BOOT_DURATION_MS : duration;
}

// ---- the quest app, click actions and the stores -------------------------------------------

void PlrBackend::onQuestIconClick(const QString& source, const QString& extras)
{
    gcallLaunchActivityRpc(PLR_QUEST_PACKAGE, PLR_QUEST_ACTIVITY, str(extras));
    if (source == QLatin1String("play_and_win"))
        plrGlobals().questIconClicked = true;
    else if (source == QLatin1String("rewards_center"))
        cldSendQuestButtonClickedStats("zq5_rewards_center_topbar_icon_clicked");
}

void PlrBackend::onNotificationBarButtonClicked(const QString& notificationJson)
{
    if (const auto action = plrNotificationActionParseFromJson(str(notificationJson)))
        action->execute();
}

void PlrBackend::launchAppStore(
    const QString& store, const QString& packageName, const QString& extraData, const QString& source)
{
    gcallLaunchAppStoreRpc(str(store), str(packageName), str(extraData), str(source));
}
