// The common query, the requests of the settings pages and the test control
// of the stand-in: scripted replies by path and the record of what was sent.
#include "cld/Cld.h"
#include "cld/CldTest.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// Runs the client against scripted replies: the configured cloud address is only a name that shows
// up in the recorded requests. Each test has its own directory, named after the test, so no
// settings carry over from one to the next.
class CldTest : public testing::Test {
protected:
    void SetUp() override
    {
        confFini();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        path_ = (kboTestMakeDir(info->name()) / "kestrabox.conf").string();
        std::ofstream(path_) << "kbo.kestrabox_cloud_url=\"https://cloud.example\"\n"
                                "kbo.guid=\"a b&c\"\n"
                                "kbo.country=\"AT\"\n";
        ASSERT_EQ(confInit(path_, false, false), 0);
        ASSERT_EQ(cldInit("Pie64", false), 0);
        // Comes after cldInit, so scripts and records left by an earlier test, or made while
        // starting, are gone when the test body begins.
        cldTestReset();
    }
    void TearDown() override
    {
        cldDeinit();
        confFini();
    }
    std::string path_;
};

// Collects the answers of requests, whichever thread they come on.
struct Answers {
    // Guards both lists, which grow together: threads[i] is the thread that delivered got[i].
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> got;
    std::vector<std::thread::id> threads;
    // The callback keeps a pointer to this object, so an Answers must live until its requests have
    // answered.
    CldReplyFn fn()
    {
        return [this](int error, const std::string& body) {
            std::lock_guard lock(mutex);
            got.emplace_back(error, body);
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        };
    }
    // Returns false after 10 seconds without n answers. Tests read the lists without the lock
    // afterwards, which works because they wait for as many answers as they have requests
    // outstanding.
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
};

TEST_F(CldTest, CommonQueryWithAndWithoutTheLocaleSwitch)
{
    // With the switch on, exactly "zh-CN" is sent as "zh-TW". The match is case-sensitive, so
    // "zh-cn" passes unchanged, as do other locales and an empty one.
    const struct {
        const char* locale;
        bool localeSwitch;
        const char* sent;
    } cases[] = {
        { "zh-CN", true, "zh-TW" },
        { "zh-CN", false, "zh-CN" },
        { "zh-cn", true, "zh-cn" },
        { "de-AT", true, "de-AT" },
        { "", true, "" },
    };
    for (const auto& c : cases) {
        // The locale is changed while the client runs, so the query has to read the configuration
        // at each call and not once at start.
        confSetString("kbo.locale", c.locale);
        // Values go out as they are, without percent-encoding.
        EXPECT_EQ(cldGetCommonQueryString("https://x.example/p", c.localeSwitch),
            std::string("https://x.example/p?oem=vyn&prod_ver=5.13.200.1028&eng_ver=5.13.200.1028&guid=a b&c")
                + "&locale=" + c.sent + "&launcher_version=&installation_type=FullEdition")
            << c.locale << " " << c.localeSwitch;
    }
}

// A reply is fixed when its request is made: the second request still gets the body scripted
// before it, although the script for the same path is replaced with error 5 straight after. The
// indexes into the answers also rely on them arriving in request order.
TEST_F(CldTest, RepliesFollowTheScriptOfTheirPathWhenMade)
{
    Answers answers;
    cldGetSupportLinksAsync(answers.fn()); // no script: no endpoint
    cldTestSetReply("/qv_suite/get_support_links", 0, R"({"support_url":"https://a.example/"})");
    cldGetSupportLinksAsync(answers.fn());
    cldTestSetReply("/qv_suite/get_support_links", 5, "");
    cldGetSupportLinksAsync(answers.fn());
    ASSERT_TRUE(answers.waitFor(3));
    EXPECT_EQ(answers.got[0], (std::pair<int, std::string> { CLD_NET_HOST_NOT_FOUND, "" }));
    EXPECT_EQ(answers.got[1], (std::pair<int, std::string> { 0, R"({"support_url":"https://a.example/"})" }));
    EXPECT_EQ(answers.got[2], (std::pair<int, std::string> { 5, "" }));
    // On the worker, not on the caller's thread.
    for (const auto& id : answers.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    // Another path keeps its own answer.
    cldTestReset();
    // The reset dropped the script, so the path that last answered with error 5 is back to the
    // answer for an unscripted one.
    cldGetSupportLinksAsync(answers.fn());
    ASSERT_TRUE(answers.waitFor(4));
    EXPECT_EQ(answers.got[3].first, CLD_NET_HOST_NOT_FOUND);
}

TEST_F(CldTest, TheRecordKeepsEachRequestInOrder)
{
    cldSendSettingStats("preferences", "allow_programmatic_ads", "enabled", "", "", "", "", "com.x");
    cldSendCustomResolutionStats("1920 x 1080", "Pie64");
    // A request without a callback is still sent and recorded.
    cldGetSupportLinksAsync(nullptr);
    // Requests are recorded asynchronously, so the test waits for all three before it takes its
    // copy of the record.
    ASSERT_TRUE(cldTestWaitForSent(3));
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].url, "https://cloud.example/qv_suite/setting_stats");
    EXPECT_EQ(sent[0].field("sub_event_type"), "allow_programmatic_ads");
    EXPECT_EQ(sent[0].field("app_package"), "com.x");
    // Asks for presence and not for a value: several arguments of the call were empty strings, and
    // a field must go out even so.
    EXPECT_TRUE(sent[0].has("arg5"));
    EXPECT_FALSE(sent[0].has("tag"));
    EXPECT_EQ(sent[1].url, "https://cloud.example/stats/miscellaneousstats");
    // This value was not passed in the call; it is the kbo.guid of the fixture's configuration.
    EXPECT_EQ(sent[1].field("arg1"), "a b&c");
    EXPECT_EQ(sent[1].field("arg7"), "Pie64");
    EXPECT_EQ(sent[2].path, "/qv_suite/get_support_links");
    cldTestReset();
    EXPECT_TRUE(cldTestSent().empty());
}

TEST_F(CldTest, PromotionsNameTheDisplayTheCachedAppsAndTheCampaignAsJson)
{
    // The cache of the instance knows one of the two packages.
    ASSERT_TRUE(xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR,
        kboTestMakeDir("promotions-data").string()));
    // The directories are cached, so the cache has to be dropped after the registry value changes
    // and before appcInit, or the instance would still use the earlier data directory.
    utlResetDirCachesForTest();
    appcInit("Pie64");
    ASSERT_EQ(
        appcGetInstance()->syncInstalledApps(
            R"({"filename": "", "apps": [{"package": "com.known.game", "activity": "a", "appLabel": "K", )"
            R"("versionCode": 1, "versionName": "1"}]})"),
        0);
    // The quotes in the name show that campaign_json is properly escaped JSON and not text pasted
    // together.
    ASSERT_EQ(confSetString("kbo.campaign_name", "spring \"sale\""), 0);
    // The second number comes first in the resolution: 720, 1280 is sent as "1280x720" and counts
    // as landscape, while 1280, 720 below becomes "720x1280" and portrait.
    cldGetPromotionsAsync(720, 1280, { "com.unknown", "com.known.game" }, "com.tiny.game", nullptr);
    cldGetPromotionsAsync(1280, 720, {}, "", nullptr);
    ASSERT_TRUE(cldTestWaitForSent(2));
    const std::vector<CldTestSent> sent = cldTestSent();
    EXPECT_EQ(sent[0].url, "https://cloud.example/zq3/promotions");
    // Compares the whole list, so the order of the fields and the absence of others are checked
    // too. Of the two packages passed in, only the one the cache knows appears in installed_apps.
    EXPECT_EQ(sent[0].fields,
        (std::vector<std::pair<std::string, std::string>> {
            { "campaign_json",
                R"({"campaign_name":"spring \"sale\"","exit_utm_campaign":"spring \"sale\""})" },
            { "installed_apps", R"([{"com.known.game":""}])" }, { "all_installed_apps", "" },
            { "resolution", "1280x720" }, { "resolution_type", "landscape" }, { "discord_version", "" },
            { "samsung_store_present", "false" }, { "package", "com.tiny.game" } }));
    // An empty package list is sent as an empty JSON array, not as an empty string.
    EXPECT_EQ(sent[1].field("installed_apps"), "[]");
    EXPECT_EQ(sent[1].field("resolution"), "720x1280");
    EXPECT_EQ(sent[1].field("resolution_type"), "portrait");
}

TEST_F(CldTest, AppInfoAndPicturesAreGetsOfTheirAddresses)
{
    confSetString("kbo.locale", "de-AT");
    Answers answers;
    cldTestSetReply("/app/info", 0, R"({"app_info":{"title":"T"}})");
    // The length is given because the picture holds a zero byte: built from the literal alone, the
    // string would end after four bytes instead of six. The script key is the full address here,
    // while requests to the configured cloud are scripted by path.
    cldTestSetReply("https://cdn.example/b.png", 0, std::string("\x89PNG\0\1", 6));
    cldGetAppInfoAsync("com.x.y", answers.fn());
    cldGetUrlAsync("https://cdn.example/b.png", answers.fn());
    cldGetUrlAsync("https://cdn.example/other.png", answers.fn());
    ASSERT_TRUE(answers.waitFor(3));
    EXPECT_EQ(answers.got[0], (std::pair<int, std::string> { 0, R"({"app_info":{"title":"T"}})" }));
    // Bytes as they came, zero bytes included.
    EXPECT_EQ(answers.got[1], (std::pair<int, std::string> { 0, std::string("\x89PNG\0\1", 6) }));
    EXPECT_EQ(answers.got[2].first, CLD_NET_HOST_NOT_FOUND);
    const std::vector<CldTestSent> sent = cldTestSent();
    ASSERT_EQ(sent.size(), 3u);
    // The country comes from the fixture's file and the locale from the setting made at the top of
    // this test.
    EXPECT_EQ(sent[0].url,
        "https://cloud.example/app/info?pkg=com.x.y&country=AT&include_fields=banner&locale=de-AT");
    // For a GET the record's fields are read from the query of the address.
    EXPECT_EQ(sent[0].field("pkg"), "com.x.y");
    EXPECT_EQ(sent[1].url, "https://cdn.example/b.png");
    // For an address outside the configured cloud, the recorded path is the whole address, the
    // same form used to script it.
    EXPECT_EQ(sent[2].path, "https://cdn.example/other.png");
}

// Two requests in a row: the first asks which file is current, the second fetches it only if its
// time is newer than the one the caller holds. The caller sees a single answer either way.
TEST_F(CldTest, SchemeFileQueryDecidesWhetherToDownload)
{
    const std::string query = "/get_cfg_info";
    const std::string address = "https://cdn.example/game.cfg";
    // The time is pasted in as raw JSON, so a row chooses its type: "\"101\"" gives a string and
    // "101" a number.
    auto reply = [&](const std::string& normal, const std::string& at) {
        return R"({"success": true, "cfg_file_url": {"normal": ")" + normal + R"(", "last_updated_at": )" + at
            + "}}";
    };
    // The caller's time is 100 in each row, so 101 leads to a download and 100 ends with error 0
    // and an empty body. A failed download passes its own error on, here 7, whereas a failed or
    // malformed first reply becomes -1 whatever its cause.
    const struct {
        const char* what;
        int queryError;
        std::string queryBody;
        int downloadError;
        std::pair<int, std::string> expected;
        const char* logged; // a line the log holds, when not empty
    } cases[] = {
        { "newer file", 0, reply(address, "\"101\""), 0, { 0, "FILE" }, "" },
        { "download failed", 0, reply(address, "\"101\""), 7, { 7, "" }, "" },
        { "not newer", 0, reply(address, "\"100\""), 0, { 0, "" }, "already updated at 100" },
        { "no file named", 0, reply("", "\"101\""), 0, { 0, "" }, "" },
        { "request failed", CLD_NET_HOST_NOT_FOUND, "", 0, { -1, "" }, "" },
        { "no success", 0, R"({"success": false})", 0, { -1, "" }, "reports no success" },
        { "not JSON", 0, "<html>secret</html>", 0, { -1, "" }, "bad reply (19 bytes)" },
        { "success not a boolean", 0, R"({"success": "true"})", 0, { -1, "" }, "bad reply" },
        { "no file member", 0, R"({"success": true})", 0, { -1, "" }, "bad reply" },
        { "time not a number", 0, reply(address, "\"101x\""), 0, { -1, "" }, "bad reply" },
        { "time of another type", 0, reply(address, "101"), 0, { -1, "" }, "bad reply" },
    };
    for (const auto& c : cases) {
        // Has to come before the scripts are set, since it clears them. It also empties the
        // record, so that after the loop only the last row's requests are left.
        cldTestReset();
        cldTestSetReply(query, c.queryError, c.queryBody);
        cldTestSetReply(address, c.downloadError, c.downloadError ? "" : "FILE");
        // A new log for each row, so a line written by an earlier row cannot satisfy the check.
        XplTestLog log;
        Answers answers;
        cldGetPackageCfgAsync(17, "com.example.game", 100, answers.fn());
        ASSERT_TRUE(answers.waitFor(1)) << c.what;
        // Comparing the whole list also shows that no second answer had come by then.
        EXPECT_EQ(answers.got, (std::vector<std::pair<int, std::string>> { c.expected })) << c.what;
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what;
        }
        // A bad reply is logged by its size only; the 19 bytes of the "not JSON" row must not
        // appear as text.
        EXPECT_FALSE(log.contains("secret")) << c.what;
    }
    // The query's items; a package the installed-app cache does not know has version code -1.
    const std::vector<CldTestSent> sent = cldTestSent();
    // The last row ends at the bad reply, so its query is the only request and no download
    // follows.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://cloud.example/get_cfg_info");
    // The time of 100 is not among the fields: it stays with the client, which compares it with
    // the reply itself.
    EXPECT_EQ(sent[0].fields,
        (std::vector<std::pair<std::string, std::string>> { { "country", "AT" }, { "parser_version", "17" },
            { "package_name", "com.example.game" }, { "package_version_code", "-1" } }));
}

TEST_F(CldTest, AScriptFileScriptsReplies)
{
    const auto dir = kboTestMakeDir("script");
    std::ofstream(dir / "good.json") << R"({"/qv_suite/get_support_links": {"error": 0, "body": "{}"},)"
                                        R"( "https://cdn.example/a": {"error": 4, "body": ""}})";
    // The error is a string where a number is required, which makes the whole file fail to load.
    std::ofstream(dir / "bad.json") << R"({"/x": {"error": "0", "body": ""}})";
    EXPECT_EQ(cldTestLoadScript((dir / "missing.json").string()), -1);
    EXPECT_EQ(cldTestLoadScript((dir / "bad.json").string()), -1);
    EXPECT_EQ(cldTestLoadScript((dir / "good.json").string()), 0);
    Answers answers;
    cldGetSupportLinksAsync(answers.fn());
    cldGetUrlAsync("https://cdn.example/a", answers.fn());
    // The address is used as the script key as it stands, so this looks up exactly the entry that
    // bad.json tried to add.
    cldGetUrlAsync("/x", answers.fn()); // the bad file scripted nothing
    ASSERT_TRUE(answers.waitFor(3));
    EXPECT_EQ(answers.got,
        (std::vector<std::pair<int, std::string>> {
            { 0, "{}" }, { 4, "" }, { CLD_NET_HOST_NOT_FOUND, "" } }));
}

} // namespace

// The boolean picks the kind of grant: true sends the second argument as "code" with
// authorization_code, false sends it as "refresh_token" with refresh_token. The host comes from
// the first argument and not from the configured cloud.
TEST_F(CldTest, TokenRequestsGoToTheAccountServiceWithoutLoggingTheSecrets)
{
    XplTestLog log;
    Answers answers;
    // Scripting by path is enough for this other host too, as only the path of the token address
    // is given.
    cldTestSetReply("/accounts/oauth2/v1/token", 0, R"({"success":true})");
    cldGetOauthTokenAsync("https://sso.example", "code-7", "cid", "shh-secret", true, answers.fn());
    cldGetOauthTokenAsync("https://sso.example", "rt-9", "cid", "shh-secret", false, nullptr);
    cldSendMomentsStats("moments_signin_enabled", "com.x", "", "");
    cldSendMomentsStats("upload", "com.x", "a", "b");
    // One answer is all there is to wait for, as the other token request has no callback and the
    // statistics calls take none. The wait for four records below covers those.
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.got[0], (std::pair<int, std::string> { 0, R"({"success":true})" }));
    ASSERT_TRUE(cldTestWaitForSent(4));
    const std::vector<CldTestSent> sent = cldTestSent();
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sent[0].url, "https://sso.example/accounts/oauth2/v1/token");
    EXPECT_EQ(sent[0].fields,
        (Fields { { "client_id", "cid" }, { "client_secret", "shh-secret" },
            { "grant_type", "authorization_code" }, { "token_type", "bearer" }, { "code", "code-7" } }));
    EXPECT_EQ(sent[1].field("grant_type"), "refresh_token");
    EXPECT_EQ(sent[1].field("refresh_token"), "rt-9");
    EXPECT_FALSE(sent[1].has("code"));
    // The moments events carry their optional arguments only when given.
    EXPECT_EQ(sent[2].url, "https://cloud.example/qv_suite/miscellaneousstats");
    // The two empty arguments leave no field at all, unlike in the settings statistics, where
    // empty ones are still sent.
    EXPECT_EQ(sent[2].fields,
        (Fields {
            { "tag", "moments" }, { "event_type", "moments_signin_enabled" }, { "app_package", "com.x" } }));
    EXPECT_EQ(sent[3].field("arg2"), "b");
    // Checked last, when all four requests are recorded, so the log covers both grants and the
    // client secret they share.
    for (const char* secret : { "code-7", "rt-9", "shh-secret" })
        EXPECT_FALSE(log.contains(secret)) << secret;
}
