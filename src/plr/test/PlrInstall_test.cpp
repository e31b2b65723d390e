// The app install and removal host calls as the central server, the cloud
// and the window see them: the installed-app cache, the bridge's messages
// byte for byte, the install statistics and their reply, and the end of an
// APK install with its dialog, message and file.
#include "PlrHcallEnv.h"

#include "plr/eng/PlrInterstitialAds.h"
#include "plr/guest/PlrHcall.h"
#include "plr/guest/PlrHcallFiles.h"

#include "bridge/client/BridgeRpc.h"

#include <QBuffer>
#include <QImage>

#include <boost/json.hpp>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrInstall_test {

namespace {

namespace fs = std::filesystem;

TEST(PlrInstall, InstallsAndRemovalsKeepTheCacheAndTellTheBridgeAndTheCloud)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    plrOnAppInstalledHcall(
        "com.example.game", "Main", "Game", 3, "1.0", "icon.png", "play", false, false, "a1");
    plrOnAppInstalledHcall(
        "com.example.game", "Main", "Game 2", 4, "2.0", "icon.png", "play", true, false, "a2");
    AppcAppInfo app;
    ASSERT_EQ(appcGetAppInfo(appcGetInstance(), "com.example.game", app), 0);
    EXPECT_EQ(app.appLabel, "Game 2");
    EXPECT_EQ(app.versionCode, 4);

    // Removing it, and an app the cache never knew.
    plrOnAppUninstalledHcall("com.example.game");
    plrOnAppUninstalledHcall("com.example.unknown");
    EXPECT_NE(appcGetAppInfo(appcGetInstance(), "com.example.game", app), 0);

    EXPECT_EQ(env.bridgePackets(4),
        (std::vector<std::vector<uint8_t>> { bridgeOnAppInstalledPacket("Pie64", "com.example.game", "Main",
                                                 "Game", 3, "1.0", "icon.png", false),
            bridgeOnAppInstalledPacket(
                "Pie64", "com.example.game", "Main", "Game 2", 4, "2.0", "icon.png", true),
            bridgeOnAppUninstalledPacket("Pie64", "com.example.game"),
            bridgeOnAppUninstalledPacket("Pie64", "com.example.unknown") }));
    const auto stats = PlrHcallEnv::sent("/stats/appinstallstats", 4);
    ASSERT_EQ(stats.size(), 4u);
    const struct {
        const char *name, *version, *install, *update;
    } expected[] = {
        { "Game", "3", "true", "false" }, { "Game 2", "4", "true", "true" },
        { "Game 2", "4", "false", "false" }, // the record as it was before the removal
        { "", "-1", "false", "false" }, // unknown: no label, version code -1
    };
    // The install statistics' values travel as Base64.
    const auto plain = [](const CldTestSent& s, const char* name) {
        return QByteArray::fromBase64(QByteArray::fromStdString(s.field(name))).toStdString();
    };
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plain(stats[i], "app_name"), expected[i].name);
        EXPECT_EQ(plain(stats[i], "app_ver"), expected[i].version);
        EXPECT_EQ(plain(stats[i], "is_install"), expected[i].install);
        EXPECT_EQ(plain(stats[i], "is_update"), expected[i].update);
    }
    EXPECT_EQ(plain(stats[1], "attempt_id"), "a2");
    EXPECT_EQ(plain(stats[1], "install_source"), "play");
    // Each installation asks for the game's newest scheme file, whatever the local copy's age.
    const auto queries = PlrHcallEnv::sent("/get_cfg_info", 2);
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].field("package_version_code"), "3");
    EXPECT_EQ(queries[1].field("package_version_code"), "4");
}

// The interstitial ads promote "com.promo": its installation makes the ad
// server fetch the next offer; an update of an app installed before does not.
TEST(PlrInstall, InstallingThePromotedAppMakesItsAdServerFetchAgainButAnUpdateDoesNot)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    plrAdsInit("Pie64");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_ARGB32).save(&buffer, "PNG");
    cldTestSetReply("https://ads.test/cpi", 0,
        R"([{"app_package":"com.promo","banner_img_url":"https://img.test/a.png",)"
        R"("banner_click_action":"UserBrowser","banner_click_action_value":"https://shop.test/x",)"
        R"("promotion_id":"p7","button_text":"Install"}])");
    cldTestSetReply("https://img.test/a.png", 0, png.toStdString());
    const auto ads = std::make_shared<InterstitialAds>(boost::json::parse(R"(["*"])"),
        boost::json::parse(R"([{"ad_provider":"cpi","url":"https://ads.test/cpi"}])"), 1, 0);
    plrAdsSetInterstitialAds(ads);
    const auto fetches = [] {
        size_t n = 0;
        for (const CldTestSent& s : cldTestSent())
            n += s.url.rfind("https://ads.test/cpi", 0) == 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(plrTestWaitUntil([&] { return ads->servers()[0]->creatives().size() == 1; }, kPlrTestWait));
    ASSERT_TRUE(cldTestWaitIdle());
    ASSERT_EQ(fetches(), 1u);
    // The offer of the last ad shown.
    const PlrAdPick shown = ads->behavior().findNext(ads->servers(), {});
    ASSERT_TRUE(shown.second);
    EXPECT_EQ(shown.second->title, "com.promo");

    plrOnAppInstalledHcall("com.promo", "Main", "Promo", 2, "2.0", "", "play", true, false, "");
    plrOnAppInstalledHcall("com.promo", "Main", "Promo", 1, "1.0", "", "play", false, false, "");
    ASSERT_TRUE(plrTestWaitUntil([&] { return fetches() >= 2; }, kPlrTestWait));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(fetches(), 2u); // the new install's fetch only
    plrAdsSetInterstitialAds(nullptr);
}

TEST(PlrInstall, TheStatisticsReplyStoresTheCategoryAndLogsEveryBadReply)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrHcallEnv env;
    plrOnAppInstalledHcall(
        "com.example.game", "Main", "Game", 3, "1.0", "icon.png", "play", false, false, "a1");
    const struct {
        int error;
        const char* body;
        const char* category; // stored afterwards
        std::vector<std::string> lines;
    } cases[] = {
        { 0, R"({"success": true, "category": "Puzzle"})", "Puzzle",
            { "Category for package: com.example.game category:Puzzle" } },
        { 0, R"({"success": false, "category": "Arcade"})", "Arcade",
            { "Error in receiving app install response for package: com.example.game" } },
        { 0, R"({"category": "Racing"})", "Arcade",
            { "json value success: Not defined",
                "Error while parsing cldSendAppInstallStats result for package: com.example.game" } },
        { 0, R"({"success": 1, "category": "Racing"})", "Arcade",
            { "json value success: Invalid type 2 expected Bool", "Error while parsing" } },
        { 0, R"({"success": true, "category": null})", "Arcade",
            { "json value category: Not defined", "Error while parsing" } },
        { 0, R"({"success": true, "category": 7})", "Arcade", { "expected String", "Error while parsing" } },
        { CLD_NET_HOST_NOT_FOUND, "", "Arcade",
            { "Error in app install stats response", "failed to parse cldSendAppInstallStats data, exc: " } },
        { 0, "[1, 2", "Arcade", { "failed to parse cldSendAppInstallStats data" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        XplTestLog::clear();
        plrOnAppInstallStatsReply("com.example.game", c.error, c.body);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(plrTestLogged(line)) << line;
        AppcAppInfo app;
        ASSERT_EQ(appcGetAppInfo(appcGetInstance(), "com.example.game", app), 0);
        EXPECT_EQ(app.category, c.category);
    }
}

TEST(PlrInstall, AnApkCompletionReportsItsPathAndShowsWhatItsStatusAsks)
{
    const struct {
        const char* name;
        int status;
        const char* pending; // host path of an install the player started, or null
        bool quiet;
        const char* error;
        const char* reportedPath; // "" for the guest's path
        const char* dialog; // "" for none
        bool message; // the failure message of the window
        const char* eventType;
        const char* eventStatus;
    } cases[] = {
        { "not started here, failed", -1, nullptr, false, "INSTALL_FAILED", "", "", true,
            "apk_install_failed", "INSTALL_FAILED" },
        { "quiet, failed", -1, "/home/u/a.apk", true, "INSTALL_FAILED", "/home/u/a.apk", "", false,
            "apk_install_failed", "INSTALL_FAILED" },
        { "quiet, wrong ABI", -113, "/home/u/a.apk", true, "ABI", "/home/u/a.apk", "Cannot install APK",
            false, "apk_install_failed", "ABI" },
        { "success without text", 1, "/home/u/a.apk", false, "", "/home/u/a.apk", "", false,
            "apk_install_success", "success" },
    };
    if (plrTestInChild())
        return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlrHcallEnv env;
        auto dialogs = std::make_shared<PlrTestDialogs>();
        plrSetDialogPresenter(dialogs);
        const fs::path apk = plrGetSharedFolderPath() / "a.apk";
        plrTestWriteFile(apk, "PK");
        if (c.pending)
            plrAddPendingInstall("a.apk", { c.pending, c.quiet });
        const std::string guestPath = "/sdcard/windows/BstSharedFolder/a.apk";
        plrOnInstallApkCompletedHcall(c.status, guestPath, c.error, "a7", "com.example.game");

        EXPECT_FALSE(fs::exists(apk));
        EXPECT_FALSE(plrTakePendingInstall("a.apk").has_value()); // taken by the completion
        EXPECT_EQ(env.bridgePackets(1).at(0),
            bridgeOnApkInstallCompletedPacket("Pie64", c.status,
                *c.reportedPath ? c.reportedPath : guestPath.c_str(), c.error, "com.example.game"));
        const auto events = PlrHcallEnv::sent("/qv_suite/appinstall_stats_v2", 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].field("event_type"), c.eventType);
        EXPECT_EQ(events[0].field("event_status"), c.eventStatus);
        EXPECT_EQ(events[0].field("event_status_code"), std::to_string(c.status));
        EXPECT_EQ(events[0].field("attempt_id"), "a7");
        // A failure reports the free space of the data directory's volume.
        EXPECT_EQ(events[0].field("arg1").empty(), c.status >= 0);
        // The window's message and the dialog are queued to the GUI thread.
        EXPECT_EQ(env.calls(), c.message ? Log { "fShowInstallApkFailureMsg" } : Log {});
        const std::vector<PlrDialogInfo> shown = dialogs->shown();
        ASSERT_EQ(shown.size(), *c.dialog ? 1u : 0u);
        if (*c.dialog) {
            EXPECT_EQ(shown[0].title.toStdString(), c.dialog);
            EXPECT_EQ(shown[0].firstButtonText.toStdString(), "View article");
        }
    }
}

} // namespace

} // namespace PlrInstall_test
