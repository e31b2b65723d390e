#pragma once
// The banner column's views: one PlrBannerAdUi per banner page, in the list
// model PlrBannerAdUiModel that "adsBackend" publishes; "PlrAdSlot.qml"
// shows each in a web view.
//
// The page is a third party's. It reaches the player only through the one
// object its view publishes on its web channel, "GmApi" (PlrGmApi). Every
// call of it is charged to the page's budget (a UiPageBudget, which the
// page's console lines take too, see PlrAdSlot.qml): a page over its budget
// is stopped (the view closes) and its calls are dropped until the view
// loads a page again, and only the first calls of each window are logged,
// their texts cut short. The five slots check every argument (sizes inside
// (0, PLR_BANNER_MAX_SIZE], texts up to PLR_BANNER_MAX_TEXT characters) and
// drop a call that is out of range. A page sends one fill statistic, at its
// first rendered report. The player calls the page's functions by emitting
// runJsFuncInWebEngineView, whose arguments it writes as JSON string
// literals. Click and redirection addresses open in the host's browser only
// when http or https.
//
// Every view lives on the GUI thread; so do the calls below.

#include "ui/UiPageBudget.h"

#include <QAbstractListModel>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

#include <functional>
#include <string>

class QQmlWebChannel;

// The largest size, in pixels, a page may report: far above any screen.
inline constexpr int PLR_BANNER_MAX_SIZE = 100000;
// The longest text a page may pass.
inline constexpr int PLR_BANNER_MAX_TEXT = 4096;
// The widest a banner column grows (logical pixels), whatever window size
// its page reports: wider than any banner, narrow beside a screen.
inline constexpr int PLR_BANNER_MAX_WIDTH = 600;

// What a banner page calls over the web channel ("GmApi").
class PlrGmApi : public QObject {
    Q_OBJECT

public:
    explicit PlrGmApi(QObject* parent = nullptr);

signals:
    void adSlotRendered(bool adFilled, const QString& adProvider, const QString& adUnit,
        const QString& adLocation, const QString& adPageUrl);
    void adAndWindowSize(const QString& location, const QString& type, int adWidth, int adHeight,
        int windowWidth, int windowHeight);
    void adIconClick();
    void adLaunchBrowser(const QString& browserType, const QString& redirectionUrl);
    void enableDisplayAdClickStats(bool flag);

public slots:
    void gmAdSlotRendered(bool adFilled, const QString& adProvider, const QString& adUnit,
        const QString& adLocation, const QString& adPageUrl);
    void gmAdAndWindowSize(const QString& location, const QString& type, int width, int height,
        int windowWidth, int windowHeight);
    void gmAdIconClick();
    void gmAdLaunchBrowser(const QString& browserType, const QString& redirectionUrl);
    void gmEnableDisplayAdClickStats(bool flag = true);

public:
    // What the page may cost; its calls and console lines are charged to it.
    UiPageBudget* budget() const { return budget_; }

private:
    void refuse(const char* call, const std::string& why) const;

    UiPageBudget* budget_;
};

// One banner view: its page, sizes and layout values, its visibility, how
// its clicks open, and its web channel.
class PlrBannerAdUi : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString pWebEngineViewUrl READ webEngineViewUrl WRITE setWebEngineViewUrl NOTIFY
            webEngineViewUrlChanged)
    Q_PROPERTY(int pAdWidth READ adWidth WRITE setAdWidth NOTIFY adWidthChanged)
    Q_PROPERTY(int pAdHeight READ adHeight WRITE setAdHeight NOTIFY adHeightChanged)
    Q_PROPERTY(bool pAdVisible READ adVisible WRITE setAdVisible NOTIFY adVisibleChanged)
    Q_PROPERTY(double pAdRatio READ adRatio WRITE setAdRatio NOTIFY adRatioChanged)
    Q_PROPERTY(int pAdMaxWidth READ adMaxWidth WRITE setAdMaxWidth NOTIFY adMaxWidthChanged)
    Q_PROPERTY(int pAdHorizontalOffset READ adHorizontalOffset WRITE setAdHorizontalOffset NOTIFY
            adHorizontalOffsetChanged)
    Q_PROPERTY(
        int pAdVerticalOffset READ adVerticalOffset WRITE setAdVerticalOffset NOTIFY adVerticalOffsetChanged)
    Q_PROPERTY(QString pAdClickBrowserPreference READ adClickBrowserPreference WRITE
            setAdClickBrowserPreference NOTIFY adClickBrowserPreferenceChanged)
    Q_PROPERTY(QString pAdClickRedirectionUrl READ adClickRedirectionUrl WRITE setAdClickRedirectionUrl NOTIFY
            adClickRedirectionUrlChanged)
    Q_PROPERTY(QQmlWebChannel* pWebChannel READ webChannel WRITE setWebChannel NOTIFY webChannelChanged)
    Q_PROPERTY(int pExtendedBannerAdWidth READ extendedBannerAdWidth WRITE setExtendedBannerAdWidth NOTIFY
            extendedBannerAdWidthChanged)
    Q_PROPERTY(QString pWebEngineUserAgent READ webEngineUserAgent WRITE setWebEngineUserAgent NOTIFY
            webEngineUserAgentChanged)

public:
    explicit PlrBannerAdUi(QObject* parent = nullptr);
    ~PlrBannerAdUi() override;

    QString webEngineViewUrl() const { return webEngineViewUrl_; }
    void setWebEngineViewUrl(const QString& v);
    int adWidth() const { return adWidth_; }
    void setAdWidth(int v);
    int adHeight() const { return adHeight_; }
    void setAdHeight(int v);
    bool adVisible() const { return adVisible_; }
    void setAdVisible(bool v);
    double adRatio() const { return adRatio_; }
    void setAdRatio(double v);
    int adMaxWidth() const { return adMaxWidth_; }
    void setAdMaxWidth(int v);
    int adHorizontalOffset() const { return adHorizontalOffset_; }
    void setAdHorizontalOffset(int v);
    int adVerticalOffset() const { return adVerticalOffset_; }
    void setAdVerticalOffset(int v);
    QString adClickBrowserPreference() const { return adClickBrowserPreference_; }
    void setAdClickBrowserPreference(const QString& v);
    QString adClickRedirectionUrl() const { return adClickRedirectionUrl_; }
    void setAdClickRedirectionUrl(const QString& v);
    QQmlWebChannel* webChannel() const { return webChannel_; }
    void setWebChannel(QQmlWebChannel* v);
    int extendedBannerAdWidth() const { return extendedBannerAdWidth_; }
    void setExtendedBannerAdWidth(int v);
    QString webEngineUserAgent() const { return webEngineUserAgent_; }
    void setWebEngineUserAgent(const QString& v);

    // The page to show for the package in front. A view whose page already
    // reported its size only tells the page the package and unhides.
    // loaded runs once, when the page first reports its size.
    void load(const std::string& package, const std::string& url, const std::string& userAgent,
        const std::string& provider, const std::string& unit, std::function<void()> loaded);
    // Whether the page's own refresh counter may run ("false" while a newer
    // view is replacing this one).
    void setRefreshEnabled(bool on);
    // The game in front, for the page: its title and package,
    // percent-encoded, and its cached category; nothing before the page
    // reported its size.
    void updateGameInfo(const std::string& package);
    void setBeingReplaced(bool on) { beingReplaced_ = on; }
    bool beingReplaced() const { return beingReplaced_; }
    void setAppliedWidth(int w) { appliedWidth_ = w; }
    int appliedWidth() const { return appliedWidth_; }
    // The width the column takes beside a windowed main window of that
    // height (logical pixels).
    int bannerWidth(int windowHeight) const;
    bool initialized() const { return initialized_; }
    bool clickStatsEnabled() const { return clickStatsEnabled_; }
    // Widens the window to the left by the banner (hide: narrows it back).
    void applyGeometry(bool hide);
    // A column's logical width in the window system's pixels at a device
    // pixel ratio (rounded half away from zero).
    static int nativeWidth(int width, double dpr);
    // The page's object on the channel.
    PlrGmApi* gmApi() const { return gmApi_; }
    // The page's budget, for its view's console.
    Q_INVOKABLE UiPageBudget* pageBudget() const { return gmApi_->budget(); }

    // The click address once its macros are filled in (no redirection).
    static QString expandMacros(QString url);

public slots:
    void adResize();
    void adClose();
    void adUnhide();
    void adHide();
    void adClicked(const QString& clickUrl);

signals:
    void webEngineViewUrlChanged();
    void adWidthChanged();
    void adHeightChanged();
    void adVisibleChanged();
    void adInitializedChanged();
    void adRatioChanged();
    void adMaxWidthChanged();
    void adHorizontalOffsetChanged();
    void adVerticalOffsetChanged();
    void adClickBrowserPreferenceChanged();
    void adClickRedirectionUrlChanged();
    void webChannelChanged();
    void extendedBannerAdWidthChanged();
    void webEngineUserAgentChanged();
    void runJsFuncInWebEngineView(const QString& script);
    void adCloseClicked();

private:
    void onAdSlotRendered(bool adFilled, const QString& adProvider, const QString& adUnit,
        const QString& adLocation, const QString& adPageUrl);
    void onAdAndWindowSize(const QString& location, const QString& type, int adWidth, int adHeight,
        int windowWidth, int windowHeight);
    void onAdIconClick();
    void onAdLaunchBrowser(const QString& browserType, const QString& redirectionUrl);
    void onEnableDisplayAdClickStats(bool flag);
    // Shows the view when the backend allows it; else stops the page's counter.
    void showTest();
    // Whether the page's call being handled may be logged.
    bool logging() const { return gmApi_->budget()->logging(); }

    QString webEngineViewUrl_ = QStringLiteral("about:blank");
    int adWidth_ = -1;
    int adHeight_ = -1;
    bool adVisible_ = false;
    double adRatio_ = 0.256;
    int adMaxWidth_ = 260;
    int adHorizontalOffset_ = 8;
    int adVerticalOffset_ = 8;
    QString adClickBrowserPreference_ = QStringLiteral("default");
    QString adClickRedirectionUrl_;
    QQmlWebChannel* webChannel_ = nullptr;
    QQmlWebChannel* ownChannel_ = nullptr;
    int extendedBannerAdWidth_ = 0;
    QString webEngineUserAgent_;

    PlrGmApi* gmApi_ = nullptr;
    bool initialized_ = false;
    int appliedWidth_ = 0;
    bool beingReplaced_ = false;
    std::string provider_;
    std::string unit_;
    bool clickStatsEnabled_ = true;
    bool fillReported_ = false; // the page sent its fill statistic
    std::function<void()> loaded_;
};

// The banner views of the left column, in order; role 257 "dataObject" is
// the view. The model does not own what append adds.
class PlrBannerAdUiModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int pCount READ count NOTIFY countChanged)
    Q_PROPERTY(QQmlListProperty<PlrBannerAdUi> pBannerAdUis READ bannerAdUis CONSTANT)

public:
    static constexpr int DataObjectRole = Qt::UserRole + 1;

    explicit PlrBannerAdUiModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(views_.size()); }
    QQmlListProperty<PlrBannerAdUi> bannerAdUis();

public slots:
    void append(PlrBannerAdUi* o);
    void insert(PlrBannerAdUi* o, int i);
    void removeFirst();
    PlrBannerAdUi* get(int i) const;

    // The list property's functions: on the list, without the row signals.
    void bannerAdUiAppend(PlrBannerAdUi* o);
    int bannerAdUiCount() const;
    PlrBannerAdUi* bannerAdUiAt(int i) const;
    void bannerAdUiClear();
    void bannerAdUiReplace(int i, PlrBannerAdUi* o);
    void bannerAdUiRemoveFirst();

signals:
    void countChanged(int count);

private:
    QList<PlrBannerAdUi*> views_;
};

// The QML types of the banner column ("GmApi", "BannerAdUi",
// "BannerAdUiModel"); once, before the main window loads.
void plrRegisterBannerAdTypes();
