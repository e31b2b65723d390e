// Fuzz target: the ad servers' replies and the ad sets of the boot-time
// data, any bytes.
//
// The input is the fetch reply of a CPI server (an array of creatives) and
// of a CPMStar server (an object with "creatives"), each a fresh server;
// the creatives they keep fetch no picture (the cloud client does not run).
// The same text, when it is a JSON object, is the boot-time data's ad part:
// the interstitial set and the banner sets are made from it, banners
// allowed, and asked whether a game is eligible. Every input starts without
// sets. A crash found here becomes a corpus entry (corpus-ads/) and a
// regression test in src/plr/test/PlrInterstitialAds_test.cpp.

#include "plr/eng/PlrInterstitialAds.h"
#include "plr/eng/PlrInterstitialAdsServers.h"

#include "PlrFuzzKit.h"
#include "xpl/Xjson.h"

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace {

const boost::json::value& serverConfig()
{
    static const boost::json::value config
        = xjsonParse(R"({"ad_provider": "fuzz", "url": "http://127.0.0.1:9/ads", "weight": 1,)"
                     R"( "promotion_id": "p1", "cross_button_delay": 5000})");
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = plrFuzzProduct();
    (void)ready;
    const std::string body(reinterpret_cast<const char*>(data), size);
    auto cpi = std::make_shared<CpiAdServer>(serverConfig());
    cpi->onReply(0, body);
    auto star = std::make_shared<CpmStarAdServer>(serverConfig());
    star->onReply(0, body);
    for (const auto& creative : star->creatives())
        star->redirectUrl(*creative);

    boost::system::error_code ec;
    const boost::json::value doc = xjsonParse(std::string_view(body), ec);
    if (!ec && doc.is_object()) {
        plrAdsOnBootTimeData(doc.as_object(), "Pie64", true);
        if (const auto interstitial = plrAdsInterstitialAds())
            interstitial->isEligible("com.kestrabox.neonracer");
        for (const auto& banners : plrAdsBannerAds())
            banners->isEligible("com.kestrabox.neonracer");
    }
    plrAdsResetForTest();
    return 0;
}
