// The guest's start-up and volume host calls: the property request and the
// state it moves, the time zone, the volume and the touch-debugging switches;
// the first Ready's boot-completed steps and the key mapping's start.
// Each test runs in a child of its own: the configuration store and the
// zone are per process.

#include "PlrCoreSvcKit.h"
#include "PlrHcallEnv.h"
#include "PlrTestGuest.h"
#include "PlrTestUrls.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/guest/PlrHcall.h"
#include "plr/window/PlrUiGeometry.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "gamepad/GpadSim.h"
#include "hcall/Hcall.h"
#include "imap/Imap.h"
#include "ipctest/IpcTestKit.h"
#include "kmm/Kmm.h"
#include "qst/Qst.h"
#include "simguest/SimguestHcall.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "ui/UiBackend.h"
#include "ui/UiCloud.h"
#include "ui/input/UiGamepad.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xerr.h"
#include "xpl/Xproc.h"
#include "xpl/Xstr.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrHcall_test {

namespace {

void setUpStore(const std::string& extraConf = "")
{
    ipcTestEnsureApp();
    const auto data = plrTestInstallProduct(plrTestConfFor({ "Pie64" }) + extraConf);
    ASSERT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    plrGlobals().instanceName = "Pie64";
}

TEST(PlrHcall, GetPropsRetriesWithTheNeededLengthAndMovesToStartingAndroid)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    PlrGlobals& g = plrGlobals();
    g.state = PLR_STATE_STARTING_KERNEL;

    char one[1] = { 'x' };
    int needed = 0;
    EXPECT_EQ(plrGetPropsHcall(one, 1, &needed), XERR_FBIG);
    EXPECT_GT(needed, 1);
    EXPECT_EQ(plrGetState(), PLR_STATE_STARTING_KERNEL);

    std::vector<char> buffer(static_cast<size_t>(needed));
    int written = 0;
    EXPECT_EQ(plrGetPropsHcall(buffer.data(), needed, &written), 0);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(buffer.back(), '\0');
    EXPECT_NE(std::string(buffer.data()).find("kbo.instance=Pie64"), std::string::npos);
    EXPECT_EQ(plrGetState(), PLR_STATE_STARTING_ANDROID);
    EXPECT_TRUE(plrTestLogged("Player state: starting android"));

    // A repeated request takes a ready player back; a stopping one stays.
    g.state = PLR_STATE_READY;
    EXPECT_EQ(plrGetPropsHcall(buffer.data(), needed, &written), 0);
    EXPECT_EQ(plrGetState(), PLR_STATE_STARTING_ANDROID);
    plrSetState(PLR_STATE_STOPPING);
    EXPECT_EQ(plrGetPropsHcall(buffer.data(), needed, &written), 0);
    EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
}

TEST(PlrHcall, GetPropsReportsAnEntryTheGuestCannotTake)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    plrGlobals().state = PLR_STATE_STARTING_KERNEL;
    const std::string longValue(120, 'v'); // beyond what the guest takes
    ASSERT_EQ(confSetString("kbo.locale", longValue), 0);
    ASSERT_EQ(confCommit(), 0);
    std::vector<char> buffer(64 * 1024);
    int written = 0;
    EXPECT_EQ(plrGetPropsHcall(buffer.data(), static_cast<int>(buffer.size()), &written), 0);
    EXPECT_EQ(std::string(buffer.data()).find(longValue), std::string::npos);
    EXPECT_TRUE(plrTestLogged("Invalid conf entry. Key = kbo.locale, value = " + longValue));
    EXPECT_EQ(plrGetState(), PLR_STATE_STARTING_ANDROID); // the request still succeeds
    // The entry is reported as a statistic too: key and value, six empty fields.
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent().back();
    EXPECT_EQ(sent.field("tag"), "conf_stats");
    EXPECT_EQ(sent.field("arg1"), "kbo.locale");
    EXPECT_EQ(sent.field("arg2"), longValue);
    for (int i = 3; i <= 8; ++i)
        EXPECT_TRUE(sent.has("arg" + std::to_string(i)) && sent.field("arg" + std::to_string(i)).empty())
            << i;
    cldDeinit();
}

TEST(PlrHcall, TimeZoneFitsOrFallsBackToTheDefault)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    const std::string zone = "America/Argentina/Buenos_Aires"; // 30 bytes and its zero
    xprocSetEnv("TZ", zone);
    struct Case {
        int length;
        std::string expected; // what the buffer holds up to its first zero
    };
    const Case cases[] = {
        { 64, zone },
        { 31, zone }, // exactly the id and its zero
        { 30, "Asia/Calcutta" }, // one byte short
        { 14, "Asia/Calcutta" }, // exactly the default and its zero
        { 13, "" }, // not even the default fits: zeros only
        { 1, "" },
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(static_cast<size_t>(c.length) + 8, '#');
        plrGetTimeZoneHcall(buffer.data(), c.length);
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.length;
        // Every byte of the buffer is written, nothing beyond it.
        const std::string tail(buffer.data() + c.expected.size(), buffer.data() + c.length);
        EXPECT_EQ(tail, std::string(static_cast<size_t>(c.length) - c.expected.size(), '\0')) << c.length;
        EXPECT_EQ(std::string(buffer.data() + c.length, 8), std::string(8, '#')) << c.length;
    }
    EXPECT_TRUE(plrTestLogged("tzbuf = " + zone + ", len = 31, timeZoneID = " + zone));
    EXPECT_TRUE(plrTestLogged("len = 31 is greater than tzlen = 30, returning  default timeZoneID"));
}

TEST(PlrHcall, UnmutingEndsMuteAllInstancesOnlyWhenItWasSet)
{
    if (plrTestInChild())
        return;
    setUpStore("kbo.mute_all_instances=\"1\"\n");
    PlrGlobals& g = plrGlobals();
    const auto conf = utlDataDir() / "kestrabox.conf";

    plrInitVolumeHcall(false, 4, 25);
    EXPECT_EQ(g.maxVolume, 25);

    plrOnVolumeChangedHcall(true, 3);
    EXPECT_TRUE(g.muted);
    EXPECT_EQ(g.volume, 3);
    EXPECT_TRUE(confGetBool("kbo.mute_all_instances"));

    plrOnVolumeChangedHcall(false, 5);
    EXPECT_FALSE(g.muted);
    EXPECT_EQ(g.volume, 5);
    EXPECT_FALSE(confGetBool("kbo.mute_all_instances"));
    EXPECT_NE(plrTestReadFile(conf).find("kbo.mute_all_instances=\"0\""), std::string::npos);

    // Sound on again with the setting clear: nothing is written.
    const std::string before = plrTestReadFile(conf);
    plrOnVolumeChangedHcall(false, 6);
    EXPECT_EQ(plrTestReadFile(conf), before);
}

TEST(PlrHcall, InputDebuggingSwitchesAndDiskFlushWithoutAMachine)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    plrInitInputDebuggingStatusHcall(true, false);
    EXPECT_TRUE(plrGlobals().showTouchPoints);
    EXPECT_FALSE(plrGlobals().showPointerLocation);
    plrInitInputDebuggingStatusHcall(false, true);
    EXPECT_FALSE(plrGlobals().showTouchPoints);
    EXPECT_TRUE(plrGlobals().showPointerLocation);
    // The guest sends the disk switch only while the machine runs; without
    // one it gets a failure rather than a crash.
    EXPECT_EQ(plrConfigVdNoFlushHcall(true), -1);
}

TEST(PlrHcall, TheGuestsVibrationRumblesThePads)
{
    if (plrTestInChild())
        return;
    setUpStore();
    auto pads = std::make_shared<GpadSimDriver>();
    pads->plugXinput(0);
    gpadSetDriver(pads);
    uiSetInputHost(nullptr); // the pads' input is not asked here
    uiInitGamepads();
    confSetBool("kbo.enable_gamepad_detection", true);
    confSetBool("kbo.enable_gamepad_vibration", true);
    plrRegisterHcallHandlers();
    {
        std::lock_guard lock(plrGlobals().stateMutex);
        plrGlobals().state = PLR_STATE_READY;
    }
    // A minute: still rumbling when the poll thread's next pass comes.
    const std::vector<uint8_t> call
        = SimguestHcallMessage(SimguestHcallOnVibrate).i(60000).s("com.game").bytes();
    std::vector<uint8_t> message(HCALL_BUFFER_SIZE), reply(HCALL_BUFFER_SIZE);
    std::copy(call.begin(), call.end(), message.begin());
    ASSERT_TRUE(hcallDecode(message.data(), HCALL_BUFFER_SIZE, reply.data()));
    ASSERT_TRUE(plrTestWaitUntil([&] { return !pads->vibrations().empty(); }, kPlrTestWait));
    EXPECT_EQ(pads->vibrations().front(), (GpadSimVibration { 0, 0xFFFF, 0xFFFF }));
}

TEST(PlrHcall, OnlyWebAddressesOfTheGuestOpenInTheHostBrowser)
{
    if (plrTestInChild())
        return;
    ASSERT_NE(kboTestGuiApp(), nullptr);
    XplTestLog log;
    PlrTestUrls opened;
    // As the host-call worker hands them over.
    for (const char* url : { "https://example.com/page?a=1", "file:///etc/passwd", "javascript:alert(1)",
             "intent://scan/#Intent;scheme=zxing;end", "/home/user/.ssh/id_rsa", "http://example.com" })
        hcallPostTask([url] { plrOpenUrl(url); });
    ASSERT_TRUE(hcallWaitIdle(kPlrTestWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.urls.size() == 2; }));
    EXPECT_EQ(
        opened.urls, (std::vector<std::string> { "https://example.com/page?a=1", "http://example.com" }));
    for (const char* refused : { "file:///etc/passwd", "javascript:alert(1)",
             "intent://scan/#Intent;scheme=zxing;end", "/home/user/.ssh/id_rsa" })
        EXPECT_TRUE(
            XplTestLog::contains(std::string("PLR W: plrOpenUrl: not a web address, not opened: ") + refused))
            << refused;
}

TEST(PlrHcall, TheKeyMappingOfAReadyBeforeTheEngineStartsWithTheEngine)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore();
    PlrTestGuest guest;
    const std::filesystem::path folder = kmmSchemeFolder() / "UserFiles";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "com.example.game.cfg")
        << R"({"MetaData": {"ParserVersion": "17"}, "Strings": {}, "ControlSchemes": [{"Name": "S",
        "BuiltIn": false, "Selected": true, "GameControls": [{"Type": "Tap", "X": 10, "Y": 20, "Key": "Q"}]}]})";

    // A fast guest: the first app is Ready before the engine's start step.
    ASSERT_FALSE(imapIsInitialized());
    plrGlobals().state = PLR_STATE_STARTING_ANDROID;
    plrOnActivityDisplayedHcall("com.example.game", "com.example.game.Main", "");
    EXPECT_EQ(plrGetState(), PLR_STATE_READY);
    EXPECT_EQ(plrGlobals().foregroundPackage, "com.example.game");
    EXPECT_TRUE(plrTestLogged("Initializing kmm ..."));
    EXPECT_FALSE(XplTestLog::contains("KMM I: kmmInit")); // waits for the engine
    EXPECT_EQ(kmmGetActivePackage(), "");

    ASSERT_EQ(imapInit(), 0);
    plrActivateForegroundScheme(); // what the engine's start step does
    EXPECT_TRUE(XplTestLog::contains("KMM I: kmmInit: key mapping"));
    EXPECT_EQ(kmmGetActivePackage(), "com.example.game");
    EXPECT_TRUE(XplTestLog::contains("IMAP I: imapSetActivePackage: package com.example.game: 1 controls"));

    // Once the engine runs the host call activates at once.
    plrOnActivityDisplayedHcall("com.example.other", "com.example.other.Main", "");
    EXPECT_EQ(kmmGetActivePackage(), "com.example.other");
}

// The first Ready of a booted guest runs the boot-completed steps: the key
// mapping and then the effects start, the gamepad mode reaches the render
// window, the programmatic ads preference is counted when the cloud asks for
// it, the charger check runs; later apps run none of them again.
TEST(PlrHcall, TheFirstReadyRunsTheBootCompletedStepsOnce)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrHcallEnv env;
    PlrGlobals& g = plrGlobals();
    auto dialogs = std::make_shared<PlrTestDialogs>();
    dialogs->autoAnswer = [](const PlrDialogInfo&) { return static_cast<int>(PlrDialogResult::Closed); };
    plrSetDialogPresenter(dialogs);
    uiSetCloudCalls({ cldGetCommonQueryString, cldGetSupportLinksAsync, cldSendSettingStats,
        cldSendCustomResolutionStats, cldGetAppInfoAsync, cldGetUrlAsync });
    g.uiBackend = new UiBackend(nullptr);
    confSetBool("kbo.feature.send_programmatic_ads_boot_stats", true);
    confSetBool("kbo.enable_programmatic_ads", false);
    // On battery, the main window active.
    plrTestWriteFile(kboTestRoot() / "power" / "BAT0" / "type", "Battery\n");
    plrSetPowerSupplyDirForTest((kboTestRoot() / "power").string());
    ASSERT_EQ(g.chargerWarningMutex.init(utlGlobalObjectName("plrDisplayChargerWarning")), 0);
    g.mainWindowActive = true;
    const auto count = [](const std::string& text) {
        int n = 0;
        for (const std::string& l : XplTestLog::formatted())
            n += l.find(text) != std::string::npos;
        return n;
    };
    // The engine runs; a landscape guest display.
    if (!imapIsInitialized()) {
        ASSERT_EQ(imapInit(), 0);
    }
    g.fbWidth = 1280;
    g.fbHeight = 720;
    g.fbAspect = 1280.0f / 720.0f;
    g.state = PLR_STATE_STARTING_ANDROID;
    int x = 0, y = 0, w = 0, h = 0;
    plrGetRenderRect(&x, &y, &w, &h);
    ASSERT_GT(w, 0);
    ASSERT_NE(env.render->geometry(), QRect(x, y, w, h)); // where the test put it

    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    ASSERT_EQ(plrGetState(), PLR_STATE_READY);
    QCoreApplication::processEvents();
    EXPECT_LT(plrTestLogIndex("Player state: ready"), plrTestLogIndex("Initializing kmm ..."));
    EXPECT_LT(plrTestLogIndex("Initializing kmm ..."), plrTestLogIndex("Initializing effect ..."));
    EXPECT_TRUE(XplTestLog::contains("KMM I: kmmInit: key mapping"));
    EXPECT_EQ(kmmGetActivePackage(), "com.kestrabox.launcher");
    // The render window comes to where the render rectangle says. The main
    // window's size may still be settling (a configure from the window
    // system moves the centred picture by a pixel, and the render window
    // follows when that resize is handled), so this waits for the two to
    // agree rather than reading them once.
    const auto renderRect = [] {
        int rx = 0, ry = 0, rw = 0, rh = 0;
        plrGetRenderRect(&rx, &ry, &rw, &rh);
        return QRect(rx, ry, rw, rh);
    };
    EXPECT_TRUE(plrTestWaitUntil([&] { return env.render->geometry() == renderRect(); }, kPlrTestWait))
        << "render window " << env.render->geometry().x() << "," << env.render->geometry().y() << " "
        << env.render->geometry().width() << "x" << env.render->geometry().height();
    EXPECT_EQ(count("ACLineStatus"), 1);

    g.mainWindowActive = true; // whatever the boot's window activation did
    plrOnActivityDisplayedHcall("com.example.game", "Main", "com.kestrabox.launcher");
    plrOnActivityDisplayedHcall("com.kestrabox.launcher", "Home", "");
    QCoreApplication::processEvents();
    EXPECT_EQ(kmmGetActivePackage(), "com.kestrabox.launcher");
    EXPECT_EQ(count("Initializing kmm ..."), 1);
    EXPECT_EQ(count("Initializing effect ..."), 1);
    EXPECT_EQ(count("KMM I: kmmInit"), 1);
    EXPECT_EQ(count("ACLineStatus"), 1);
    const auto stats = PlrHcallEnv::sent("/qv_suite/setting_stats", 1);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].field("event_type"), "programmatic_ads_preference");
    EXPECT_EQ(stats[0].field("sub_event_type"), "allow_ads");
    EXPECT_EQ(stats[0].field("arg1"), "disabled");
    ASSERT_TRUE(cldTestWaitIdle());
    int settingStats = 0;
    for (const CldTestSent& r : cldTestSent())
        settingStats += r.path == "/qv_suite/setting_stats";
    EXPECT_EQ(settingStats, 1);
    g.uiBackend = nullptr;
}

TEST(PlrHcall, TheQuestOfHostCall51CountsTheAppsInFrontWhateverTheirCase)
{
    if (plrTestInChild())
        return;
    setUpStore();
    PlrTestGuest guest;
    ASSERT_EQ(cldInit("Pie64", false), 0);
    cldTestReset();
    plrRegisterHcallHandlers();
    std::atomic<int64_t> now = 1000000000000;
    qstSetClockForTest([&] { return now.load(); });
    qstSetPeriodForTest(std::chrono::hours(1)); // checked by hand below
    const std::vector<uint8_t> call = SimguestHcallMessage(SimguestHcallUpdateQuestRules)
                                          .s(R"({"quest": {"quest_name": "Q", "details": [{"rule_id": "r",
        "app_pkg": "com.Example.Game", "usage_time": 30, "user_interactions": 0, "num_of_occurrences": 1,
        "cloud_handler": ""}]}})")
                                          .bytes();
    std::vector<uint8_t> message(HCALL_BUFFER_SIZE), reply(HCALL_BUFFER_SIZE);
    std::copy(call.begin(), call.end(), message.begin());
    ASSERT_TRUE(hcallDecode(message.data(), HCALL_BUFFER_SIZE, reply.data()));
    ASSERT_TRUE(hcallWaitIdle(kPlrTestWait));
    // Android's own screen before Ready is not the user's.
    plrGlobals().state = PLR_STATE_STARTING_ANDROID;
    plrOnActivityDisplayedHcall("com.android.settings", "com.android.settings.Main", "");
    now += 5000000000;
    EXPECT_EQ(qstGetTotalTimeForPackage("com.android.settings"), 0);
    plrOnActivityDisplayedHcall("com.example.game", "com.example.game.Main", "");
    ASSERT_EQ(plrGetState(), PLR_STATE_READY);
    now += 20000000000;
    // The same app again: its seconds count all the same.
    plrOnActivityDisplayedHcall("com.example.game", "com.example.game.Level", "");
    now += 10000000000;
    EXPECT_EQ(qstGetTotalTimeForPackage("com.example.game"), 30);
    EXPECT_EQ(qstGetTotalTimeForPackage("com.android.settings"), 0);
    qstUpdate();
    // Among the activity's own statistics.
    CldTestSent sent;
    ASSERT_TRUE(plrTestWaitUntil(
        [&] {
            for (const CldTestSent& r : cldTestSent())
                if (r.path == CLD_QUEST_RULE_DEFAULT_PATH)
                    sent = r;
            return !sent.path.empty();
        },
        kPlrTestWait));
    EXPECT_EQ(sent.field("rule_id"), "r");
    EXPECT_EQ(sent.field("usage_time"), "30");
    cldDeinit();
}

TEST(PlrHcall, AStartUpMacroOfAnEarlyReadyWaitsForTheMacroModule)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    setUpStore("kbo.startup_macro=\"Farm\"\n");
    // The macro module's answer when it is asked: this test gives it no macros.
    const auto asked = [] {
        int n = 0;
        for (const std::string& l : XplTestLog::formatted())
            n += l.find("mnsPlayMacro: no macro Farm; nothing played") != std::string::npos;
        return n;
    };

    // Ready comes first: the macro is due but the module is not asked yet.
    EXPECT_TRUE(plrPlayStartupMacro());
    EXPECT_TRUE(XplTestLog::contains("plrPlayStartupMacro: the start-up macro waits for the macro module"));
    EXPECT_EQ(asked(), 0);
    // The module's start step asks it, once.
    plrMacrosStarted();
    EXPECT_EQ(asked(), 1);
    plrMacrosStarted();
    EXPECT_EQ(asked(), 1);
    // Once the module runs, Ready asks it at once; without a macro named, never.
    EXPECT_TRUE(plrPlayStartupMacro());
    EXPECT_EQ(asked(), 2);
    confSetString("kbo.startup_macro", "");
    EXPECT_FALSE(plrPlayStartupMacro());
    EXPECT_EQ(asked(), 2);
}

} // namespace

} // namespace PlrHcall_test
