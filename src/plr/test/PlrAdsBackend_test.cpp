// The banner ads' backend over a column of views: the first view's width,
// closing, hiding and the pages' refresh counters, and the app-click reply's
// game information reaching each page from the cloud worker's thread.
#include "PlrBackendEnv.h"

#include "plr/eng/PlrAdsBackend.h"

#include <QSignalSpy>

#include <thread>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrAdsBackend_test {

namespace {

// The scripts a view asked its page to run.
struct Scripts {
    explicit Scripts(PlrBannerAdUi& view)
    {
        QObject::connect(&view, &PlrBannerAdUi::runJsFuncInWebEngineView,
            [this](const QString& script) { got.push_back(script.toStdString()); });
    }
    std::vector<std::string> got;
};

TEST(PlrAdsBackend, AnEmptyColumnHasNoWidthAndClosesNothing)
{
    PlrAdsBackend ads;
    EXPECT_EQ(ads.getExtendedBannerAdWidth(0), 0);
    ads.closeBannerAds();
    ads.hideBannerAds();
    ads.setBannerAdsVisible(false);
    ads.updateGameInfo("com.example.game");
    EXPECT_EQ(ads.leftAds()->count(), 0);
    // Every write announces itself, also an unchanged one.
    QSignalSpy editor(&ads, &PlrAdsBackend::editorWindowVisibleChanged);
    ads.setEditorWindowVisible(false);
    ads.setEditorWindowVisible(false);
    EXPECT_EQ(editor.count(), 2);
}

TEST(PlrAdsBackend, TheColumnsViewsAreClosedHiddenAndToldTheWindowsActivity)
{
    PlrAdsBackend ads;
    PlrBannerAdUi first, second;
    first.setExtendedBannerAdWidth(150);
    second.setExtendedBannerAdWidth(90);
    ads.leftAds()->append(&first);
    ads.leftAds()->append(&second);
    EXPECT_EQ(ads.leftAds()->rowCount(), 2);
    EXPECT_EQ(ads.getExtendedBannerAdWidth(0), 150);
    EXPECT_EQ(
        ads.leftAds()->data(ads.leftAds()->index(1), PlrBannerAdUiModel::DataObjectRole).value<QObject*>(),
        &second);

    // The window's activation: every page's refresh counter, none while a
    // view is being replaced.
    Scripts a(first), b(second);
    second.setBeingReplaced(true);
    ads.setBannerAdsVisible(true);
    EXPECT_EQ(a.got, std::vector<std::string> { "enableDisableRefreshCounter(true)" });
    EXPECT_EQ(b.got, std::vector<std::string> { "enableDisableRefreshCounter(false)" });

    // Hiding touches the shown view only; closing has every web view go.
    first.load("com.example.game", "https://ads.test/page", "UA", "net", "unit", [] {});
    first.gmApi()->gmAdAndWindowSize("left", "banner", 160, 600, 400, 1000);
    first.setAdVisible(true);
    a.got.clear();
    b.got.clear();
    ads.hideBannerAds();
    EXPECT_FALSE(first.adVisible());
    EXPECT_EQ(a.got, std::vector<std::string> { "enableDisableRefreshCounter(false)" });
    EXPECT_TRUE(b.got.empty());
    QSignalSpy closedFirst(&first, &PlrBannerAdUi::adCloseClicked);
    QSignalSpy closedSecond(&second, &PlrBannerAdUi::adCloseClicked);
    ads.closeBannerAds();
    EXPECT_EQ(closedFirst.count(), 1);
    EXPECT_EQ(closedSecond.count(), 1);
    EXPECT_FALSE(first.initialized());
    ads.leftAds()->removeFirst();
    EXPECT_EQ(ads.getExtendedBannerAdWidth(0), 90);
}

TEST(PlrAdsBackend, ASizeReportKeepsTheSizesAndTheWindowsRatio)
{
    PlrBannerAdUi view;
    EXPECT_FALSE(view.initialized());
    view.load("com.example.game", "https://ads.test/page", "UA", "net", "unit", [] {});
    view.gmApi()->gmAdAndWindowSize("left", "banner", 160, 625, 300, 1200);
    EXPECT_TRUE(view.initialized());
    EXPECT_EQ(view.adWidth(), 160);
    EXPECT_EQ(view.adHeight(), 625);
    EXPECT_EQ(view.adMaxWidth(), 400);
    EXPECT_DOUBLE_EQ(view.adRatio(), 0.25);
}

TEST(PlrAdsBackend, AChangedCategoryReachesEveryInitializedPageFromTheCloudThread)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackendEnv::installGames();
    PlrAdsBackend ads;
    plrGlobals().adsBackend = &ads;
    PlrBannerAdUi loaded, loading;
    loaded.load("com.example.game", "https://ads.test/page", "UA", "net", "unit", [] {});
    loaded.gmApi()->gmAdAndWindowSize("left", "banner", 160, 600, 400, 1000);
    ads.leftAds()->append(&loaded);
    ads.leftAds()->append(&loading); // its page has not reported its size
    Scripts a(loaded), b(loading);
    std::thread([] {
        plrOnAppClickStatsReply("com.example.game", 0, R"({"success": true, "category": "Puzzle & Word"})");
    }).join();
    ASSERT_TRUE(plrTestWaitUntil([&] { return !a.got.empty(); }, kPlrTestWait));
    EXPECT_EQ(a.got,
        std::vector<std::string> {
            R"(updateGameInfo("com.example.game","com.example.game","Puzzle & Word"))" });
    EXPECT_TRUE(b.got.empty());
    // The same category again changes nothing and tells no page.
    plrOnAppClickStatsReply("com.example.game", 0, R"({"success": true, "category": "Puzzle & Word"})");
    QCoreApplication::processEvents();
    EXPECT_EQ(a.got.size(), 1u);
    // A category that would end its string literal stays inside it.
    plrOnAppClickStatsReply("com.example.game", 0, R"j({"success": true, "category": "a\");b(\\"})j");
    ASSERT_TRUE(plrTestWaitUntil([&] { return a.got.size() == 2; }, kPlrTestWait));
    EXPECT_EQ(a.got.back(), R"j(updateGameInfo("com.example.game","com.example.game","a\");b(\\"))j");
    plrGlobals().adsBackend = nullptr;
}

} // namespace

} // namespace PlrAdsBackend_test
