#include "plr/eng/PlrAdsBackend.h"

#include "plr/eng/EngHost.h"

#include "appc/Appc.h"
#include "utl/UtlMisc.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QJsonArray>
#include <QJsonDocument>

// ---- PlrBannerAdUi ------------------------------------------------------------------------------

PlrBannerAdUi::PlrBannerAdUi(QObject* parent)
    : QObject(parent)
{
}

void PlrBannerAdUi::setAdWidth(int v)
{
    adWidth_ = v;
    emit adWidthChanged();
}

void PlrBannerAdUi::setAdHeight(int v)
{
    adHeight_ = v;
    emit adHeightChanged();
}

void PlrBannerAdUi::setAdVisible(bool v)
{
    adVisible_ = v;
    emit adVisibleChanged();
}

void PlrBannerAdUi::setAdRatio(double v)
{
    adRatio_ = v;
    emit adRatioChanged();
}

void PlrBannerAdUi::setAdMaxWidth(int v)
{
    adMaxWidth_ = v;
    emit adMaxWidthChanged();
}

void PlrBannerAdUi::setExtendedBannerAdWidth(int v)
{
    extendedBannerAdWidth_ = v;
    emit extendedBannerAdWidthChanged();
}

void PlrBannerAdUi::onAdAndWindowSize(int adWidth, int adHeight, int windowWidth, int windowHeight)
{
    XLOGI(XLOG_MOD_PLR, "GmApi - adAndWindowSize: width {}, height {}, windowWidth {}, windowHeight {}",
        adWidth, adHeight, windowWidth, windowHeight);
    setAdMaxWidth(windowWidth + 100);
    setAdRatio(static_cast<double>(windowWidth) / static_cast<double>(windowHeight));
    setAdWidth(adWidth);
    setAdHeight(adHeight);
    initialized_ = true;
}

void PlrBannerAdUi::setRefreshEnabled(bool on)
{
    emit runJsFuncInWebEngineView(
        QStringLiteral("enableDisableRefreshCounter(%1)").arg(on && !beingReplaced_ ? "true" : "false"));
}

void PlrBannerAdUi::updateGameInfo(const std::string& package)
{
    if (!initialized_)
        return;
    AppcAppInfo app;
    appcGetAppInfo(appcGetInstance(), package, app);
    const QString encoded = QString::fromStdString(utlUrlEncode(package));
    // The arguments become script string literals through the JSON writer:
    // the category comes from a cloud reply and must not end its literal.
    // The title is the package's until the boot-time data names the apps.
    const QByteArray args
        = QJsonDocument(QJsonArray { encoded, encoded, QString::fromStdString(app.category) })
              .toJson(QJsonDocument::Compact);
    emit runJsFuncInWebEngineView(
        QStringLiteral("updateGameInfo(%1)").arg(QString::fromUtf8(args.mid(1, args.size() - 2))));
}

void PlrBannerAdUi::adHide()
{
    if (!adVisible_)
        return;
    setAdVisible(false);
    setRefreshEnabled(false);
}

void PlrBannerAdUi::adClose()
{
    adHide();
    emit adCloseClicked();
    initialized_ = false;
}

// ---- PlrBannerAdUiModel -------------------------------------------------------------------------

PlrBannerAdUiModel::PlrBannerAdUiModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int PlrBannerAdUiModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant PlrBannerAdUiModel::data(const QModelIndex& index, int) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    return QVariant::fromValue(views_.at(index.row()));
}

QHash<int, QByteArray> PlrBannerAdUiModel::roleNames() const { return { { DataObjectRole, "dataObject" } }; }

void PlrBannerAdUiModel::append(PlrBannerAdUi* o)
{
    beginInsertRows({}, count(), count());
    views_.append(o);
    emit countChanged(count());
    endInsertRows();
}

void PlrBannerAdUiModel::removeFirst()
{
    if (views_.isEmpty())
        return;
    beginRemoveRows({}, 0, 0);
    views_.removeFirst();
    emit countChanged(count());
    endRemoveRows();
}

PlrBannerAdUi* PlrBannerAdUiModel::get(int i) const { return i >= 0 && i < count() ? views_.at(i) : nullptr; }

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
    // The banner sets' own refresh pauses here once banner ads are fetched.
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
    engHost().runOnGui(false, [package] {
        if (PlrAdsBackend* ads = engHost().adsBackend())
            ads->updateGameInfo(package);
    });
}
