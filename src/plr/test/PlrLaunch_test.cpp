// Launching apps as other processes, the command line and the guest ask for
// it: the wait for the first "Ready", the launch records, the launch check
// with its machine-wide semaphore, the foreground changes of the guest, the
// app configuration, and the hand-over of a second start. Each test runs in
// a child of its own (the player's globals are one per process); the guest
// calls reach a simulated guest that journals them.

#include "PlrCoreSvcKit.h"
#include "PlrTestGuest.h"
#include "PlrTestUrls.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/base/PlrLaunch.h"
#include "plr/eng/PlrInterstitialAds.h"
#include "plr/guest/PlrHcall.h"
#include "plr/guest/PlrInstall.h"
#include "plr/process/PlrHandover.h"
#include "plr/process/PlrIpcClbk.h"
#include "plr/window/PlrUi.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "gcall/Gcall.h"
#include "gfilter/Gfilter.h"
#include "grm/Grm.h"
#include "imap/Imap.h"
#include "ipc/IpcPacket.h"
#include "ipctest/IpcTestKit.h"
#include "kmm/Kmm.h"
#include "mns/Mns.h"
#include "mns/MnsEvent.h"
#include "mns/MnsMacroInfo.h"
#include "mns/MnsMacroViewModel.h"
#include "mns/MnsStore.h"
#include "mns/qml/MnsQml.h"
#include "plr/process/PlrCmdLine.h"
#include "prpc/PlrRpc.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestWait.h"
#include "testkit/XplTestChild.h"
#include "testkit/XplTestLog.h"
#include "ui/UiBackend.h"
#include "ui/keys/UiInputTypes.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xmutex.h"
#include "xpl/Xproc.h"
#include "xpl/Xsem.h"
#include "xpl/Xstr.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <boost/json.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrLaunch_test {

namespace {

using namespace std::chrono_literals;

const std::string kGame = "com.example.game";
const std::string kGameActivity = "com.example.game.MainActivity";

void setUpStore(const std::string& extraConf = "")
{
    ipcTestEnsureApp();
    const auto data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }) + extraConf);
    ASSERT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    plrGlobals().instanceName = "Pie64";
}

// The installed-app cache with the game.
void installGame()
{
    appcInit("Pie64");
    ASSERT_EQ(appcGetInstance()->syncInstalledApps(R"({"filename": "", "apps": [{"package": ")" + kGame
                  + R"(", "activity": ")" + kGameActivity
                  + R"(", "appLabel": "Game", "versionCode": 3, "versionName": "1.0"}]})"),
        0);
}

constexpr uintmax_t kLowDiskBytes = 104857600; // the boot's warning is below this

// Runs what was queued to the GUI thread so far and what that queued in
// turn (a dialog is queued from a queued task).
void drainGui()
{
    for (int round = 0; round < 2; round++) {
        bool ran = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(plrTestWaitUntil([&ran] { return ran; }, kPlrTestWait));
    }
}

// The dialogs of that title shown so far.
std::vector<PlrDialogInfo> shownTitled(PlrTestDialogs& dialogs, const QString& title)
{
    drainGui();
    std::vector<PlrDialogInfo> out;
    for (const PlrDialogInfo& d : dialogs.shown())
        if (d.title == title)
            out.push_back(d);
    return out;
}

// The main window as the macro module sees it: it notes the functions the
// module calls on it and on its "topbar".
struct MacroRoot {
    MacroRoot()
    {
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQml 2.15
QtObject {
    id: root
    property var calls: []
    function fStopMacro() { calls = calls.concat(["fStopMacro"]) }
    function fDestroyMacroManagerWindow() { calls = calls.concat(["fDestroyMacroManagerWindow"]) }
    property QtObject topbar: QtObject {
        objectName: "topbar"
        function fStopMacro() { root.calls = root.calls.concat(["topbar fStopMacro"]) }
    }
}
)",
            QUrl());
        object.reset(component.create());
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    }
    std::vector<std::string> calls()
    {
        drainGui();
        std::vector<std::string> out;
        for (const QVariant& v : object->property("calls").toList())
            out.push_back(v.toString().toStdString());
        return out;
    }
    QQmlEngine engine;
    std::unique_ptr<QObject> object;
};

// The macro module on root with the macro name listed: a key held for ten
// minutes, so that it plays until it is stopped.
void addLongMacro(QObject* root, const QString& name, bool stopOnHome)
{
    ASSERT_EQ(mnsInitCore("Pie64", root), 0);
    mnsSetWindowsFace(); // the module reaches root's functions
    MnsMacro macro;
    macro.events.push_back(std::make_unique<MnsKeyEvent>(30, UI_KEY_DOWN));
    macro.events.push_back(std::make_unique<MnsKeyEvent>(30, UI_KEY_UP));
    macro.events.back()->Timestamp = 600000;
    mnsSaveMacroToFile(macro, name);
    auto row = std::make_shared<MnsMacroInfo>();
    row->name = name;
    row->id = -1;
    row->stopOnHome = stopOnHome;
    mnsMacroList()->insertMacroRow(row, -1);
}

// Stops the playing macro and waits until its playback thread has ended.
void stopMacro()
{
    const auto ended = [] {
        int n = 0;
        for (const std::string& l : XplTestLog::texts())
            n += l.find("playback thread stopped") != std::string::npos;
        return n;
    };
    const int before = ended();
    mnsOnMacroStop();
    ASSERT_TRUE(plrTestWaitUntil([&] { return ended() > before; }, kPlrTestWait));
    EXPECT_FALSE(mnsIsPlaybackActive());
}

TEST(PlrLaunch, TheFirstRequestWaitsForReadyAndLaterOnesKeepTheFirstRecord)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    installGame();
    PlrTestGuest guest;
    plrGlobals().state = PLR_STATE_STARTING_ANDROID;

    // The first request blocks the IPC thread until the player is ready.
    auto first = std::async(std::launch::async, [] { plrLaunchAppClbk(kGame.c_str(), "desktop_shortcut"); });
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    EXPECT_TRUE(guest.calls().empty());
    plrReadyFulfil(true);
    EXPECT_FALSE(plrReadyFulfil(false)); // fulfilled once
    first.get();
    ASSERT_TRUE(guest.waitCalls(1));

    // Later requests do not wait; the record of the first stays.
    plrLaunchAppClbk(kGame.c_str(), "other");
    plrLaunchAppClbk("com.android.vending", ""); // special: no cache entry needed
    plrLaunchAppClbk("com.not.installed", "x");
    ASSERT_TRUE(guest.waitCalls(3));
    EXPECT_EQ(guest.calls(),
        (std::vector<std::string> { "LaunchActivity " + kGame + " " + kGameActivity + " ",
            "LaunchActivity " + kGame + " " + kGameActivity + " ",
            "LaunchActivity com.android.vending com.android.vending.AssetBrowserActivity " }));
    EXPECT_TRUE(plrTestLogged("Launchable Activity not found for package com.not.installed in appc"));

    const PlrLaunchRecord game = plrTakeLaunchRecord(kGame);
    EXPECT_EQ(game.source, "desktop_shortcut");
    EXPECT_TRUE(game.fromIpc);
    const PlrLaunchRecord store = plrTakeLaunchRecord("com.android.vending");
    EXPECT_EQ(store.source, "");
    EXPECT_TRUE(store.fromIpc);
    EXPECT_FALSE(plrTakeLaunchRecord("com.not.installed").fromIpc); // none entered
}

TEST(PlrLaunch, AStopEndsTheWaitForReadyAndTheLaunchIsDropped)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    installGame();
    PlrTestGuest guest;
    plrSetReadyPollForTest(5ms);
    for (const bool byPromise : { true, false }) {
        SCOPED_TRACE(byPromise ? "stop fulfils the promise" : "state Stopping alone");
        plrGlobals().state = PLR_STATE_STARTING_ANDROID;
        auto wait = std::async(std::launch::async, [] { plrLaunchAppClbk(kGame.c_str(), "s"); });
        EXPECT_EQ(wait.wait_for(30ms), std::future_status::timeout);
        if (byPromise)
            plrReadyFulfil(false);
        else
            plrSetState(PLR_STATE_STOPPING);
        EXPECT_EQ(wait.wait_for(10s), std::future_status::ready);
        if (byPromise)
            break; // the future is taken once a process
    }
    EXPECT_TRUE(plrTestLogged("launch dropped"));
    EXPECT_TRUE(guest.calls().empty());
    EXPECT_FALSE(plrTakeLaunchRecord(kGame).fromIpc);
}

TEST(PlrLaunch, MessagesWithDecisionsOfTheirOwn)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    PlrGlobals& g = plrGlobals();

    // Resize while hidden or stopping: only the ignore line.
    g.hidden = true;
    plrResizeWindowClbk(1, 2, 300, 400);
    EXPECT_TRUE(plrTestLogged("Ignore plrResizeWindowClbk function call  as Player is hidden or stopping"));
    EXPECT_FALSE(plrTestLogged("plrResizeWindowClbk: x = 1"));

    plrUpdateListOnShutdownClbk("a, b");
    EXPECT_EQ(plrShutdownNotifyList(), (std::vector<std::string> { "a", "b" }));

    // 2027 changes this process's store only.
    const std::string file = plrTestReadFile(confGetPath());
    plrEnableClipwrightClbk(true);
    EXPECT_TRUE(confGetBool("kbo.feature.clipwright"));
    EXPECT_EQ(plrTestReadFile(confGetPath()), file);
}

// A launch-count rule of limit 1 for the game.
void loadLimitRule()
{
    ASSERT_EQ(
        grmLoadRules(R"([{"pkgName": ")" + kGame + R"(", "RuleSets": [{"description": "d", "ruleId": "one",
        "rules": [{"expressions": [{"contextJson": "", "leftOperand": "AppRunningCountAcrossInstances",
        "rightOperand": "1", "operator": "NotEqual"}]}], "messageWindow": {"headerStringKey": "h",
        "messageStringKey": "m", "messageType": "t", "dontShowOption": false, "buttons": []}}]}])",
            "{}"),
        0);
}

// Child: holds the game's one unit until killed.
void holdGameUnit()
{
    XsemNamed sem;
    ASSERT_EQ(sem.open(grmLaunchSemaphoreName(kGame)), 0);
    ASSERT_TRUE(sem.tryWait());
    xplTestRaise("unit-held");
    xplTestAwait("never");
}

TEST(PlrLaunch, TheLaunchCheckTakesAndGivesBackThePackageUnit)
{
    if (xprocGetEnv("KBO_TEST_HOLDER") == "1")
        return holdGameUnit();
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    installGame();
    PlrTestGuest guest;
    loadLimitRule();
    PlrGlobals& g = plrGlobals();

    // Allowed: the rule made the semaphore, and the check took its unit.
    EXPECT_TRUE(plrIsAppLaunchAllowedHcall(kGame, false));
    EXPECT_TRUE(g.launchSemaphoreHeld);
    XsemNamed sem;
    ASSERT_EQ(sem.open(grmLaunchSemaphoreName(kGame)), 0);
    EXPECT_EQ(sem.heldCount(), 1u);

    // The next check gives it back first, whatever it decides.
    EXPECT_TRUE(plrIsAppLaunchAllowedHcall("com.other", true));
    EXPECT_FALSE(g.launchSemaphoreHeld);
    EXPECT_EQ(sem.heldCount(), 0u);
    EXPECT_EQ(g.launchCheckPackage, "com.other");
    EXPECT_TRUE(g.launchCheckResult);

    // Another player holds the unit: refused (the rule's dialog), nothing taken.
    XprocHandle holder;
    ASSERT_EQ(xplTestStartChild(&holder, { { "KBO_TEST_HOLDER", "1" } }), 0);
    ASSERT_TRUE(xplTestAwait("unit-held"));
    EXPECT_FALSE(plrIsAppLaunchAllowedHcall(kGame, false));
    EXPECT_FALSE(plrIsAppLaunchAllowedHcall(kGame, true)); // a launch-count rule also stops recent apps
    EXPECT_FALSE(g.launchSemaphoreHeld);

    // The game comes to the front anyway: its guest is told to stop it.
    plrFollowForegroundSemaphore(kGame);
    EXPECT_TRUE(plrTestLogged("Killing app since count exceeded to acquire package semaphore: plr_" + kGame));
    ASSERT_TRUE(guest.waitCalls(1));
    EXPECT_EQ(guest.calls().back(), "StopApp " + kGame);

    // The holder dies: its unit is free at once, and the game may run here.
    ASSERT_EQ(xprocKill(&holder, 9), 0);
    int code = 0;
    ASSERT_EQ(xprocWait(&holder, &code), 0);
    plrFollowForegroundSemaphore("com.kestrabox.launcher");
    plrFollowForegroundSemaphore(kGame);
    EXPECT_TRUE(g.launchSemaphoreHeld);
    plrFollowForegroundSemaphore(kGame); // shown again: nothing changes
    EXPECT_EQ(sem.heldCount(), 1u);
    plrReleasePackageSemaphore();
    EXPECT_EQ(sem.heldCount(), 0u);
}

// A rule that holds without counting launches (no user scheme of the game)
// stops a new launch but lets the game come back from the recent apps.
TEST(PlrLaunch, ARuleWithoutALaunchCountLetsTheGameBackFromTheRecentApps)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    installGame();
    PlrTestGuest guest;
    ASSERT_EQ(
        grmLoadRules(R"([{"pkgName": ")" + kGame + R"(", "RuleSets": [{"description": "d", "ruleId": "keys",
        "rules": [{"expressions": [{"contextJson": "", "leftOperand": "CustomKeymappingExists",
        "rightOperand": "false", "operator": "Equal"}]}], "messageWindow": {"headerStringKey": "h",
        "messageStringKey": "m", "messageType": "t", "dontShowOption": false, "buttons": []}}]}])",
            "{}"),
        0);
    PlrGlobals& g = plrGlobals();

    EXPECT_TRUE(plrIsAppLaunchAllowedHcall(kGame, true));
    EXPECT_EQ(g.launchCheckPackage, kGame);
    EXPECT_TRUE(g.launchCheckResult);
    EXPECT_FALSE(plrIsAppLaunchAllowedHcall(kGame, false));
    EXPECT_FALSE(g.launchCheckResult);
    EXPECT_FALSE(g.launchSemaphoreHeld); // no rule counts launches: nothing to take
}

TEST(PlrLaunch, ActivityDisplayedMakesThePlayerReadyOnceAndFollowsTheForeground)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    installGame();
    PlrTestGuest guest;
    PlrGlobals& g = plrGlobals();
    g.state = PLR_STATE_STARTING_ANDROID;
    g.firstStart = true;
    // Just enough room on the data folder's volume: no warning.
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);
    plrSetSpaceQueryForTest([](const std::filesystem::path&, std::error_code&) { return kLowDiskBytes; });

    g.memOptMode = 1; // a trim after boot: one log line a boot-completed call
    auto bootCalls = [] {
        int n = 0;
        for (const std::string& l : plrTestLog())
            n += l.find("Trimming memory after boot completed") != std::string::npos;
        return n;
    };

    // Android's own screens leave the player starting, but are in front.
    plrAddLaunchRecord("com.android.settings", "s", false);
    plrOnActivityDisplayedHcall("com.android.settings", "S", "");
    EXPECT_EQ(plrGetState(), PLR_STATE_STARTING_ANDROID);
    EXPECT_FALSE(g.firstStart); // no boot-completed call
    EXPECT_TRUE(plrTakeLaunchRecord("com.android.settings").source.empty()); // the click was counted

    g.firstStart = true;
    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    EXPECT_EQ(plrGetState(), PLR_STATE_READY);
    EXPECT_TRUE(plrTestLogged("Player state: ready"));
    std::future<bool> ready;
    ASSERT_TRUE(plrReadyTakeFuture(ready));
    EXPECT_TRUE(ready.get());
    EXPECT_FALSE(confGetInstanceBool("first_boot"));
    EXPECT_EQ(bootCalls(), 1);
    EXPECT_TRUE(g.firstStart); // no warning took it
    EXPECT_TRUE(shownTitled(*dialogs, "Low disk space").empty());

    // The same package again only logs.
    const size_t lines = plrTestLog().size();
    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Other", "");
    EXPECT_EQ(plrTestLog().size(), lines + 1);

    // A second Ready (the property call took the player back) runs no
    // boot-completed step again.
    plrSetState(PLR_STATE_STARTING_ANDROID);
    plrAddLaunchRecord(kGame, "desktop_shortcut", true);
    plrOnActivityDisplayedHcall(kGame, kGameActivity, "com.kestrabox.launcher");
    EXPECT_EQ(plrGetState(), PLR_STATE_READY);
    EXPECT_EQ(bootCalls(), 1);
    EXPECT_FALSE(g.firstStart);
    // The launch record went with the app-click statistics.
    EXPECT_TRUE(plrTakeLaunchRecord(kGame).source.empty());
    plrSetSpaceQueryForTest(nullptr);
    plrSetDialogPresenter(nullptr);
}

// The first Ready on a volume short of room warns once, in the low-disk
// slot, and its article opens from the dialog.
TEST(PlrLaunch, ABootShortOfDiskSpaceWarnsWithItsArticle)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore("kbo.kestrabox_cloud_url=\"https://cloud.example\"\n");
    PlrTestGuest guest;
    PlrTestUrls catcher;
    PlrGlobals& g = plrGlobals();
    g.uiBackend = new UiBackend(nullptr);
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);
    std::vector<std::filesystem::path> asked;
    plrSetSpaceQueryForTest([&asked](const std::filesystem::path& path, std::error_code&) {
        asked.push_back(path);
        return kLowDiskBytes - 1;
    });
    g.state = PLR_STATE_STARTING_ANDROID;
    g.firstStart = true;

    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], utlDataDir());
    EXPECT_FALSE(g.firstStart);
    const std::vector<PlrDialogInfo> shown = shownTitled(*dialogs, "Low disk space");
    ASSERT_EQ(shown.size(), 1u);
    const PlrDialogInfo& d = shown[0];
    EXPECT_EQ(d.type, PLR_DIALOG_DESCRIPTIVE);
    EXPECT_EQ(d.description,
        "Your PC is running out of disk space. Please free up some space to continue using KestraBox.");
    EXPECT_EQ(d.imageSource, "ErrorBanner");
    EXPECT_EQ(d.firstButtonText, "Okay");
    EXPECT_EQ(d.secondButtonText, "View article");
    EXPECT_EQ(d.secondButtonColor, "secondary");
    EXPECT_EQ(d.dialogOut, &g.dataDiskPopup);
    dialogs->answer(0, PlrDialogResult::Button2);
    ASSERT_TRUE(plrTestWaitUntil([&] { return !catcher.urls.empty(); }, kPlrTestWait));
    EXPECT_NE(catcher.urls[0].find("article=low_disk_space"), std::string::npos) << catcher.urls[0];
    plrSetSpaceQueryForTest(nullptr);
    plrSetDialogPresenter(nullptr);
}

// Another dialog of the data disk (the disk-full error's) is up at the boot:
// the low-disk warning does not go over it.
TEST(PlrLaunch, ABootShortOfDiskSpaceShowsNoDialogOverAnotherDiskDialog)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore("");
    PlrTestGuest guest;
    PlrGlobals& g = plrGlobals();
    g.uiBackend = new UiBackend(nullptr);
    auto dialogs = std::make_shared<PlrTestDialogs>();
    plrSetDialogPresenter(dialogs);
    plrSetSpaceQueryForTest([](const std::filesystem::path&, std::error_code&) { return kLowDiskBytes - 1; });
    QObject diskFull;
    g.dataDiskPopup = &diskFull;
    g.state = PLR_STATE_STARTING_ANDROID;
    g.firstStart = true;

    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    EXPECT_FALSE(g.firstStart);
    EXPECT_TRUE(shownTitled(*dialogs, "Low disk space").empty());
    EXPECT_EQ(g.dataDiskPopup, &diskFull);
    g.dataDiskPopup = nullptr;
    plrSetSpaceQueryForTest(nullptr);
    plrSetDialogPresenter(nullptr);
}

// A start-up macro set to stop on the home screen keeps playing through the
// home screen of its own boot and stops at a later one; while a macro plays
// the home launcher gives no low-memory warning, once it has ended it does.
TEST(PlrLaunch, AStartUpMacroPlaysThroughItsOwnHomeScreenAndHoldsOffTheLowMemoryWarning)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore("kbo.startup_macro=\"Farm\"\nkbo.kestrabox_cloud_url=\"https://cloud.example\"\n");
    installGame();
    PlrTestGuest guest;
    PlrTestUrls catcher;
    PlrGlobals& g = plrGlobals();
    g.uiBackend = new UiBackend(nullptr);
    auto dialogs = std::make_shared<PlrTestDialogs>();
    dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Closed); };
    plrSetDialogPresenter(dialogs);
    plrSetSpaceQueryForTest(
        [](const std::filesystem::path&, std::error_code&) { return 100 * kLowDiskBytes; });
    plrSetAvailableRamForTest([] { return int64_t { 99 }; });
    MacroRoot root;
    addLongMacro(root.object.get(), "Farm", true);
    plrMacrosStarted(); // the module has its folder: Ready plays at once
    const auto home = [] {
        plrOnActivityDisplayedHcall(kGame, kGameActivity, "com.kestrabox.launcher");
        plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    };

    g.state = PLR_STATE_STARTING_ANDROID;
    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    ASSERT_EQ(plrGetState(), PLR_STATE_READY);
    EXPECT_TRUE(mnsIsPlaybackActive());
    EXPECT_EQ(root.calls(), std::vector<std::string> {});
    EXPECT_TRUE(shownTitled(*dialogs, "Low memory").empty());

    // A later home screen asks the macro window to stop it; the macro still
    // plays until that window does.
    home();
    EXPECT_EQ(root.calls(), std::vector<std::string> { "fStopMacro" });
    EXPECT_TRUE(shownTitled(*dialogs, "Low memory").empty());

    stopMacro();
    home();
    const std::vector<PlrDialogInfo> shown = shownTitled(*dialogs, "Low memory");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].description,
        " Your PC is low on RAM. Please close a few applications to continue using KestraBox.");
    EXPECT_EQ(shown[0].secondButtonText, "");
    EXPECT_EQ(shown[0].hyperlink, "Learn more");
    shown[0].onHyperlinkClicked();
    ASSERT_TRUE(plrTestWaitUntil([&] { return !catcher.urls.empty(); }, kPlrTestWait));
    EXPECT_NE(catcher.urls[0].find("article=low_ram"), std::string::npos) << catcher.urls[0];
    plrSetAvailableRamForTest(nullptr);
    plrSetSpaceQueryForTest(nullptr);
    plrSetDialogPresenter(nullptr);
}

// The interstitial ad set, noting the packages it is offered (it shows none).
struct OfferedAds : InterstitialAds {
    OfferedAds()
        : InterstitialAds(boost::json::parse(R"(["*"])"), boost::json::array(), 1, 0)
    {
    }
    bool showAd(const std::string& package, QQuickWindow*, const QRect&) override
    {
        offered.push_back(package);
        return false;
    }
    std::vector<std::string> offered;
};

TEST(PlrLaunch, AnAppBackFromTheRecentAppsGetsNoAdAndALaunchDoes)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    PlrGlobals& g = plrGlobals();
    g.fbAspect = 16.0f / 9.0f; // a landscape game may get an interstitial
    plrUpdateWindowSnapshot();
    const auto ads = std::make_shared<OfferedAds>();
    plrAdsSetInterstitialAds(ads);

    // Switched to from the recent-apps list: no ad is offered.
    EXPECT_TRUE(plrIsAppLaunchAllowedHcall(kGame, true));
    plrShowActivityOverlays(kGame);
    EXPECT_TRUE(ads->offered.empty());
    EXPECT_TRUE(plrTestLogged("plrShowActivityOverlays: " + kGame + " came back from the recent apps"));
    // Another app's check from the list does not shelter this one.
    EXPECT_TRUE(plrIsAppLaunchAllowedHcall("com.other", true));
    plrShowActivityOverlays(kGame);
    EXPECT_EQ(ads->offered, std::vector<std::string> { kGame });
    // Launched anew: offered.
    EXPECT_TRUE(plrIsAppLaunchAllowedHcall(kGame, false));
    plrShowActivityOverlays(kGame);
    EXPECT_EQ(ads->offered, (std::vector<std::string> { kGame, kGame }));
    plrAdsResetForTest();
}

// A warm-up start becomes Ready, carries out its action and stops: the key
// mapping and the effects never start, not even when the engine's start
// step comes after the Ready.
TEST(PlrLaunch, AWarmUpStopsAtReadyWithoutKeyMappingOrEffects)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    installGame();
    PlrTestGuest guest;
    PlrGlobals& g = plrGlobals();
    g.warmup = true;
    g.state = PLR_STATE_STARTING_ANDROID;
    ASSERT_EQ(imapInit(), 0);

    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    EXPECT_TRUE(plrTestLogged("In warmup mode: Stopping player."));
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
    plrActivateForegroundScheme(); // what the engine's start step does
    QCoreApplication::processEvents();
    EXPECT_FALSE(plrTestLogged("Initializing kmm ..."));
    EXPECT_FALSE(plrTestLogged("Initializing effect ..."));
    EXPECT_FALSE(XplTestLog::contains("KMM I: kmmInit"));
    EXPECT_EQ(kmmGetActivePackage(), "");
    EXPECT_FALSE(XplTestLog::contains("EFFECT I: [effectOnActivityDisplayed]"));
}

// What an app's configuration sets at its launch: its cursor (a hidden one
// stays hidden), the macros (stopped for an app without them) and the
// native gamepad.
TEST(PlrLaunch, AnAppsConfigurationSetsItsCursorItsMacrosAndItsGamepad)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    PlrGlobals& g = plrGlobals();
    MacroRoot root;
    addLongMacro(root.object.get(), "Farm", false);
    mnsPlayMacro("Farm", 0);
    ASSERT_TRUE(mnsIsPlaybackActive());
    plrSetAppConfigDbParamsHcall(kGame, false, false, "arrow", true);
    EXPECT_EQ(g.cursorStyle, "arrow");
    EXPECT_TRUE(g.appGamepadSupport);
    EXPECT_EQ(root.calls(), std::vector<std::string> {}); // the app allows macros
    g.cursorStyle = "blank";
    plrSetAppConfigDbParamsHcall(kGame, true, true, "crosshair", false);
    EXPECT_EQ(g.cursorStyle, "blank");
    EXPECT_EQ(g.appCursorStyle, "arrow");
    EXPECT_FALSE(g.appGamepadSupport);
    // An app without macros stops the playing one and closes the macro manager.
    EXPECT_EQ(root.calls(), (std::vector<std::string> { "topbar fStopMacro", "fDestroyMacroManagerWindow" }));
    stopMacro();

    // The "auto" gamepad setting turns the native gamepad on for an app that
    // supports it only while a pad is plugged in.
    PlrTestGuest guest;
    if (!imapIsInitialized()) {
        ASSERT_EQ(imapInit(), 0);
    }
    ASSERT_EQ(confSetI32("kbo.enable_native_gamepad", 2), 0);
    g.gamepadCount = 0;
    plrSetAppConfigDbParamsHcall(kGame, false, false, "arrow", true);
    EXPECT_FALSE(XplTestLog::contains("ImapSetGamepadMode: 1"));
    g.gamepadCount = 1;
    plrSetAppConfigDbParamsHcall(kGame, false, false, "arrow", true);
    EXPECT_TRUE(XplTestLog::contains("ImapSetGamepadMode: 1"));
}

// The later trims of an app launch happen only while that app is still in
// front.
TEST(PlrLaunch, TheTrimTimersOfAnAppLaunchSkipAnAppNoLongerInFront)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    PlrTestGuest guest;
    PlrGlobals& g = plrGlobals();
    g.state = PLR_STATE_READY;
    g.memOptMode = 2;
    // The timer's tasks are taken and run once both apps came to the front.
    std::vector<std::pair<int64_t, std::function<void()>>> tasks;
    plrSetTrimTimerForTest([&tasks](int64_t delayUs, std::function<void()> trim) {
        tasks.emplace_back(delayUs, std::move(trim));
    });
    plrOnActivityDisplayedHcall(kGame, kGameActivity, "com.kestrabox.launcher");
    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    plrSetTrimTimerForTest(nullptr);
    const auto timerTrims = [](const std::string& package) {
        int n = 0;
        for (const std::string& l : plrTestLog())
            n += l.find("Trimming memory from timer thread for app launch: " + package) != std::string::npos;
        return n;
    };
    ASSERT_EQ(tasks.size(), 4u); // two for each app, after 30 s and 60 s
    for (size_t i = 0; i < tasks.size(); i++)
        EXPECT_EQ(tasks[i].first, i % 2 == 0 ? 30'000'000 : 60'000'000) << i;
    for (auto& task : tasks)
        task.second();
    EXPECT_EQ(timerTrims("com.kestrabox.launcher"), 2);
    EXPECT_EQ(timerTrims(kGame), 0);
}

// The messages a second start sends to the running player, by action.
TEST(PlrLaunch, ASecondStartHandsItsActionOverInOrder)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    IpcCapture running(utlObjectName("plr_Pie64"), std::vector<uint8_t>(8, 0));
    const struct {
        std::vector<std::string> args;
        std::vector<uint32_t> opcodes;
    } cases[] = {
        { {}, { PLR_RPC_BRING_TO_FRONT } },
        { { "--hidden" }, {} },
        { { "--cmd", "launchApp", "--package", "p", "--source", "desktop_shortcut" },
            { PLR_RPC_BRING_TO_FRONT, PLR_RPC_EFFECT_GET_SHARE_DATA, PLR_RPC_LAUNCH_APP } },
        { { "--cmd", "installApk", "--filepath", "/a.apk", "--hidden" }, { PLR_RPC_INSTALL_APK } },
        { { "--cmd", "installApk", "--filepath", "/a.apk" },
            { PLR_RPC_BRING_TO_FRONT, PLR_RPC_INSTALL_APK } },
        // These three leave the running player where it is.
        { { "--cmd", "uninstallApp", "--package", "p" }, { PLR_RPC_UNINSTALL_APP } },
        { { "--cmd", "updateEffect", "--uid", "u", "--token", "t" }, { PLR_RPC_UPDATE_EFFECT } },
        { { "--cmd", "callAffiliateTrackingForPackage", "--package", "p", "--source", "s" },
            { PLR_RPC_AFFILIATE_TRACKING_FOR_PACKAGE } },
        { { "--cmd", "installApp", "--package", "p" }, {} }, // no store
        { { "--cmd", "LaunchApp" }, {} },
    };
    size_t seen = 0;
    plrAddCmdLineOptions(plrGlobals().cmdLine);
    for (const auto& c : cases) {
        QStringList argv { "QV-Player", "--instance", "Pie64" };
        for (const std::string& a : c.args)
            argv << QString::fromStdString(a);
        PlrGlobals& g = plrGlobals();
        ASSERT_TRUE(g.cmdLine.parse(argv)) << g.cmdLine.errorText().toStdString();
        g.hidden = g.cmdLine.isSet(QStringLiteral("hidden"));
        plrPerformCommandLineAction(true);
        ASSERT_TRUE(running.waitForPackets(seen + c.opcodes.size()));
        const auto packets = running.packets();
        ASSERT_EQ(packets.size(), seen + c.opcodes.size()) << argv.join(' ').toStdString();
        for (size_t i = 0; i < c.opcodes.size(); ++i) {
            uint32_t op = 0;
            std::memcpy(&op, packets[seen + i].bytes.data(), 4);
            EXPECT_EQ(op, c.opcodes[i]) << argv.join(' ').toStdString();
            if (op == PLR_RPC_LAUNCH_APP) { // with the source of the launch
                std::vector<IpcArg> args;
                const auto& bytes = packets[seen + i].bytes;
                ASSERT_EQ(ipcUnpackArgs(bytes.data(), static_cast<uint32_t>(bytes.size()),
                              plrRpcSignature(PLR_RPC_LAUNCH_APP), args),
                    0);
                EXPECT_EQ(args.at(1).bytes, "desktop_shortcut");
            }
        }
        seen = packets.size();
    }
    EXPECT_TRUE(plrTestLogged("store not set for installApp option"));
    EXPECT_TRUE(plrTestLogged("unknown cmd LaunchApp"));
}

// A launch through the sibling app asks it for the game's shortcut, unless
// the product's main application runs: that one takes the launch itself.
TEST(PlrLaunch, AKbxLaunchGoesToTheSiblingAppUnlessTheMainApplicationRuns)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    PlrGlobals& g = plrGlobals();
    g.hidden = false;
    plrAddCmdLineOptions(g.cmdLine);
    ASSERT_TRUE(g.cmdLine.parse(
        { "QV-Player", "--instance", "Pie64", "--cmd", "launchAppWithKbx", "--package", "com.some.app" }));
    // No sibling installed yet: an attempt says so in the log at once.
    const std::string attempted = "the sibling app is not installed";
    {
        std::promise<void> held;
        std::promise<void> release;
        std::thread app([&] { // another process would hold it alike
            XmutexNamed m;
            EXPECT_EQ(m.init(UTL_APP_OBJECT), 0);
            m.lock();
            held.set_value();
            release.get_future().wait();
            m.unlock();
        });
        held.get_future().wait();
        plrPerformKbxLaunchIfRequired(false);
        release.set_value();
        app.join();
    }
    EXPECT_FALSE(plrTestLogged(attempted));
    plrPerformKbxLaunchIfRequired(false);
    EXPECT_TRUE(plrTestLogged(attempted));

    // The sibling gets the shortcut request as its argument.
    const std::filesystem::path program = kboTestMakeDir("sibling") / "kbx";
    kboTestWriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.args\"\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(utlSetKbxRegString("run", program.string()));
    plrPerformKbxLaunchIfRequired(false);
    const std::filesystem::path args = program.string() + ".args";
    ASSERT_TRUE(plrTestWaitUntil([&] { return std::filesystem::exists(args); }, kPlrTestWait));
    EXPECT_EQ(plrTestReadFile(args), plrKbxShortcutRequest("com.some.app", "Pie64") + "\n");
    utlSetKbxRegString("run", "");
}

// A first start's action carried out at the first Ready hands its share id
// (a shortcut of another user's shared data) to the effects, the colour
// filter and the texture map, the launch before the guest starts the app.
TEST(PlrLaunch, AFirstStartsActionHandsItsShareIdOn)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    installGame();
    PlrTestGuest guest;
    plrAddCmdLineOptions(plrGlobals().cmdLine);
    const auto run = [](const QStringList& args) {
        QStringList argv { "QV-Player", "--instance", "Pie64" };
        argv << args;
        PlrGlobals& g = plrGlobals();
        ASSERT_TRUE(g.cmdLine.parse(argv)) << g.cmdLine.errorText().toStdString();
        plrPerformCommandLineAction(false);
    };
    const auto handedOn = [](const std::string& csid) {
        const std::string what = "] csid:" + csid + ", pkg:" + kGame;
        return XplTestLog::contains("EFFECT I: [effectGetShareData" + what)
            && XplTestLog::contains("TMAP I: [tmapOnGetShareData" + what)
            && XplTestLog::contains("GFILTER I: [gfilterOnGetShareData" + what);
    };

    run({ "--cmd", "launchApp", "--package", QString::fromStdString(kGame), "--csid", "share7", "--source",
        "desktop_shortcut" });
    ASSERT_TRUE(guest.waitCalls(1));
    EXPECT_EQ(
        guest.calls(), std::vector<std::string> { "LaunchActivity " + kGame + " " + kGameActivity + " " });
    EXPECT_TRUE(handedOn("share7"));
    {
        // The game of the command line gets no overlays of its own.
        std::lock_guard lock(plrGlobals().launchMutex);
        EXPECT_EQ(plrGlobals().cmdLinePackage, kGame);
    }
    {
        std::lock_guard lock(g_gfilter.lock);
        EXPECT_EQ(g_gfilter.csid, "share7");
        EXPECT_EQ(g_gfilter.sharePackage, kGame);
    }

    // The store's install page, then the share id.
    run({ "--cmd", "installApp", "--store", "com.example.store", "--package", QString::fromStdString(kGame),
        "--csid", "share8" });
    ASSERT_TRUE(guest.waitCalls(2));
    EXPECT_EQ(guest.calls().back().rfind("LaunchAppStore com.example.store " + kGame, 0), 0u)
        << guest.calls().back();
    EXPECT_TRUE(handedOn("share8"));
}

} // namespace

} // namespace PlrLaunch_test
