#include "plr/eng/PlrInterstitialAds.h"

#include "xpl/Xlog.h"

void plrAdsOnAdClicked(bool close)
{
    XLOGI(XLOG_MOD_PLR, "{}: close = {}: no ad is shown", "plrAdsOnAdClicked", close ? 1 : 0);
}
