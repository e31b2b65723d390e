#pragma once
// The banner ads' QML side: the context object "adsBackend" (PlrAdsBackend)
// with the column's list model (PlrBannerAdUiModel) of banner views
// (PlrBannerAdUi). The player window, the controls editor and the app-click
// reply close, hide and inform every view at once through the backend.
//
// The banner sets (PlrInterstitialAds.h) make the views when a game comes
// to the front; their page-refresh timers pause while the main window is
// not active. Other threads reach the backend through the plrAds* calls
// below, which queue their step to the GUI thread.

#include "plr/eng/PlrBannerAdUi.h"

#include <QObject>

#include <string>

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

    // The main window's activation: the banner set shown pauses its refresh
    // timer while the window is inactive, and each view's page may refresh
    // only while it is active.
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

// From any thread: "adsBackend"'s currentBannerAdVisibile, then (when
// false) every view hidden, in this order on the GUI thread.
void plrAdsSetCurrentBannerAdVisible(bool visible);
