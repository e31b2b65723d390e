#pragma once
// Ads: the interstitial ad set (a full-window picture a couple of seconds
// after a game comes to the front) and the banner ad sets (web pages beside
// the game), built from the boot-time data's "interstitial_ads" and
// "banner_ads_during_gameplay".
//
//   plrAdsInit(instance);                                  // empties Flyers/
//   auto ads = std::make_shared<InterstitialAds>(patterns, servers, count, interval);
//   plrAdsSetInterstitialAds(ads);                         // servers fetch on their own threads
//   ads->showAd(package, mainWindow, gameRect);            // activity in front: maybe a window in 2 s
//
// An ad set holds its servers (PlrInterstitialAdsServers.h), which hold
// their creatives, and a rotation that picks the next one. The window of an
// interstitial ("qrc:/PlrAdsWindow.qml") is made, moved, pinned and closed
// on the GUI thread only; its click reaches plrAdsOnAdClicked through
// PlrBackend::handleAdsClick.
//
// Banner sets show web pages in the banner column of "adsBackend"
// (PlrAdsBackend.h): plrAdsStartBannerAds asks the sets in order on a
// thread of its own, the first that has an eligible server posts its page
// to the GUI thread, and a creative of several pages replaces its page
// after the page's refresh time, loading the next one in a second view
// before the first goes. The refresh timer (one per set: a new first load
// ends the older) pauses while the player's window is not active.
//
// Values kept between runs (instance): "launch_date" (dd/MM/yyyy),
// "app_launch_count", "ads_display_time" (yyyyMMddTHHmmss, local time).

#include "plr/eng/PlrInterstitialAdsServers.h"

#include <QDateTime>
#include <QPointer>
#include <QRect>

#include <boost/json/fwd.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QQuickWindow;
class QWindow;

// How long after the offer the interstitial window appears.
inline constexpr std::chrono::milliseconds PLR_ADS_SHOW_DELAY { 2000 };
// The window every interstitial is shown in.
inline constexpr char PLR_ADS_WINDOW_URL[] = "qrc:/PlrAdsWindow.qml";

// ---- process state ----

// The instance and its ads folder ("Engine/<instance>/Flyers" of the data
// directory), as plrAdsInit set them; empty before.
struct PlrAdsState {
    std::string instanceName;
    std::filesystem::path folder;
};
PlrAdsState plrAdsState();

// Sets the state and empties the folder (a folder that cannot be removed
// is logged and kept); throws std::filesystem::filesystem_error when it
// cannot be created.
void plrAdsInit(const std::string& instanceName);

// The player's interstitial set (null until one is set; a new one replaces
// it) and its banner sets (appended in configuration order). Any thread.
std::shared_ptr<class InterstitialAds> plrAdsInterstitialAds();
void plrAdsSetInterstitialAds(std::shared_ptr<InterstitialAds> ads);
std::vector<std::shared_ptr<class BannerAds>> plrAdsBannerAds();
void plrAdsAddBannerAds(std::shared_ptr<BannerAds> ads);

// The ads' part of the boot-time reply (the cloud worker): with an
// "interstitial_ads" object plrAdsInit(instance), then, when it holds
// "server_data", a new interstitial set from "show_on_packages",
// "server_data", "app_launch_count" and "ads_interval" (failures logged as
// "Failed to parse interstitial ads data. exc {}", the earlier set stays);
// with bannersAllowed (this player holds "plrDisplayAds") a banner set for
// each entry of "banner_ads_during_gameplay" that has "server_config", in
// order, until one fails ("Failed to parse banner ads data. exc {}").
void plrAdsOnBootTimeData(
    const boost::json::object& reply, const std::string& instanceName, bool bannersAllowed);

// Now, in local time; tests set their own clock (null: the system's).
QDateTime plrAdsNow();
void plrAdsSetClockForTest(std::function<QDateTime()> clock);
// Forgets the sets, the state and the clock.
void plrAdsResetForTest();

// ---- ad sets ----

// The pattern test: the first pattern that decides wins ("~*" refuses,
// "*" accepts, "~X" / "~X*" exclude X / names starting with X, "X" / "X*"
// include likewise); no deciding pattern refuses.
bool plrAdsMatchesPatterns(const std::vector<std::string>& patterns, const std::string& package);

class IAdUi;

class IPlrAds : public std::enable_shared_from_this<IPlrAds> {
public:
    // patterns: an array of strings ("array required", "not a string").
    explicit IPlrAds(const boost::json::value& patterns);
    IPlrAds(const IPlrAds&) = delete;
    IPlrAds& operator=(const IPlrAds&) = delete;
    virtual ~IPlrAds();

    // True when an ad will be shown for the package over window's rect
    // (screen coordinates).
    virtual bool showAd(const std::string& package, QQuickWindow* window, const QRect& rect) = 0;
    virtual bool isEligible(const std::string& package);

    const std::vector<std::string>& patterns() const { return patterns_; }
    const PlrAdServers& servers() const { return servers_; }
    INextBehavior& behavior() const { return *behavior_; }

    // The window shown (GUI thread only).
    std::shared_ptr<IAdUi> adUi;

protected:
    // Builds each server of the array in order and starts its first fetch
    // on a detached thread (std::system_error when none starts).
    void addServers(const boost::json::value& servers, bool interstitial);

    std::unique_ptr<INextBehavior> behavior_;

private:
    std::vector<std::string> patterns_;
    PlrAdServers servers_;
};

class InterstitialAds : public IPlrAds {
public:
    InterstitialAds(
        const boost::json::value& patterns, const boost::json::value& servers, int launchCount, int interval);

    bool showAd(const std::string& package, QQuickWindow* window, const QRect& rect) override;
    // Counts the offer; due by count, or by the time since the last
    // interstitial; a game installed today is refused; then the patterns.
    bool isEligible(const std::string& package) override;
    // Counts this launch of the day; true when it is a due one (1st, then
    // every launchCount-th after it).
    bool checkLaunchCount();

    const int launchCount;
    const int interval; // seconds
};

class BannerAds : public IPlrAds {
public:
    BannerAds(const boost::json::value& patterns, const boost::json::value& servers);

    // Finds an eligible banner server; when one has a creative, posts its
    // page to the GUI thread and returns true. The window and rect are not
    // used.
    bool showAd(const std::string& package, QQuickWindow* window, const QRect& rect) override;
    // The patterns, then the server's install-age windows for the game and
    // for the player (kbo.install_date).
    bool isServerEligible(const std::string& package, const std::shared_ptr<IPlrAdServer>& server);

    // Starts this set's refresh timer on a detached thread; an older timer
    // of the set ends without effect.
    void startRefreshTimer(const std::string& package, int seconds);
    // A refresh timer's body (on its own thread): waits the seconds while
    // the set is not paused (a pause keeps the time left, in whole
    // seconds), then posts the page's replacement to the GUI thread.
    void refreshAd(const std::string& package, int seconds);
    // Pauses or resumes the set's timers (GUI thread).
    void setRefreshPaused(bool paused);

    // The page-refresh timer's state.
    std::mutex refreshMutex;
    std::condition_variable wake;
    bool paused = false;

private:
    void runRefreshTimer(const std::string& package, int seconds, uint64_t id);
    uint64_t timerId_ = 0; // the running timer's; guarded by refreshMutex
};

// A displayed activity (the host-call thread): when the banner gate is
// open, a detached thread asks the banner sets in order for a page; the
// first that shows one becomes the set shown and "adsBackend"'s
// currentBannerAdVisibile turns true; with none it turns false and every
// view hides.
void plrAdsStartBannerAds(const std::string& package);
// The banner set shown (null when none).
std::shared_ptr<BannerAds> plrAdsShownBannerAds();
int plrAdsShownBannerIndex();

// The refresh timers' clock: the time now and a wait of at most the given
// time, which a notify of the condition ends early. Tests put their own
// (an empty one: the steady clock).
struct PlrAdsRefreshClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::seconds)>
        waitFor;
};
void plrAdsSetRefreshClockForTest(PlrAdsRefreshClock clock);

// Open when kbo.feature.programmatic_ads and kbo.enable_programmatic_ads
// are set, no other instance drives this one, and the package is not
// "system".
bool plrAdsBannerGateOpen(const std::string& package);

// ---- the interstitial window ----

class IAdUi {
public:
    IAdUi(std::shared_ptr<IPlrAdServer> server, std::shared_ptr<IPlrCreative> creative);
    IAdUi(const IAdUi&) = delete;
    IAdUi& operator=(const IAdUi&) = delete;
    virtual ~IAdUi();

    virtual void show(QWindow* parent, const QRect& rect) = 0;
    virtual void followPlayerWindow() { }
    // Closes the window and deletes it later.
    void close();

    const std::shared_ptr<IPlrAdServer> server;
    const std::shared_ptr<IPlrCreative> creative;
    QPointer<QQuickWindow> window;
};

class FullWindowAdUi : public IAdUi {
public:
    using IAdUi::IAdUi;
    // Makes the window over rect, shows the creative and reports the
    // impression; nothing when it exists already.
    void show(QWindow* parent, const QRect& rect) override;
    // Moves the window onto the player's main window.
    void followPlayerWindow() override;
};

// A click on the window (false) or its close button (true), GUI thread:
// the click runs the shown creative's action; both fetch that server again
// and close the window.
void plrAdsOnAdClicked(bool close);
// GUI-thread steps for a set (null: nothing), from any thread: close its
// window, move it onto the player window, pin it on top or not.
void plrAdsCloseAdUi(const std::shared_ptr<InterstitialAds>& ads);
void plrAdsUpdateAdUiGeometry(const std::shared_ptr<InterstitialAds>& ads);
void plrAdsSetPinToTop(const std::shared_ptr<InterstitialAds>& ads, bool onTop);
// An app was installed: when it is the creative shown last, its server
// fetches again.
void plrAdsOnAppInstalled(const std::string& package);
