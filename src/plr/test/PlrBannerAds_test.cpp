// The banner ads: the objects QML and the pages see (their meta-object
// order and first values), what a page may and may not make the player do
// over "GmApi", the window growing to the left and back, click addresses
// with their macros, and the banner sets choosing, showing and replacing
// pages on a refresh timer that pauses while the window is inactive.
#include "PlrBackendEnv.h"
#include "PlrTestUrls.h"

#include "plr/eng/EngHost.h"
#include "plr/eng/PlrAdsBackend.h"
#include "plr/eng/PlrExitPromotionViewModel.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/guest/PlrHcall.h"
#include "plr/process/PlrHosts.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "cloudfixture/CloudFixture.h"
#include "testkit/XplTestLog.h"
#include "ui/Ui.h"
#include "ui/UiPageBudget.h"
#include "xpl/XlogThin.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlWebChannel>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWebChannel>

#include <boost/json.hpp>

#include <atomic>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBannerAds_test {

namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// The player's host, but with a window of the test's and its own backend.
struct WindowHost final : EngHost {
    EngHost& real = engHost();
    WindowLayout layout;
    PlrAdsBackend* ads = nullptr;
    Strings geometry; // the window calls, in order

    void runOnGui(bool queued, std::function<void()> fn) override { real.runOnGui(queued, std::move(fn)); }
    bool startWorker(const char* name, std::function<void()> work) override
    {
        return real.startWorker(name, std::move(work));
    }
    void callQml(Qml where, const char* function, const QVariantList& args, bool queued) override
    {
        geometry.push_back(std::string("qml ") + function);
        real.callQml(where, function, args, queued);
    }
    QString tr(const char* text) override { return real.tr(text); }
    QWindow* mainWindow() override { return nullptr; }
    void showMainWindow(bool) override { }
    PlrAdsBackend* adsBackend() override { return ads; }
    WindowLayout windowLayout() override { return layout; }
    void setRenderMargins(int left, int top, int right, int bottom, int minimumWidth) override
    {
        layout.left = left;
        geometry.push_back("margins " + std::to_string(left) + " " + std::to_string(top) + " "
            + std::to_string(right) + " " + std::to_string(bottom) + " " + std::to_string(minimumWidth));
    }
    void updateRenderGeometry() override { geometry.push_back("render"); }
    void fitMainWindowToPicture() override { geometry.push_back("fit"); }
    void setMainWindowGeometry(const QRect& r) override
    {
        layout.window = r;
        geometry.push_back("window " + std::to_string(r.x()) + " " + std::to_string(r.y()) + " "
            + std::to_string(r.width()) + " " + std::to_string(r.height()));
    }
    bool reloadConfInAllInstances() override { return false; }
    void videoAccountSignedIn() override { }
    void listPortalVideos() override { }
    std::string instanceName() override { return real.instanceName(); }
    std::pair<std::string, std::string> publicAddresses() override { return { "1.2.3.4", "" }; }
    std::string foregroundPackage() override { return real.foregroundPackage(); }
    bool bootScreenDone() override { return true; }
    bool holdsDisplayAds() override { return real.holdsDisplayAds(); }
    void offerAdsReenable() override { real.offerAdsReenable(); }
    int frameWidth() override { return 1280; }
    int frameHeight() override { return 720; }
    std::string commandLineAction() override { return {}; }
    std::string commandLinePackage() override { return {}; }
    void disallowLauncherOverlay() override { }
    void launchAppStore(const std::string& store, const std::string& package, const std::string& extras,
        const std::string& source, bool promptAllowed) override
    {
        real.launchAppStore(store, package, extras, source, promptAllowed);
    }
    bool launchKbx(const std::string&) override { return false; }
    bool kbxInstalled() override { return false; }
    std::filesystem::path sharedFolderPath() override { return real.sharedFolderPath(); }
};

// A banner backend behind the test's host; the window is at x 500, 1000 x
// 700, with a top bar of 33 and 1-pixel borders.
struct BannerEnv : PlrBackendEnv {
    BannerEnv()
    {
        host.layout = { 1, 33, 33, 1, 200, 700, QRect(500, 40, 1000, 700), QRect(), 1.0, false, false };
        host.ads = &ads;
        engSetHost(&host);
    }
    ~BannerEnv() { plrInstallHosts(); }

    WindowHost host;
    PlrAdsBackend ads;
};

// The scripts a view asked its page to run.
struct Scripts {
    explicit Scripts(PlrBannerAdUi& view)
    {
        QObject::connect(&view, &PlrBannerAdUi::runJsFuncInWebEngineView,
            [this](const QString& script) { got.push_back(script.toStdString()); });
    }
    Strings got;
};

// A view whose page has loaded and reported its size (200 x 800 window).
void initialize(
    PlrBannerAdUi& view, std::function<void()> loaded = [] {})
{
    view.load("com.example.game", "https://ads.test/page", "UA", "net", "unit", std::move(loaded));
    view.gmApi()->gmAdAndWindowSize("left", "banner", 160, 600, 200, 800);
}

Strings methods(const QMetaObject& mo, QMetaMethod::MethodType type)
{
    Strings out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        if (mo.method(i).methodType() == type)
            out.push_back(mo.method(i).name().toStdString());
    return out;
}

Strings properties(const QMetaObject& mo)
{
    Strings out;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
        out.push_back(mo.property(i).name());
    return out;
}

TEST(PlrBannerAds, TheQmlFacingObjectsKeepTheirOrderAndFirstValues)
{
    const struct {
        const QMetaObject* mo;
        Strings properties;
        Strings signals_;
        Strings slots_;
    } cases[] = {
        { &PlrGmApi::staticMetaObject, {},
            { "adSlotRendered", "adAndWindowSize", "adIconClick", "adLaunchBrowser",
                "enableDisplayAdClickStats" },
            { "gmAdSlotRendered", "gmAdAndWindowSize", "gmAdIconClick", "gmAdLaunchBrowser",
                "gmEnableDisplayAdClickStats", "gmEnableDisplayAdClickStats" } },
        { &PlrBannerAdUi::staticMetaObject,
            { "pWebEngineViewUrl", "pAdWidth", "pAdHeight", "pAdVisible", "pAdRatio", "pAdMaxWidth",
                "pAdHorizontalOffset", "pAdVerticalOffset", "pAdClickBrowserPreference",
                "pAdClickRedirectionUrl", "pWebChannel", "pExtendedBannerAdWidth", "pWebEngineUserAgent" },
            { "webEngineViewUrlChanged", "adWidthChanged", "adHeightChanged", "adVisibleChanged",
                "adInitializedChanged", "adRatioChanged", "adMaxWidthChanged", "adHorizontalOffsetChanged",
                "adVerticalOffsetChanged", "adClickBrowserPreferenceChanged", "adClickRedirectionUrlChanged",
                "webChannelChanged", "extendedBannerAdWidthChanged", "webEngineUserAgentChanged",
                "runJsFuncInWebEngineView", "adCloseClicked" },
            { "adResize", "adClose", "adUnhide", "adHide", "adClicked" } },
        { &PlrBannerAdUiModel::staticMetaObject, { "pCount", "pBannerAdUis" }, { "countChanged" },
            { "append", "insert", "removeFirst", "get", "bannerAdUiAppend", "bannerAdUiCount", "bannerAdUiAt",
                "bannerAdUiClear", "bannerAdUiReplace", "bannerAdUiRemoveFirst" } },
        { &PlrAdsBackend::staticMetaObject, { "editorWindowVisible", "currentBannerAdVisibile", "pLeftAds" },
            { "editorWindowVisibleChanged", "currentBannerAdVisibileChanged", "leftAdsChanged" },
            { "closeBannerAds", "hideBannerAds", "getExtendedBannerAdWidth" } },
        { &PlrExitPromotionViewModel::staticMetaObject, { "pTitleString", "pReady" },
            { "pTitleStringChanged", "pReadyChanged" }, { "perfomClickAction" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mo->className());
        EXPECT_EQ(properties(*c.mo), c.properties);
        EXPECT_EQ(methods(*c.mo, QMetaMethod::Signal), c.signals_);
        EXPECT_EQ(methods(*c.mo, QMetaMethod::Slot), c.slots_);
    }

    PlrBannerAdUi view;
    const std::pair<const char*, QVariant> initial[] = { { "pWebEngineViewUrl", "about:blank" },
        { "pAdWidth", -1 }, { "pAdHeight", -1 }, { "pAdVisible", false }, { "pAdRatio", 0.256 },
        { "pAdMaxWidth", 260 }, { "pAdHorizontalOffset", 8 }, { "pAdVerticalOffset", 8 },
        { "pAdClickBrowserPreference", "default" }, { "pAdClickRedirectionUrl", "" },
        { "pExtendedBannerAdWidth", 0 }, { "pWebEngineUserAgent", "" } };
    for (const auto& [name, value] : initial)
        EXPECT_EQ(view.property(name), value) << name;
    EXPECT_NE(view.webChannel(), nullptr);
    EXPECT_EQ(
        static_cast<QWebChannel*>(view.webChannel())->registeredObjects().keys(), QStringList { "GmApi" });
    PlrAdsBackend ads;
    EXPECT_FALSE(ads.editorWindowVisible());
    EXPECT_FALSE(ads.currentBannerAdVisibile());
    ASSERT_NE(ads.leftAds(), nullptr);
    EXPECT_EQ(ads.leftAds()->count(), 0);
    PlrExitPromotionViewModel exit;
    EXPECT_FALSE(exit.ready());
    EXPECT_TRUE(exit.titleString().isEmpty());
    // Every write announces itself, also an unchanged one.
    QSignalSpy width(&view, &PlrBannerAdUi::adWidthChanged);
    view.setAdWidth(-1);
    view.setAdWidth(-1);
    EXPECT_EQ(width.count(), 2);
}

TEST(PlrBannerAds, APageCannotDriveThePlayerWithOutOfRangeValues)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    BannerEnv env;
    env.ads.setCurrentBannerAdVisibile(true);
    PlrBannerAdUi view;
    int loaded = 0;
    view.load("com.example.game", "https://ads.test/page", "UA", "net", "unit", [&] { ++loaded; });
    const QString longText(PLR_BANNER_MAX_TEXT + 1, 'x');
    const struct {
        int w, h, ww, wh;
        QString type;
    } sizes[] = {
        { 160, 600, 200, 0, "banner" }, // the ratio divided by zero
        { 160, 600, 0, 800, "banner" },
        { -5, 600, 200, 800, "banner" },
        { 160, PLR_BANNER_MAX_SIZE + 1, 200, 800, "banner" },
        { 160, 600, 200, INT_MAX, "banner" },
        { 160, 600, 200, 800, longText },
    };
    for (const auto& s : sizes)
        view.gmApi()->gmAdAndWindowSize("left", s.type, s.w, s.h, s.ww, s.wh);
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(view.initialized());
    EXPECT_EQ(view.adMaxWidth(), 260);
    EXPECT_DOUBLE_EQ(view.adRatio(), 0.256);
    EXPECT_TRUE(env.host.geometry.empty());
    EXPECT_TRUE(XplTestLog::contains("GmApi - adAndWindowSize: refused"));
    // Only web addresses are kept for the redirection.
    for (const char* bad : { "javascript:alert(1)", "file:///etc/passwd", "kbo://x" })
        view.gmApi()->gmAdLaunchBrowser("default", bad);
    EXPECT_TRUE(view.adClickRedirectionUrl().isEmpty());
    view.gmApi()->gmAdLaunchBrowser("external", "https://r.test/?u={CLICK_URL}");
    EXPECT_EQ(view.adClickRedirectionUrl(), "https://r.test/?u={CLICK_URL}");
    EXPECT_EQ(view.adClickBrowserPreference(), "external");
    // A sound report: sizes kept, the view initialized once.
    view.gmApi()->gmAdAndWindowSize("left", "banner", 160, 625, 300, 1200);
    view.gmApi()->gmAdAndWindowSize("left", "banner", 160, 625, 300, 1200);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(view.adMaxWidth(), 400);
    EXPECT_DOUBLE_EQ(view.adRatio(), 0.25);
    EXPECT_EQ(view.adHeight(), 625);
}

// A page calling "GmApi" without end with the fill statistics on: a
// rendered report with four texts of 4,096 characters, a size report and a
// call refused as too long, 5,000 times each. Every call, a refused one too,
// was logged whole and every report sent a statistic. The calls are charged
// to the page's budget: a few are logged, the page sends one fill
// statistic, and once over the budget it is stopped (its view closes) and
// its later calls do nothing. A new page has a budget and a statistic of
// its own.
TEST(PlrBannerAds, EveryCallOfAPageIsChargedToItsBudget)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    BannerEnv env;
    ASSERT_EQ(cldInit("Pie64", false), 0);
    confSetBool("kbo.feature.send_programmatic_ads_fill_stats", true);
    cldTestReset();
    const auto fillStatistics = [] {
        EXPECT_TRUE(cldTestWaitIdle());
        size_t n = 0;
        for (const auto& sent : cldTestSent())
            n += sent.path == "/qv_suite/display_ad_stats"
                && sent.field("event_type") == "ad_impression_fill";
        return n;
    };
    PlrBannerAdUi view;
    int loaded = 0;
    view.load("com.example.game", "https://ads.test/page", "UA", "net", "unit", [&] { ++loaded; });
    QSignalSpy closed(&view, &PlrBannerAdUi::adCloseClicked);
    const QString t(PLR_BANNER_MAX_TEXT, 't');
    const QString tooLong(PLR_BANNER_MAX_TEXT + 1, 'x');
    for (int i = 0; i < 5000; ++i) {
        view.gmApi()->gmAdSlotRendered(true, t, t, t, t);
        view.gmApi()->gmAdAndWindowSize("left", "banner", 160, 600, 200, 800);
        view.gmApi()->gmAdLaunchBrowser(tooLong, "");
    }
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(view.initialized());
    EXPECT_EQ(loaded, 1);
    view.gmApi()->gmAdAndWindowSize("left", "banner", 160, 600, 123, 800);
    EXPECT_EQ(view.adMaxWidth(), 300);
    size_t gmApiLines = 0, bytes = 0;
    for (const std::string& text : XplTestLog::texts()) {
        gmApiLines += text.rfind("GmApi - ", 0) == 0;
        bytes += text.size();
    }
    EXPECT_GE(gmApiLines, 1u);
    EXPECT_LE(gmApiLines, 20u);
    EXPECT_LT(bytes, 64u * 1024);
    EXPECT_EQ(fillStatistics(), 1u);

    // The next page.
    view.load("com.example.game", "https://ads.test/next", "UA", "net", "unit", [&] { ++loaded; });
    view.gmApi()->gmAdAndWindowSize("left", "banner", 160, 600, 200, 800);
    view.gmApi()->gmAdSlotRendered(true, "net", "unit", "left", "https://ads.test/next");
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(fillStatistics(), 2u);
    cldDeinit();
}

TEST(PlrBannerAds, ShowingABannerGrowsTheWindowToTheLeftAndHidingRestoresIt)
{
    if (plrTestInChild())
        return;
    BannerEnv env;
    PlrBannerAdUi view;
    Scripts scripts(view);
    view.setAdMaxWidth(150);
    initialize(view, [&] { view.adUnhide(); });
    // Not the app's banner yet: shown nowhere, the page's counter stopped.
    EXPECT_FALSE(view.adVisible());
    EXPECT_EQ(scripts.got, Strings { "enableDisableRefreshCounter(false)" });

    env.ads.setCurrentBannerAdVisibile(true);
    view.setAdMaxWidth(150);
    scripts.got.clear();
    view.adUnhide();
    EXPECT_TRUE(view.adVisible());
    EXPECT_EQ(view.appliedWidth(), 150);
    EXPECT_EQ(env.host.geometry, (Strings { "margins 151 33 33 1 200", "window 350 40 1150 700", "fit" }));
    EXPECT_EQ(scripts.got, Strings { "enableDisableRefreshCounter(true)" });
    // Once shown, unhiding changes nothing and tells the page nothing.
    scripts.got.clear();
    view.adUnhide();
    EXPECT_TRUE(scripts.got.empty());

    env.host.geometry.clear();
    view.adHide();
    EXPECT_FALSE(view.adVisible());
    EXPECT_EQ(env.host.geometry, (Strings { "margins 1 33 33 1 200", "window 500 40 1000 700", "fit" }));
    view.adHide();
    EXPECT_EQ(env.host.geometry.size(), 3u);

    // While the controls editor is open, or in full screen, it stays hidden.
    for (const bool editor : { true, false }) {
        env.ads.setEditorWindowVisible(editor);
        env.host.layout.fullScreen = !editor;
        view.adUnhide();
        EXPECT_FALSE(view.adVisible()) << editor;
    }
    // A view being replaced never lets its page's counter run.
    env.host.layout.fullScreen = false;
    env.ads.setEditorWindowVisible(false);
    view.setBeingReplaced(true);
    scripts.got.clear();
    view.setRefreshEnabled(true);
    EXPECT_EQ(scripts.got, Strings { "enableDisableRefreshCounter(false)" });
}

// The column never pushes the window off its screen's available area (here
// 1600 x 1000 at 0, 0): a window near the left edge moves right as far as
// the column needs, one the column would make wider than the area narrows to
// it (the player then fits its height to the picture), and hiding shrinks
// the window from the left as always, in the window system's pixels by the
// same amount. Maximised and in full screen the window keeps its place and
// size: the render area alone changes.
TEST(PlrBannerAds, TheColumnKeepsTheWindowOnItsScreenAndMovesNoWindowThatFillsIt)
{
    if (plrTestInChild())
        return;
    struct Case {
        const char* what;
        int x, width;
        bool maximized, fullScreen;
        std::string shown, hidden;
        double dpr = 1;
    };
    const Case cases[] = {
        { "room on the left", 500, 1000, false, false, "window 350 40 1150 700", "window 500 40 1000 700" },
        { "at the left edge", 0, 1000, false, false, "window 0 40 1150 700", "window 150 40 1000 700" },
        { "partly left of it", -40, 1000, false, false, "window 0 40 1150 700", "window 150 40 1000 700" },
        { "too wide for it", 100, 1500, false, false, "window 0 40 1600 700", "window 150 40 1450 700" },
        { "maximised", 0, 1600, true, false, "render", "render" },
        // At a device pixel ratio of 1.25 the column of 150 is 187.5
        // physical pixels, taken and given back as 188.
        { "at a scale of 1.25", 513, 1000, false, false, "window 325 40 1188 700", "window 513 40 1000 700",
            1.25 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BannerEnv env;
        env.host.layout.window = QRect(c.x, 40, c.width, 700);
        env.host.layout.maximized = c.maximized;
        env.host.layout.area = QRect(0, 0, 1600, 1000);
        env.host.layout.dpr = c.dpr;
        PlrBannerAdUi view;
        initialize(view);
        view.setAdMaxWidth(150);
        env.ads.setCurrentBannerAdVisibile(true);
        view.adUnhide();
        ASSERT_TRUE(view.adVisible());
        EXPECT_EQ(env.host.geometry.at(1), c.shown);
        env.host.geometry.clear();
        view.adHide();
        EXPECT_EQ(env.host.geometry.at(1), c.hidden);
    }
    // Full screen hides the column without moving the window (which covers
    // the screen); the way back is the window's own.
    BannerEnv env;
    env.host.layout.area = QRect(0, 0, 1600, 1000);
    PlrBannerAdUi view;
    initialize(view);
    view.setAdMaxWidth(150);
    env.ads.setCurrentBannerAdVisibile(true);
    view.adUnhide();
    ASSERT_TRUE(view.adVisible());
    env.host.layout
        = { 151, 0, 0, 0, 200, 1000, QRect(0, 0, 1600, 1000), QRect(0, 0, 1600, 1000), 1.0, false, true };
    env.host.geometry.clear();
    view.adHide();
    EXPECT_EQ(env.host.geometry, (Strings { "margins 151 0 0 0 200", "render" }));
    EXPECT_EQ(view.appliedWidth(), 0);
}

TEST(PlrBannerAds, AClickOpensItsAddressWithTheMacrosFilledIn)
{
    if (plrTestInChild())
        return;
    BannerEnv env;
    ASSERT_EQ(cldInit("Pie64", false), 0);
    confSetString("kbo.guid", "G-1");
    confSetInstanceString("android_id", "AID9");
    confSetInstanceString("android_google_ad_id", "");
    confSetBool("kbo.feature.send_programmatic_ads_click_stats", true);
    PlrTestUrls browser;
    const struct {
        const char* preference;
        const char* redirection;
        const char* click;
        const char* opened; // in the host's browser; empty: none
        const char* guest; // inside Android; empty: none
        const char* reported;
    } cases[] = {
        { "default", "", "https://c.test/?g={kbo_guid}&o={KBO_OEM}&v=%7BKBO_VERSION%7D",
            "https://c.test/?g=G-1&o=vyn&v=5.13.200.1028", "",
            "https://c.test/?g=G-1&o=vyn&v=5.13.200.1028" },
        { "default", "", "https://c.test/?a={KBO_AID}&b=%7Bkbo_aid%7D&gaid={KBO_GAID}",
            "https://c.test/?a=AID9&b=AID9&gaid=", "", "https://c.test/?a=AID9&b=AID9&gaid=" },
        // Our own browser opened it already: not again, but reported.
        { "kbo", "", "https://c.test/?g={KBO_GUID}", "", "", "https://c.test/?g={KBO_GUID}" },
        { "default", "https://r.test/go?to={click_url}", "https://c.test/x?a=1",
            "https://r.test/go?to=https%3A%2F%2Fc.test%2Fx%3Fa%3D1", "",
            "https://r.test/go?to=https%3A%2F%2Fc.test%2Fx%3Fa%3D1" },
        { "default", "", "https://c.test/?KBO_CLICK_TARGET=KBO_QVSUITE", "",
            "https://c.test/?KBO_CLICK_TARGET=KBO_QVSUITE", "https://c.test/?KBO_CLICK_TARGET=KBO_QVSUITE" },
        { "default", "", "https://c.test/?t=KBO_CLICK_TARGET%3DKBO_QVSUITE",
            "https://c.test/?t=KBO_CLICK_TARGET%3DKBO_QVSUITE", "",
            "https://c.test/?t=KBO_CLICK_TARGET%3DKBO_QVSUITE" },
        { "default", "", "javascript:alert(1)", "", "", "javascript:alert(1)" },
    };
    size_t guestCalls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.click);
        PlrBannerAdUi view;
        initialize(view);
        view.setAdClickBrowserPreference(c.preference);
        view.setAdClickRedirectionUrl(c.redirection);
        cldTestReset();
        browser.urls.clear();
        view.adClicked(c.click);
        EXPECT_EQ(browser.urls, *c.opened ? Strings { c.opened } : Strings {});
        if (*c.guest) {
            ++guestCalls;
            const auto calls = env.guestCalls(guestCalls);
            ASSERT_EQ(calls.size(), guestCalls);
            EXPECT_EQ(calls.back(), std::string("LaunchUrl ") + c.guest);
        }
        ASSERT_TRUE(cldTestWaitForSent(1));
        const auto sent = cldTestSent();
        EXPECT_EQ(sent[0].path, "/qv_suite/display_ad_stats");
        EXPECT_EQ(sent[0].field("event_type"), "ad_click");
        EXPECT_EQ(sent[0].field("arg1"), "net");
        EXPECT_EQ(sent[0].field("arg2"), "unit");
        EXPECT_EQ(sent[0].field("arg3"), "left");
        // The form carries the address as the client writes it, read back decoded.
        EXPECT_EQ(sent[0].field("arg4"), QUrl::fromPercentEncoding(c.reported).toStdString());
    }
    // The redirection keeps its placeholder: each click carries its own.
    PlrBannerAdUi view;
    initialize(view);
    view.setAdClickRedirectionUrl("https://r.test/{CLICK_URL}");
    cldTestReset();
    browser.urls.clear();
    view.adClicked("https://one.test/");
    view.adClicked("https://two.test/");
    ASSERT_TRUE(cldTestWaitForSent(2));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(browser.urls,
        (Strings { "https://r.test/https%3A%2F%2Fone.test%2F", "https://r.test/https%3A%2F%2Ftwo.test%2F" }));
    // A page that turns its statistics off sends none.
    view.gmApi()->gmEnableDisplayAdClickStats(false);
    cldTestReset();
    view.adClicked("https://three.test/");
    EXPECT_FALSE(cldTestWaitForSent(1, 300));
    cldDeinit();
}

TEST(PlrBannerAds, TheBackendActsOnEveryViewAndPausesTheSetShown)
{
    if (plrTestInChild())
        return;
    BannerEnv env;
    QAbstractItemModelTester tester(
        env.ads.leftAds(), QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(env.ads.getExtendedBannerAdWidth(0), 0);
    env.ads.closeBannerAds(); // nothing to close
    PlrBannerAdUi first, second;
    first.setExtendedBannerAdWidth(150);
    second.setExtendedBannerAdWidth(90);
    env.ads.leftAds()->append(&first);
    env.ads.leftAds()->append(&second);
    EXPECT_EQ(env.ads.getExtendedBannerAdWidth(0), 150);
    Scripts a(first), b(second);
    // No banner set shown: the pages still hear the window's activation.
    env.ads.setBannerAdsVisible(false);
    EXPECT_EQ(a.got, Strings { "enableDisableRefreshCounter(false)" });
    EXPECT_EQ(b.got, Strings { "enableDisableRefreshCounter(false)" });
    QSignalSpy closed(&second, &PlrBannerAdUi::adCloseClicked);
    env.ads.closeBannerAds();
    EXPECT_EQ(closed.count(), 1);
    env.ads.leftAds()->removeFirst();
    EXPECT_EQ(env.ads.getExtendedBannerAdWidth(0), 90);
    env.ads.leftAds()->removeFirst();
}

// A page of the local cloud in the banner slot's web view: it reports
// nonsense first, then its size over "GmApi"; the view unhides, the window
// widens, the player's scripts reach the page, a click of its own script
// opens nothing, and the user's click on its link opens at the filled-in
// address.
const char kPage[] = R"html(<!DOCTYPE html><html><body style="margin:0">
<a id="ad" href="https://click.test/?g={KBO_GUID}" style="position:fixed;left:0;top:0;right:0;bottom:0">Play</a>
<script src="/qwebchannel.js"></script>
<script>
function enableDisableRefreshCounter(on) { document.title = "refresh " + on; }
function updateGameInfo(title, pkg, category) { document.title = "game " + pkg + " " + category; }
new QWebChannel(qt.webChannelTransport, function(channel) {
    var api = channel.objects.GmApi;
    api.gmAdAndWindowSize("left", "banner", 160, 600, 200, 0);
    api.gmAdLaunchBrowser("default", "javascript:alert(1)");
api.gmAdAndWindowSize("left", "banner", 160, 600, 200, 800);
});
</script></body></html>)html";

// Serves the web channel's script and a page on the local cloud, and
// readies the web engine (without its sandbox: tests run as root; nor its
// GPU).
void servePage(CloudFixture& cloud, const char* page)
{
    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    ASSERT_TRUE(channelJs.open(QIODevice::ReadOnly));
    cloud.setReply("/qwebchannel.js",
        CloudReply::of(channelJs.readAll().toStdString())
            .withHeader("Content-Type", "application/javascript"));
    cloud.setReply("/banner.html", CloudReply::of(page).withHeader("Content-Type", "text/html"));
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    uiInitQml();
    uiPrepareWebEngine();
}

// A window with the banner slot ("slot") of view, as the player window
// makes it.
std::unique_ptr<QObject> slotWindow(PlrBannerAdUi& view)
{
    QQmlComponent component(uiGetQmlEngine());
    component.setData(R"(
import QtQuick 2.15
import QtQuick.Window 2.15
Window {
    property var pAd: null
    width: 300; height: 700; visible: true
    PlrAdSlot {
        id: slot
        objectName: "slot"
        anchors.fill: parent
        pUrl: pAd.pWebEngineViewUrl
        pWebChannel: pAd.pWebChannel
        pUserAgent: pAd.pWebEngineUserAgent
        pPageBudget: pAd.pageBudget()
        onAdSlotClicked: pAd.adClicked(clickUrl)
    }
    Connections {
        target: pAd
        function onRunJsFuncInWebEngineView(script) { slot.fRunScript(script) }
        function onAdCloseClicked() { slot.fDestroyWebView() }
    }
}
)",
        QUrl(QStringLiteral("qrc:/PlrAdSlotTestWindow.qml")));
    std::unique_ptr<QObject> window(component.createWithInitialProperties(
        { { QStringLiteral("pAd"), QVariant::fromValue<QObject*>(&view) } }));
    EXPECT_NE(window, nullptr) << component.errorString().toStdString();
    return window;
}

// The title of the page in the banner slot of a slotWindow (empty while it
// has none).
std::string slotPageTitle(QObject* window)
{
    auto* slot = window->findChild<QQuickItem*>(QStringLiteral("slot"));
    QObject* web = slot ? slot->property("pWebEngineView").value<QObject*>() : nullptr;
    return web ? web->property("title").toString().toStdString() : std::string();
}

TEST(PlrBannerAds, APageOfTheLocalCloudTalksToThePlayerOverTheWebChannel)
{
    if (plrTestInChild())
        return;
    BannerEnv env;
    env.ads.setCurrentBannerAdVisibile(true);
    confSetString("kbo.guid", "G-2");
    PlrTestUrls browser;
    CloudFixture cloud;
    ASSERT_TRUE(cloud.ok());
    servePage(cloud, kPage);

    PlrBannerAdUi view;
    int loaded = 0;
    view.load("com.example.game", cloud.httpBase() + "/banner.html", "KboBanner/1", "net", "unit", [&] {
        ++loaded;
        view.adUnhide();
    });
    std::unique_ptr<QObject> window = slotWindow(view);
    ASSERT_NE(window, nullptr);
    auto* slot = window->findChild<QQuickItem*>(QStringLiteral("slot"));
    ASSERT_NE(slot, nullptr);
    auto title = [&] { return slotPageTitle(window.get()); };

    ASSERT_TRUE(plrTestWaitUntil([&] { return loaded == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(view.initialized());
    EXPECT_TRUE(view.adVisible());
    EXPECT_TRUE(view.adClickRedirectionUrl().isEmpty());
    EXPECT_EQ(env.host.geometry.size(), 3u);
    EXPECT_EQ(env.host.layout.window.x(), 500 - view.appliedWidth());
    ASSERT_TRUE(plrTestWaitUntil([&] { return title() == "refresh true"; }, kPlrTestWait)) << title();
    ASSERT_FALSE(cloud.requests().empty());
    EXPECT_EQ(cloud.requests()[0].header("User-Agent"), "KboBanner/1");
    view.updateGameInfo("com.example.game");
    ASSERT_TRUE(
        plrTestWaitUntil([&] { return title().rfind("game com.example.game", 0) == 0; }, kPlrTestWait))
        << title();

    // The page clicks its own link, then asks for a window: neither opens.
    view.setAdClickRedirectionUrl("");
    XplTestLog log;
    slot->metaObject()->invokeMethod(slot, "fRunScript",
        Q_ARG(QVariant,
            QStringLiteral(
                "document.getElementById('ad').click(); window.open('https://popup.test/', '_blank');"
                "document.title = 'clicked'")));
    ASSERT_TRUE(plrTestWaitUntil([&] { return title() == "clicked"; }, kPlrTestWait)) << title();
    ASSERT_TRUE(plrTestWaitUntil(
        [&] { return XplTestLog::contains("a link it followed without a click is not opened"); },
        kPlrTestWait));
    EXPECT_TRUE(browser.urls.empty());
    // The user's click on it.
    auto* quick = qobject_cast<QQuickWindow*>(window.get());
    ASSERT_NE(quick, nullptr);
    QTest::mouseClick(quick, Qt::LeftButton, {}, QPoint(150, 350));
    ASSERT_TRUE(plrTestWaitUntil([&] { return !browser.urls.empty(); }, kPlrTestWait));
    EXPECT_EQ(browser.urls, Strings { "https://click.test/?g=G-2" });
    // Hidden again, the window narrows back.
    view.adHide();
    EXPECT_EQ(env.host.layout.window, QRect(500, 40, 1000, 700));
}

// A page that sends the channel 3,000 messages of its own, none of them a
// call of "GmApi" (which the channel warns of, each): it is stopped within
// its budget, and few of the warnings reach the log.
const char kFloodingPage[] = R"html(<!DOCTYPE html><html><body><script>
for (var i = 0; i < 3000; ++i)
    qt.webChannelTransport.send(JSON.stringify({ nonsense: i }));
document.title = "sent";
</script></body></html>)html";

TEST(PlrBannerAds, APageFloodingTheWebChannelIsStopped)
{
    if (plrTestInChild())
        return;
    BannerEnv env;
    CloudFixture cloud;
    ASSERT_TRUE(cloud.ok());
    servePage(cloud, kFloodingPage);
    XplTestLog log;
    PlrBannerAdUi view;
    QSignalSpy closed(&view, &PlrBannerAdUi::adCloseClicked);
    view.load("com.example.game", cloud.httpBase() + "/banner.html", "KboBanner/1", "net", "unit", [] {});
    std::unique_ptr<QObject> window = slotWindow(view);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(plrTestWaitUntil([&] { return closed.count() > 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(view.pageBudget()->stopped());
    size_t warnings = 0;
    for (const std::string& line : XplTestLog::texts(XLOG_MOD_UI))
        warnings += line.find("missing the type property") != std::string::npos;
    EXPECT_GE(warnings, 1u);
    EXPECT_LE(warnings, static_cast<size_t>(XLOG_THIN_LINES));
}

// A banner page storing what it can: a cookie, its local storage and an
// IndexedDB record. Its profile kept them in the player's memory (2 GB of
// IndexedDB, filled again after each refresh); it keeps none of them now.
const char kStoringPage[] = R"html(<!DOCTYPE html><html><body><script>
var out = [];
document.cookie = "k=v";
out.push(document.cookie.indexOf("k=v") >= 0 ? "cookie" : "no cookie");
try { localStorage.setItem("k", "v"); out.push("local storage"); } catch (e) { out.push("no local storage"); }
var r = indexedDB.open("db", 1);
r.onupgradeneeded = function() { r.result.createObjectStore("s"); };
r.onsuccess = function() { out.push("indexeddb"); document.title = out.join(", "); };
r.onerror = function() { out.push("no indexeddb"); document.title = out.join(", "); };
</script></body></html>)html";

TEST(PlrBannerAds, ABannerPageKeepsNoCookiesOrSiteData)
{
    if (plrTestInChild())
        return;
    BannerEnv env;
    CloudFixture cloud;
    ASSERT_TRUE(cloud.ok());
    servePage(cloud, kStoringPage);
    PlrBannerAdUi view;
    view.load("com.example.game", cloud.httpBase() + "/banner.html", "KboBanner/1", "net", "unit", [] {});
    std::unique_ptr<QObject> window = slotWindow(view);
    ASSERT_NE(window, nullptr);
    const auto title = [&] { return slotPageTitle(window.get()); };
    ASSERT_TRUE(plrTestWaitUntil(
        [&] { return title().find("indexeddb") != std::string::npos; }, std::chrono::seconds(30)))
        << title();
    EXPECT_EQ(title(), "no cookie, no local storage, no indexeddb");
}

// ---- the banner sets ----

// The refresh timers' clock, moved by the test. A timer waiting on it is
// woken (under its set's lock, so that it is surely waiting) when the time
// moves.
struct TestClock {
    std::atomic<int64_t> seconds { 1000 };
    std::atomic<int> waits { 0 };
    PlrAdsRefreshClock clock()
    {
        return { [this] {
                    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
                },
            [this](std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::seconds) {
                ++waits;
                cv.wait(lock);
            } };
    }
    // Waits for the timer's nth wait, then moves the time on by s.
    void advance(BannerAds& set, int nthWait, int s)
    {
        ASSERT_TRUE(plrTestWaitUntil([&] { return waits.load() >= nthWait; }, kPlrTestWait));
        std::lock_guard lock(set.refreshMutex);
        seconds += s;
        set.wake.notify_all();
    }
};

struct SetsEnv : BannerEnv {
    SetsEnv()
    {
        plrAdsResetForTest();
        plrAdsSetClockForTest([] { return QDateTime(QDate(2024, 5, 10), QTime(12, 0)); });
        plrAdsSetRefreshClockForTest(clock.clock());
        confSetString("kbo.install_date", "01/05/2024");
        confSetBool("kbo.feature.programmatic_ads", true);
        confSetBool("kbo.enable_programmatic_ads", true);
        // Two games installed before today.
        appcInit("Pie64");
        EXPECT_EQ(
            appcGetInstance()->syncInstalledApps(
                R"({"filename": "", "apps": [)"
                R"({"package": "com.example.game", "activity": "A", "appLabel": "Game", "versionCode": 3, "versionName": "1.0", "installDate": "01.05.2024"},)"
                R"({"package": "com.example.other", "activity": "B", "appLabel": "Other", "versionCode": 1, "versionName": "2.0", "installDate": "02.05.2024"}]})"),
            0);
    }
    ~SetsEnv() { plrAdsResetForTest(); }

    static std::shared_ptr<BannerAds> set(const char* patterns, const std::string& pages)
    {
        return std::make_shared<BannerAds>(json::parse(patterns),
            json::parse(
                R"([{"ad_provider":"net","user_agent":"UA/1","refresh_ads_interval":30,"ad_unit_type":"unit",)"
                R"("ad_location":"left","ad_page_url_list":[)"
                + pages + "]}]"));
    }
    PlrBannerAdUiModel* model() { return ads.leftAds(); }
    std::string url(int row)
    {
        PlrBannerAdUi* v = model()->get(row);
        return v ? v->webEngineViewUrl().toStdString() : std::string();
    }
    // The view at row reports its page's size.
    void report(int row)
    {
        ASSERT_NE(model()->get(row), nullptr);
        model()->get(row)->gmApi()->gmAdAndWindowSize("left", "banner", 160, 600, 200, 800);
    }
    bool shows(int count, const char* page)
    {
        return plrTestWaitUntil(
            [&] { return model()->count() == count && url(count - 1).rfind(page, 0) == 0; }, kPlrTestWait);
    }

    // Kept for the timers that still wait when the test ends.
    TestClock& clock = *new TestClock;
};

TEST(PlrBannerAds, TheFirstSetThatAcceptsTheGameShowsItsPage)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    SetsEnv env;
    plrAdsAddBannerAds(SetsEnv::set(R"(["org.*"])", R"({"url":"https://b.test/one","refresh_time":10})"));
    plrAdsAddBannerAds(SetsEnv::set(R"(["com.*"])", R"({"url":"https://b.test/two","refresh_time":10})"));
    // The gate: the feature off, or the system's package, starts nothing.
    confSetBool("kbo.feature.programmatic_ads", false);
    plrAdsStartBannerAds("com.example.game");
    confSetBool("kbo.feature.programmatic_ads", true);
    plrAdsStartBannerAds("system");
    EXPECT_FALSE(plrAdsBannerGateOpen("system"));
    EXPECT_TRUE(plrAdsBannerGateOpen("com.example.game"));
    // The user's own switch closes it too.
    confSetBool("kbo.enable_programmatic_ads", false);
    EXPECT_FALSE(plrAdsBannerGateOpen("com.example.game"));
    confSetBool("kbo.enable_programmatic_ads", true);
    QTest::qWait(100);
    EXPECT_EQ(env.model()->count(), 0);
    EXPECT_EQ(plrAdsShownBannerIndex(), -1);

    plrAdsStartBannerAds("com.example.game");
    ASSERT_TRUE(env.shows(1, "https://b.test/two?"));
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.ads.currentBannerAdVisibile(); }, kPlrTestWait));
    EXPECT_EQ(plrAdsShownBannerIndex(), 1);
    PlrBannerAdUi* view = env.model()->get(0);
    EXPECT_EQ(view->webEngineUserAgent(), "UA/1");
    EXPECT_NE(env.url(0).find("&package=com.example.game"), std::string::npos);
    env.report(0);
    EXPECT_TRUE(view->adVisible());
    EXPECT_TRUE(XplTestLog::contains("BannerAd page loaded successfully"));
    // A single page never refreshes.
    QTest::qWait(100);
    EXPECT_FALSE(XplTestLog::contains("BannerAd page refresh timer started"));

    // A later game reuses the view; a game no set accepts hides it.
    QSignalSpy current(&env.ads, &PlrAdsBackend::currentBannerAdVisibileChanged);
    plrAdsStartBannerAds("com.example.other");
    ASSERT_TRUE(plrTestWaitUntil([&] { return current.count() == 1; }, kPlrTestWait));
    EXPECT_TRUE(env.ads.currentBannerAdVisibile());
    EXPECT_TRUE(view->adVisible());
    plrAdsStartBannerAds("net.nobody");
    ASSERT_TRUE(plrTestWaitUntil([&] { return current.count() == 2; }, kPlrTestWait));
    EXPECT_FALSE(env.ads.currentBannerAdVisibile());
    EXPECT_FALSE(view->adVisible());
    EXPECT_EQ(env.model()->count(), 1);
    EXPECT_EQ(plrAdsShownBannerIndex(), 1);
}

// The banners follow the app in front of a Ready player only: Android's own
// screens while it boots start none.
TEST(PlrBannerAds, TheAppInFrontGetsItsBannerOnceThePlayerIsReady)
{
    if (plrTestInChild())
        return;
    SetsEnv env;
    plrAdsAddBannerAds(SetsEnv::set(R"(["com.*"])", R"({"url":"https://b.test/one","refresh_time":10})"));
    plrGlobals().state = PLR_STATE_STARTING_ANDROID;
    plrOnActivityDisplayedHcall("com.android.settings", "com.android.settings.Main", "");
    ASSERT_EQ(plrGetState(), PLR_STATE_STARTING_ANDROID);
    QTest::qWait(100);
    EXPECT_EQ(env.model()->count(), 0);

    plrOnActivityDisplayedHcall("com.example.game", "A", "com.kestrabox.launcher");
    ASSERT_EQ(plrGetState(), PLR_STATE_READY);
    ASSERT_TRUE(env.shows(1, "https://b.test/one?"));
    EXPECT_NE(env.url(0).find("&package=com.example.game"), std::string::npos) << env.url(0);
}

TEST(PlrBannerAds, PagesReplaceEachOtherAfterTheirTimeAndAPauseKeepsTheTimeLeft)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    SetsEnv env;
    const auto set = SetsEnv::set(R"(["*"])",
        R"({"url":"https://b.test/A","refresh_time":10},{"url":"https://b.test/B","refresh_time":20})");
    plrAdsAddBannerAds(set);
    plrAdsStartBannerAds("com.example.game");
    ASSERT_TRUE(env.shows(1, "https://b.test/A?"));
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.ads.currentBannerAdVisibile(); }, kPlrTestWait));
    env.report(0);
    PlrBannerAdUi* a = env.model()->get(0);
    ASSERT_TRUE(a->adVisible());
    const int applied = a->appliedWidth();
    Scripts aScripts(*a);

    // After A's 10 s, B loads beside it; A stays until B reported its size.
    env.clock.advance(*set, 1, 9);
    env.clock.advance(*set, 2, 1);
    ASSERT_TRUE(env.shows(2, "https://b.test/B?"));
    EXPECT_TRUE(a->beingReplaced());
    EXPECT_EQ(aScripts.got, Strings { "enableDisableRefreshCounter(false)" });
    env.report(1);
    ASSERT_EQ(env.model()->count(), 1);
    PlrBannerAdUi* b = env.model()->get(0);
    EXPECT_TRUE(b->adVisible());
    EXPECT_EQ(b->appliedWidth(), applied);
    EXPECT_TRUE(XplTestLog::contains("BannerAd page refresh successfully"));

    // B's 20 s: the window goes inactive 4 s in and comes back later; the
    // page is replaced 16 s after that, not before.
    env.clock.advance(*set, 3, 4);
    env.ads.setBannerAdsVisible(false);
    ASSERT_TRUE(plrTestWaitUntil(
        [&] { return XplTestLog::contains("BannerAd page refresh timer paused"); }, kPlrTestWait));
    env.clock.seconds += 100;
    const int waits = env.clock.waits.load();
    env.ads.setBannerAdsVisible(true);
    env.clock.advance(*set, waits + 1, 15);
    env.clock.advance(*set, waits + 2, 0);
    QTest::qWait(50);
    EXPECT_EQ(env.model()->count(), 1);
    env.clock.advance(*set, waits + 3, 1);
    ASSERT_TRUE(env.shows(2, "https://b.test/A?"));

    // In full screen the page that takes over is not shown.
    env.host.layout.fullScreen = true;
    env.report(1);
    ASSERT_EQ(env.model()->count(), 1);
    EXPECT_FALSE(env.model()->get(0)->adVisible());
}

TEST(PlrBannerAds, ANewFirstLoadEndsTheOlderTimerOfItsSet)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    SetsEnv env;
    const auto set = SetsEnv::set(R"(["*"])",
        R"({"url":"https://b.test/A","refresh_time":10},{"url":"https://b.test/B","refresh_time":10})");
    plrAdsAddBannerAds(set);
    set->startRefreshTimer("com.example.game", 10);
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.clock.waits.load() >= 1; }, kPlrTestWait));
    set->startRefreshTimer("com.example.game", 10);
    env.clock.advance(*set, 2, 10);
    // One replacement only: the older timer ended on the newer one's start.
    ASSERT_TRUE(plrTestWaitUntil(
        [&] { return XplTestLog::contains("BannerAd page refresh timer ended"); }, kPlrTestWait));
    QTest::qWait(100);
    int ended = 0;
    for (const std::string& l : XplTestLog::formatted())
        ended += l.find("BannerAd page refresh timer ended") != std::string::npos;
    EXPECT_EQ(ended, 1);
}

} // namespace

} // namespace PlrBannerAds_test
