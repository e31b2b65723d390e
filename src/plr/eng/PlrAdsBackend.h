#pragma once
// The banner ads' QML side: the context object "adsBackend" (PlrAdsBackend)
// with the column's list model (PlrBannerAdUiModel) of banner views
// (PlrBannerAdUi). The player window, the controls editor and the app-click
// reply close, hide and inform every view at once through the backend.
//
// This build fetches no banner ads yet: nothing creates a view, so the
// column stays empty and each operation acts on no view. A view's page
// functions are scripts the view emits (runJsFuncInWebEngineView), which
// its slot's QML runs in the page.

#include <QAbstractListModel>
#include <QObject>
#include <QString>

#include <string>

// One banner view: its sizes and visibility, and the page it talks to.
class PlrBannerAdUi : public QObject {
    Q_OBJECT
    Q_PROPERTY(int pAdWidth READ adWidth WRITE setAdWidth NOTIFY adWidthChanged)
    Q_PROPERTY(int pAdHeight READ adHeight WRITE setAdHeight NOTIFY adHeightChanged)
    Q_PROPERTY(bool pAdVisible READ adVisible WRITE setAdVisible NOTIFY adVisibleChanged)
    Q_PROPERTY(double pAdRatio READ adRatio WRITE setAdRatio NOTIFY adRatioChanged)
    Q_PROPERTY(int pAdMaxWidth READ adMaxWidth WRITE setAdMaxWidth NOTIFY adMaxWidthChanged)
    Q_PROPERTY(int pExtendedBannerAdWidth READ extendedBannerAdWidth WRITE setExtendedBannerAdWidth NOTIFY
            extendedBannerAdWidthChanged)

public:
    explicit PlrBannerAdUi(QObject* parent = nullptr);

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
    int extendedBannerAdWidth() const { return extendedBannerAdWidth_; }
    void setExtendedBannerAdWidth(int v);

    // The page reported its size: the sizes and the window's ratio are kept
    // and the view counts as initialized (its page listens from now on).
    void onAdAndWindowSize(int adWidth, int adHeight, int windowWidth, int windowHeight);
    bool initialized() const { return initialized_; }
    // Whether the page's own refresh counter may run ("false" while a newer
    // view is replacing this one).
    void setRefreshEnabled(bool on);
    void setBeingReplaced(bool on) { beingReplaced_ = on; }
    // The game in front, for the page: its title (the package name until the
    // boot-time data names it) and package, percent-encoded, and its cached
    // category; nothing before the page reported its size.
    void updateGameInfo(const std::string& package);

public slots:
    void adClose();
    void adHide();

signals:
    void adWidthChanged();
    void adHeightChanged();
    void adVisibleChanged();
    void adRatioChanged();
    void adMaxWidthChanged();
    void extendedBannerAdWidthChanged();
    void runJsFuncInWebEngineView(const QString& script);
    void adCloseClicked();

private:
    int adWidth_ = -1;
    int adHeight_ = -1;
    bool adVisible_ = false;
    double adRatio_ = 0.256;
    int adMaxWidth_ = 260;
    int extendedBannerAdWidth_ = 0;
    bool initialized_ = false;
    bool beingReplaced_ = false;
};

// The banner views of the left column, in order; role 257 "dataObject" is
// the view. The model does not own what append adds.
class PlrBannerAdUiModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int pCount READ count NOTIFY countChanged)

public:
    static constexpr int DataObjectRole = Qt::UserRole + 1;

    explicit PlrBannerAdUiModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(views_.size()); }

public slots:
    void append(PlrBannerAdUi* o);
    void removeFirst();
    PlrBannerAdUi* get(int i) const;

signals:
    void countChanged(int count);

private:
    QList<PlrBannerAdUi*> views_;
};

// "adsBackend". Every property write emits its signal, also when the value
// does not change. GUI thread.
class PlrAdsBackend : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool editorWindowVisible READ editorWindowVisible WRITE setEditorWindowVisible NOTIFY
            editorWindowVisibleChanged)
    Q_PROPERTY(bool currentBannerAdVisibile READ currentBannerAdVisibile WRITE setCurrentBannerAdVisibile
            NOTIFY currentBannerAdVisibileChanged)
    Q_PROPERTY(PlrBannerAdUiModel* pLeftAds READ leftAds WRITE setPLeftAds NOTIFY leftAdsChanged)

public:
    explicit PlrAdsBackend(QObject* parent = nullptr);

    bool editorWindowVisible() const { return editorWindowVisible_; }
    void setEditorWindowVisible(bool v);
    bool currentBannerAdVisibile() const { return currentBannerAdVisibile_; }
    void setCurrentBannerAdVisibile(bool v);
    PlrBannerAdUiModel* leftAds() const { return leftAds_; }
    void setPLeftAds(PlrBannerAdUiModel* model);

    // The main window's activation: each view's page may refresh only while
    // the window is active.
    void setBannerAdsVisible(bool active);
    // The package's game information (its category among it) to every
    // view's page.
    void updateGameInfo(const std::string& package);

public slots:
    void closeBannerAds();
    void hideBannerAds();
    // The first view's extended width; 0 without a view.
    int getExtendedBannerAdWidth(int index) const;

signals:
    void editorWindowVisibleChanged();
    void currentBannerAdVisibileChanged();
    void leftAdsChanged();

private:
    template <typename Fn> void forEachView(Fn fn) const;

    bool editorWindowVisible_ = false;
    bool currentBannerAdVisibile_ = false;
    PlrBannerAdUiModel* leftAds_;
};

// PlrAdsBackend::updateGameInfo of "adsBackend" (when it exists), handed to
// the GUI thread from any other (the app-click reply comes on the cloud
// worker).
void plrAdsUpdateGameInfo(const std::string& package);
