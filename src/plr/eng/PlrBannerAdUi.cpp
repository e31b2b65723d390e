/*
 * Takes the calls a banner page makes over its web channel, turns them into a column on the left
 * of the player window, and sends the page's clicks and statistics on. A call enters PlrGmApi,
 * which charges it to the page's budget and checks it, then reaches PlrBannerAdUi as a signal.
 * load() only prepares a view: the page's first size report sets initialized_ and runs the stored
 * callback, and until then unhiding and game updates do nothing. Showing, hiding and resizing go
 * through appliedWidth_, the width already counted in the host's left margin. PlrBannerAdUiModel
 * hands the views to QML.
 */
#include "plr/eng/PlrBannerAdUi.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"
#include "plr/eng/PlrAction.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrInterstitialAdsServers.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "ui/UiOpen.h"
#include "utl/UtlImageTraits.h"
#include "utl/UtlMisc.h"
#include "utl/UtlNames.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"

#include <QQmlEngine>
#include <QQmlWebChannel>
#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

// A text of the page in a log line: cut short and escaped.
std::string esc(const QString& s) { return UiPageBudget::text(s); }

// The length is in UTF-16 units, so a character outside the basic plane counts as two. A text of
// exactly 4096 passes.
bool textOk(const QString& s) { return s.size() <= PLR_BANNER_MAX_TEXT; }
// Zero must fail here because the window height later divides the width. The upper limit also
// keeps the sum windowWidth + 100 far from overflow.
bool sizeOk(int v) { return v > 0 && v <= PLR_BANNER_MAX_SIZE; }

bool confFlag(const char* key) { return confGetBool(key); }

} // namespace

// ---- PlrGmApi -----------------------------------------------------------------------------------

PlrGmApi::PlrGmApi(QObject* parent)
    : QObject(parent)
    , budget_(new UiPageBudget(this))
{
    budget_->setName(QStringLiteral("BannerAd page"));
}

// Logs and nothing more; the slots write "return refuse(...)" to drop the call in one statement.
// The reason is logged as given, so page text in it has to be escaped by the caller.
void PlrGmApi::refuse(const char* call, const std::string& why) const
{
    if (budget_->logging())
        XLOGW(XLOG_MOD_PLR, "GmApi - {}: refused: {}", call, why);
}

void PlrGmApi::gmAdSlotRendered(bool adFilled, const QString& adProvider, const QString& adUnit,
    const QString& adLocation, const QString& adPageUrl)
{
    // Charged before the checks, so a call that is then refused has still used up budget.
    if (!budget_->charge())
        return;
    if (!textOk(adProvider) || !textOk(adUnit) || !textOk(adLocation) || !textOk(adPageUrl))
        return refuse("adSlotRendered", "a text is too long");
    // The view lives on the same thread, so its handler runs inside this emit and its logging()
    // still answers for this very call.
    emit adSlotRendered(adFilled, adProvider, adUnit, adLocation, adPageUrl);
}

void PlrGmApi::gmAdAndWindowSize(
    const QString& location, const QString& type, int width, int height, int windowWidth, int windowHeight)
{
    if (!budget_->charge())
        return;
    if (!textOk(location) || !textOk(type))
        return refuse("adAndWindowSize", "a text is too long");
    // All four sizes must pass, since the handler uses them without checking again. A window of
    // 300 by 0 is refused here and so does not reach the division.
    if (!sizeOk(width) || !sizeOk(height) || !sizeOk(windowWidth) || !sizeOk(windowHeight)) {
        return refuse("adAndWindowSize",
            "sizes out of range: " + std::to_string(width) + " " + std::to_string(height) + " "
                + std::to_string(windowWidth) + " " + std::to_string(windowHeight));
    }
    emit adAndWindowSize(location, type, width, height, windowWidth, windowHeight);
}

void PlrGmApi::gmAdIconClick()
{
    if (budget_->charge())
        emit adIconClick();
}

void PlrGmApi::gmAdLaunchBrowser(const QString& browserType, const QString& redirectionUrl)
{
    if (!budget_->charge())
        return;
    // Lengths come first, so an oversized text is dropped before it is parsed as an address.
    if (!textOk(browserType) || !textOk(redirectionUrl))
        return refuse("adLaunchBrowser", "a text is too long");
    // http and https addresses only (an empty one clears).
    if (!redirectionUrl.isEmpty() && uiWebAddress(redirectionUrl).isEmpty())
        return refuse("adLaunchBrowser", "not a web address: " + esc(redirectionUrl));
    emit adLaunchBrowser(browserType, redirectionUrl);
}

void PlrGmApi::gmEnableDisplayAdClickStats(bool flag)
{
    if (budget_->charge())
        emit enableDisplayAdClickStats(flag);
}

// ---- PlrBannerAdUi ------------------------------------------------------------------------------

PlrBannerAdUi::PlrBannerAdUi(QObject* parent)
    : QObject(parent)
    , ownChannel_(new QQmlWebChannel(this))
    , gmApi_(new PlrGmApi(this))
{
    // QML reads the channel through pWebChannel.
    static const int channelType = qRegisterMetaType<QQmlWebChannel*>("QQmlWebChannel*");
    (void)channelType;
    // QML may set webChannel_ to another channel through the property; ownChannel_ keeps the one
    // created here, which the destructor deletes.
    webChannel_ = ownChannel_;
    connect(gmApi_, &PlrGmApi::adSlotRendered, this, &PlrBannerAdUi::onAdSlotRendered);
    connect(gmApi_, &PlrGmApi::adAndWindowSize, this, &PlrBannerAdUi::onAdAndWindowSize);
    connect(gmApi_, &PlrGmApi::adIconClick, this, &PlrBannerAdUi::onAdIconClick);
    connect(gmApi_, &PlrGmApi::adLaunchBrowser, this, &PlrBannerAdUi::onAdLaunchBrowser);
    connect(gmApi_, &PlrGmApi::enableDisplayAdClickStats, this, &PlrBannerAdUi::onEnableDisplayAdClickStats);
    // The only object a page reaches.
    ownChannel_->registerObject(QStringLiteral("GmApi"), gmApi_);
    // A page over its budget is stopped: its view goes.
    connect(gmApi_->budget(), &UiPageBudget::exceeded, this, &PlrBannerAdUi::adClose);
}

// Deletes the channel while gmApi_, the object registered on it, still exists. A deleted child
// leaves its parent's list, so the QObject destructor does not delete it again.
PlrBannerAdUi::~PlrBannerAdUi() { delete ownChannel_; }

// These setters do not compare values: setting the same value again still emits the signal, and
// bindings in QML are evaluated again.
#define PLR_BANNER_SETTER(name, type, member, signal)                                                        \
    void PlrBannerAdUi::name(type v)                                                                         \
    {                                                                                                        \
        member = v;                                                                                          \
        emit signal();                                                                                       \
    }
PLR_BANNER_SETTER(setWebEngineViewUrl, const QString&, webEngineViewUrl_, webEngineViewUrlChanged)
PLR_BANNER_SETTER(setAdWidth, int, adWidth_, adWidthChanged)
PLR_BANNER_SETTER(setAdHeight, int, adHeight_, adHeightChanged)
PLR_BANNER_SETTER(setAdVisible, bool, adVisible_, adVisibleChanged)
PLR_BANNER_SETTER(setAdRatio, double, adRatio_, adRatioChanged)
PLR_BANNER_SETTER(setAdMaxWidth, int, adMaxWidth_, adMaxWidthChanged)
PLR_BANNER_SETTER(setAdHorizontalOffset, int, adHorizontalOffset_, adHorizontalOffsetChanged)
PLR_BANNER_SETTER(setAdVerticalOffset, int, adVerticalOffset_, adVerticalOffsetChanged)
PLR_BANNER_SETTER(
    setAdClickBrowserPreference, const QString&, adClickBrowserPreference_, adClickBrowserPreferenceChanged)
PLR_BANNER_SETTER(
    setAdClickRedirectionUrl, const QString&, adClickRedirectionUrl_, adClickRedirectionUrlChanged)
PLR_BANNER_SETTER(setWebChannel, QQmlWebChannel*, webChannel_, webChannelChanged)
PLR_BANNER_SETTER(setExtendedBannerAdWidth, int, extendedBannerAdWidth_, extendedBannerAdWidthChanged)
PLR_BANNER_SETTER(setWebEngineUserAgent, const QString&, webEngineUserAgent_, webEngineUserAgentChanged)
#undef PLR_BANNER_SETTER

void PlrBannerAdUi::load(const std::string& package, const std::string& url, const std::string& userAgent,
    const std::string& provider, const std::string& unit, std::function<void()> loaded)
{
    // The page is already running, so url, userAgent, provider and unit are ignored and loaded is
    // not called. The game goes to the page before the view is unhidden.
    if (initialized_) {
        updateGameInfo(package);
        adUnhide();
        return;
    }
    // Pages of the web only (http and https): never a file of the machine.
    if (uiWebAddress(QString::fromStdString(url)).isEmpty()) {
        // Returns before any member changes: the view keeps its earlier page and callback, and the
        // new callback is dropped without being run.
        XLOGE(XLOG_MOD_PLR, "BannerAd: page address {} is not http or https; not loaded", xlogEscape(url));
        return;
    }
    // A new page: a budget and a fill statistic of its own.
    gmApi_->budget()->restart();
    fillReported_ = false;
    setWebEngineViewUrl(QString::fromStdString(url));
    // Provisional size of 160 by 625, in place until the page's first report overwrites it in
    // onAdAndWindowSize.
    setAdWidth(160);
    setAdHeight(625);
    setWebEngineUserAgent(QString::fromStdString(userAgent));
    provider_ = provider;
    unit_ = unit;
    // Kept until the first size report. A second load() before that report replaces it, and the
    // earlier callback then does not run.
    loaded_ = std::move(loaded);
}

void PlrBannerAdUi::onAdSlotRendered(bool adFilled, const QString& adProvider, const QString& adUnit,
    const QString& adLocation, const QString& adPageUrl)
{
    if (logging()) {
        XLOGI(XLOG_MOD_PLR,
            "GmApi - adSlotRendered: adFilled {}, adProvider: {}, adUnit: {}, adLocation: {}, adPageUrl: {}",
            adFilled, esc(adProvider), esc(adUnit), esc(adLocation), esc(adPageUrl));
    }
    // The flag is set only when the statistic is really sent. With the setting off it stays false,
    // so a later report can still be sent once the setting is on.
    if (!fillReported_ && confFlag("kbo.feature.send_programmatic_ads_fill_stats")) {
        fillReported_ = true;
        cldSendDisplayAdStats(adFilled ? "ad_impression_fill" : "ad_impression_nofill",
            engHost().foregroundPackage(), adProvider.toStdString(), adUnit.toStdString(),
            adLocation.toStdString(), adPageUrl.toStdString());
    }
}

void PlrBannerAdUi::onAdAndWindowSize(const QString& location, const QString& type, int adWidth, int adHeight,
    int windowWidth, int windowHeight)
{
    if (logging()) {
        XLOGI(XLOG_MOD_PLR,
            "GmApi - adAndWindowSize: location {}, type {}, width {}, height {}, windowWidth {}, "
            "windowHeight {}",
            esc(location), esc(type), adWidth, adHeight, windowWidth, windowHeight);
    }
    // The page's window width plus 100, capped at 600: a width of 160 gives 260, and 550 gives 600
    // rather than 650.
    setAdMaxWidth(std::min(windowWidth + 100, PLR_BANNER_MAX_WIDTH));
    // Both sides are cast because integer division would give 0 for a narrow column; 160 by 625
    // gives 0.256. The height is not zero, as gmAdAndWindowSize has checked it.
    setAdRatio(static_cast<double>(windowWidth) / static_cast<double>(windowHeight));
    setAdWidth(adWidth);
    setAdHeight(adHeight);
    if (!initialized_) {
        // Set before the callback runs, because adUnhide() and updateGameInfo() return at once
        // while it is false.
        initialized_ = true;
        // Moved to a local first, so the callback may change loaded_ without destroying the
        // function that is running. A moved-from std::function has no defined content, hence the
        // explicit reset.
        std::function<void()> loaded = std::move(loaded_);
        loaded_ = nullptr;
        if (loaded)
            loaded();
        else
            XLOGE(XLOG_MOD_PLR, "BannerAd view loaded without a callback");
        return;
    }
    // A later report gives a hidden view another chance to show. For a visible one the new ratio
    // counts from the next bannerWidth() call.
    if (!adVisible_)
        showTest();
}

void PlrBannerAdUi::onAdIconClick()
{
    if (logging())
        XLOGI(XLOG_MOD_PLR, "GmApi - adIconClick");
    engMainShowAdsInfoPrompt(false);
}

void PlrBannerAdUi::onAdLaunchBrowser(const QString& browserType, const QString& redirectionUrl)
{
    if (logging()) {
        XLOGI(XLOG_MOD_PLR, "GmApi - adLaunchBrowser: browserType {}, redirectionUrl {}", esc(browserType),
            esc(redirectionUrl));
    }
    // Both values are kept for the clicks that follow and read in adClicked(). An empty
    // redirection address switches the redirection off.
    setAdClickBrowserPreference(browserType);
    setAdClickRedirectionUrl(redirectionUrl);
}

void PlrBannerAdUi::onEnableDisplayAdClickStats(bool flag)
{
    if (logging())
        XLOGI(XLOG_MOD_PLR, "GmApi - enableDisplayAdClickStats: enableClickStats {}", flag);
    clickStatsEnabled_ = flag;
}

void PlrBannerAdUi::showTest()
{
    PlrAdsBackend* ads = engHost().adsBackend();
    if (ads && ads->currentBannerAdVisibile() && !engHost().windowLayout().fullScreen
        && !ads->editorWindowVisible()) {
        // Room is made before the view becomes visible; adHide() goes the other way round, hiding
        // the view before it gives the room back.
        applyGeometry(false);
        setAdVisible(true);
        setRefreshEnabled(true);
    } else {
        // A view that is already visible stays visible here; only its refresh counter stops.
        setRefreshEnabled(false);
    }
}

void PlrBannerAdUi::adUnhide()
{
    if (adVisible_ || !initialized_)
        return;
    showTest();
}

void PlrBannerAdUi::adHide()
{
    // A hidden view has given its width back already, so there is no geometry to undo and no
    // script to send.
    if (!adVisible_)
        return;
    setAdVisible(false);
    applyGeometry(true);
    setRefreshEnabled(false);
}

// Also runs when the page exceeds its budget. initialized_ is cleared last: handlers of
// adCloseClicked still see an initialized view, and a later load() loads a page afresh instead of
// reusing this one.
void PlrBannerAdUi::adClose()
{
    adHide();
    emit adCloseClicked();
    initialized_ = false;
}

int PlrBannerAdUi::bannerWidth(int windowHeight) const
{
    const EngHost::WindowLayout l = engHost().windowLayout();
    // With height 720, top 40, bottom 0, offset 8 and ratio 0.256, 672 * 0.256 rounds to 172 and
    // the column is 180 wide. At height 1100 the sum is 277, which the default maximum cuts to
    // 260.
    const double scaled = std::round((windowHeight - l.bottom - l.top - adVerticalOffset_) * adRatio_);
    return std::min(adMaxWidth_, static_cast<int>(adVerticalOffset_ + scaled));
}

void PlrBannerAdUi::adResize()
{
    const EngHost::WindowLayout l = engHost().windowLayout();
    // In full screen w equals the applied width, so the left margin passes through unchanged. The
    // record then becomes 0, and the next windowed call adds the whole column width.
    const int w = l.fullScreen ? appliedWidth_ : bannerWidth(l.logicalHeight);
    const int before = appliedWidth_;
    // Only the difference is added, so whatever else is in the left margin survives: a margin of
    // 190 with 180 applied becomes 210 when the column grows to 200.
    engHost().setRenderMargins(l.left + w - before, l.top, l.right, l.bottom, l.minimumWidth);
    appliedWidth_ = l.fullScreen ? 0 : w;
    engHost().updateRenderGeometry();
    // A windowed window holds a column of another width now.
    if (!l.maximized && !l.fullScreen && w != before)
        engHost().fitMainWindowToPicture();
}

// For example, 173 at a ratio of 1.5 is 259.5 and gives 260.
int PlrBannerAdUi::nativeWidth(int width, double dpr) { return static_cast<int>(std::lround(width * dpr)); }

void PlrBannerAdUi::applyGeometry(bool hide)
{
    const EngHost::WindowLayout l = engHost().windowLayout();
    // Full screen leaves the margin as it is, hiding asks for 0, and showing asks for the width
    // that fits the window's height. As in adResize(), the margin moves by the difference from the
    // applied width.
    const int w = l.fullScreen ? appliedWidth_ : hide ? 0 : bannerWidth(l.logicalHeight);
    const int before = appliedWidth_;
    engHost().setRenderMargins(l.left + w - before, l.top, l.right, l.bottom, l.minimumWidth);
    appliedWidth_ = l.fullScreen ? 0 : w;
    // Maximised or full screen the window keeps its place and size: the
    // render area alone changes (the windowed geometry it comes back to is
    // the window's own).
    if (l.maximized || l.fullScreen) {
        engHost().updateRenderGeometry();
        return;
    }
    // The guest screen keeps its place: the window grows or shrinks on its
    // left, but never past the screen's available area. A column that
    // would push it off is made room for by moving the window right (and
    // one wider than the area narrows it; the player then fits its height).
    // In the window system's pixels, each column's width rounded alike:
    // hiding a column gives back exactly what showing it took.
    const int grow = nativeWidth(w, l.dpr) - nativeWidth(before, l.dpr);
    const QRect& a = l.area;
    int width = l.window.width() + grow;
    int x = l.window.x() - grow;
    // Clamped only when the window grows and the area is known. A window at x 100, 1280 wide,
    // growing by 180 would start at -80 with width 1460; in an area from 0 to 1920 it starts at 0.
    // In an area 1400 wide it is cut to 1400.
    if (!a.isEmpty() && grow > 0) {
        width = std::min(width, a.width());
        x = std::min(std::max(x, a.x()), std::max(a.x(), a.x() + a.width() - width));
    }
    engHost().setMainWindowGeometry(QRect(x, l.window.y(), width, l.window.height()));
    // A window narrowed to the area takes the height its width gives.
    engHost().fitMainWindowToPicture();
}

QString PlrBannerAdUi::expandMacros(QString url)
{
    const std::string instance = engHost().instanceName();
    const UtlAndroidImageTraits* image = UtlAndroidImageTraits::find(instance);
    // An image that is not found gives an empty value, so its macro vanishes from the address
    // instead of staying in it as text.
    const std::pair<const char*, std::string> macros[] = {
        { "KBO_GUID", confGetString("kbo.guid") },
        { "KBO_OEM", std::string(UTL_EDITION) },
        { "KBO_VERSION", CLD_PRODUCT_VERSION },
        { "KBO_IMAGE", image ? image->imageName : std::string() },
        { "KBO_GAID", confGetInstanceString("android_google_ad_id") },
        { "KBO_AID", confGetInstanceString("android_id") },
    };
    for (const auto& [name, value] : macros)
        url.replace(QStringLiteral("{%1}").arg(QLatin1String(name)), QString::fromStdString(value),
            Qt::CaseInsensitive);
    // The same macros with percent-encoded braces. QString::arg fills the lowest-numbered marker,
    // so %1 takes the name while "%7B" and "%7D", which also look like markers, remain as written.
    for (const auto& [name, value] : macros)
        url.replace(QStringLiteral("%7B%1%7D").arg(QLatin1String(name)), QString::fromStdString(value),
            Qt::CaseInsensitive);
    return url;
}

void PlrBannerAdUi::adClicked(const QString& clickUrl)
{
    QString url = clickUrl;
    // With "kbo" the slot opened the link in our own browser window already.
    if (adClickBrowserPreference_ != QLatin1String("kbo")) {
        // Macros are filled in before the address is encoded into the redirection, so their values
        // are encoded along with it. Macros in the redirection address itself are not expanded.
        url = expandMacros(url);
        if (!adClickRedirectionUrl_.isEmpty()) {
            QString redirected = adClickRedirectionUrl_;
            // The whole click address becomes one encoded value, so its own "&" and "=" do not mix
            // with the redirection's parameters.
            redirected.replace(QStringLiteral("{CLICK_URL}"),
                QString::fromStdString(utlUrlEncode(url.toStdString())), Qt::CaseInsensitive);
            url = redirected;
        }
        // Tested on the final address, after macros and redirection. The second spelling of the
        // target marker, with %3D, finds it inside a click address that was encoded just above.
        if (uiWebAddress(url).isEmpty()) {
            XLOGW(XLOG_MOD_PLR, "BannerAd click: not a web address, not opened: {}", esc(url));
        } else if (url.contains(QLatin1String("kbo_click_target=kbo_qvsuite"), Qt::CaseInsensitive)
            || url.contains(QLatin1String("kbo_click_target%3Dkbo_qvsuite"))) {
            gcallLaunchUrlRpc(url.toStdString());
        } else {
            plrOpenInHostBrowser(url.toStdString(), "BannerAd click");
        }
    }
    // Reached for each click, including "kbo" ones and addresses that were not opened. The
    // provider and unit are those given to load(), not the ones the page reports.
    if (confFlag("kbo.feature.send_programmatic_ads_click_stats") && clickStatsEnabled_)
        cldSendDisplayAdStats(
            "ad_click", engHost().foregroundPackage(), provider_, unit_, "left", url.toStdString());
}

void PlrBannerAdUi::setRefreshEnabled(bool on)
{
    // A view being replaced gets "false" whatever the caller asks, so its counter cannot be
    // started again during the exchange.
    emit runJsFuncInWebEngineView(
        QStringLiteral("enableDisableRefreshCounter(%1)").arg(on && !beingReplaced_ ? "true" : "false"));
}

void PlrBannerAdUi::updateGameInfo(const std::string& package)
{
    // Before the first size report the page may not have its functions yet, so the call is
    // dropped, not queued.
    if (!initialized_)
        return;
    AppcAppInfo app;
    appcGetAppInfo(appcGetInstance(), package, app);
    // The arguments become script string literals through the JSON writer:
    // the category comes from a cloud reply and must not end its literal (its
    // bytes pass through a QString, which makes a bad UTF-8 sequence valid).
    const std::string args
        = boost::json::serialize(boost::json::array { utlUrlEncode(plrAdsPackageTitle(package)),
            utlUrlEncode(package), QString::fromStdString(app.category).toStdString() });
    // Cutting the first and last character takes the array's brackets away:
    // ["Chess","com.x","Board"] becomes updateGameInfo("Chess","com.x","Board").
    emit runJsFuncInWebEngineView(
        QStringLiteral("updateGameInfo(%1)").arg(QString::fromStdString(args.substr(1, args.size() - 2))));
}

// ---- PlrBannerAdUiModel -------------------------------------------------------------------------

PlrBannerAdUiModel::PlrBannerAdUiModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// The list is flat: a valid parent is a row, and rows have no children.
int PlrBannerAdUiModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant PlrBannerAdUiModel::data(const QModelIndex& index, int) const
{
    // The role is not looked at, so any role returns the view. A valid index has no negative row,
    // which leaves only the upper bound to check.
    if (!index.isValid() || index.row() >= count())
        return {};
    return QVariant::fromValue(views_.at(index.row()));
}

QHash<int, QByteArray> PlrBannerAdUiModel::roleNames() const { return { { DataObjectRole, "dataObject" } }; }

// Sets no parent, so the caller still has to see to the view's lifetime; insert() differs in this.
void PlrBannerAdUiModel::append(PlrBannerAdUi* o)
{
    beginInsertRows({}, count(), count());
    views_.append(o);
    emit countChanged(count());
    endInsertRows();
}

void PlrBannerAdUiModel::insert(PlrBannerAdUi* o, int i)
{
    // Clamped before the row is announced, since the announced row must be the one really filled.
    // With two views, -1 becomes 0 and 10 becomes 2.
    i = std::clamp(i, 0, count());
    beginInsertRows({}, i, i);
    views_.insert(i, o);
    // The model becomes the parent and deletes the view along with itself. A null entry is
    // accepted and has no parent to set.
    if (o)
        o->setParent(this);
    emit countChanged(count());
    endInsertRows();
}

void PlrBannerAdUiModel::removeFirst()
{
    // An empty list must return before beginRemoveRows, which may only announce rows that exist.
    if (views_.isEmpty())
        return;
    beginRemoveRows({}, 0, 0);
    // Takes the pointer off the list without deleting the view; one that came through insert()
    // remains a child of the model.
    views_.removeFirst();
    emit countChanged(count());
    endRemoveRows();
}

PlrBannerAdUi* PlrBannerAdUiModel::get(int i) const { return i >= 0 && i < count() ? views_.at(i) : nullptr; }

void PlrBannerAdUiModel::bannerAdUiAppend(PlrBannerAdUi* o) { views_.append(o); }
int PlrBannerAdUiModel::bannerAdUiCount() const { return count(); }
PlrBannerAdUi* PlrBannerAdUiModel::bannerAdUiAt(int i) const { return get(i); }
// Drops the pointers only; the views themselves live on.
void PlrBannerAdUiModel::bannerAdUiClear() { views_.clear(); }
// An index out of range is ignored, and the view that was replaced is not deleted.
void PlrBannerAdUiModel::bannerAdUiReplace(int i, PlrBannerAdUi* o)
{
    if (i >= 0 && i < count())
        views_[i] = o;
}
void PlrBannerAdUiModel::bannerAdUiRemoveFirst()
{
    if (!views_.isEmpty())
        views_.removeFirst();
}

QQmlListProperty<PlrBannerAdUi> PlrBannerAdUiModel::bannerAdUis()
{
    using L = QQmlListProperty<PlrBannerAdUi>;
    // The lambdas capture nothing because the list property takes plain function pointers; they
    // find the model through l->object, so the data pointer can stay null.
    return L(
        this, nullptr,
        [](L* l, PlrBannerAdUi* o) { static_cast<PlrBannerAdUiModel*>(l->object)->bannerAdUiAppend(o); },
        [](L* l) { return static_cast<PlrBannerAdUiModel*>(l->object)->bannerAdUiCount(); },
        [](L* l, int i) { return static_cast<PlrBannerAdUiModel*>(l->object)->bannerAdUiAt(i); },
        [](L* l) { static_cast<PlrBannerAdUiModel*>(l->object)->bannerAdUiClear(); },
        [](L* l, int i, PlrBannerAdUi* o) {
            static_cast<PlrBannerAdUiModel*>(l->object)->bannerAdUiReplace(i, o);
        },
        // The list's remove operation takes the first element.
        [](L* l) { static_cast<PlrBannerAdUiModel*>(l->object)->bannerAdUiRemoveFirst(); });
}

void plrRegisterBannerAdTypes()
{
    // Types registered this way can be created from QML, which needs a constructor callable
    // without arguments; the optional parent of all three provides it.
    qmlRegisterType<PlrGmApi>("PlrGmApi", 1, 0, "GmApi");
    qmlRegisterType<PlrBannerAdUi>("BannerAdUi", 1, 0, "BannerAdUi");
    qmlRegisterType<PlrBannerAdUiModel>("BannerAdUiModel", 1, 0, "BannerAdUiModel");
}
