// The calls as the cloud receives them: identity headers, the three query
// sets, the endpoint calls, the package configuration's outcomes, the
// address echo fallback, the video and account services.
#include "CldTestEnv.h"

#include "appc/Appc.h"
#include "utl/UtlDirs.h"
#include "xpl/Xreg.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <map>

namespace {

// Fixture for the tests that check what the cloud received. A test calls the client, waits on a
// CldCalls collector until the callbacks have run, then looks the requests up by path in the local
// cloud's record. Expected values such as "a b&c" for the guid or "Pie64_2" for the instance
// belong to the fixture's environment, so changing one there breaks the full comparisons below.
class CldCallsTest : public CldEnv {
protected:
    // The one request the cloud received for a path.
    CloudRequest only(const std::string& path)
    {
        // Waits for one request on whatever path, not for this one. Tests that send several
        // requests therefore wait for their callbacks, or for a higher request count, before they
        // call this.
        EXPECT_TRUE(cloud_.waitForRequests(1));
        // The first match wins and a second request on the same path goes unnoticed. Tests that
        // care about the number compare the size of the whole record.
        for (const CloudRequest& r : cloud_.requests())
            if (r.path == path)
                return r;
        // The fatal ASSERT macros need a void function, so this records a failure and hands back
        // an empty request; the caller runs on.
        ADD_FAILURE() << "no request for " << path;
        return {};
    }
    // The item names in the order sent, duplicates kept, so that a test can check order and
    // presence apart from the values.
    static std::vector<std::string> keys(const CloudFields& fields)
    {
        std::vector<std::string> out;
        for (const auto& f : fields)
            out.push_back(f.first);
        return out;
    }
};

// The 24 items of the client query set in sending order. The order is part of the expectation, and
// the promotions test below counts on the number: its own items start at index 24.
const std::vector<std::string> kClientKeys { "campaign_name", "utm_campaign", "campaign_md5", "campaign_hash",
    "email", "engine_guid", "guid", "image_name", "install_id", "lang", "locale", "oem", "client_ver",
    "client_version", "eng_ver", "engine_ver", "engine_version", "prod_ver", "product_version", "version",
    "installation_type", "launcher_version", "token", "version_machine_id" };
// The 15 items of the player query set in sending order. The token test below splits its fields at
// index 15, so an item added here moves that split.
const std::vector<std::string> kPlayerKeys { "android_id", "android_image", "kestrabox_account_id",
    "campaign_hash", "country", "guid", "hypervisor", "install_id", "instance", "locale", "machine_id", "oem",
    "player_version", "session_id", "version_machine_id" };

// Takes the first list by value, so the shared key constants stay unchanged when an endpoint's own
// items are appended.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CldCallsTest, RequestsCarryTheIdentityHeadersInOrder)
{
    CldCalls calls;
    cldGetDeviceProfileListAsync(calls.fn());
    ASSERT_TRUE(calls.waitFor(1));
    const CloudRequest r = only("/zq4/get_device_profile_list");
    // The guid stands in the User-Agent as it is, with its blank and ampersand; only the form body
    // percent-encodes it.
    EXPECT_EQ(r.header("User-Agent"), "KestraBox/5.13.200.1028/a b&c gzip");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // Keeps just the identity headers, in the order received. vmname lacks the x_ prefix and has
    // to be picked by name.
    std::vector<std::pair<std::string, std::string>> identity;
    for (const auto& [k, v] : r.headers)
        if (k.rfind("x_", 0) == 0 || k == "vmname")
            identity.emplace_back(k, v);
    // Compares sequences, so a changed order fails as well as a changed value. The first five
    // describe the account and machine, the last four the instance.
    EXPECT_EQ(identity,
        (CloudFields { { "x_email", "me@example.org" }, { "x_google_aid", "gaid" }, { "x_machine_id", "M1" },
            { "x_oem", "vyn" }, { "x_version_machine_id", "VM1" }, { "vmname", "Pie64_2" },
            { "x_android_image", "Pie64" }, { "x_android_id", "aid" }, { "x_session_id", "7" } }));
    const CloudFields f = r.fields();
    // The two extra items end the body, so index size - 2 is ca_code. Their values differ (DE and
    // AT), which shows up a swap of the two.
    EXPECT_EQ(keys(f), plus(kClientKeys, { "ca_code", "country" }));
    EXPECT_EQ(r.fields().back(), (std::pair<std::string, std::string> { "country", "AT" }));
    EXPECT_EQ(f[f.size() - 2].second, "DE");
}

// A client of no instance (the launcher's kind) has no advertising id to send.
class CldNoInstanceTest : public CldCallsTest {
protected:
    // An empty name makes the environment one without an instance; the lookups of CldCallsTest
    // stay usable.
    std::string instance() const override { return ""; }
};

TEST_F(CldNoInstanceTest, AClientOfNoInstanceSendsNoAdvertisingId)
{
    CldCalls calls;
    cldGetDeviceProfileListAsync(calls.fn());
    ASSERT_TRUE(calls.waitFor(1));
    const CloudRequest r = only("/zq4/get_device_profile_list");
    EXPECT_EQ(r.header("x_google_aid"), "");
    // The mail address is still sent, which shows that the empty advertising id is due to the
    // absent instance and not to identity headers being left out altogether.
    EXPECT_EQ(r.header("x_email"), "me@example.org");
}

// One call stands for each set: getcacode for the client set, get_conf_updates for the player set
// and get_cdn_host for the launcher set. The three are in flight together, so they are found by
// path and not by position.
TEST_F(CldCallsTest, TheThreeQuerySetsAsRecorded)
{
    CldCalls calls;
    cldGetCaCodeAsync("Nougat32", calls.fn());
    cldGetConfUpdatesAsync(calls.fn());
    cldGetCdnHostAsync(calls.fn());
    ASSERT_TRUE(calls.waitFor(3));
    // The client set, its image name moved to the end with the given one.
    const CloudFields client = only("/api/getcacode").fields();
    std::vector<std::string> clientKeys = kClientKeys;
    // The name is erased before it is appended, so the expected list still has 24 entries: an
    // image_name sent twice, once with the instance's image and once with "Nougat32", would fail.
    clientKeys.erase(std::find(clientKeys.begin(), clientKeys.end(), "image_name"));
    clientKeys.push_back("image_name");
    EXPECT_EQ(keys(client), clientKeys);
    // Each item with its own value (launcher_version and token always empty).
    const std::string v = "5.13.200.1028";
    // Eight of the items carry the same product version under different names, from client_ver to
    // version; each is compared, as a server may read any one of them.
    EXPECT_EQ(client,
        (CloudFields { { "campaign_name", "spring" }, { "utm_campaign", "spring" }, { "campaign_md5", "h1" },
            { "campaign_hash", "h1" }, { "email", "me@example.org" }, { "engine_guid", "a b&c" },
            { "guid", "a b&c" }, { "install_id", "i1" }, { "lang", "de-AT" }, { "locale", "de-AT" },
            { "oem", "vyn" }, { "client_ver", v }, { "client_version", v }, { "eng_ver", v },
            { "engine_ver", v }, { "engine_version", v }, { "prod_ver", v }, { "product_version", v },
            { "version", v }, { "installation_type", "FullEdition" }, { "launcher_version", "" },
            { "token", "" }, { "version_machine_id", "VM1" }, { "image_name", "Nougat32" } }));
    const CloudFields player = only("/qv_suite/get_conf_updates").fields();
    EXPECT_EQ(keys(player), kPlayerKeys);
    // Here the account's mail address goes out as kestrabox_account_id, while the client set above
    // names it email.
    EXPECT_EQ(player,
        (CloudFields { { "android_id", "aid" }, { "android_image", "Pie64" },
            { "kestrabox_account_id", "me@example.org" }, { "campaign_hash", "h1" }, { "country", "AT" },
            { "guid", "a b&c" }, { "hypervisor", "kvm" }, { "install_id", "i1" }, { "instance", "Pie64_2" },
            { "locale", "de-AT" }, { "machine_id", "M1" }, { "oem", "vyn" }, { "player_version", v },
            { "session_id", "7" }, { "version_machine_id", "VM1" } }));
    // The launcher set is the player set without android_id, android_image, instance and
    // session_id, plus launcher_guid and launcher_version. Its launcher_version has a value,
    // whereas the client set sends that item empty.
    EXPECT_EQ(only("/qv_suite/get_cdn_host").fields(),
        (CloudFields { { "kestrabox_account_id", "me@example.org" }, { "campaign_hash", "h1" },
            { "country", "AT" }, { "guid", "a b&c" }, { "hypervisor", "kvm" }, { "install_id", "i1" },
            { "locale", "de-AT" }, { "launcher_guid", "lg" }, { "launcher_version", "10.1" },
            { "machine_id", "M1" }, { "oem", "vyn" }, { "player_version", v },
            { "version_machine_id", "VM1" } }));
    // Values are percent-encoded in the body.
    EXPECT_NE(only("/qv_suite/get_conf_updates").body.find("guid=a%20b%26c"), std::string::npos);
}

TEST_F(CldCallsTest, CommonQueryWithAndWithoutTheLocaleSwitch)
{
    // Each row gives the configured locale, the switch and the locale expected in the address.
    // With the switch on, zh-CN becomes zh-TW whatever its case; zh-HK and an empty locale pass
    // unchanged.
    const struct {
        const char* locale;
        bool localeSwitch;
        const char* sent;
    } cases[] = {
        { "zh-CN", true, "zh-TW" },
        { "zh-CN", false, "zh-CN" },
        { "zh-cn", true, "zh-TW" },
        { "zh-HK", true, "zh-HK" },
        { "", true, "" },
    };
    for (const auto& c : cases) {
        // The locale is set anew for each row because the call reads the configuration when it
        // runs. Rows one and two share a locale and differ only in the switch.
        confSetString("kbo.locale", c.locale);
        // Values go out as they are, without percent-encoding.
        EXPECT_EQ(cldGetCommonQueryString("https://x.example/p", c.localeSwitch),
            std::string("https://x.example/p?oem=vyn&prod_ver=5.13.200.1028&eng_ver=5.13.200.1028&guid=a b&c")
                + "&locale=" + c.sent + "&launcher_version=&installation_type=FullEdition")
            << c.locale << " " << c.localeSwitch;
    }
}

TEST_F(CldCallsTest, AcceptEncodingFollowsTheBrotliFlag)
{
    CldCalls calls;
    cldGetUrlCompressedAsync(url("/rules"), calls.fn());
    // The first request must be finished before the flag changes. Both go to the same path, so
    // only their position in the record tells them apart.
    ASSERT_TRUE(calls.waitFor(1));
    confSetBool("kbo.feature.force_grm_brotli_compression", true);
    cldGetUrlCompressedAsync(url("/rules"), calls.fn());
    // The collector counts callbacks from its creation on, so the second wait asks for two, not
    // one.
    ASSERT_TRUE(calls.waitFor(2));
    const auto log = cloud_.requests();
    EXPECT_EQ(log[0].header("Accept-Encoding"), "br;q=1.0, gzip;q=0.8, deflate;q=0.8");
    // With the flag set, brotli is the only coding offered; gzip and deflate are no longer there
    // to fall back on.
    EXPECT_EQ(log[1].header("Accept-Encoding"), "br");
}

// Ten calls go out without a wait between them and may arrive in any order, so each is looked up
// by its path. The count in the wait has to follow the number of calls.
TEST_F(CldCallsTest, EndpointCallsAndTheirItems)
{
    CldCalls calls;
    cldGetAppInfoAsync("com.x.y", calls.fn());
    cldGetBootTimeDataAsync("[apps]", -3, "UA/1", calls.fn());
    cldGetInterstitialAdAppsAsync(url("/ads/cpi"), "[a]", calls.fn());
    cldGetUrlLocalizedAsync(url("/page"), "Agent/2", calls.fn());
    cldGetSupportLinksAsync(calls.fn());
    cldCheckUpgradeAsync(calls.fn());
    cldGetAppsImagePreferenceAsync(calls.fn());
    cldGetDefaultHomeLayoutAsync(calls.fn());
    cldGetMimCloudInstanceSpecsAsync(calls.fn());
    cldGetExitPopupAppsAsync("[e]", calls.fn());
    ASSERT_TRUE(calls.waitFor(10));
    const CloudRequest info = only("/app/info");
    EXPECT_EQ(info.method, "GET");
    // This call is a GET with four items of its own and none of the query sets, so the comparison
    // covers the whole query.
    EXPECT_EQ(info.query, "pkg=com.x.y&country=AT&include_fields=banner&locale=de-AT");
    const CloudFields boot = only("/qv_suite/get_boot_time_data").fields();
    EXPECT_EQ(keys(boot), plus(kPlayerKeys, { "installed_apps", "host_user_agent", "days_since_install" }));
    // A negative number of days since the installation is sent as it is, not raised to zero.
    EXPECT_EQ(boot.back().second, "-3");
    const CloudFields ads = only("/ads/cpi").fields();
    // campaign_type says which list is wanted: "interstitial_ads" here, "exit_popup" for the close
    // prompt's apps at the end of this test.
    EXPECT_EQ(ads.back(), (std::pair<std::string, std::string> { "campaign_type", "interstitial_ads" }));
    const CloudRequest page = only("/page");
    // The agent given by the caller replaces the client's own User-Agent for this request.
    EXPECT_EQ(page.header("User-Agent"), "Agent/2");
    EXPECT_EQ(page.header("Accept-Language"), "de-AT");
    EXPECT_EQ(page.header("Connection"), "keep-alive");
    // Only two items and no query set: comparing all fields, not just the names, also catches an
    // item added by mistake.
    EXPECT_EQ(only("/qv_suite/get_support_links").fields(),
        (CloudFields { { "oem", "vyn" }, { "player_version", "5.13.200.1028" } }));
    const CloudRequest upgrade = only("/zq3/check_upgrade");
    EXPECT_EQ(keys(upgrade.fields()), plus(kClientKeys, { "installer_arch", "manual_check" }));
    // The body is the client set, yet the request still names the instance in its headers.
    EXPECT_EQ(upgrade.header("vmname"), "Pie64_2");
    const CloudFields preference = only("/qv_suite/get_apps_image_preference").fields();
    EXPECT_EQ(keys(preference), plus(kPlayerKeys, { "kbx_version" }));
    // kbx_version has the same value that the launcher set sends as launcher_version.
    EXPECT_EQ(preference.back().second, "10.1");
    const CloudFields layout = only("/qv_suite/get_default_home_layout").fields();
    EXPECT_EQ(keys(layout), plus(kPlayerKeys, { "location" }));
    EXPECT_EQ(layout.back().second, "qv_suite_topbar");
    // This endpoint adds nothing to the client set.
    EXPECT_EQ(keys(only("/qv_suite/mim_cloud_instance_specs").fields()), kClientKeys);
    const CloudFields exitApps = only("/qv_suite/get_exit_popup_apps").fields();
    EXPECT_EQ(keys(exitApps), plus(kPlayerKeys, { "installed_apps", "campaign_type" }));
    EXPECT_EQ(exitApps[exitApps.size() - 2].second, "[e]");
    EXPECT_EQ(exitApps.back().second, "exit_popup");
}

TEST_F(CldCallsTest, PromotionsNameTheDisplayTheCachedAppsAndTheCampaignAsJson)
{
    // The order matters: the data directory is set first, then the cached directories are dropped,
    // and only then is the app cache opened, so that it works in the fresh directory and not in
    // one looked up earlier.
    ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR,
        kboTestMakeDir("promotions-data").string()));
    utlResetDirCachesForTest();
    appcInit("Pie64");
    // Puts one of the two packages asked about below into the installed-app cache; "com.unknown"
    // stays out of it.
    ASSERT_EQ(
        appcGetInstance()->syncInstalledApps(
            R"({"filename": "", "apps": [{"package": "com.known.game", "activity": "a", "appLabel": "K", )"
            R"("versionCode": 1, "versionName": "1"}]})"),
        0);
    // The quotes in the name prove that the campaign JSON is escaped and not just joined from
    // strings.
    ASSERT_EQ(confSetString("kbo.campaign_name", "spring \"sale\""), 0);
    CldCalls calls;
    cldGetPromotionsAsync(1080, 1920, { "com.unknown", "com.known.game" }, "com.tiny.game", calls.fn());
    // Waiting here makes the first call log[0]; sent together, the two could not be told apart by
    // position.
    ASSERT_TRUE(calls.waitFor(1));
    cldGetPromotionsAsync(720, 720, { "com.unknown" }, "", calls.fn());
    ASSERT_TRUE(calls.waitFor(2));
    const auto log = cloud_.requests();
    const std::vector<std::string> firstKeys = keys(log[0].fields());
    // 24 items of the client set plus 8 of the call. This is fatal on a mismatch because the range
    // and the indexes below rely on it.
    ASSERT_EQ(firstKeys.size(), 32u);
    EXPECT_EQ(std::vector<std::string>(firstKeys.begin() + 24, firstKeys.end()),
        (std::vector<std::string> { "campaign_json", "installed_apps", "all_installed_apps", "resolution",
            "resolution_type", "discord_version", "samsung_store_present", "package" }));
    EXPECT_EQ(log[0].fields()[24].second,
        R"({"campaign_name":"spring \"sale\"","exit_utm_campaign":"spring \"sale\""})");
    // Only the cached package is listed; "com.unknown" is dropped.
    EXPECT_EQ(log[0].fields()[25].second, R"([{"com.known.game":""}])");
    // The call was given 1080 and then 1920, and sends the second number first.
    EXPECT_EQ(log[0].fields()[27].second, "1920x1080");
    EXPECT_EQ(log[0].fields()[28].second, "landscape");
    // With no known package the item is an empty JSON array, not an empty text.
    EXPECT_EQ(log[1].fields()[25].second, "[]");
    // A square of 720 by 720 counts as portrait here, whereas the rule stated for
    // cldResolutionType makes equal sides landscape.
    EXPECT_EQ(log[1].fields()[28].second, "portrait");
}

TEST_F(CldCallsTest, BootPromotionStatisticsAndTheirClick)
{
    ASSERT_EQ(confSetString("kbo.campaign_name", "c1"), 0);
    cldSendBootPromotionStats(R"([{"frequency":"2","id":"1"}])");
    // A statistics sender takes no callback here, so the test waits on the cloud's record instead
    // of on a collector.
    ASSERT_TRUE(cloud_.waitForRequests(1));
    cldSendBootPromotionClickStats(R"({"click_generic_action":"None"})", "a-1");
    ASSERT_TRUE(cloud_.waitForRequests(2));
    const CloudFields banners = only("/zq4/stats/client_boot_promotion_stats").fields();
    ASSERT_EQ(banners.size(), kClientKeys.size() + 2);
    // The first index after the client set. The campaign name goes out under both keys of the
    // JSON.
    EXPECT_EQ(banners[kClientKeys.size()],
        (std::pair<std::string, std::string> {
            "campaign_json", R"({"campaign_name":"c1","exit_utm_campaign":"c1"})" }));
    EXPECT_EQ(banners.back().second, R"([{"frequency":"2","id":"1"}])");
    const CloudFields click = only("/stats/miscellaneousstats").fields();
    // The click is checked by name and not by position; at() throws when an item is absent, which
    // fails the test.
    const std::map<std::string, std::string> m(click.begin(), click.end());
    EXPECT_EQ(m.at("tag"), "BootPromotion");
    EXPECT_EQ(m.at("arg2"), CLD_PRODUCT_VERSION);
    // The array given to the sender starts at arg2, the product version, so the promotion in
    // second place arrives as arg3.
    EXPECT_EQ(m.at("arg3"), R"({"click_generic_action":"None"})");
    EXPECT_EQ(m.at("attempt_id"), "a-1");
}

TEST_F(CldCallsTest, AQuestRuleReportStaysOnTheCloudWithItsValuesEncoded)
{
    // Replaces the environment's account address, so the email item below must come from this
    // setting.
    ASSERT_EQ(confSetString("kbo.kestrabox_account_id", "me@x.test"), 0);
    // The guest names the path: never another host, query or folder above.
    for (const char* bad : { "", "quest", "//evil.test/x", "/a?b=1", "/a#f", "/../x", "/a/./b", "/a@b",
             "/a:b", "/a\\b", "/a b" })
        EXPECT_EQ(cldSendQuestRuleComplete(bad, "Q", "R", "P", "600", "12", ""), -1) << bad;
    // A return of 0 means queued, not delivered; the wait inside only() covers the time until it
    // arrives. The refused paths above sent nothing, so this is the first request in the record.
    ASSERT_EQ(cldSendQuestRuleComplete(CLD_QUEST_RULE_DEFAULT_PATH, "Q&x=1", "R", "com.example.game", "600",
                  "12", "{\n  \"TotalUsage\": 600\n}\n"),
        0);
    const CloudRequest r = only(CLD_QUEST_RULE_DEFAULT_PATH);
    EXPECT_EQ(r.method, "GET");
    // The fields are compared after decoding. Sent raw, the "&" in "Q&x=1" would end quest_name at
    // "Q" and add an item x; the line breaks in usage_data must come back intact too.
    EXPECT_EQ(r.fields(),
        (CloudFields { { "prod_ver", CLD_PRODUCT_VERSION }, { "email", "me@x.test" },
            { "quest_name", "Q&x=1" }, { "rule_id", "R" }, { "app_pkg", "com.example.game" },
            { "usage_time", "600" }, { "user_interactions", "12" },
            { "usage_data", "{\n  \"TotalUsage\": 600\n}\n" }, { "guid", confGetString("kbo.guid") } }));
}

TEST_F(CldCallsTest, PackageConfigurationOutcomes)
{
    const std::string file = "scheme file bytes";
    // Builds a successful query reply that points at the file on the local cloud; the rows vary
    // only the time of its last update.
    auto query = [&](const std::string& updatedAt) {
        return R"({"success": true, "cfg_file_url": {"normal": ")" + url("/cfg/game.cfg")
            + R"(", "last_updated_at": ")" + updatedAt + R"("}})";
    };
    // Rows give the query's reply, whether the file exists, and the expected outcome. A failed or
    // unusable query gives -1; a valid one with nothing to fetch gives 0 and an empty body; a
    // failed download passes on its network error.
    const struct {
        const char* what;
        CloudReply reply;
        bool fileThere;
        int status;
        std::string body;
        bool downloaded;
    } cases[] = {
        { "query fails", CloudReply::of("", 500), true, -1, "", false },
        { "not JSON", CloudReply::of("<html>"), true, -1, "", false },
        { "success false", CloudReply::of(R"({"success": false})"), true, -1, "", false },
        { "success not a bool", CloudReply::of(R"({"success": "true"})"), true, -1, "", false },
        { "no file", CloudReply::of(R"({"success": true, "cfg_file_url": {"normal": ""}})"), true, 0, "",
            false },
        { "same time", CloudReply::of(query("1000")), true, 0, "", false },
        { "one second newer", CloudReply::of(query("1001")), true, 0, file, true },
        { "after a byte-order mark", CloudReply::of("\xEF\xBB\xBF" + query("1001")), true, 0, file, true },
        { "time not a number", CloudReply::of(query("soon")), true, 0, "", false },
        { "newer, file missing", CloudReply::of(query("2000")), false, QNetworkReply::ContentNotFoundError,
            "", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cloud_.clearRequests();
        // Without this the file scripted by an earlier row would still be served in the last row,
        // which needs it to be missing.
        cloud_.clearReplies();
        cloud_.setReply("/get_cfg_info", c.reply);
        if (c.fileThere)
            cloud_.setReply("/cfg/game.cfg", CloudReply::of(file));
        // A collector for each row, so that index 0 is this row's callback.
        CldCalls calls;
        // The caller's copy dates from 1000 and only a later time starts a download: 1000 gives
        // one request, 1001 gives two, and "soon" counts as not newer.
        cldGetPackageCfgAsync(
            19, "com.some.game", 1000, [&](int status, const std::string& data) { calls.add(status, data); });
        ASSERT_TRUE(calls.waitFor(1));
        EXPECT_EQ(calls.at(0).status, c.status);
        EXPECT_EQ(calls.at(0).body, c.body);
        const auto log = cloud_.requests();
        // The query comes first and the file second, so log[0] is the query in each row.
        ASSERT_EQ(log.size(), c.downloaded ? 2u : 1u);
        const CloudFields f = log[0].fields();
        EXPECT_EQ(keys(f),
            plus(kClientKeys, { "country", "parser_version", "package_name", "package_version_code" }));
        EXPECT_EQ(f.back().second, "-1"); // not in the installed-app cache
        // Third from the end is parser_version, the first argument of the call.
        EXPECT_EQ(f[f.size() - 3].second, "19");
    }
    // The reply is logged as indented JSON.
    EXPECT_TRUE(XplTestLog::contains("\"success\" : true"));
    EXPECT_TRUE(XplTestLog::contains("{\n    \"success\" : false\n}\n"));
    EXPECT_TRUE(XplTestLog::contains("Not fetching cfg as existing cfg already updated at 1000"));
}

TEST_F(CldCallsTest, PublicAddressesFallBackToTheSecondEchoService)
{
    const std::string key = std::string(UTL_PRODUCT_REG_KEY) + "\\Cloud";
    struct Got {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> v4, v6;
    } got;
    // Takes a pointer to the list, so one lambda serves both address families. The lock is needed
    // because the callbacks may run while the test thread reads the lists.
    auto store = [&](std::vector<std::string> Got::*list) {
        return [&got, list](const std::string& a) {
            std::lock_guard lock(got.m);
            (got.*list).push_back(a);
            got.cv.notify_all();
        };
    };
    // No service set: nothing asked, one line.
    cldGetIpv4(store(&Got::v4));
    // The callback still runs, with an empty address; that is the first entry expected in v4
    // below.
    EXPECT_TRUE(XplTestLog::contains("No ipv4 echo service set"));
    ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, key, "Ipv4EchoUrl", url("/ip4-first")));
    ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, key, "Ipv4EchoUrl2", url("/ip4-second")));
    ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, key, "Ipv6EchoUrl", url("/ip6-first")));
    // "/ip4-first" has no reply scripted, so it fails and the second service is asked.
    cloud_.setReply("/ip4-second", CloudReply::of("203.0.113.7"));
    // The trailing line break must be gone from the address handed to the callback.
    cloud_.setReply("/ip6-first", CloudReply::of("2001:db8::1\n"));
    cldGetIpv4(store(&Got::v4));
    cldGetIpv6(store(&Got::v6));
    std::unique_lock lock(got.m);
    ASSERT_TRUE(got.cv.wait_for(
        lock, std::chrono::seconds(20), [&] { return got.v4.size() == 2 && got.v6.size() == 1; }));
    EXPECT_EQ(got.v4, (std::vector<std::string> { "", "203.0.113.7" }));
    EXPECT_EQ(got.v6, (std::vector<std::string> { "2001:db8::1" }));
    // 203 is Qt's ContentNotFoundError, the error a 404 gives.
    EXPECT_TRUE(XplTestLog::contains("Error in receiving ipv4 from " + url("/ip4-first") + " : 203"));
    // Bare requests: none of the client's headers.
    for (const CloudRequest& r : cloud_.requests())
        EXPECT_FALSE(r.hasHeader("x_oem")) << r.path;
}

TEST_F(CldCallsTest, TranslationIsAMultipartPostWithItsSignature)
{
    // A locale shorter than two characters is sent whole.
    confSetString("kbo.locale", "f");
    // The length is given because the data holds a zero byte; without it the string would end
    // after three bytes.
    const std::string jpeg("\xff\xd8\xff\x00jpeg", 8);
    CldCalls calls;
    cldTranslateImageAsync(jpeg, calls.fn());
    ASSERT_TRUE(calls.waitFor(1));
    const CloudRequest r = only("/translate/postimage");
    // Works the signature out separately: the MD5, in hex, of the Base64 image, the guid and the
    // fixed text joined in that order.
    const std::string token = QCryptographicHash::hash(
        QByteArray::fromStdString(jpeg).toBase64() + "a b&c" + CLD_TRANSLATE_SIGNATURE_TEXT,
        QCryptographicHash::Md5)
                                  .toHex()
                                  .toStdString();
    EXPECT_EQ(r.fields(),
        (CloudFields { { "inputImage", jpeg }, { "locale", "f" }, { "oem", "vyn" }, { "guid", "a b&c" },
            { "prod_ver", "5.13.200.1028" }, { "token", token } }));
    EXPECT_NE(r.partHeaders("inputImage").find("filename=\"image.jpg\""), std::string::npos);
    EXPECT_NE(r.partHeaders("inputImage").find("image/jpg"), std::string::npos);
    // The instance's headers go with it.
    EXPECT_EQ(r.header("vmname"), "Pie64_2");
    EXPECT_EQ(r.header("x_android_id"), "aid");
    EXPECT_EQ(r.header("x_session_id"), "7");
    // The signature must not appear in any log line.
    for (const std::string& line : XplTestLog::texts())
        EXPECT_EQ(line.find(token), std::string::npos) << line;

    // A whole locale sends its language, the first two characters.
    confSetString("kbo.locale", "de-AT");
    // Needed because only() returns the first match, which would be the earlier translation.
    cloud_.clearRequests();
    CldCalls second;
    cldTranslateImageAsync(jpeg, second.fn());
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(only("/translate/postimage").fields().at(1),
        (std::pair<std::string, std::string> { "locale", "de" }));
}

TEST_F(CldCallsTest, VideoAndAccountRequests)
{
    // An https base, since these calls carry credentials, which a plain http base does not get.
    const std::string base = cloud_.httpsBase();
    confSetString("kbo.channel_handle", "chan");
    CldCalls calls;
    cldGetVideoListAsync(base, "", calls.fn());
    // The list without a cursor is finished before the rest start, so it is the first of the two
    // under the same path.
    ASSERT_TRUE(calls.waitFor(1));
    cldGetVideoListAsync(base, "c2", calls.fn());
    cldGetVideoChannelAsync(base, "tok-1", calls.fn());
    cldGetVideoInfoAsync(base, "tok-1", "v9", calls.fn());
    cldGetUserInfoAsync(base, "tok-1", calls.fn());
    cldCreateVideoAsync(base, "tok-1", "com.g", "Game", "My run", true, calls.fn());
    cldUpdateVideoAsync(base, "tok-1", "v9", "Published", "Title", calls.fn());
    cldGetOauthTokenAsync(base, "the-code", "cid", "csecret", true, calls.fn());
    cldGetOauthTokenAsync(base, "the-refresh", "cid", "csecret", false, calls.fn());
    ASSERT_TRUE(calls.waitFor(9));
    const auto log = cloud_.requests();
    ASSERT_EQ(log.size(), 9u);
    std::map<std::string, std::vector<CloudRequest>> by;
    for (const CloudRequest& r : log)
        by[r.path].push_back(r);
    const auto& lists = by["/api/vid/v1/getVideoList"];
    ASSERT_EQ(lists.size(), 2u);
    // An empty cursor leaves the item out instead of sending it without a value.
    EXPECT_EQ(lists[0].query, "channelHandle=chan&limit=100");
    EXPECT_EQ(lists[1].query, "channelHandle=chan&limit=100&cursor=c2");
    EXPECT_FALSE(lists[0].hasHeader("Authorization"));
    for (const char* path : { "/api/vid/v1/getChannel", "/api/vid/v1/getVideoInfo",
             "/accounts/users/v1/userinfo", "/api/vid/v1/createVideo", "/api/vid/v1/updateVideo" })
        EXPECT_EQ(by[path].at(0).header("Authorization"), "Bearer tok-1") << path;
    EXPECT_EQ(by["/api/vid/v1/getVideoInfo"].at(0).query, "videoId=v9");
    const CloudRequest create = by["/api/vid/v1/createVideo"].at(0);
    EXPECT_EQ(create.header("Content-Type"), "application/json");
    const QJsonObject created = QJsonDocument::fromJson(QByteArray::fromStdString(create.body)).object();
    EXPECT_EQ(created.value("tags").toArray(), QJsonArray { "moments" });
    EXPECT_EQ(created.value("creatorPlatform").toString(), "ZQ5");
    EXPECT_EQ(created.value("session_id").toString(), "7"); // every value a string
    EXPECT_EQ(created.size(), 15 + 5 + 1);
    // Parsing loses order and indentation, so the raw text is checked as well.
    EXPECT_NE(create.body.find("{\n    \"android_id\": \"aid\",\n    \"android_image\""), std::string::npos)
        << "sorted, indented by four";
    EXPECT_NE(create.body.find(
                  "\"session_id\": \"7\",\n    \"tags\": [\n        \"moments\"\n    ],\n    \"title\""),
        std::string::npos);
    const QJsonObject updated
        = QJsonDocument::fromJson(QByteArray::fromStdString(by["/api/vid/v1/updateVideo"].at(0).body))
              .object();
    EXPECT_EQ(updated.value("state").toString(), "Published");
    EXPECT_FALSE(updated.contains("tags"));
    const auto& tokens = by["/accounts/oauth2/v1/token"];
    ASSERT_EQ(tokens.size(), 2u);
    // The two exchanges may arrive in either order, so each is recognised by its own field and not
    // by its position.
    for (const CloudRequest& t : tokens) {
        const CloudFields f = t.fields();
        const bool code
            = std::find(f.begin(), f.end(), std::pair<std::string, std::string> { "code", "the-code" })
            != f.end();
        const std::vector<std::string> k = keys(f);
        ASSERT_EQ(k.size(), 20u);
        EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 15), kPlayerKeys);
        // After the 15 items of the player set, an exchange of a code asks for both tokens, a
        // refresh only for a new access token.
        EXPECT_EQ(std::vector<CloudFields::value_type>(f.begin() + 15, f.end()),
            code ? (CloudFields { { "client_id", "cid" }, { "client_secret", "csecret" },
                { "grant_type", "code" }, { "token_type", "refresh_token token" }, { "code", "the-code" } })
                 : (CloudFields { { "client_id", "cid" }, { "client_secret", "csecret" },
                     { "grant_type", "refresh_token" }, { "token_type", "token" },
                     { "refresh_token", "the-refresh" } }));
    }
    for (const std::string& line : XplTestLog::texts())
        for (const char* secret : { "tok-1", "the-code", "the-refresh", "csecret" })
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(CldCallsTest, ValuesInVideoAddressesArePercentEncoded)
{
    const std::string base = cloud_.httpsBase();
    // Left raw, this handle would set a second limit and put a parent folder into the address.
    confSetString("kbo.channel_handle", "a&limit=1/../x");
    CldCalls calls;
    cldGetVideoListAsync(base, "c#2 ?=", calls.fn());
    cldGetVideoInfoAsync(base, "tok-1", "v9&videoId=other", calls.fn());
    ASSERT_TRUE(calls.waitFor(2));
    std::map<std::string, CloudRequest> by;
    for (const CloudRequest& r : cloud_.requests())
        by[r.path] = r;
    ASSERT_EQ(by.size(), 2u) << "no value changed the path";
    // The "&" becomes %26, "=" %3D and "/" %2F, while the dots stay, so the limit of 100 remains
    // the only one.
    EXPECT_EQ(by["/api/vid/v1/getVideoList"].query,
        "channelHandle=a%26limit%3D1%2F..%2Fx&limit=100&cursor=c%232%20%3F%3D");
    EXPECT_EQ(by["/api/vid/v1/getVideoInfo"].query, "videoId=v9%26videoId%3Dother");
}

TEST_F(CldCallsTest, CredentialsNeverGoToABaseThatIsNotHttps)
{
    CldCalls calls;
    cldGetOauthTokenAsync(cloud_.httpBase(), "code", "cid", "secret", true, calls.fn());
    // Waiting after each call fixes the order of the callbacks, which the indexes below rely on.
    ASSERT_TRUE(calls.waitFor(1));
    cldGetUserInfoAsync(cloud_.httpBase(), "tok", calls.fn());
    ASSERT_TRUE(calls.waitFor(2));
    cldCreateVideoAsync("file:///tmp", "tok", "p", "n", "t", false, calls.fn());
    ASSERT_TRUE(calls.waitFor(3));
    EXPECT_EQ(calls.at(0).status, -1);
    // The refusal differs by call: the user info request reports a host that was not found, the
    // other two plain -1.
    EXPECT_EQ(calls.at(1).status, CLD_NET_HOST_NOT_FOUND);
    EXPECT_EQ(calls.at(1).httpStatus, 0);
    EXPECT_EQ(calls.at(2).status, -1);
    // The http base is the local cloud itself, so a request that had slipped out to it would be on
    // record.
    EXPECT_TRUE(cloud_.requests().empty());
    EXPECT_TRUE(
        XplTestLog::contains("cldGetOauthTokenAsync: not sending credentials to a base that is not https"));
}

TEST_F(CldCallsTest, UploadSendsTheFileUnderItsBaseName)
{
    const std::string dir = kboTestMakeDir("upload").string();
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the upload opens the file.
    std::ofstream(dir + "/clip.mp4") << "video bytes";
    CldCalls calls;
    EXPECT_EQ(cldUploadFile(url("/up"), dir + "/clip.mp4", calls.fn()), 0);
    ASSERT_TRUE(calls.waitFor(1));
    const CloudRequest r = only("/up");
    EXPECT_EQ(r.fields(),
        (CloudFields { { "file", "video bytes" }, { "locale", "de-AT" }, { "oem", "vyn" },
            { "guid", "a b&c" }, { "prod_ver", "5.13.200.1028" } }));
    EXPECT_NE(r.partHeaders("file").find("filename=\"clip.mp4\""), std::string::npos)
        << r.partHeaders("file");
    // The folder on the user's machine must not be sent along with the name.
    EXPECT_EQ(r.partHeaders("file").find(dir), std::string::npos);
    // A file that is not there: -1, no request, no callback.
    XplTestLog::clear();
    EXPECT_EQ(cldUploadFile(url("/up"), dir + "/none.mp4", calls.fn()), -1);
    // Compares the whole log, which is why it was cleared just before.
    EXPECT_EQ(XplTestLog::texts(), (std::vector<std::string> { "File size: 0", "Error opening file:" }));
}

} // namespace
