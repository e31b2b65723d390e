#include "plr/eng/PlrBootTimeHandovers.h"

#include "xpl/Xlog.h"

#include <boost/json/serialize.hpp>

void plrAdsInit(const std::string& instanceName)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} (no interstitial ads in this build)", __func__, instanceName);
}

void plrAdsSetInterstitialAds(const boost::json::value& showOnPackages, const boost::json::value& serverData,
    int appLaunchCount, int adsInterval)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} bytes of servers, {} bytes of packages, launch count {}, interval {}",
        __func__, boost::json::serialize(serverData).size(), boost::json::serialize(showOnPackages).size(),
        appLaunchCount, adsInterval);
}

void plrAdsAddBannerAds(const boost::json::value& showOnPackages, const boost::json::value& serverConfig)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} bytes of server configuration, {} bytes of packages", __func__,
        boost::json::serialize(serverConfig).size(), boost::json::serialize(showOnPackages).size());
}

void plrOnboardingSetFromBootTimeData(const boost::json::array& onboardings)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} onboardings", __func__, onboardings.size());
}

void plrParseExitPromotionsData(const QString& title, const QJsonArray& apps)
{
    XLOGI(XLOG_MOD_PLR, "{}: {} apps, a title of {} characters", __func__, apps.size(), title.size());
}

void plrGetZintraVideoList(const std::string& channelHandle)
{
    XLOGI(XLOG_MOD_PLR, "{}: asked ({} characters of channel handle)", __func__, channelHandle.size());
}
