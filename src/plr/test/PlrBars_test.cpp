// What the player does for its side bar and top bar beyond the QML: the
// airplane-mode shortcut switches the guest as the bar's button does, and an
// app in front gets its pan key told once and opens in full screen when it
// is set to. Each test runs in a child of its own (PlrHcallEnv.h).

#include "PlrHcallEnv.h"

#include "plr/guest/PlrHcall.h"
#include "plr/window/PlrShortcut.h"

#include "bridge/client/BridgeRpc.h"
#include "imap/Imap.h"
#include "kmm/Kmm.h"
#include "testkit/KboTestWait.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBars_test {

namespace {

const std::string kGame = "com.example.game";
const std::string kOther = "com.example.other";
const std::string kLauncher = "com.kestrabox.launcher";
const std::string kQuest = "com.kestrabox.quest";

// The calls whose text begins with prefix.
Log callsOf(const Log& calls, const std::string& prefix)
{
    Log out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
        [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    return out;
}

TEST(PlrBars, TheAirplaneShortcutSwitchesTheGuestAndTheSideBar)
{
    if (plrTestInChild())
        return;
    PlrBackendEnv env;
    plrGlobals().backend = &env.backend;
    plrShortcutListReinit();
    const int h = uiKeyNameToCode("H");
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(env.press(env.renderId(), h, UI_KEY_FLAG_CTRL | UI_KEY_FLAG_SHIFT));
    EXPECT_EQ(env.guestCalls(2), (Log { "SetAirplaneMode 1", "SetAirplaneMode 0" }));
    EXPECT_EQ(env.calls(),
        (Log { "fShowAirplaneSettingChangedToast true", "fToggleAirplaneModeSetting true",
            "fShowAirplaneSettingChangedToast false", "fToggleAirplaneModeSetting false" }));
    confDiscard(); // stored and committed
    EXPECT_FALSE(confGetInstanceBool("airplane_mode_active"));
    EXPECT_FALSE(confGetInstanceString("airplane_mode_active_time").empty());
}

TEST(PlrBars, AnAppInFrontGetsItsPanKeyOnceAndOpensInFullScreenWhenLaunchedSo)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    PlrHcallEnv env;
    PlrBackendEnv::installGames();
    PlrGlobals& g = plrGlobals();
    g.backend = &env.backend;
    {
        std::lock_guard lock(g.launchMutex);
        g.cmdLinePackage = kGame; // the command line launched the game
    }
    // The engine runs and the first Ready started the key mapping: the
    // schemes follow the app in front at once.
    if (!imapIsInitialized()) {
        ASSERT_EQ(imapInit(), 0);
    }
    plrStartKeyMapping();
    // The other game opens in full screen; the game aims with F1.
    {
        std::lock_guard lock(g.stateMutex);
        g.foregroundPackage = kOther;
    }
    env.backend.setLaunchInFullScreenForAppPkg(true);
    const std::filesystem::path folder = kmmSchemeFolder() / "UserFiles";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (kGame + ".cfg"))
        << R"({"MetaData": {"ParserVersion": "17"}, "Strings": {}, "ControlSchemes": [{"Name": "S",
        "BuiltIn": false, "Selected": true, "GameControls": [{"Type": "Pan", "X": 50, "Y": 50,
        "KeyStartStop": "F1"}]}]})";
    {
        std::lock_guard lock(g.stateMutex);
        g.foregroundPackage = kLauncher;
        g.state = PLR_STATE_READY;
    }
    g.fullScreen = false;
    env.clearCalls();

    const struct {
        std::string package;
        std::string caller;
    } steps[] = {
        { kGame, kLauncher }, // its pan key
        { kLauncher, "" }, { kGame, kLauncher }, // told already
        { kOther, kOther }, // started itself: stays windowed
        { kLauncher, "" }, { kOther, kLauncher }, // launched: full screen
        { kLauncher, "" }, { kOther, kLauncher }, // in full screen already: stays so
    };
    std::vector<std::vector<uint8_t>> displayed;
    for (const auto& s : steps) {
        plrOnActivityDisplayedHcall(s.package, s.package + ".Main", s.caller);
        displayed.push_back(bridgeOnAppDisplayedPacket("Pie64", s.package.c_str()));
        if (s.caller == s.package) {
            EXPECT_EQ(callsOf(env.calls(), "fUiShowFullscreen"), Log {});
            EXPECT_FALSE(g.fullScreen);
        }
    }
    // The launcher hears of every app in front, in order.
    EXPECT_EQ(env.bridgePackets(displayed.size()), displayed);
    const Log calls = env.calls();
    EXPECT_EQ(callsOf(calls, "fUiShowPanControlTooltip"), (Log { "fUiShowPanControlTooltip F1" }));
    EXPECT_EQ(callsOf(calls, "fUiShowFullscreen"), (Log { "fUiShowFullscreen true" }));
    EXPECT_TRUE(g.fullScreen);
    // The app the command line launched gets no overlays; the others do.
    KBO_TRY_TRUE(plrTestLogged("plrShowActivityOverlays: " + kOther), 5000);
    EXPECT_FALSE(plrTestLogged("plrShowActivityOverlays: " + kGame));

    // The quest app's statistic tells whether the top bar's icon opened it.
    g.questIconClicked = true;
    for (const std::string& p : { kQuest, kLauncher, kQuest })
        plrOnActivityDisplayedHcall(p, p + ".Main", kLauncher);
    const auto questEvents = [] {
        std::vector<std::string> out;
        for (const CldTestSent& s : cldTestSent())
            if (s.field("tag") == "quest_button_clicked")
                out.push_back(s.field("event_type"));
        return out;
    };
    KBO_TRY_EQ(questEvents(),
        (std::vector<std::string> { "zq5_quest_topbar_icon_clicked", "zq5_quest_home_app_icon_clicked" }),
        5000);
}

} // namespace

} // namespace PlrBars_test
