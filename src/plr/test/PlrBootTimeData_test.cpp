// The boot-time data: the request's items, the reply's steps each failing
// alone, the encrypted account block, the banner ads' package titles.
#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"

#include "plr/eng/PlrBootTimeData.h"
#include "plr/eng/PlrInterstitialAds.h"

#include "plr/base/PlrGlobals.h"
#include "plr/eng/PlrExitPromotionViewModel.h"
#include "plr/eng/PlrMomentsGlobals.h"
#include "plr/eng/PlrOnboarding.h"
#include "testkit/KboTestGui.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xmutex.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

#include <unistd.h>

namespace {

// {"login_url":"https://sso.example/login?client=_client_id&redirect=_REDIRECT",
//  "url_params":{"client_id":"a","redirect":"b","client_secret":"s3cret","ssoHost":"https://sso.example"},
//  "max_video_upload_duration_seconds":600}
// encrypted with the built-in passphrase:
//   KEY=$(printf %s "$PASS" | openssl dgst -sha256 -hex | awk '{print $2}');
//   IV=00112233445566778899aabbccddeeff (printf %s $IV | xxd -r -p; printf %s "$PLAIN" | openssl enc
//   -aes-256-cbc -K $KEY -iv $IV) | base64 -w0
constexpr char kAccountBlock[] = "ABEiM0RVZneImaq7zN3u//sz4Pb3GB/VjxLSJSwXlhuzP7izCmhi87PEKjgBOan0b2e8Nc3N/"
                                 "xxnSfeghKLLqAQ3EaUijXxBUkvzBLOl"
                                 "EHefRKDxjZR83b/2AfbXC7DAmWehio5XTLW28RjuKMEYV/EBKKomgDF/"
                                 "Msm+JU5FMA681PyNX5n/ml1nDaYveAHMpZyPmJQQm7js8kph"
                                 "KpwVwG7Y2B4Hioigg0Kql6jb7ZoAauViKfKoFGGf9RHt8Sydw+/"
                                 "zJXF0SN5QnM8cX6TS4rCA4Avi0yAH2LKU8S2OI7oTPPHWC2YhsQyG"
                                 "bki0cNkc";

AppcAppInfo app(const std::string& label)
{
    AppcAppInfo a;
    a.appLabel = label;
    return a;
}

TEST(PlrBootTimeData, RequestItems)
{
    EXPECT_EQ(plrBootTimeInstalledApps({}), "[]");
    const std::string apps = plrBootTimeInstalledApps(
        { { "com.b", app("Say \"B\"\\") }, { "com.a", app("A\n") }, { "com.c", app("") } });
    EXPECT_EQ(apps, R"([{"com.a":"A\n"},{"com.b":"Say \"B\"\\"},{"com.c":""}])");
    EXPECT_TRUE(boost::json::parse(apps).is_array());

    const QDate today(2024, 5, 10);
    const struct {
        const char* stored;
        int64_t days;
    } dates[] = { { "01/05/2024", 9 }, { "10/05/2024", 0 }, { "20/05/2024", -10 }, { "2024-05-01", 0 },
        { "1/5/2024", 0 }, { "31/02/2024", 0 }, { "", 0 } };
    for (const auto& d : dates)
        EXPECT_EQ(plrBootTimeDaysSinceInstall(d.stored, today), d.days) << d.stored;
}

TEST(PlrBootTimeData, TheAccountBlockDecryptsOnlyWithItsPassphraseAndWholeBlocks)
{
    const boost::json::value plain
        = boost::json::parse(plrDecryptBootTimeField(kAccountBlock, PLR_BOOT_TIME_PASSPHRASE));
    EXPECT_EQ(plain.at("url_params").at("client_secret").as_string(), "s3cret");
    const std::string block = kAccountBlock;
    const struct {
        const char* what;
        std::string text;
        std::string pass;
    } bad[] = {
        { "wrong passphrase", block, "00000000-0000-0000-0000-000000000000" },
        { "empty", "", PLR_BOOT_TIME_PASSPHRASE },
        { "shorter than the IV", "AAECAwQFBgc=", PLR_BOOT_TIME_PASSPHRASE },
        { "not whole blocks", block.substr(0, block.size() - 8), PLR_BOOT_TIME_PASSPHRASE },
        { "IV only", "ABEiM0RVZneImaq7zN3u/w==", PLR_BOOT_TIME_PASSPHRASE },
    };
    for (const auto& b : bad)
        EXPECT_ANY_THROW(plrDecryptBootTimeField(b.text, b.pass)) << b.what;
}

// The player's own record and settings around one reply, in a child.
struct ReplyEnv : PlrBackendEnv {
    ReplyEnv()
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        plrSetMomentsSettings({});
        plrGlobals().bootTimeDataReceived = false;
        XplTestLog::clear();
    }
    ~ReplyEnv() { cldDeinit(); }
    // Holds "plrDisplayAds" as the first player of the machine does.
    void holdDisplayAds()
    {
        ASSERT_EQ(adsMutex.init("kbotest_plrDisplayAds_" + std::to_string(::getpid())), 0);
        plrGlobals().displayAdsLock = std::unique_lock<XmutexNamed>(adsMutex, std::try_to_lock);
        ASSERT_TRUE(plrGlobals().displayAdsLock.owns_lock());
    }
    XmutexNamed adsMutex;
    XplTestLog log;
};

std::string reply(const std::string& members) { return "{" + members + "}"; }

TEST(PlrBootTimeData, TheSignInPageIsExpandedOnceFromItsTemplate)
{
    using Params = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* url;
        Params params;
        std::string expanded;
    } cases[] = {
        { "https://sso.test/login?client=_client_id&redirect=_REDIRECT",
            { { "client_id", "a" }, { "redirect", "b" } }, "https://sso.test/login?client=a&redirect=b" },
        // A value is never searched again: one naming another member stays.
        { "https://sso.test/?a=_k0", { { "k0", "_k1_k1" }, { "k1", "_k0" } }, "https://sso.test/?a=_k1_k1" },
        // Members in order: an earlier one takes the text first.
        { "https://sso.test/?a=_id_x", { { "id", "1" }, { "id_x", "2" } }, "https://sso.test/?a=1_x" },
        { "", { { "k", "v" } }, "" },
        // Past the bound: none.
        { "https://sso.test/?_a_a_a_a", { { "a", std::string(3000, 'x') } }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(plrExpandLoginUrl(c.url, c.params), c.expanded) << c.url;
    // Thirty members that each name the next twice: one step, not 2^30.
    Params chain;
    for (int k = 0; k < 30; k++)
        chain.emplace_back(
            "k" + std::to_string(k), "_k" + std::to_string(k + 1) + "_k" + std::to_string(k + 1));
    EXPECT_EQ(plrExpandLoginUrl("https://sso.test/?a=_k0", chain), "https://sso.test/?a=_k1_k1");
}

TEST(PlrBootTimeData, TheRequestCarriesTheCachedAppsTheInstallDaysAndTheUserAgent)
{
    if (plrTestInChild())
        return;
    ReplyEnv env;
    PlrBackendEnv::installGames();
    confSetString("kbo.install_date", "");
    confSetString("kbo.host_user_agent", "Mozilla/5.0 (X11)");
    plrGetBootTimeData();
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent().at(0);
    EXPECT_EQ(sent.path, "/qv_suite/get_boot_time_data");
    EXPECT_EQ(
        sent.field("installed_apps"), R"([{"com.example.game":"Game"},{"com.example.other":"Another"}])");
    // utlUrlEncode's escapes stand as they are in the form body.
    EXPECT_NE(sent.body.find("&host_user_agent=Mozilla%2F5.0%20%28X11%29&"), std::string::npos) << sent.body;
    EXPECT_EQ(sent.field("days_since_install"), "0");
    // The first request dates the install.
    EXPECT_EQ(confGetString("kbo.install_date"), QDate::currentDate().toString("dd/MM/yyyy").toStdString());
}

TEST(PlrBootTimeData, AGoodReplyReachesEachOwnerAndTheAccountSettings)
{
    if (plrTestInChild())
        return;
    ReplyEnv env;
    env.holdDisplayAds();
    confSetBool("kbo.enable_programmatic_ads", false);
    auto exitPromotions = std::make_shared<PlrExitPromotionViewModel>();
    plrSetExitPromotionViewModel(exitPromotions);
    cldTestSetReply("/qv_suite/app_package_custom_info", 0,
        R"({"success": true, "pkg_name_map": {"com.a": {"title": "Game A"}, "com.b": {"other": 1},)"
        R"( "com.c": "no object", "com.d": {"title": 5}}})");
    plrOnBootTimeData(0,
        reply(
            R"("html_ads_reenable_popup": true, "game_onboardings": [{}, {}],)"
            R"("exit_popup_apps": {"title_string": "Try", "apps": [1, 2, 3]},)"
            R"("interstitial_ads": {"ads_interval": 5, "app_launch_count": 2, "server_data": [], "show_on_packages": []},)"
            R"("zintra_data": ")"
            + std::string(kAccountBlock)
            + R"(", "banner_ads_during_gameplay": [{"show_on_packages": []}, {"server_config": [], "show_on_packages": ["x"]}])"));
    EXPECT_TRUE(plrGlobals().bootTimeDataReceived.load());
    // The onboardings, the exit promotions' title and the gallery's list.
    ASSERT_TRUE(plrOnboardingWaitParsed());
    for (const char* line :
        { "plrOnboardingSetFromBootTimeData: 2 packages", "plrGetZintraVideoList: asked" })
        EXPECT_TRUE(XplTestLog::contains(line)) << line;
    EXPECT_TRUE(QTest::qWaitFor([&] { return exitPromotions->titleString() == "Try"; }));
    EXPECT_EQ(exitPromotions->itemCount(), 0); // none of the apps is an object
    // The ad sets: the interstitial one, and one banner set (the element
    // without "server_config" is skipped).
    EXPECT_NE(plrAdsInterstitialAds(), nullptr);
    EXPECT_EQ(plrAdsBannerAds().size(), 1u);
    const PlrMomentsSettings s = plrMomentsSettings();
    EXPECT_EQ(s.signInPageUrl, "https://sso.example/login?client=a&redirect=b");
    EXPECT_EQ(s.clientId, "a");
    EXPECT_EQ(s.clientSecret, "s3cret");
    EXPECT_EQ(s.ssoHost, "https://sso.example");
    EXPECT_EQ(s.maxVideoUploadDurationSecs, 600);
    EXPECT_TRUE(XplTestLog::contains("Account settings read"));
    // Nothing secret or decrypted in the log.
    for (const char* secret : { "s3cret", "client=a", PLR_BOOT_TIME_PASSPHRASE })
        EXPECT_FALSE(XplTestLog::contains(secret)) << secret;
    // The package titles: only members that are objects with a text title.
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_EQ(plrPackageDisplayTitle("com.a"), "Game A");
    for (const char* p : { "com.b", "com.c", "com.d" })
        EXPECT_EQ(plrPackageDisplayTitle(p), "") << p;
    plrSetExitPromotionViewModel(nullptr);
}

TEST(PlrBootTimeData, EachStepFailsAloneAndKeepsWhatItHad)
{
    if (plrTestInChild())
        return;
    ReplyEnv env;
    plrSetMomentsSettings({ "https://kept", "https://sso.kept", "id", "secret", 900 });
    confSetBool("kbo.enable_programmatic_ads", false);
    auto exitPromotions = std::make_shared<PlrExitPromotionViewModel>();
    exitPromotions->setPTitleString("Old");
    plrSetExitPromotionViewModel(exitPromotions);
    // The reset comes first: the prompt then stays off. Bad onboardings,
    // interstitial ads without their counts, no account block and bad banners
    // each log their own line; the player holds no display-ads lock, so it
    // asks for no package titles.
    plrOnBootTimeData(0,
        reply(
            R"("force_reset_client_ad_setting": true, "html_ads_reenable_popup": true,)"
            R"("game_onboardings": {"not": "an array"}, "interstitial_ads": {"server_data": {}},)"
            R"("exit_popup_apps": {"apps": "no array"}, "banner_ads_during_gameplay": [{"server_config": {}}])"));
    EXPECT_TRUE(confGetBool("kbo.enable_programmatic_ads"));
    EXPECT_FALSE(plrGlobals().bootTimeDataReceived.load());
    for (const char* line : { "PLR E: Failed to parse onboardings data. exc",
             "PLR E: Failed to parse interstitial ads data. exc", "PLR E: Failed to parse zintra data. exc" })
        EXPECT_TRUE(XplTestLog::contains(line)) << line;
    // Exit promotions whose apps are no list: an empty list, no title.
    EXPECT_TRUE(QTest::qWaitFor([&] { return exitPromotions->titleString().isEmpty(); }));
    EXPECT_EQ(exitPromotions->itemCount(), 0);
    plrSetExitPromotionViewModel(nullptr);
    EXPECT_EQ(plrAdsInterstitialAds(), nullptr);
    EXPECT_TRUE(plrAdsBannerAds().empty());
    EXPECT_FALSE(XplTestLog::contains("banner ads data"));
    ASSERT_TRUE(cldTestWaitIdle());
    EXPECT_TRUE(cldTestSent().empty());
    EXPECT_EQ(plrMomentsSettings().signInPageUrl, "https://kept");
    EXPECT_EQ(plrMomentsSettings().clientSecret, "secret");

    // With the lock: a banner element without "show_on_packages" ends the
    // loop; the package titles are asked for all the same.
    env.holdDisplayAds();
    XplTestLog::clear();
    plrOnBootTimeData(0,
        reply(
            R"("banner_ads_during_gameplay": [{"server_config": {}}, {"server_config": {}, "show_on_packages": 1}])"));
    EXPECT_TRUE(XplTestLog::contains("PLR E: Failed to parse banner ads data. exc"));
    ASSERT_TRUE(cldTestWaitForSent(1));
    EXPECT_EQ(cldTestSent().back().path, "/qv_suite/app_package_custom_info");

    // Replies refused as a whole: nothing is done.
    for (const char* body : { "not json", "[1, 2]", R"({"force_reset_client_ad_setting": "yes"})",
             R"({"html_ads_reenable_popup": 1, "game_onboardings": []})" }) {
        XplTestLog::clear();
        plrOnBootTimeData(0, body);
        EXPECT_TRUE(XplTestLog::contains("PLR E: Failed to parse boot time data. exc")) << body;
        EXPECT_FALSE(XplTestLog::contains("plrOnboardingSetFromBootTimeData")) << body;
    }
    // A failed request does nothing, silently.
    XplTestLog::clear();
    plrOnBootTimeData(-1, "not json");
    EXPECT_FALSE(XplTestLog::contains("boot time data"));
}

TEST(PlrBootTimeData, BadPackageInfoAddsNothingAndKeepsTheTitles)
{
    if (plrTestInChild())
        return;
    ReplyEnv env;
    plrOnAppPackageCustomInfo(0, R"({"success": true, "pkg_name_map": {"com.a": {"title": "A"}}})");
    for (const char* body : { "{", R"({"pkg_name_map": {"com.a": {"title": "B"}}})",
             R"({"success": false, "pkg_name_map": {"com.a": {"title": "B"}}})",
             R"({"success": true, "pkg_name_map": ["com.a"]})" })
        plrOnAppPackageCustomInfo(0, body);
    plrOnAppPackageCustomInfo(7, R"({"success": true, "pkg_name_map": {"com.a": {"title": "B"}}})");
    EXPECT_EQ(plrPackageDisplayTitle("com.a"), "A");
    EXPECT_TRUE(XplTestLog::contains("PLR E: Failed to parse package custom info. exc"));
}

} // namespace
