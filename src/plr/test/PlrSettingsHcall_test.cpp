// The guest's completions of settings: what each commits, undoes or keeps in
// the configuration, what the open settings window hears, the central
// server's message 3006, and the custom orientation's follow-up.
#include "PlrHcallEnv.h"

#include "plr/guest/PlrHcall.h"
#include "plr/process/PlrIpcClbk.h"

#include "appc/Appc.h"
#include "bridge/client/BridgeRpc.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "kmm/Kmm.h"
#include "ui/UiSettingElementModel.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <atomic>
#include <chrono>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrSettingsHcall_test {

namespace {

// A settings window whose device and advanced pages record their callbacks
// (as the window's "got").
QObject* openSettingsWindow(PlrHcallEnv& env)
{
    QQmlComponent c(qmlEngine(env.main));
    c.setData(R"(
import QtQuick 2.15
Item {
    id: win
    objectName: "settingsWindow"
    property var got: []
    function record(text) { got = got.concat([text]) }
    function fAdvanceSettingChangedClbk(s) { record("fAdvanceSettingChangedClbk " + s) }
    function fReloadSettingComboboxes() { record("fReloadSettingComboboxes") }
    function fPreferenceSettingChangedClbk(s) { record("fPreferenceSettingChangedClbk " + s) }
    property QtObject pSettingsItems: null
    Item {
        id: device
        objectName: "deviceProfile"
        function fDeviceProfileSettingChangedClbk(s) { win.record("fDeviceProfileSettingChangedClbk " + s) }
        function fDeviceRootSettingChangedClbk(s) { win.record("fDeviceRootSettingChangedClbk " + s) }
    }
    Item {
        id: advanced
        objectName: "advanceSetting"
        function fOnAppDataCleared(s) { win.record("fOnAppDataCleared " + s) }
    }
}
)",
        QUrl());
    QObject* window = c.create();
    EXPECT_NE(window, nullptr) << c.errorString().toStdString();
    window->setParent(env.main);
    // The framework's own element list, as the real window has it.
    auto* list = new UiSettingElementModelList(window);
    for (const char* name : { "deviceProfile", "advanceSetting" }) {
        auto* element = new UiSettingElementModel(list);
        element->setComponentObj(window->findChild<QObject*>(name));
        list->append(element);
    }
    window->setProperty("pSettingsItems", QVariant::fromValue<QObject*>(list));
    plrGlobals().settingsWindow = window;
    return window;
}

Log got(QObject* window)
{
    QCoreApplication::processEvents();
    Log out;
    for (const QString& s : window->property("got").toStringList())
        out.push_back(s.toStdString());
    return out;
}

TEST(PlrSettingsHcall, TheDeviceProfileIsCommittedOrDiscardedUnlessThePageDecides)
{
    const struct {
        bool open;
        int status;
        const char* stored; // kbo.locale as the file has it afterwards (the pending change's key)
        bool pending;
    } cases[] = {
        { false, 0, "xx-NEW", false },
        { false, 1, "en-US", false },
        { true, 0, "en-US", true }, // the page's callback decides
        { true, 1, "en-US", true },
    };
    if (plrTestInChild())
        return;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.open) + " " + std::to_string(c.status));
        PlrHcallEnv env;
        confSetString("kbo.locale", "en-US");
        confCommit();
        QObject* window = c.open ? openSettingsWindow(env) : nullptr;
        confSetString("kbo.locale", "xx-NEW"); // the page's pending change
        plrOnSetDeviceProfileCompletedHcall(c.status);
        env.calls(); // the completion runs on the GUI thread
        EXPECT_EQ(env.bridgePackets(1).at(0), bridgeOnInstanceConfigurationChangedPacket("Pie64"));
        EXPECT_EQ(confIsModified(), c.pending);
        if (window) {
            EXPECT_EQ(got(window), Log { "fDeviceProfileSettingChangedClbk " + std::to_string(c.status) });
        }
        confDiscard();
        ASSERT_EQ(confReload(), 0);
        EXPECT_EQ(confGetString("kbo.locale"), c.stored);
    }
}

TEST(PlrSettingsHcall, EachCompletionReachesItsPageAndAdbStoresOnlyOnSuccess)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    confSetBool("kbo.enable_adb_access", true);
    confCommit();
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().settingRequests.adb = false;
    }
    plrOnEnableAdbCompletedHcall(1); // failed: untouched, and no window to tell
    env.calls(); // its window call finds no window
    ASSERT_EQ(confReload(), 0);
    EXPECT_TRUE(confGetBool("kbo.enable_adb_access"));

    QObject* window = openSettingsWindow(env);
    plrOnEnableAdbCompletedHcall(0);
    ASSERT_EQ(confReload(), 0);
    EXPECT_FALSE(confGetBool("kbo.enable_adb_access")); // stored as "0"
    plrOnRootDeviceCompletedHcall(2);
    plrOnClearAppDataCompletedHcall(0);
    plrOnEnableInputDebuggingCompletedHcall(5);
    EXPECT_EQ(got(window),
        (Log { "fAdvanceSettingChangedClbk 0", "fDeviceRootSettingChangedClbk 2", "fOnAppDataCleared 0",
            "fAdvanceSettingChangedClbk 5" }));
}

TEST(PlrSettingsHcall, ALocaleIsKeptOnSuccessAndRestoredOnFailure)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    QObject* window = openSettingsWindow(env);
    for (const int status : { 0, 3 }) {
        SCOPED_TRACE(status);
        confSetString("kbo.locale", "de-DE"); // as the settings page set it, uncommitted
        {
            std::lock_guard lock(plrGlobals().stateMutex);
            plrGlobals().settingRequests.oldLocale = "en-US";
            plrGlobals().settingRequests.newLocale = "de-DE";
        }
        window->setProperty("got", QVariantList {});
        plrOnSetLocaleCompletedHcall(status);
        EXPECT_FALSE(confIsModified());
        ASSERT_EQ(confReload(), 0);
        EXPECT_EQ(confGetString("kbo.locale"), status == 0 ? "de-DE" : "en-US");
        EXPECT_EQ(got(window),
            (Log { "fReloadSettingComboboxes", "fPreferenceSettingChangedClbk " + std::to_string(status) }));
        if (status == 0) {
            // The exit promotions and the image preferences come in the new language.
            EXPECT_EQ(env.sent("/qv_suite/get_exit_popup_apps", 1).size(), 1u);
            EXPECT_EQ(env.sent("/qv_suite/get_apps_image_preference", 1).size(), 1u);
        }
    }
}

TEST(PlrSettingsHcall, ALocaleChangeOfAnotherProcessAsksTheGuestAndIsUndoneWhenItFails)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    plrGlobals().backend = &env.backend;
    confSetString("kbo.locale", "en-US");
    ASSERT_EQ(confCommit(), 0);
    plrLocaleChangedClbk("de-DE");
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.guest.calls().size() >= 1; }, kPlrTestWait));
    EXPECT_EQ(env.guestCalls(1), (Log { "SetLocale de-DE" }));
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        EXPECT_EQ(plrGlobals().settingRequests.oldLocale, "en-US");
        EXPECT_EQ(plrGlobals().settingRequests.newLocale, "de-DE");
    }
    // The guest refuses: the old locale comes back.
    plrOnSetLocaleCompletedHcall(1);
    ASSERT_EQ(confReload(), 0);
    EXPECT_EQ(confGetString("kbo.locale"), "en-US");
    plrGlobals().backend = nullptr;
}

// Another process's locale changes: the player's backend in place, the
// locale "en-US" committed, and the time the rounds' spacing is measured on,
// moved by the test.
struct LocaleEnv {
    LocaleEnv()
    {
        plrGlobals().backend = &env.backend;
        confSetString("kbo.locale", "en-US");
        EXPECT_EQ(confCommit(), 0);
        plrSetLocaleClockForTest(
            [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); });
    }
    ~LocaleEnv()
    {
        plrSetLocaleClockForTest(nullptr);
        plrGlobals().backend = nullptr;
    }

    XplTestLog log;
    PlrHcallEnv env;
    std::atomic<int64_t> ms { 0 };
};

// Another process's burst of locale changes is one change, the last one's:
// each went to the guest and back, and each answer committed and asked the
// cloud for the new language's lists.
TEST(PlrSettingsHcall, ABurstOfLocaleChangesIsOneChangeTheLastOne)
{
    if (plrTestInChild())
        return;
    LocaleEnv locale;
    PlrHcallEnv& env = locale.env;
    for (int i = 0; i < 2000; i++)
        plrLocaleChangedClbk(i % 2 ? "en-US" : "fr-FR");
    plrLocaleChangedClbk("de-DE");
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.guest.calls().size() >= 1; }, kPlrTestWait));
    // A change after the pause, and after the rounds' spacing, is a round of
    // its own; the burst made none before it.
    locale.ms += PLR_LOCALE_ROUND_SPACING.count();
    plrLocaleChangedClbk("it-IT");
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.guest.calls().size() >= 2; }, kPlrTestWait));
    EXPECT_EQ(env.guestCalls(2), (Log { "SetLocale de-DE", "SetLocale it-IT" }));
    // A burst that ends on the locale in force asks nothing.
    for (int i = 0; i < 2000; i++)
        plrLocaleChangedClbk(i % 2 ? "it-IT" : "fr-FR");
    ASSERT_TRUE(
        plrTestWaitUntil([&] { return locale.log.contains("the locale is it-IT already"); }, kPlrTestWait));
    EXPECT_EQ(env.guest.calls().size(), 2u);
}

// Changes that each end their pause, 600 ms apart and alternating, were a
// round each (100 a minute: as many exit-promotion and image-preference
// requests, twice as many icon downloads, as many commits). Rounds keep
// their spacing: what is asked for meanwhile waits, and only the last of it
// is the next round.
TEST(PlrSettingsHcall, LocaleRoundsKeepTheirSpacing)
{
    if (plrTestInChild())
        return;
    LocaleEnv locale;
    PlrHcallEnv& env = locale.env;
    plrLocaleChangedClbk("de-DE");
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.guest.calls().size() >= 1; }, kPlrTestWait));
    for (const std::string name : { "fr-FR", "it-IT" }) {
        locale.ms += 600;
        plrLocaleChangedClbk(name.c_str());
        ASSERT_TRUE(plrTestWaitUntil([&] { return locale.log.contains(name + " waits "); }, kPlrTestWait));
    }
    EXPECT_EQ(env.guest.calls().size(), 1u);
    // The spacing over, the change waiting is the next round.
    locale.ms = PLR_LOCALE_ROUND_SPACING.count();
    ASSERT_TRUE(plrTestWaitUntil([&] { return env.guest.calls().size() >= 2; }, kPlrTestWait));
    EXPECT_EQ(env.guestCalls(2), (Log { "SetLocale de-DE", "SetLocale it-IT" }));
    EXPECT_TRUE(
        locale.log.contains("plrLocaleChangedClbk: it-IT waits 8800 ms, the spacing of locale rounds"));
}

TEST(PlrSettingsHcall, ACustomOrientationRelaunchesTheCachedAppAndIsCounted)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrHcallEnv env;
    plrOnAppInstalledHcall("com.example.game", "Main", "Game", 3, "1.0", "", "play", false, false, "a1");
    ASSERT_EQ(PlrHcallEnv::sent("/stats/appinstallstats", 1).size(), 1u); // before the record is reset
    const struct {
        const char* json;
        const char* package;
        const char* orientation;
        const char* previous;
        bool relaunch;
    } answers[] = {
        { R"([{"packageName": "com.example.game", "orientation": "landscape"}])", "com.example.game",
            "landscape", "", true },
        { R"([{"packageName": "x", "orientation": "portrait"},
              {"packageName": "com.example.game", "orientation": "portrait"}])",
            "com.example.game", "portrait", "landscape", true }, // the last element counts
        { "[]", "", "", "", false },
        { R"({"packageName": "com.example.game"})", "", "", "", false }, // not an array
    };
    size_t launches = 0;
    for (const auto& a : answers) {
        SCOPED_TRACE(a.json);
        cldTestReset();
        plrOnCustomAppOrientationCompletedHcall(a.json);
        const auto stats = PlrHcallEnv::sent("/qv_suite/miscellaneousstats", 1);
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0].field("event_type"), "orientation_changed");
        EXPECT_EQ(stats[0].field("app_pkg"), a.package);
        EXPECT_EQ(stats[0].field("sub_event_type"), a.orientation);
        EXPECT_EQ(stats[0].field("arg1"), a.previous);
        launches += a.relaunch;
        ASSERT_TRUE(env.guest.waitCalls(launches));
        EXPECT_EQ(env.guest.calls().size(), launches);
        if (a.relaunch) {
            EXPECT_EQ(env.guest.calls().back(), "LaunchActivity com.example.game Main ");
        }
    }
    AppcAppInfo app;
    ASSERT_EQ(appcGetAppInfo(appcGetInstance(), "com.example.game", app), 0);
    EXPECT_EQ(app.orientation, "portrait");
    EXPECT_TRUE(plrTestLogged("failed to parse package from CustomAppOrientationCompletedHcall, exc"));
}

// The app in front on a built-in scheme takes the built-in scheme of its new
// orientation; one on the user's own scheme keeps it.
TEST(PlrSettingsHcall, ACustomOrientationSelectsTheBuiltInSchemeOfTheOrientation)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    const std::string game = "com.example.game";
    const auto scheme = [](const char* name, bool builtIn, bool selected) {
        return std::string(R"({"Name": ")") + name + R"(", "BuiltIn": )" + (builtIn ? "true" : "false")
            + R"(, "Selected": )" + (selected ? "true" : "false")
            + R"(, "GameControls": [{"Type": "Tap", "X": 10, "Y": 20, "Key": "Q"}]})";
    };
    const auto answer = [&](const char* orientation) {
        plrOnCustomAppOrientationCompletedHcall(
            R"([{"packageName": ")" + game + R"(", "orientation": ")" + orientation + R"("}])");
    };
    // The user's copy, which is read first.
    std::filesystem::create_directories(kmmSchemeFolder() / "UserFiles");
    std::ofstream(kmmSchemeFolder() / "UserFiles" / (game + ".cfg"))
        << R"({"MetaData": {"ParserVersion": "17"}, "Strings": {}, "ControlSchemes": [)"
        << scheme("Portrait", true, true) << "," << scheme("Landscape", true, false) << ","
        << scheme("Mine", false, false) << "]}";
    ASSERT_EQ(kmmOnActivityDisplayed(game), 0);
    ASSERT_EQ(kmmGetSelectedSchemeName(game), "Portrait");

    answer("Landscape");
    EXPECT_EQ(kmmGetSelectedSchemeName(game), "Landscape");
    answer("Portrait");
    EXPECT_EQ(kmmGetSelectedSchemeName(game), "Portrait");

    ASSERT_EQ(kmmSetSelectedScheme("Mine"), 0);
    answer("Landscape");
    EXPECT_EQ(kmmGetSelectedSchemeName(game), "Mine");
}

// A settings page that saved something other programs read tells the
// launcher that this instance's configuration changed.
TEST(PlrSettingsHcall, APagesSavedChangeIsToldToTheLauncher)
{
    if (plrTestInChild())
        return;
    PlrHcallEnv env;
    env.backend.instanceConfigChanged();
    EXPECT_EQ(env.bridgePackets(1).at(0), bridgeOnInstanceConfigurationChangedPacket("Pie64"));
}

} // namespace

} // namespace PlrSettingsHcall_test
