/*
 * Keeps the process-wide ad state behind one mutex and turns the boot-time JSON into ad sets,
 * which are matched to an app by package patterns, dates and launch counts. Building a set starts
 * a worker per ad server to fetch its ads. Showing one picks a server and creative, then queues
 * the window or view work to the GUI thread through engHost().runOnGui. Interstitials open a QML
 * window of their own, while banners fill the backend's column and rotate their pages through a
 * timer worker. Accessors copy shared pointers out under the lock, so a set stays alive for a
 * worker or queued step that still holds it.
 */
#include "plr/eng/PlrInterstitialAds.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/EngQmlTables.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrPicture.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "mns/Mns.h"
#include "ui/Ui.h"
#include "ui/input/UiWinnt.h"
#include "utl/UtlDirs.h"
#include "xpl/Xjson.h"
#include "xpl/Xlog.h"
#include "xpl/XlogEscape.h"
#include "xpl/Xstr.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <boost/json.hpp>

#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Used both to write and to parse "ads_display_time". It has whole seconds and no time zone, so
// the text is read back as local time.
constexpr char kTimeFormat[] = "yyyyMMdd'T'HHmmss";
// The dates with slashes are the instance's "launch_date" and the player's "kbo.install_date". The
// app cache writes its dates with dots, so the two formats can't be swapped: a text in the wrong
// one parses to an invalid date.
constexpr char kLaunchDateFormat[] = "dd/MM/yyyy";
constexpr char kInstallDateFormat[] = "dd.MM.yyyy";

struct Ads {
    std::mutex mutex; // guards all of it
    PlrAdsState state;
    std::shared_ptr<InterstitialAds> interstitial;
    std::vector<std::shared_ptr<BannerAds>> banners;
    int shownBanner = -1; // the banner set shown, an index of banners
    // Empty means the system clock; plrAdsNow makes that choice.
    std::function<QDateTime()> clock;
    // Either function in it may be empty; refreshClock() below fills the gaps.
    PlrAdsRefreshClock refreshClock;
};

Ads& ads()
{
    static Ads* const a = new Ads; // detached workers may use it while the process ends
    return *a;
}

// The install date of a cached app; nullopt when the app is not cached.
std::optional<QDate> installDate(const std::string& package)
{
    AppcAppInfo info;
    const std::shared_ptr<AppcInstance> cache = appcGetInstance();
    if (!cache || appcGetAppInfo(cache, package, info) != 0)
        return std::nullopt;
    // A cached app whose date text doesn't parse yields an invalid QDate, not nullopt. Callers
    // tell the two apart: an app that isn't cached skips the age check, an invalid date refuses
    // the ad.
    return QDate::fromString(QString::fromStdString(info.installDate), QLatin1String(kInstallDateFormat));
}

void closeWindowOf(const std::shared_ptr<IPlrAds>& set)
{
    // Callers run this inside a runOnGui step, since it touches the window. A set without an open
    // window is left as it is, so closing twice does no harm.
    if (set && set->adUi) {
        set->adUi->close();
        set->adUi.reset();
    }
}

} // namespace

// ---- process state -----------------------------------------------------------------------------

PlrAdsState plrAdsState()
{
    std::lock_guard lock(ads().mutex);
    return ads().state;
}

void plrAdsInit(const std::string& instanceName)
{
    const fs::path folder = utlDataDir() / "Engine" / instanceName / "Flyers";
    {
        // The lock covers just the state; the slow folder work below runs without it.
        std::lock_guard lock(ads().mutex);
        ads().state = { instanceName, folder };
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        XLOGW(XLOG_MOD_PLR, "Ads folder {} not removed, Error code {}", xstrPathToUtf8(folder), ec.value());
    plrAdsPictures().reset();
    if (!fs::exists(folder, ec))
        fs::create_directories(folder);
}

std::shared_ptr<InterstitialAds> plrAdsInterstitialAds()
{
    std::lock_guard lock(ads().mutex);
    return ads().interstitial;
}

void plrAdsSetInterstitialAds(std::shared_ptr<InterstitialAds> set)
{
    std::shared_ptr<InterstitialAds> previous;
    {
        // The swap happens under the lock and the closing after it, so no GUI step is queued with
        // the mutex held. A null set just takes the present one away.
        std::lock_guard lock(ads().mutex);
        previous = std::exchange(ads().interstitial, std::move(set));
    }
    // A window of the set that goes closes with it.
    if (previous)
        plrAdsCloseAdUi(previous);
}

std::vector<std::shared_ptr<BannerAds>> plrAdsBannerAds()
{
    // The caller gets a copy of the list and can walk it, and show ads from it, without holding
    // the lock.
    std::lock_guard lock(ads().mutex);
    return ads().banners;
}

void plrAdsAddBannerAds(std::shared_ptr<BannerAds> set)
{
    std::lock_guard lock(ads().mutex);
    // Outside the test reset, sets are only appended. An index found in a copy of the list
    // therefore still names the same set when it is stored in shownBanner.
    ads().banners.push_back(std::move(set));
}

void plrAdsOnBootTimeData(const json::object& reply, const std::string& instanceName, bool bannersAllowed)
{
    if (const json::value* interstitial = reply.if_contains("interstitial_ads")) {
        try {
            // The state and the emptied folder must be in place before the set is built, because
            // its constructor already starts the fetch workers. This also runs when the reply has
            // no "server_data", so old files go in that case too.
            plrAdsInit(instanceName);
            if (!interstitial->is_object())
                throw std::invalid_argument("not an object");
            const json::object& o = interstitial->as_object();
            if (o.contains("server_data")) {
                const int64_t interval = xjsonGetInt64(*interstitial, "ads_interval");
                const int64_t count = xjsonGetInt64(*interstitial, "app_launch_count");
                // Both numbers are limited to the int range before the cast, which would otherwise
                // wrap: 3000000000 becomes 2147483647.
                plrAdsSetInterstitialAds(std::make_shared<InterstitialAds>(o.at("show_on_packages"),
                    o.at("server_data"), static_cast<int>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX)),
                    static_cast<int>(std::clamp<int64_t>(interval, INT32_MIN, INT32_MAX))));
            }
        } catch (const std::exception& e) {
            // A failure ends only the interstitial part; the banners below are still read.
            XLOGE(XLOG_MOD_PLR, "Failed to parse interstitial ads data. exc {}", e.what());
        }
    }
    const json::value* banners = reply.if_contains("banner_ads_during_gameplay");
    if (!banners || !bannersAllowed)
        return;
    size_t added = 0;
    try {
        if (!banners->is_array())
            throw std::invalid_argument("array required");
        // The first malformed entry ends the loop by an exception, but the sets added before it
        // stay. An entry without "server_config" is merely skipped.
        for (const json::value& entry : banners->as_array()) {
            if (!entry.is_object())
                throw std::invalid_argument("not an object");
            const json::object& o = entry.as_object();
            if (!o.contains("server_config"))
                continue;
            plrAdsAddBannerAds(std::make_shared<BannerAds>(o.at("show_on_packages"), o.at("server_config")));
            ++added;
        }
    } catch (const std::exception& e) {
        XLOGE(XLOG_MOD_PLR, "Failed to parse banner ads data. exc {}", e.what());
    }
    // Banners start as an app is displayed: one displayed before this line
    // shows none until the next display.
    XLOGI(XLOG_MOD_PLR, "Banner ads: {} set(s) from the boot-time data", added);
}

QDateTime plrAdsNow()
{
    std::function<QDateTime()> clock;
    {
        std::lock_guard lock(ads().mutex);
        // The function is copied and then called outside the lock, so a test clock may itself use
        // the functions here without a deadlock.
        clock = ads().clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

void plrAdsSetClockForTest(std::function<QDateTime()> clock)
{
    std::lock_guard lock(ads().mutex);
    ads().clock = std::move(clock);
}

void plrAdsResetForTest()
{
    std::lock_guard lock(ads().mutex);
    ads().state = {};
    ads().interstitial.reset();
    ads().banners.clear();
    ads().shownBanner = -1;
    ads().clock = nullptr;
    ads().refreshClock = {};
}

void plrAdsSetRefreshClockForTest(PlrAdsRefreshClock clock)
{
    std::lock_guard lock(ads().mutex);
    ads().refreshClock = std::move(clock);
}

std::shared_ptr<BannerAds> plrAdsShownBannerAds()
{
    std::lock_guard lock(ads().mutex);
    const int i = ads().shownBanner;
    // The range check covers -1, meaning no banner shown yet, as well as an index beyond the list.
    return i >= 0 && i < static_cast<int>(ads().banners.size()) ? ads().banners[static_cast<size_t>(i)]
                                                                : nullptr;
}

int plrAdsShownBannerIndex()
{
    std::lock_guard lock(ads().mutex);
    return ads().shownBanner;
}

// ---- ad sets -----------------------------------------------------------------------------------

bool plrAdsMatchesPatterns(const std::vector<std::string>& patterns, const std::string& package)
{
    // Patterns are tried in order and the first match decides, so their order matters. With
    // "~com.a.*" before "*", com.a.game is refused and com.b.game accepted; with "*" first, both
    // are accepted. When nothing matches, as with an empty list, the answer is false.
    const auto matches = [&package](std::string_view pattern) {
        if (package == pattern)
            return true;
        // A star counts only as the last character: "com.a.*" is compared as the prefix "com.a.".
        // Anywhere else it is an ordinary character.
        return !pattern.empty() && pattern.back() == '*'
            && std::string_view(package).starts_with(pattern.substr(0, pattern.size() - 1));
    };
    for (const std::string& p : patterns) {
        if (p == "~*")
            return false;
        if (p == "*")
            return true;
        if (p.starts_with('~')) {
            if (matches(std::string_view(p).substr(1)))
                return false;
        } else if (matches(p)) {
            return true;
        }
    }
    return false;
}

IPlrAds::IPlrAds(const json::value& patterns)
{
    // Malformed patterns throw out of the constructor, so a set with half its patterns never comes
    // into being.
    if (!patterns.is_array())
        throw std::invalid_argument("array required");
    for (const json::value& p : patterns.as_array()) {
        if (!p.is_string())
            throw std::invalid_argument("not a string");
        patterns_.emplace_back(p.as_string());
    }
}

IPlrAds::~IPlrAds() = default;

bool IPlrAds::isEligible(const std::string& package) { return plrAdsMatchesPatterns(patterns_, package); }

void IPlrAds::addServers(const json::value& servers, bool interstitial)
{
    if (!servers.is_array())
        throw std::invalid_argument("array required");
    for (const json::value& element : servers.as_array()) {
        std::shared_ptr<IPlrAdServer> server;
        if (!interstitial)
            server = std::make_shared<BannerAdServer>(element);
        else if (xjsonGetString(element, "ad_provider") == "cpmstar")
            server = std::make_shared<CpmStarAdServer>(element);
        else
            server = std::make_shared<CpiAdServer>(element);
        servers_.push_back(server);
        // The worker holds the server itself, not the set, whose constructor is still running. If
        // a later element throws, the set is dropped, yet fetches already started keep their
        // servers alive until they end.
        if (!engHost().startWorker("plrAdsFetch", [server] { server->fetch(); }))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

InterstitialAds::InterstitialAds(
    const json::value& patterns, const json::value& servers, int launchCount_, int interval_)
    : IPlrAds(patterns)
    , launchCount(launchCount_)
    , interval(interval_)
{
    addServers(servers, true);
    behavior_ = std::make_unique<IncrementalBehavior>();
}

bool InterstitialAds::checkLaunchCount()
{
    // Each call counts as one launch and writes the settings, so call it once per launch. The
    // first call of a day stores the day and restarts at 1. A stored day later than today, as
    // after the clock was set back, keeps counting.
    const QDate today = plrAdsNow().date();
    const QString text = QString::fromStdString(confGetInstanceString("launch_date"));
    const QDate day = QDate::fromString(text, QLatin1String(kLaunchDateFormat));
    int count = 1;
    if (text.isEmpty() || !day.isValid() || day < today)
        confSetInstanceString("launch_date", today.toString(QLatin1String(kLaunchDateFormat)).toStdString());
    else
        count = confGetInstanceI32("app_launch_count") + 1;
    confSetInstanceI32("app_launch_count", count);
    confCommit();
    // With launchCount 3, launches 1, 4 and 7 of a day pass. The value 1 needs its own test
    // because count % 1 is 0, never 1; it lets every launch through. Zero or less lets none
    // through.
    return launchCount > 0 && (launchCount == 1 || count % launchCount == 1);
}

bool InterstitialAds::isEligible(const std::string& package)
{
    const QDateTime now = plrAdsNow();
    // The launch is counted before the other checks, so it counts even if the ad is then refused.
    // A launch that misses the count can still pass when enough time has gone by since the last
    // display.
    if (!checkLaunchCount()) {
        std::string text = confGetInstanceString("ads_display_time");
        if (text.empty()) {
            // With no display recorded yet, the waiting period starts now: the time is stored and
            // read back, about 0 seconds have passed, and a positive interval refuses the ad this
            // time.
            confSetInstanceString("ads_display_time", now.toString(QLatin1String(kTimeFormat)).toStdString());
            if (confCommit() != 0)
                return false;
            text = confGetInstanceString("ads_display_time");
        }
        const QDateTime last
            = QDateTime::fromString(QString::fromStdString(text), QLatin1String(kTimeFormat));
        // With an interval of 3600, a display 3599 seconds ago refuses the ad and one 3600 seconds
        // ago allows it. An unreadable time also refuses.
        if (!last.isValid() || last.secsTo(now) < interval)
            return false;
    }
    if (const std::optional<QDate> installed = installDate(package)) {
        // An app installed today gets no ad; the day after is the earliest.
        if (!installed->isValid() || *installed >= now.date())
            return false;
    }
    return IPlrAds::isEligible(package);
}

bool InterstitialAds::showAd(const std::string& package, QQuickWindow* window, const QRect& rect)
{
    if (!isEligible(package))
        return false;
    const PlrAdPick pick = behavior().findNext(servers(), nullptr);
    if (!pick.second)
        return false;
    auto self = std::static_pointer_cast<InterstitialAds>(shared_from_this());
    // The window may be destroyed during the delay; the QPointer then turns null instead of
    // dangling.
    QPointer<QWindow> parent(window);
    // Noted now because a null pointer after the delay could mean either that no window was given
    // or that it has gone. Only in the first case is the main window used, and it is looked up at
    // display time.
    const bool main = window == nullptr;
    // The delay is slept on a worker so that the caller isn't held up. The result says only that
    // the worker started, not that a window has appeared.
    return engHost().startWorker("plrAdsShowDelay", [self, pick, parent, main, rect] {
        std::this_thread::sleep_for(PLR_ADS_SHOW_DELAY);
        engHost().runOnGui(true, [self, pick, parent, main, rect] {
            // A window still open goes first.
            closeWindowOf(self);
            self->adUi = std::make_shared<FullWindowAdUi>(pick.first, pick.second);
            self->adUi->show(main ? engHost().mainWindow() : parent.data(), rect);
            // isEligible measures its interval from this moment, not from the request.
            confSetInstanceString(
                "ads_display_time", plrAdsNow().toString(QLatin1String(kTimeFormat)).toStdString());
            confCommit();
        });
    });
}

BannerAds::BannerAds(const json::value& patterns, const json::value& servers)
    : IPlrAds(patterns)
{
    addServers(servers, false);
    behavior_ = std::make_unique<ConditionalBehavior>();
}

namespace {

PlrAdsRefreshClock refreshClock()
{
    PlrAdsRefreshClock c;
    {
        std::lock_guard lock(ads().mutex);
        c = ads().refreshClock;
    }
    // Each function is filled in separately, so a test may replace just one. The default wait may
    // return early; runRefreshTimer works out from the clock how long it really took.
    if (!c.now)
        c.now = [] { return std::chrono::steady_clock::now(); };
    if (!c.waitFor) {
        c.waitFor = [](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::chrono::seconds s) { cv.wait_for(lock, s); };
    }
    return c;
}

bool mayShowRefreshedView(PlrAdsBackend& backend)
{
    return backend.currentBannerAdVisibile() && !engHost().windowLayout().fullScreen
        && !backend.editorWindowVisible();
}

// The page's next view replaces the first once its page reported its size
// (GUI thread).
void refreshStep(const std::string& package, const std::shared_ptr<IPlrAdServer>& server,
    const std::shared_ptr<BannerAdCreative>& creative, const std::shared_ptr<BannerAds>& set)
{
    PlrAdsBackend* backend = engHost().adsBackend();
    PlrBannerAdUiModel* model = backend ? backend->leftAds() : nullptr;
    if (!model)
        return;
    const auto [url, seconds] = creative->nextPage(package);
    // The old view keeps position 0 while the new page loads, and the new view is appended behind
    // it. The callback relies on this order for the swap.
    if (PlrBannerAdUi* first = model->get(0)) {
        first->setBeingReplaced(true);
        first->setRefreshEnabled(false);
    }
    auto* view = new PlrBannerAdUi(backend);
    QPointer<PlrBannerAdUiModel> guardedModel(model);
    view->load(package, url, server->userAgent, server->adProvider, creative->adUnitType,
        [guardedModel, backend, package, seconds = seconds, set] {
            XLOGI(XLOG_MOD_PLR, "BannerAd page refresh successfully");
            // The model may have gone or lost a view while the page was loading; then nothing is
            // swapped and no further timer starts.
            if (!guardedModel || guardedModel->count() < 2)
                return;
            PlrBannerAdUi* old = guardedModel->get(0);
            PlrBannerAdUi* next = guardedModel->get(1);
            // The width is read before the old view leaves the model and is deleted.
            next->setAppliedWidth(old->appliedWidth());
            guardedModel->removeFirst();
            old->deleteLater();
            if (mayShowRefreshedView(*backend))
                next->setAdVisible(true);
            // The next period starts once the new page has loaded, so loading time doesn't shorten
            // it.
            set->startRefreshTimer(package, seconds);
        });
    model->append(view);
}

// The set's page in the column: the first view reused, else a new view in
// a new model (GUI thread).
void showStep(const std::string& package, const std::shared_ptr<IPlrAdServer>& server,
    const std::shared_ptr<BannerAdCreative>& creative, const std::shared_ptr<BannerAds>& set)
{
    PlrAdsBackend* backend = engHost().adsBackend();
    if (!backend)
        return;
    const auto [url, seconds] = creative->nextPage(package);
    PlrBannerAdUiModel* model = backend->leftAds();
    if (model && model->count() > 0) {
        QPointer<PlrBannerAdUiModel> guardedModel(model);
        model->get(0)->load(
            package, url, server->userAgent, server->adProvider, creative->adUnitType, [guardedModel] {
                // The first view is looked up again rather than captured, since a page refresh may
                // have replaced it during the load.
                if (PlrBannerAdUi* first = guardedModel ? guardedModel->get(0) : nullptr)
                    first->adUnhide();
            });
        return;
    }
    // The web engine shares the window's OpenGL context; made before its first view.
    uiPrepareWebEngine();
    auto* view = new PlrBannerAdUi(backend);
    QPointer<PlrBannerAdUi> guardedView(view);
    view->load(package, url, server->userAgent, server->adProvider, creative->adUnitType,
        [guardedView, package, seconds = seconds, creative, set] {
            XLOGI(XLOG_MOD_PLR, "BannerAd page loaded successfully");
            if (guardedView)
                guardedView->adUnhide();
            // With a single page there is nothing to rotate to, so no timer is started.
            if (creative->pages().size() > 1)
                set->startRefreshTimer(package, seconds);
        });
    auto* newModel = new PlrBannerAdUiModel(backend);
    newModel->append(view);
    backend->setPLeftAds(newModel);
}

} // namespace

bool BannerAds::showAd(const std::string& package, QQuickWindow*, const QRect&)
{
    // The filter limits the choice to banner servers whose patterns and age ranges suit the
    // package.
    const PlrAdPick pick
        = behavior_->findNext(servers(), [this, &package](const std::shared_ptr<IPlrAdServer>& s) {
              return dynamic_cast<const BannerAdServer*>(s.get()) && isServerEligible(package, s);
          });
    // A server without a usable creative gives false, which makes plrAdsStartBannerAds go on to
    // the next set. True means the view work was queued.
    auto creative = std::dynamic_pointer_cast<BannerAdCreative>(pick.second);
    if (!pick.first || !creative)
        return false;
    auto self = std::static_pointer_cast<BannerAds>(shared_from_this());
    engHost().runOnGui(
        true, [package, server = pick.first, creative, self] { showStep(package, server, creative, self); });
    return true;
}

void BannerAds::startRefreshTimer(const std::string& package, int seconds)
{
    uint64_t id = 0;
    {
        std::lock_guard lock(refreshMutex);
        // The new id retires any running timer. If timer 4 is waiting and this makes 5, the notify
        // wakes 4, it sees that the ids differ and returns, so two timers don't both refresh the
        // page.
        id = ++timerId_;
    }
    // An older timer wakes and ends.
    wake.notify_all();
    auto self = std::static_pointer_cast<BannerAds>(shared_from_this());
    engHost().startWorker("plrBannerAdsRefreshTimer",
        [self, package, seconds, id] { self->runRefreshTimer(package, seconds, id); });
}

void BannerAds::refreshAd(const std::string& package, int seconds)
{
    uint64_t id = 0;
    {
        std::lock_guard lock(refreshMutex);
        id = ++timerId_;
    }
    wake.notify_all();
    // Unlike startRefreshTimer, this runs the timer on the calling thread and blocks it for the
    // whole period and any pause.
    runRefreshTimer(package, seconds, id);
}

void BannerAds::runRefreshTimer(const std::string& package, int seconds, uint64_t id)
{
    using std::chrono::duration_cast;
    // Fetched before refreshMutex is taken, so that the two mutexes are never held together here.
    const PlrAdsRefreshClock clock = refreshClock();
    {
        std::unique_lock lock(refreshMutex);
        XLOGI(XLOG_MOD_PLR, "BannerAd page refresh timer started");
        int left = seconds;
        while (true) {
            if (timerId_ != id)
                return; // a newer timer took over
            // The start time is taken after this wait, so paused time isn't counted: a 30-second
            // period paused after 12 seconds goes on with 18.
            if (paused) {
                XLOGI(XLOG_MOD_PLR, "BannerAd page refresh timer paused");
                wake.wait(lock, [&] { return !paused || timerId_ != id; });
                if (timerId_ != id)
                    return;
                XLOGI(XLOG_MOD_PLR, "BannerAd page refresh timer resumed");
            }
            const auto start = clock.now();
            // A period of zero or less skips the wait and the page is refreshed at once.
            if (left > 0)
                clock.waitFor(wake, lock, std::chrono::seconds(left));
            const auto end = clock.now();
            // Both times are cut to whole seconds before subtracting. From 10.9 to 11.1 counts as
            // 1 and from 10.1 to 10.9 as 0. An early wake just leaves a remainder for the next
            // turn of the loop.
            left -= static_cast<int>((duration_cast<std::chrono::seconds>(end.time_since_epoch())
                - duration_cast<std::chrono::seconds>(start.time_since_epoch()))
                                         .count());
            if (timerId_ != id)
                return;
            if (left <= 0)
                break;
        }
        XLOGI(XLOG_MOD_PLR, "BannerAd page refresh timer ended");
    }
    // The lock is released by now, so picking the creative and queueing the GUI step don't hold up
    // a pause or a newer timer.
    const PlrAdPick pick = behavior_->current(servers());
    auto creative = std::dynamic_pointer_cast<BannerAdCreative>(pick.second);
    if (!pick.first || !creative)
        return;
    auto self = std::static_pointer_cast<BannerAds>(shared_from_this());
    engHost().runOnGui(true,
        [package, server = pick.first, creative, self] { refreshStep(package, server, creative, self); });
}

void BannerAds::setRefreshPaused(bool on)
{
    {
        std::lock_guard lock(refreshMutex);
        paused = on;
    }
    // Needed for pausing as well as resuming: a timer in its timed wait wakes, deducts the time
    // already used and then enters the pause.
    wake.notify_all();
}

void plrAdsStartBannerAds(const std::string& package)
{
    if (!plrAdsBannerGateOpen(package))
        return;
    engHost().startWorker("plrAdsBannerShowThread", [package] {
        const std::vector<std::shared_ptr<BannerAds>> sets = plrAdsBannerAds();
        for (size_t i = 0; i < sets.size(); ++i) {
            // Sets are tried in the order they were added, and the first that can show an ad wins.
            if (!sets[i]->showAd(package, nullptr, QRect()))
                continue;
            {
                std::lock_guard lock(ads().mutex);
                ads().shownBanner = static_cast<int>(i);
            }
            plrAdsSetCurrentBannerAdVisible(true);
            return;
        }
        plrAdsSetCurrentBannerAdVisible(false);
    });
}

bool BannerAds::isServerEligible(const std::string& package, const std::shared_ptr<IPlrAdServer>& server)
{
    const auto* banner = dynamic_cast<const BannerAdServer*>(server.get());
    if (!banner || !IPlrAds::isEligible(package))
        return false;
    const QDate today = plrAdsNow().date();
    if (const std::optional<QDate> installed = installDate(package)) {
        // Both ends of the range count: with ages 3 to 10, the ad is allowed from the third to the
        // tenth day after installation. An app that isn't cached skips this check.
        if (!installed->isValid() || today < installed->addDays(banner->appInstallAgeFrom)
            || installed->addDays(banner->appInstallAgeTo) < today)
            return false;
    }
    const QDate player = QDate::fromString(
        QString::fromStdString(confGetString("kbo.install_date")), QLatin1String(kLaunchDateFormat));
    // The player's own age range also includes both ends. Here a missing or unreadable date
    // refuses the ad, unlike an app missing from the cache.
    return player.isValid() && today >= player.addDays(banner->playerInstallAgeFrom)
        && player.addDays(banner->playerInstallAgeTo) >= today;
}

bool plrAdsBannerGateOpen(const std::string& package)
{
    return confGetBool("kbo.feature.programmatic_ads") && confGetBool("kbo.enable_programmatic_ads")
        && !mnsIsSyncTarget() && package != "system";
}

// ---- the interstitial window ---------------------------------------------------------------------

IAdUi::IAdUi(std::shared_ptr<IPlrAdServer> server_, std::shared_ptr<IPlrCreative> creative_)
    : server(std::move(server_))
    , creative(std::move(creative_))
{
}

IAdUi::~IAdUi() = default;

void IAdUi::close()
{
    if (QQuickWindow* w = window.data()) {
        w->close();
        // Deletion is left to the event loop, so a handler of this window that is still running
        // can finish first.
        w->deleteLater();
    }
    window.clear();
}

void FullWindowAdUi::show(QWindow* parent, const QRect& rect)
{
    if (window)
        return;
    XLOGI(XLOG_MOD_PLR, "Showing cpi ad for title: {}", xlogEscape(creative->title));
    QQmlEngine* engine = uiGetQmlEngine();
    if (!engine) {
        XLOGE(XLOG_MOD_PLR, "{}: no QML engine", "FullWindowAdUi::show");
        return;
    }
    QQmlComponent component(engine, QUrl(QString::fromLatin1(PLR_ADS_WINDOW_URL)));
    const QVariantMap props {
        { "transientParent", QVariant::fromValue(parent) },
        { "width", rect.width() },
        { "height", rect.height() },
        { "x", rect.x() },
        { "y", rect.y() },
    };
    QObject* object = component.createWithInitialProperties(props, engine->rootContext());
    auto* w = qobject_cast<QQuickWindow*>(object);
    if (!w) {
        XLOGE(XLOG_MOD_PLR, "{}: no window from {}: {}", "FullWindowAdUi::show", PLR_ADS_WINDOW_URL,
            component.errorString().toStdString());
        // The caller owns what the component creates. A root object that isn't a window is deleted
        // here; on a load error the pointer is null and the delete does nothing.
        delete object;
        return;
    }
    window = w;
    const QString image = QString::fromStdString(xstrPathToUtf8(creative->imageFile));
    // The creative's type selects the button text and the flag passed along; a creative of neither
    // type sets no image.
    if (const auto* cpi = dynamic_cast<const CpiCreative*>(creative.get()))
        engAdsSetFlyerImage(
            w, image, server->crossButtonDelay, false, QString::fromStdString(cpi->buttonText));
    else if (dynamic_cast<const CpmStarCreative*>(creative.get()))
        engAdsSetFlyerImage(w, image, server->crossButtonDelay, true, QString());
    w->show();
    w->setFlag(Qt::WindowStaysOnTopHint, parent && parent->flags().testFlag(Qt::WindowStaysOnTopHint));
    // Reported after the window is shown, so a window that couldn't be created counts no
    // impression.
    server->impression(creative);
}

void FullWindowAdUi::followPlayerWindow()
{
    QQuickWindow* w = window.data();
    QWindow* main = engHost().mainWindow();
    if (!w || !main)
        return;
    // The native rectangle is in device pixels; Qt places windows in
    // logical ones (they differ under a scale factor).
    const UiWindowRect r = uiGetWindowRect(reinterpret_cast<void*>(main->winId()));
    const qreal dpr = main->devicePixelRatio() > 0 ? main->devicePixelRatio() : 1.0;
    const auto logical = [dpr](int v) { return qRound(v / dpr); };
    // The edges are rounded first and the size is their difference, so the far edges match too. At
    // a scale of 1.5, left 2 and right 4 become 1 and 3, a width of 2; rounding the width by
    // itself would give 1.
    w->setGeometry(logical(r.left), logical(r.top), logical(r.right) - logical(r.left),
        logical(r.bottom) - logical(r.top));
    w->requestUpdate();
}

void plrAdsOnAdClicked(bool close)
{
    const std::shared_ptr<InterstitialAds> set = plrAdsInterstitialAds();
    if (!set) {
        XLOGI(XLOG_MOD_PLR, "{}: close = {}: no ad is shown", __func__, close ? 1 : 0);
        return;
    }
    // The click acts on what the window shows, whatever the rotation did since.
    if (const std::shared_ptr<IAdUi> ui = set->adUi; ui && ui->creative) {
        if (!close)
            ui->server->click(ui->creative);
        // A new ad is fetched whether the user clicked or closed. The worker takes only the
        // server, so it doesn't keep the closing window's object alive.
        engHost().startWorker("plrAdsFetch", [server = ui->server] { server->fetch(); });
    }
    plrAdsCloseAdUi(set);
}

void plrAdsCloseAdUi(const std::shared_ptr<InterstitialAds>& set)
{
    if (set)
        engHost().runOnGui(true, [set] { closeWindowOf(set); });
}

void plrAdsUpdateAdUiGeometry(const std::shared_ptr<InterstitialAds>& set)
{
    if (set)
        engHost().runOnGui(true, [set] {
            if (set->adUi)
                set->adUi->followPlayerWindow();
        });
}

void plrAdsSetPinToTop(const std::shared_ptr<InterstitialAds>& set, bool onTop)
{
    if (set)
        engHost().runOnGui(true, [set, onTop] {
            if (set->adUi && set->adUi->window)
                set->adUi->window->setFlag(Qt::WindowStaysOnTopHint, onTop);
        });
}

void plrAdsOnAppInstalled(const std::string& package)
{
    const std::shared_ptr<InterstitialAds> set = plrAdsInterstitialAds();
    if (!set)
        return;
    const PlrAdPick pick = set->behavior().current(set->servers());
    // The creative's title is compared with the package name, so the server fetches again once the
    // app it advertises is installed. This fetch runs on the calling thread, unlike those of
    // addServers and plrAdsOnAdClicked.
    if (pick.second && pick.second->title == package)
        pick.first->fetch();
}
