// PlrBackend's statistics, survey and popup services: the QML's events for
// the cloud's statistics, the app survey, the feedback popup's list, the
// performance warning, the ads, onboarding and promotion clicks, the boot
// duration and the quest app.
#include "plr/face/PlrBackend.h"

#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrVmErrors.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrNotification.h"
#include "plr/eng/PlrOnboarding.h"
#include "plr/eng/PlrPromotions.h"
#include "plr/window/PlrActions.h"

#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <algorithm>

namespace {

std::string str(const QString& text) { return text.toStdString(); }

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
    plrSendNotificationBarStats(str(event), str(notificationJson));
}

void PlrBackend::sendGameSettingsStats(const QString& packages) { plrSendGameSettingsStats(packages); }

void PlrBackend::sendFpsSliderSettingStats(const QString& arg1)
{
    cldSendSettingStats("performance", "fps_slider", str(arg1), "", "", "", "", plrGetForegroundPackage());
}

void PlrBackend::sendInterfaceScalingStat(const QString& oldUiScaleFactor)
{
    plrSendInterfaceScalingStat(oldUiScaleFactor);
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

void PlrBackend::openAppSurvey(const QString& package) { plrOpenAppSurvey(str(package)); }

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

void PlrBackend::showRawModeWarningPopup() { plrShowRawModeWarning(); }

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
