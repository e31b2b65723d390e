/*
 * Spreads each request about the banner ads over the views in the current list model, so callers
 * need not know how many views there are. The member functions work directly on the model and its
 * views, while the two plrAds functions at the end hand their work to the GUI thread and look the
 * backend up there. Property setters store the value and then emit, so a slot reading the property
 * back sees the new value.
 */
#include "plr/eng/PlrAdsBackend.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/PlrInterstitialAds.h"

#include "appc/Appc.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

// ---- PlrAdsBackend ------------------------------------------------------------------------------

PlrAdsBackend::PlrAdsBackend(QObject* parent)
    : QObject(parent)
    , leftAds_(new PlrBannerAdUiModel(parent ? parent : this))
{
}

void PlrAdsBackend::setEditorWindowVisible(bool v)
{
    editorWindowVisible_ = v;
    emit editorWindowVisibleChanged();
}

void PlrAdsBackend::setCurrentBannerAdVisibile(bool v)
{
    currentBannerAdVisibile_ = v;
    emit currentBannerAdVisibileChanged();
}

void PlrAdsBackend::setPLeftAds(PlrBannerAdUiModel* model)
{
    // Null is accepted: forEachView then does nothing and getExtendedBannerAdWidth returns 0.
    leftAds_ = model;
    emit leftAdsChanged();
}

template <typename Fn> void PlrAdsBackend::forEachView(Fn fn) const
{
    if (!leftAds_)
        return;
    for (int i = 0; i < leftAds_->count(); ++i) {
        if (PlrBannerAdUi* view = leftAds_->get(i))
            fn(*view);
    }
}

void PlrAdsBackend::setBannerAdsVisible(bool active)
{
    // The set may be absent; the views below still get the new state.
    if (const std::shared_ptr<BannerAds> shown = plrAdsShownBannerAds())
        shown->setRefreshPaused(!active);
    forEachView([active](PlrBannerAdUi& v) { v.setRefreshEnabled(active); });
}

void PlrAdsBackend::updateGameInfo(const std::string& package)
{
    XLOGD(XLOG_MOD_PLR, "{}: {}", "PlrAdsBackend::updateGameInfo", xlogEscape(package));
    forEachView([&package](PlrBannerAdUi& v) { v.updateGameInfo(package); });
}

void PlrAdsBackend::closeBannerAds()
{
    forEachView([](PlrBannerAdUi& v) { v.adClose(); });
}

void PlrAdsBackend::hideBannerAds()
{
    forEachView([](PlrBannerAdUi& v) { v.adHide(); });
}

int PlrAdsBackend::getExtendedBannerAdWidth(int) const
{
    PlrBannerAdUi* first = leftAds_ ? leftAds_->get(0) : nullptr;
    return first ? first->extendedBannerAdWidth() : 0;
}

void plrAdsUpdateGameInfo(const std::string& package)
{
    // The package is captured by value because the step may run after the caller's string is gone.
    engHost().runOnGui(false, [package] {
        if (PlrAdsBackend* ads = engHost().adsBackend())
            ads->updateGameInfo(package);
    });
}

void plrAdsSetCurrentBannerAdVisible(bool visible)
{
    engHost().runOnGui(true, [visible] {
        PlrAdsBackend* ads = engHost().adsBackend();
        if (!ads)
            return;
        ads->setCurrentBannerAdVisibile(visible);
        if (!visible)
            ads->hideBannerAds();
    });
}
