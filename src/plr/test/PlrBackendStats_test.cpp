// PlrBackend's statistics, survey and popup services as the cloud client's
// record, the simulated guest, the dialogs and a URL handler see them.
#include "PlrBackendEnv.h"
#include "PlrCoreSvcKit.h"
#include "PlrTestUrls.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"

#include <QScreen>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBackendStats_test {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One of the two packages installGames() caches, and the one it puts in front. Expected records
// that name the foreground app therefore use this constant, so it has to match the fixture's text
// exactly.
const std::string kGame = "com.example.game";

// The backend with a running cloud client whose record is empty.
struct StatsEnv : PlrBackendEnv {
    // The base is built first, so the configuration store and the player of instance Pie64 exist
    // before the cloud client starts on the same instance.
    StatsEnv()
    {
        // Emptied before the client starts, so the counts and indexes in the tests begin at the
        // first record the test itself causes.
        cldTestReset();
        EXPECT_EQ(cldInit("Pie64", false), 0);
        // The fixture's two games, the one in front in full screen.
        installGames();
        // Needs the app cache that installGames() has just filled. The other game is left as
        // installed, which gives the game settings test one package of each state.
        EXPECT_EQ(appcSetAppFullScreen(appcGetInstance(), kGame, true), 0);
    }
    // Runs before the base's destructor and before its members go, so the client is shut down
    // while the guest, the backend and the player still exist.
    ~StatsEnv() { cldDeinit(); }

    // The records once n have arrived.
    std::vector<CldTestSent> sent(size_t n)
    {
        // A wait that fails is recorded but does not stop the test, and the list returned may then
        // be short. Callers that index into it assert the size first. The list is the whole record
        // since the start, not just the newest n.
        EXPECT_TRUE(cldTestWaitForSent(n));
        return cldTestSent();
    }
};

TEST(PlrBackendStats, EachStatisticIsOneCallOfItsSenderWithTheQmlValues)
{
    if (plrTestInChild())
        return;
    StatsEnv env;
    PlrBackend& b = env.backend;
    // The macro record below reports this as its "instance" field.
    plrGlobals().instanceName = "Pie64";
    b.sendPopupStats("charger_warning", "impression");
    b.sendPopupStats("fle_gp", "install_clicked", "com.a", "https://p", "x");
    b.sendDisplayAdsStats("reset_setting_popup_click", "enable");
    b.sendFpsSliderSettingStats("Restart later");
    b.sendMacroStopOnHomeStats("Farm run", false);
    b.sendMiniModeStats(true);
    // The package is read out of the JSON text, while the whole text also travels unchanged as
    // arg2. The missing promotionId is accepted and becomes an empty promotion_id.
    b.sendNotificationBarStats("notification_bar_cross_clicked", R"({"packageName":"com.n"})");
    const auto sent = env.sent(7);
    ASSERT_EQ(sent.size(), 7u);
    // One entry for each call above, in call order. Popup records carry the package they were
    // given, so the first has an empty app_pkg although a game is in front; the display ad,
    // slider, macro and mini mode records take the foreground game.
    const std::vector<std::pair<std::string, Fields>> expected {
        { "/qv_suite/miscellaneousstats",
            { { "tag", "popup_stats" }, { "popup_type", "charger_warning" }, { "event_type", "impression" },
                { "app_pkg", "" }, { "popup_url", "" }, { "arg1", "" } } },
        { "/qv_suite/miscellaneousstats",
            { { "tag", "popup_stats" }, { "popup_type", "fle_gp" }, { "event_type", "install_clicked" },
                { "app_pkg", "com.a" }, { "popup_url", "https://p" }, { "arg1", "x" } } },
        { "/qv_suite/display_ad_stats",
            { { "event_type", "reset_setting_popup_click" }, { "app_pkg", kGame }, { "arg1", "enable" },
                { "arg2", "" }, { "arg3", "" }, { "arg4", "" } } },
        { "/qv_suite/setting_stats",
            { { "event_type", "performance" }, { "sub_event_type", "fps_slider" },
                { "arg1", "Restart later" }, { "arg2", "" }, { "arg3", "" }, { "arg4", "" }, { "arg5", "" },
                { "app_package", kGame } } },
        { "/qv_suite/miscellaneousstats",
            { { "tag", "qvsuite_macrostats" }, { "event_type", "macro_stop_on_home" }, { "app_pkg", kGame },
                { "macro_name", "Farm run" }, { "instance", "Pie64" }, { "arg1", "false" } } },
        { "/qv_suite/miscellaneousstats",
            { { "tag", "mini_mode_stats" }, { "app_pkg", kGame }, { "disable_pin_to_top", "true" } } },
        { "/qv_suite/miscellaneousstats",
            { { "tag", "qvsuite_zq5notificationstats" }, { "event_type", "notification_bar_cross_clicked" },
                { "package_name", "com.n" }, { "promotion_id", "" }, { "arg1", "" },
                { "arg2", R"({"packageName":"com.n"})" } } },
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sent[i].path, expected[i].first) << i;
        // Compares only as many trailing fields as the entry lists, so the sender's own fields are
        // checked with their order, and whatever precedes them is left out of the comparison.
        EXPECT_EQ(sent[i].tail(expected[i].second.size()), expected[i].second) << i;
    }
}

TEST(PlrBackendStats, ANotificationTextWithoutAPackageSendsNothingAndIsLogged)
{
    if (plrTestInChild())
        return;
    // Declared before the environment, so it is in place first and outlives it.
    XplTestLog log;
    StatsEnv env;
    // Six ways to fail: empty text, no JSON, an array instead of an object, no package, a package
    // that is a number, and a good package beside a promotionId that is a number. A promotionId
    // may be absent, but one of the wrong type rejects the whole text.
    for (const char* text : { "", "not json", "[1]", R"({"promotionId":"p"})", R"({"packageName":7})",
             R"({"packageName":"com.n","promotionId":3})" })
        env.backend.sendNotificationBarStats("notification_bar_claimBtn_clicked", text);
    // A good one after them: the only record.
    env.backend.sendNotificationBarStats(
        "notification_bar_claimBtn_clicked", R"({"packageName":"com.n","promotionId":"p9"})");
    const auto sent = env.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field("promotion_id"), "p9");
    EXPECT_TRUE(plrTestLogged("not a notification with a package: not json"));
    // Switched off, the sender posts nothing.
    confSetBool("kbo.feature.send_notification_stats", false);
    // A record that must not come cannot be waited for, so a popup statistic is sent after it as a
    // marker. Had the switched-off sender posted, its record would be second in place of the
    // marker, and the popup_type check would fail.
    env.backend.sendNotificationBarStats("notification_bar_claimBtn_clicked", R"({"packageName":"com.n"})");
    env.backend.sendPopupStats("after", "off");
    EXPECT_EQ(env.sent(2).back().field("popup_type"), "after");
}

TEST(PlrBackendStats, GameSettingsSendOneEventPerTrimmedPackageOrOneForAllApps)
{
    if (plrTestInChild())
        return;
    StatsEnv env;
    // The list is split at the plus signs and each part is trimmed. This text gives three parts;
    // the last is only blanks and sends nothing, so two events result.
    env.backend.sendGameSettingsStats(" com.example.game +com.example.other + ");
    // Set only after the first call, so the two events above show each app's own full-screen
    // state. An empty list then stands for all apps, and its one event reports this setting.
    confSetInstanceBool("enable_fullscreen_all_apps", true);
    env.backend.sendGameSettingsStats("");
    const auto sent = env.sent(3);
    ASSERT_EQ(sent.size(), 3u);
    const auto args = [](const CldTestSent& s) {
        return std::vector<std::string> { s.field("event_type"), s.field("sub_event_type"), s.field("arg1"),
            s.field("arg2"), s.field("arg3"), s.field("arg4"), s.field("arg5"), s.field("app_package") };
    };
    using A = std::vector<std::string>;
    // Enabled because StatsEnv switched this game to full screen; the next one was never switched
    // and reports disabled.
    EXPECT_EQ(args(sent[0]),
        (A { "game_settings", "full_screen_launch", kGame, "enabled", "settings", "", "", "" }));
    EXPECT_EQ(args(sent[1]),
        (A { "game_settings", "full_screen_launch", "com.example.other", "disabled", "settings", "", "",
            "" }));
    EXPECT_EQ(args(sent[2]),
        (A { "game_settings", "full_screen_launch", "", "enabled", "settings", "all_apps_clicked", "", "" }));
}

TEST(PlrBackendStats, InterfaceScalingScalesTheAvailableScreenByTheOldFactor)
{
    if (plrTestInChild())
        return;
    StatsEnv env;
    confSetString("kbo.ui_scale_factor", "1.25");
    // A 1920 x 1040 available area at device pixel ratio 2, the old factor 1.5.
    plrSendInterfaceScalingStat("1.5", 2.0, QSize(1920, 1041));
    plrSendInterfaceScalingStat("zero", 2.0, QSize(1920, 1041)); // not a number: nothing
    // Zero parses as a number but cannot serve as the old factor, since arg4 is a division by it;
    // nothing is sent here either.
    plrSendInterfaceScalingStat("0", 2.0, QSize(1920, 1041));
    // The main window's own screen: one more record.
    env.backend.sendInterfaceScalingStat("1.00");
    const auto sent = env.sent(2);
    ASSERT_EQ(sent.size(), 2u);
    // arg1 is the factor now stored, not the old one passed in. The width is 1920 x 1.5 = 2880,
    // the height 1041 x 1.5 = 1561.5, reported as 1562, and arg4 is the pixel ratio over the old
    // factor, 2.0 / 1.5 = 1.333333. The odd height is what makes the rounding visible.
    EXPECT_EQ(sent[0].tail(8),
        (Fields { { "event_type", "display_settings" }, { "sub_event_type", "interface_scaling" },
            { "arg1", "1.25" }, { "arg2", "2880.000000" }, { "arg3", "1562.000000" }, { "arg4", "1.333333" },
            { "arg5", "" }, { "app_package", "" } }));
    // An old factor of 1.00 leaves the size as it is, so the expected values can be read from
    // whatever screen the test runs on. They are formatted with six decimals as the record has
    // them.
    const QSize screen = env.main->screen()->availableGeometry().size();
    EXPECT_EQ(sent[1].field("arg2"), fmt::format("{:f}", double(screen.width())));
    EXPECT_EQ(sent[1].field("arg3"), fmt::format("{:f}", double(screen.height())));
}

TEST(PlrBackendStats, BootDurationFallsBackForNoMeasuredBoot)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    // Only values above zero count as measured: 1 is returned as it stands, while 0 and both
    // negative values give 30000.
    for (const auto& [stored, shown] : std::vector<std::pair<int, int>> {
             { 0, 30000 }, { -1, 30000 }, { -45000, 30000 }, { 1, 1 }, { 45000, 45000 } }) {
        confSetInstanceI32("boot_duration", stored);
        EXPECT_EQ(env.backend.getBootDuration(), shown) << stored;
    }
}

TEST(PlrBackendStats, TheFeedbackIgnoreListKeepsEveryAdditionAndIsCommitted)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    EXPECT_FALSE(b.checkInFeedbackPopupIgnoredList(QString::fromStdString(kGame)));
    b.addToFeedbackPopupIgnoredList(QString::fromStdString(kGame));
    b.addToFeedbackPopupIgnoredList(QString::fromStdString(kGame));
    confDiscard(); // committed
    // The second addition is not merged with the first, so code reading this list must expect
    // duplicates.
    EXPECT_EQ(confGetList("kbo.feedback_popup_ignored_apps"), (std::vector<std::string> { kGame, kGame }));
    EXPECT_TRUE(b.checkInFeedbackPopupIgnoredList(QString::fromStdString(kGame)));
    // An entry matches only as a whole; a leading part of a listed package is not enough.
    EXPECT_FALSE(b.checkInFeedbackPopupIgnoredList("com.example"));
    EXPECT_FALSE(b.checkInFeedbackPopupIgnoredList(""));
}

TEST(PlrBackendStats, TheSurveyAddressCarriesTheInstanceImageAccountAndAppVersion)
{
    if (plrTestInChild())
        return;
    StatsEnv env;
    PlrTestUrls catcher;
    confSetString("kbo.kestrabox_cloud_url", "https://cloud.test");
    confSetString("kbo.guid", "G");
    confSetString("kbo.locale", "de-DE");
    confSetString("kbo.kestrabox_account_id", "ann@x.test");
    confSetString("kbo.country", "DE");
    confSetString("kbo.machine_id", "M");
    confSetString("kbo.version_machine_id", "VM");
    confSetString("kbo.campaign_hash", "CH");
    confSetString("kbo.install_id", "I");
    confSetInstanceString("android_id", "AID");
    // The suffix tells instance and image apart: the address carries instance=Pie64_3 but
    // android_image=Pie64.
    plrGlobals().instanceName = "Pie64_3";
    env.backend.openAppSurvey(QString::fromStdString(kGame));
    plrGlobals().instanceName = "Pie64";
    env.backend.openAppSurvey("com.not.cached");
    const std::string common = "https://cloud.test/qv_suite/open_app_survey?oem=vyn&prod_ver=5.13.200.1028"
                               "&eng_ver=5.13.200.1028&guid=G&locale=de-DE&launcher_version="
                               "&installation_type=FullEdition";
    ASSERT_EQ(catcher.urls.size(), 2u);
    // The account id appears as Base64 with its padding signs unescaped. The version name and code
    // come from the installed-app cache, here 1.0 and 3.
    EXPECT_EQ(catcher.urls[0],
        common
            + "&app_package=com.example.game&kestrabox_account_id=YW5uQHgudGVzdA==&country=DE&instance=Pie64_"
              "3"
              "&machine_id=M&version_machine_id=VM&android_id=AID&android_image=Pie64&campaign_hash=CH"
              "&install_id=I&app_versionName=1.0&app_versionCode=3");
    // An app that is not in the cache still opens the survey, with an empty version name and the
    // code -1.
    EXPECT_EQ(catcher.urls[1],
        common
            + "&app_package=com.not.cached&kestrabox_account_id=YW5uQHgudGVzdA==&country=DE&instance=Pie64"
              "&machine_id=M&version_machine_id=VM&android_id=AID&android_image=Pie64&campaign_hash=CH"
              "&install_id=I&app_versionName=&app_versionCode=-1");
}

TEST(PlrBackendStats, TheQuestIconLaunchesTheQuestAppAndOnlyTheRewardsCentreReportsAtOnce)
{
    if (plrTestInChild())
        return;
    StatsEnv env;
    PlrGlobals& g = plrGlobals();
    env.backend.onQuestIconClick("play_and_win", "");
    EXPECT_TRUE(g.questIconClicked);
    // Cleared by hand, so the check after the next two clicks proves that neither of them sets it
    // again.
    g.questIconClicked = false;
    env.backend.onQuestIconClick("rewards_center", R"({"QUERY_STRING":"a=1"})");
    env.backend.onQuestIconClick("elsewhere", "x");
    EXPECT_FALSE(g.questIconClicked);
    // All three places launch the same activity and differ only in the text handed on; an empty
    // text leaves the trailing space.
    EXPECT_EQ(env.guestCalls(3),
        (Log { "LaunchActivity com.kestrabox.quest com.kestrabox.quest.QuestActivity ",
            R"(LaunchActivity com.kestrabox.quest com.kestrabox.quest.QuestActivity {"QUERY_STRING":"a=1"})",
            "LaunchActivity com.kestrabox.quest com.kestrabox.quest.QuestActivity x" }));
    // Three clicks but one record: the first click only sets the flag, and the unknown place
    // neither sets it nor reports.
    const auto sent = env.sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tail(2),
        (Fields {
            { "tag", "quest_button_clicked" }, { "event_type", "zq5_rewards_center_topbar_icon_clicked" } }));
}

TEST(PlrBackendStats, TheStoreLaunchGoesStraightToTheGuest)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    env.backend.launchAppStore("google_play", "com.a", R"({"k":1})", "ad");
    // The four arguments reach the guest in the order given, the JSON text unaltered.
    EXPECT_EQ(env.guestCalls(1), (Log { R"(LaunchAppStore google_play com.a {"k":1} ad)" }));
}

TEST(PlrBackendStats, TheRawModeWarningOffersTheFaq)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrBackendEnv env;
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);
    env.backend.showRawModeWarningPopup();
    // The dialog need not be up when the call returns, so the test polls before it reads the list.
    ASSERT_TRUE(plrTestWaitUntil([&] { return !dialogs->shown().empty(); }, kPlrTestWait));
    ASSERT_EQ(dialogs->waitFor(1), (std::vector<std::string> { "Performance warning" }));
    // A copy, which keeps the button's callback at hand for the call further down.
    const PlrDialogInfo d = dialogs->shown()[0];
    EXPECT_EQ(d.type, PLR_DIALOG_DESCRIPTIVE);
    EXPECT_EQ(d.description,
        "KestraBox is currently limited to using 1 CPU core on your PC. Read the FAQ that explains how to "
        "resolve this.");
    EXPECT_EQ(d.imageSource, "ErrorBanner");
    EXPECT_EQ(d.firstButtonText, "Read FAQ");
    EXPECT_TRUE(d.secondButtonText.isEmpty());
    EXPECT_EQ(d.secondButtonColor, "secondary");
    // Without a UI backend the FAQ cannot open: said so in the log.
    d.onFirstButtonClicked();
    EXPECT_TRUE(plrTestWaitUntil(
        [] { return plrTestLogged("no UI backend to open the raw-mode help"); }, kPlrTestWait));
    // Takes the test's presenter out of the player before the environment is torn down.
    plrSetDialogPresenter(nullptr);
}

} // namespace

} // namespace PlrBackendStats_test
