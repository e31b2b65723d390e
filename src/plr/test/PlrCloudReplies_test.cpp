// The cloud's start-up replies: configuration updates applied all or none,
// and the default device profile's code.

#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/process/PlrCloudReplies.h"

#include "conf/Conf.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xstr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrCloudReplies_test {

namespace {

// The configuration file.
std::filesystem::path setUpStore()
{
    ipcTestEnsureApp();
    const auto data
        = plrTestInstallProduct(plrTestConfFor({ "Pie64" }) + "kbo.locale=\"en-US\"\nkbo.country=\"US\"\n");
    EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    return data / "kestrabox.conf";
}

TEST(PlrCloudReplies, ConfigurationUpdatesApplyAllMembersOrNone)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    const struct {
        int error;
        const char* body;
        const char* locale; // committed afterwards
        const char* country;
        const char* logged; // "" for no PLR line at all
    } cases[] = {
        { 3, R"({"properties": {"kbo.locale": "de-DE"}})", "en-US", "US", "" },
        { 0, "{}", "en-US", "US", "plrOnCloudConfUpdates: " },
        { 0, "not json", "en-US", "US", "json value properties: Not defined" },
        { 0, R"({"properties": null})", "en-US", "US", "json value properties: Not defined" },
        { 0, R"({"properties": ["kbo.locale"]})", "en-US", "US",
            "json value properties: Invalid type 4 expected Object" },
        { 0, R"({"properties": {"kbo.locale": "de-DE", "kbo.country": 2}})", "en-US", "US",
            "json value kbo.country: Invalid type 2 expected String" },
        { 0, R"({"properties": {"kbo.locale": "de-DE", "kbo.country": null}})", "en-US", "US",
            "json value kbo.country: Not defined" },
        { 0, R"({"properties": {"kbo.locale": "fr-FR", "kbo.country": "FR"}})", "fr-FR", "FR",
            "Configuration update from the cloud: kbo.country = FR" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        XplTestLog::clear();
        plrOnCloudConfUpdates(c.error, c.body);
        // Nothing is left pending for a later commit.
        EXPECT_FALSE(confIsModified());
        ASSERT_EQ(confReload(), 0);
        EXPECT_EQ(confGetString("kbo.locale"), c.locale);
        EXPECT_EQ(confGetString("kbo.country"), c.country);
        if (*c.logged)
            EXPECT_TRUE(plrTestLogged(c.logged));
        else
            EXPECT_TRUE(plrTestLog().empty()) << plrTestLog().front();
    }
}

// The cloud sets the campaign, the region and the feature switches; where
// the pictures go, who the player and the user are, their account and what
// they may reach stay as they are, each refusal one line.
TEST(PlrCloudReplies, OnlyTheCampaignTheRegionAndFeatureSwitchesComeFromTheCloud)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const std::filesystem::path conf = setUpStore();
    const auto logCount = [](const std::string& text) {
        const std::vector<std::string> lines = plrTestLog();
        return std::count_if(lines.begin(), lines.end(),
            [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    const char* refused[] = { "kbo.media_folder", "kbo.kestrabox_account_id", "kbo.guid", "kbo.machine_id",
        "kbo.token", "kbo.refresh_token", "kbo.channel_handle", "kbo.zintra_signin_completed",
        "kbo.feature.auto_upload_zintra_moments", "kbo.feature.rooting",
        "kbo.instance.Pie64.enable_root_access", "kbo.host_user_agent", "kbo.fixed_window_size",
        "kbo.kestrabox_cloud_url", "kbo.log_levels", "kbo.instance.Pie64.adb_port", "kbo.shortcut.boss_key" };
    std::string properties;
    for (const char* key : refused)
        properties += std::string("\"") + key + "\": \"9\", ";
    plrOnCloudConfUpdates(0,
        R"({"properties": {)" + properties
            + R"("kbo.campaign_name": "spring", "kbo.campaign_hash": "h1", "kbo.country": "FR",
               "kbo.feature.programmatic_ads": "1", "kbo.x\n2030 PLR E: forged": "1"}})");
    EXPECT_FALSE(confIsModified());
    ASSERT_EQ(confReload(), 0);
    const std::string text = plrTestReadFile(conf);
    for (const char* key : refused) {
        EXPECT_EQ(text.find(std::string(key) + "=\"9\""), std::string::npos) << key;
        EXPECT_EQ(logCount(std::string("refused: ") + key + " is never set from the cloud"), 1) << key;
    }
    EXPECT_EQ(confGetString("kbo.campaign_name"), "spring");
    EXPECT_EQ(confGetString("kbo.campaign_hash"), "h1");
    EXPECT_EQ(confGetString("kbo.country"), "FR");
    EXPECT_TRUE(confGetBool("kbo.feature.programmatic_ads"));
    EXPECT_TRUE(plrTestLogged("refused: kbo.x\\x0a2030 PLR E: forged is never set from the cloud"));
}

// A value too long for the configuration file is refused as it comes in:
// the store never holds it (so no request sends it on), and the commit of
// the reply's other values goes through.
TEST(PlrCloudReplies, AValueTooLongForTheFileIsRefused)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const std::filesystem::path conf = setUpStore();
    // "kbo.campaign_name" + '="' + value + '"' + new line: 4096 characters.
    const std::string tooLong(4096 - 21, 'c');
    plrOnCloudConfUpdates(
        0, R"({"properties": {"kbo.campaign_name": ")" + tooLong + R"(", "kbo.country": "FR"}})");
    EXPECT_FALSE(confIsModified());
    EXPECT_TRUE(confGetString("kbo.campaign_name").empty());
    ASSERT_EQ(confReload(), 0);
    EXPECT_EQ(confGetString("kbo.country"), "FR");
    EXPECT_TRUE(
        plrTestLogged("refused: kbo.campaign_name of 4075 characters does not fit the configuration file"));
    EXPECT_EQ(plrTestReadFile(conf).find(tooLong), std::string::npos);

    const std::string fits(4095 - 21, 'c');
    plrOnCloudConfUpdates(0, R"({"properties": {"kbo.campaign_name": ")" + fits + R"("}})");
    ASSERT_EQ(confReload(), 0);
    EXPECT_TRUE(confGetString("kbo.campaign_name") == fits);
}

TEST(PlrCloudReplies, EmptyPropertiesStillCommit)
{
    if (plrTestInChild())
        return;
    setUpStore();
    confSetString("kbo.locale", "it-IT"); // pending from elsewhere
    plrOnCloudConfUpdates(0, R"({"properties": {}})");
    EXPECT_FALSE(confIsModified());
    ASSERT_EQ(confReload(), 0);
    EXPECT_EQ(confGetString("kbo.locale"), "it-IT");
}

TEST(PlrCloudReplies, DeviceProfileCode)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const struct {
        int error;
        const char* body;
        const char* code; // stored afterwards
        std::vector<std::string> logged; // in this order
    } cases[] = {
        { 0, R"({"success": true, "p_code": "abc"})", "abc", { "Default device profile code:abc" } },
        { 0, R"({"success": false, "p_code": "def"})", "def",
            { "Error in receiving caCode", "Default device profile code:def" } },
        { 0, R"({"success": true})", "def",
            { "json value p_code: Not defined", "Error while parsing cldGetCaCode result" } },
        { 0, R"({"success": true, "p_code": 7})", "def",
            { "json value p_code: Invalid type 2 expected String",
                "Error while parsing cldGetCaCode result" } },
        { 0, R"({"success": "yes", "p_code": "x"})", "def",
            { "json value success: Invalid type 3 expected Bool",
                "Error while parsing cldGetCaCode result" } },
        // Offline: one warning, no parse errors.
        { 3, "", "def", { "No default device profile code from the cloud (error 3): the profile stays" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        XplTestLog::clear();
        plrOnCaCodeReceived(c.error, c.body);
        EXPECT_EQ(plrGetDefaultDeviceProfile(), c.code);
        int last = -1;
        for (const std::string& line : c.logged) {
            const int at = plrTestLogIndex(line);
            EXPECT_GT(at, last) << line;
            last = at;
        }
    }
}

} // namespace

} // namespace PlrCloudReplies_test
