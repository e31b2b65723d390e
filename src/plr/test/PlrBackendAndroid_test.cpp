// PlrBackend's Android and game settings as the simulated guest, the
// settings window's pages, the dialogs and the installed-app cache see
// them: the guest calls and their order, the orientation's JSON, airplane
// mode's restart advice, the full-screen model and blurb, the gamepad modes
// and the device-profile reply.
#include "PlrCoreSvcKit.h"
#include "PlrHcallEnv.h"

#include "plr/process/PlrCloudReplies.h"
#include "plr/qml/PlrGameSettingModel.h"
#include "plr/window/PlrSettingsWindow.h"

#include "appc/Appc.h"
#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "dcrd/Dcrd.h"
#include "discord/DiscordTest.h"
#include "ui/UiSettingElementModel.h"

#include <QDateTime>

#include <boost/json.hpp>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBackendAndroid_test {

namespace {

const std::string kGame = "com.example.game";

// Each setter is checked on two sides: the call the simulated guest records and, for most of them,
// the value left in settingRequests or returned by a getter. A setter that did just one of the two
// would fail here.
TEST(PlrBackendAndroid, GuestAppliedSettingsAreRememberedAndSentInOrder)
{
    // Where plrTestInChild() returns true the body is skipped. What follows changes process-wide
    // state such as plrGlobals() and the configuration, so the guard has to come before the
    // environment is built.
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackend& b = env.backend;
    b.setDeviceProfile("pixel7", "310260");
    b.setCustomDeviceProfile("Maker", "Brand", "Model 1", "310260");
    b.setEnableRootAccess(true);
    // The old locale comes first, the new one second. Both are remembered, but the guest hears the
    // new one alone: "SetLocale de-DE".
    b.setPlayerLocale("en-US", "de-DE");
    b.enableAdbAccess(true);
    // The two flags are touch points and pointer location, in that order. They differ on purpose,
    // so swapped arguments would show both in "EnableInputDebugging 1 0" and in the two getters
    // below.
    b.setEnableInputDebugging(true, false);
    b.androidSoundWhileTappingToggle(false);
    b.clearAppData("com.a,com.b");
    EXPECT_EQ(env.guestCalls(8),
        (Log { "SetDeviceProfile pixel7 310260", "SetCustomDeviceProfile Maker Brand Model 1 310260",
            "RootDevice 1", "SetLocale de-DE", "EnableAdb 1", "EnableInputDebugging 1 0",
            "EnableClickSound 0", "ClearAppData com.a,com.b" }));
    const PlrGlobals& g = plrGlobals();
    // Still the first call's profile: the custom profile sent after it does not replace the
    // remembered name.
    EXPECT_EQ(g.settingRequests.deviceProfile, "pixel7");
    EXPECT_EQ(g.settingRequests.caSelector, "310260");
    EXPECT_TRUE(g.settingRequests.root);
    EXPECT_EQ(g.settingRequests.oldLocale, "en-US");
    EXPECT_EQ(g.settingRequests.newLocale, "de-DE");
    EXPECT_TRUE(g.settingRequests.adb);
    EXPECT_TRUE(b.getShowGuestTouchPoints());
    EXPECT_FALSE(b.getShowGuestPointerLocation());
}

TEST(PlrBackendAndroid, TheSignInPopupToggleSendsItsStatisticFirst)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    cldTestReset();
    // The cloud client has to be up before the toggle, since the statistic goes out through it;
    // cldDeinit() at the end pairs with this.
    ASSERT_EQ(cldInit("Pie64", false), 0);
    confSetString("kbo.country", "DE");
    env.backend.toggleSignInOnGameLaunchPopup(false);
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent().back();
    EXPECT_EQ(sent.path, "/stats/miscellaneousstats");
    // The switch's new state is part of arg3, so false gives the "_OFF" ending, and arg6 repeats
    // the country configured above.
    const std::vector<std::pair<std::string, std::string>> expected { { "tag", "settings" },
        { "arg1", confGetString("kbo.guid") }, { "arg2", "Preferences" },
        { "arg3", "ToggleSignInWithGoogle_OFF" }, { "arg4", CLD_PRODUCT_VERSION }, { "arg5", "vyn" },
        { "arg6", "DE" }, { "arg7", "" }, { "arg8", "" }, { "attempt_id", "" } };
    // Compares just the last ten fields, in order; whatever the client puts in front of them is
    // left open.
    EXPECT_EQ(sent.tail(expected.size()), expected);
    EXPECT_EQ(env.guestCalls(1), (Log { "EnableSignInPopup 0" }));
    cldDeinit();
}

TEST(PlrBackendAndroid, TheOrientationStopsTheGameFirstAndStaysValidJson)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    {
        // foregroundPackage is guarded by stateMutex. The block releases the lock before the
        // backend is called, so the backend can take it to read the package.
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().foregroundPackage = "com.odd\"pkg\\";
    }
    // Package and orientation both carry a quote, and the package ends in a backslash. Pasted into
    // JSON unescaped, that backslash would swallow the closing quote of its string.
    env.backend.setGameOrientation("Land\"scape");
    const Log calls = env.guestCalls(2);
    // The stop call carries the raw package name; escaping belongs to the JSON alone.
    EXPECT_EQ(calls[0], "StopApp com.odd\"pkg\\");
    const std::string prefix = "SetCustomAppOrientation ";
    // rfind() with position 0 can match at the start only, so this is a "starts with" test. It
    // asserts rather than expects because the substr() below relies on the prefix being there.
    ASSERT_EQ(calls[1].rfind(prefix, 0), 0u);
    const std::string json = calls[1].substr(prefix.size());
    EXPECT_EQ(json, R"([{"packageName":"com.odd\"pkg\\","orientation":"Land\"scape"}])");
    // parse() throws on malformed text, which fails the test. Reading the package back shows that
    // escaping and parsing together return the original characters.
    const boost::json::value v = boost::json::parse(json);
    EXPECT_EQ(v.at(0).at("packageName").as_string(), "com.odd\"pkg\\");
}

TEST(PlrBackendAndroid, AirplaneModeStoresItsTimeTellsTheGuestAndShowsTheRestartDialogAfterALongTime)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrBackendEnv env;
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);
    env.backend.setAirplaneModeSetting(true);
    // Drops changes that were set but not committed, so the reads below see what the setter itself
    // committed.
    confDiscard(); // committed
    EXPECT_TRUE(confGetInstanceBool("airplane_mode_active"));
    const QDateTime stored = QDateTime::fromString(
        QString::fromStdString(confGetInstanceString("airplane_mode_active_time")), "yyyyMMddTHHmmss");
    // secsTo() is signed, hence the abs(); the minute of tolerance covers a slow run between
    // storing and reading.
    EXPECT_LE(std::abs(stored.secsTo(QDateTime::currentDateTime())), 60);
    env.backend.setAirplaneModeSetting(false); // a moment later
    EXPECT_TRUE(plrTestLogged("Last airplane mode active time: "));
    // Thirty days in airplane mode.
    env.backend.setAirplaneModeSetting(true);
    // Must follow the call that switches the mode on, because that call stores the current time
    // and would overwrite the backdated one.
    confSetInstanceString("airplane_mode_active_time",
        QDateTime::currentDateTime().addDays(-30).toString("yyyyMMddTHHmmss").toStdString());
    env.backend.setAirplaneModeSetting(false);
    EXPECT_EQ(env.guestCalls(4),
        (Log { "SetAirplaneMode 1", "SetAirplaneMode 0", "SetAirplaneMode 1", "SetAirplaneMode 0" }));
    EXPECT_EQ(env.calls(),
        (Log { "fShowAirplaneSettingChangedToast true", "fShowAirplaneSettingChangedToast false",
            "fShowAirplaneSettingChangedToast true", "fShowAirplaneSettingChangedToast false" }));
    // Exactly one title, although the mode was switched off twice: the stay of a moment brought up
    // no dialog, the thirty days did.
    ASSERT_EQ(dialogs->waitFor(1), (std::vector<std::string> { "Restart required" }));
    const PlrDialogInfo d = dialogs->shown()[0];
    EXPECT_EQ(d.type, PLR_DIALOG_TALL);
    EXPECT_EQ(d.description,
        "We recommend restarting KestraBox because you have been in Airplane mode for an extended period of "
        "time.");
    EXPECT_EQ(d.imageSource, "Restart");
    EXPECT_EQ(d.firstButtonText, "Restart");
    EXPECT_TRUE(d.secondButtonText.isEmpty());
    EXPECT_EQ(d.secondButtonColor, "secondary");
    // Showing the advice requests nothing by itself; the flag changes when the first button's
    // handler runs.
    EXPECT_FALSE(plrGlobals().restartRequested);
    d.onFirstButtonClicked();
    EXPECT_TRUE(plrGlobals().restartRequested);
    plrSetDialogPresenter(nullptr);
}

// The phone page's default profile is the cloud's "p_code": the page
// chose nothing from the loaded list while the backend read a field the
// reply never wrote.
TEST(PlrBackendAndroid, ThePhonePagesDefaultProfileIsTheClouds)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    // Hands the reply straight to its handler with error 0, so no cloud client is needed.
    plrOnCaCodeReceived(0, R"({"success": true, "p_code": "lcl02"})");
    EXPECT_EQ(env.backend.getDefaultDeviceProfile(), "lcl02");
}

// The home screen is no game: it offers no full-screen setting (the main
// window's question to open the app in front in full screen every time).
TEST(PlrBackendAndroid, TheHomeScreenHasNoFullScreenSetting)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    appcInit("Pie64");
    // The two entries differ in what matters here by isHomeApp: the launcher sets it, the game
    // leaves it out. The sync must succeed, or both answers below would be about unknown packages.
    ASSERT_EQ(
        appcGetInstance()->syncInstalledApps(
            R"({"filename": "", "apps": [)"
            R"({"package": "com.kestrabox.launcher", "activity": "H", "appLabel": "Home", "versionCode": 1, )"
            R"("versionName": "1.0", "isHomeApp": true},)"
            R"({"package": "com.example.game", "activity": "A", "appLabel": "Game", "versionCode": 3, )"
            R"("versionName": "1.0"}]})"),
        0);
    const auto inFront = [](const char* package) {
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().foregroundPackage = package;
    };
    inFront("com.kestrabox.launcher");
    EXPECT_FALSE(env.backend.showFullScreenSetting());
    inFront("com.example.game");
    EXPECT_TRUE(env.backend.showFullScreenSetting());
}

TEST(PlrBackendAndroid, FullScreenFlagsGoThroughTheModelIntoTheCache)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackendEnv::installGames();
    PlrGameSettingModel model;
    // The globals hold a plain pointer to a model on this stack, so it is set back to null before
    // the test ends.
    plrGlobals().gameSettingModel = &model;
    PlrBackend& b = env.backend;
    EXPECT_TRUE(b.getInstalledAppsCount());
    EXPECT_TRUE(b.showFullScreenSetting());
    EXPECT_TRUE(b.isGameOrientationSupported());
    b.populateFullScreenSettingModel();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), PlrGameSettingModel::AppLabel).toString(), "Another"); // by label
    // Arguments are the new state, whether it applies to every listed app, and optionally a
    // package. Without a package the app in front is meant, so after this call and the ignored one
    // below the count is 1.
    b.modifyFullScreenSetting(true, false); // the app in front
    b.modifyFullScreenSetting(true, false, "com.not.listed"); // changes nothing
    EXPECT_EQ(b.getFullScreenAppsCount(), 1);
    EXPECT_FALSE(b.getFullScreenSettingForApp("")); // the cache follows only when saved
    // Saving copies the model's flags into the app cache: the app in front turns true, the other
    // listed app stays false.
    b.setAppLaunchInFullScreen(true);
    EXPECT_TRUE(b.getFullScreenSettingForApp(""));
    EXPECT_FALSE(b.getFullScreenSettingForApp("com.example.other"));
    // Now both rows are set, giving a count of 2, but the model is cleared without a save. That is
    // why com.example.other still reads false further down.
    b.modifyFullScreenSetting(true, true);
    EXPECT_EQ(b.getFullScreenAppsCount(), 2);
    b.clearGameSettingsModel();
    EXPECT_EQ(model.rowCount(), 0);

    // The toast's switch writes the app in front at once, and the file.
    b.setLaunchInFullScreenForAppPkg(false);
    EXPECT_FALSE(b.getFullScreenSettingForApp(QString::fromStdString(kGame)));
    appcInit("Pie64"); // read back from the file
    EXPECT_FALSE(b.getFullScreenSettingForApp(QString::fromStdString(kGame)));
    EXPECT_FALSE(b.getFullScreenSettingForApp("com.example.other")); // not saved: never applied
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().foregroundPackage.clear();
    }
    // An empty package stands for the app in front; with none there the answer is false rather
    // than an error.
    EXPECT_FALSE(b.getFullScreenSettingForApp(""));
    EXPECT_FALSE(b.showFullScreenSetting());
    plrGlobals().gameSettingModel = nullptr;
}

TEST(PlrBackendAndroid, TheDiscordSwitchStartsAndStopsRichPresenceForTheAppInFront)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackendEnv::installGames();
    dcrdSetPeriodForTest(50);
    discordTestReset();
    // The toggle takes no argument and reads the switch from the configuration, so the value has
    // to be set before each call.
    confSetBool("kbo.enable_discord_integration", true);
    env.backend.discordSettingToggle();
    ASSERT_TRUE(dcrdIsActive());
    const auto updates = discordTestCalls("update");
    ASSERT_EQ(updates.size(), 1u);
    // The details text is the label of the app in front, not its package name.
    EXPECT_EQ(updates[0].at("details").as_string(), "Game");
    EXPECT_EQ(updates[0].at("state").as_string(), "Playing");

    // Off: the link ends within a second (the toggle's own update still
    // reaches the core that is about to go); afterwards nothing is sent.
    confSetBool("kbo.enable_discord_integration", false);
    env.backend.discordSettingToggle();
    EXPECT_TRUE(plrTestWaitUntil([] { return !dcrdIsActive(); }, kPlrTestWait));
    EXPECT_EQ(discordTestCalls("destroy").size(), 1u);
    // Counted after the link has ended, so the toggle's own last update is already included and
    // any later one would show as a difference.
    const size_t sent = discordTestCalls("update").size();
    env.backend.discordSettingToggle();
    EXPECT_EQ(discordTestCalls("update").size(), sent);
    // One create over the whole test: toggling while the setting is off does not start a new core.
    EXPECT_EQ(discordTestCalls("create").size(), 1u);
}

TEST(PlrBackendAndroid, AnAppInFrontGetsTheFullScreenHintExceptOnTheFirstBootOrFromTheCommandLine)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrHcallEnv env;
    PlrHcallEnv::installGames();
    PlrGlobals& g = plrGlobals();
    g.backend = &env.backend;
    {
        std::lock_guard lock(g.stateMutex);
        g.foregroundPackage.clear();
    }
    {
        std::lock_guard lock(g.launchMutex);
        // The command line's package has its own lock, launchMutex, separate from the stateMutex
        // used above.
        g.cmdLinePackage = "com.example.other";
    }
    confSetInstanceBool("first_boot", true);
    // The first and third calls are identical. The first is held back by first_boot and the third
    // is not, so the first boot counts for one displayed app only.
    plrOnActivityDisplayedHcall("com.example.game", "A", ""); // an instance's first boot
    plrOnActivityDisplayedHcall("com.example.other", "B", ""); // the app the command line launched
    plrOnActivityDisplayedHcall("com.example.game", "A", "");
    // Spins the event loop until the log equals exactly one prompt; on a timeout the calls seen so
    // far are printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.calls() == Log { "fShowFullScreenBlurbPrompt" }; }))
        << ::testing::PrintToString(env.calls());
    // The blurb shows once anyway, so one prompt alone would not prove that the first two apps
    // were skipped. Counting the log line shows that the overlay check itself was reached a single
    // time.
    int checks = 0;
    for (const std::string& line : plrTestLog())
        checks += line.find("plrShowActivityOverlays: ") != std::string::npos;
    EXPECT_EQ(checks, 1);
    g.backend = nullptr;
}

TEST(PlrBackendAndroid, TheFullScreenBlurbShowsOnceAndNeverInFullScreen)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrBackendEnv::installGames();
    PlrGlobals& g = plrGlobals();
    g.fullScreen = true;
    env.backend.showFullScreenBlurb();
    // A call made in full screen must not use up the one showing: the flag stays false, and the
    // next call outside full screen still prompts.
    EXPECT_FALSE(confGetBool("kbo.fullscreen_blurb_shown"));
    g.fullScreen = false;
    env.backend.showFullScreenBlurb();
    env.backend.showFullScreenBlurb();
    EXPECT_EQ(env.calls(), (Log { "fShowFullScreenBlurbPrompt" }));
    confDiscard();
    EXPECT_TRUE(confGetBool("kbo.fullscreen_blurb_shown")); // committed
}

// Modes 0 and 1 resolve to themselves, so 1 stays 1 even without an app or a gamepad. Mode 2 is
// the automatic one and gives 1 only if the app takes a gamepad and at least one is connected. The
// function is static and works from its arguments, so no environment is set up.
TEST(PlrBackendAndroid, TheAutomaticGamepadModeNeedsAGamepadAndAnAppThatTakesIt)
{
    const struct {
        int mode;
        bool app;
        int pads;
        int resolved;
    } cases[] = {
        { 0, true, 1, 0 },
        { 1, false, 0, 1 },
        { 2, true, 1, 1 },
        { 2, false, 1, 0 },
        { 2, true, 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlrBackend::resolveGamepadMode(c.mode, c.app, c.pads), c.resolved)
            << c.mode << " " << c.app << " " << c.pads;
}

TEST(PlrBackendAndroid, GamepadSwitchesTellTheGuestAndTheEngine)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    PlrGlobals& g = plrGlobals();
    // No gamepad is connected throughout, which makes mode 2 resolve to 0 later whatever the app
    // in front accepts.
    g.gamepadCount = 0;
    confSetI32("kbo.enable_native_gamepad", 1);
    confSetBool("kbo.enable_gamepad_detection", true);
    // On: the engine announces the native mode to the guest's input channel.
    env.engine.guest.clear();
    env.backend.plrSetNativeGamepadMode(1);
    // A copy, because the log is cleared before each later step and the last one compares against
    // it.
    const Log announced = env.engine.guest.log;
    EXPECT_FALSE(announced.empty());
    // Detection off: the engine's mode stays, the guest hears false.
    env.engine.guest.clear();
    env.backend.plrGamepadDetectionToggle(false);
    EXPECT_TRUE(env.engine.guest.log.empty());
    // Detection off in the configuration: the native mode does nothing at all.
    confSetBool("kbo.enable_gamepad_detection", false);
    env.backend.plrSetNativeGamepadMode(0);
    EXPECT_TRUE(env.engine.guest.log.empty());
    // Automatic without a gamepad: off for the engine and the guest.
    confSetBool("kbo.enable_gamepad_detection", true);
    env.backend.plrSetNativeGamepadMode(2);
    // Switching off sends as many messages as switching on, with different content.
    EXPECT_EQ(env.engine.guest.log.size(), announced.size());
    EXPECT_NE(env.engine.guest.log, announced);
    // Three entries for four calls: 1 from the native mode, 0 from the detection toggle, 0 from
    // the automatic mode. The call made with detection disabled in the configuration left none.
    EXPECT_EQ(env.guestCalls(3), (Log { "SetGamepadState 1", "SetGamepadState 0", "SetGamepadState 0" }));
}

TEST(PlrBackendAndroid, TheDeviceProfileReplyReachesTheOpenPageOnly)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    plrSetDeviceProfileReplyDelayForTest(0);
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    // A settings window whose element list (the framework's own) holds a
    // page that did not load and the loaded device page.
    QQmlComponent c(qmlEngine(env.main));
    c.setData(R"(
import QtQuick 2.15
Item {
    objectName: "settingsWindow"
    property QtObject pSettingsItems: null
    Item {
        id: page
        objectName: "deviceProfile"
        property var got: []
        function fSetDeviceProfile(text) { got = got.concat(["profiles " + text]) }
        function fDeviceProfileReceiveFailed() { got = got.concat(["failed"]) }
    }
}
)",
        QUrl());
    QObject* window = c.create();
    ASSERT_NE(window, nullptr) << c.errorString().toStdString();
    // Gives the window an owner, so it is released with env.main if the test stops early at an
    // assertion.
    window->setParent(env.main);
    QObject* page = window->findChild<QObject*>("deviceProfile");
    UiSettingElementModelList list;
    UiSettingElementModel unloaded;
    UiSettingElementModel loaded;
    loaded.setComponentObj(page);
    // The page that did not load comes first, so the lookup has to step over an element without a
    // component object to reach the device page.
    list.append(&unloaded);
    list.append(&loaded);
    window->setProperty("pSettingsItems", QVariant::fromValue<QObject*>(&list));
    const auto got = [&] {
        QStringList out = page->property("got").toStringList();
        return out;
    };

    env.backend.setSettingsWindowObject();
    EXPECT_EQ(plrFindSettingsItem("deviceProfile"), page);
    EXPECT_EQ(plrFindSettingsItem("missing"), nullptr);
    // Only a boolean true in "success" counts: the string "true", unparsable text and a network
    // error all end in the failure call. On success the page receives the reply body unchanged.
    const struct {
        int error;
        const char* body;
        const char* got;
    } replies[] = {
        { 0, R"({"success": true, "profiles": []})", R"(profiles {"success": true, "profiles": []})" },
        { 0, R"({"success": false})", "failed" },
        { 0, R"({"success": "true"})", "failed" },
        { 0, "not json", "failed" },
        { CLD_NET_HOST_NOT_FOUND, "", "failed" },
    };
    for (const auto& r : replies) {
        cldTestSetReply("/zq4/get_device_profile_list", r.error, r.body);
        // Emptied for each reply; otherwise the wait below would end at once on the previous
        // result.
        page->setProperty("got", QVariantList {});
        env.backend.getDeviceProfileList();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !got().isEmpty(); }, kPlrTestWait.count())) << r.body;
        EXPECT_EQ(got(), QStringList { r.got }) << r.body;
    }
    // The window closes before the reply: nothing is called, nothing breaks.
    cldTestSetReply("/zq4/get_device_profile_list", 0, R"({"success": true})");
    // Taken before the request, so that waiting for one more shows this request went out and not
    // an earlier one.
    const size_t sent = cldTestSent().size();
    env.backend.getDeviceProfileList();
    delete window;
    ASSERT_TRUE(cldTestWaitForSent(sent + 1));
    cldDeinit(); // the reply has been handed to the GUI thread
    // Runs what was queued for the GUI thread, now that the window and its page are gone; a
    // handler still holding the old page would touch a deleted object here.
    QCoreApplication::processEvents();
    QTest::qWait(1);
    // The same lookup that found the page before returns null once the window is deleted, not a
    // stale pointer.
    EXPECT_EQ(plrFindSettingsItem("deviceProfile"), nullptr);
}

} // namespace

} // namespace PlrBackendAndroid_test
