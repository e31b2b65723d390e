// PlrBackend's window commands and Android keys as the guest, the engine
// and the main window's QML see them: the bars' keys through the macros,
// mute and volume, the shake key, the memory-trim toast and the mini
// player.
#include "PlrInputEnv.h"
#include "PlrTestGuest.h"

#include "plr/eng/PlrAdsBackend.h"
#include "plr/face/PlrBackend.h"
#include "plr/window/PlrActions.h"
#include "plr/window/PlrTools.h"
#include "plr/window/PlrUiGeometry.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "conf/Conf.h"
#include "hcall/Hcall.h"
#include "imap/records/ImapControl.h"

#include <QRect>
#include <QScreen>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrBackendWindow_test {

namespace {

using namespace std::chrono_literals;

// What the backend's commands need besides the windows: the macros apply
// their UI events through the player, as the module start-up sets them.
struct CommandsEnv : PlrInputEnv {
    CommandsEnv() { mnsSetUiHandlers({ plrInjectUiEvent, plrSetGuestVolume }); }
    ~CommandsEnv() { mnsResetForTest(); }

    // The guest calls once n have arrived.
    std::vector<std::string> guestCalls(size_t n)
    {
        EXPECT_TRUE(guest.waitCalls(n));
        EXPECT_TRUE(hcallWaitIdle(kPlrTestWait));
        return guest.calls();
    }

    PlrTestGuest guest;
    PlrBackend backend;
};

TEST(PlrBackendWindow, TheBarsKeysReachTheGuestThroughTheMacros)
{
    if (plrTestInChild())
        return;
    CommandsEnv env;
    const struct {
        void (PlrBackend::*press)();
        Log keys;
    } buttons[] = {
        { &PlrBackend::onBackClicked,
            { "input: key 0xe0", "input: key 0x6a", "input: key 0xe0", "input: key 0xea" } },
        { &PlrBackend::onHomeClicked,
            { "input: key 0xe0", "input: key 0x10", "input: key 0xe0", "input: key 0x90" } },
        { &PlrBackend::onRecentAppsClicked,
            { "input: key 0xe0", "input: key 0x19", "input: key 0xe0", "input: key 0x99" } },
    };
    for (const auto& b : buttons) {
        env.engine.guest.clear();
        (env.backend.*b.press)();
        EXPECT_EQ(env.engine.guest.log, b.keys);
    }
    // The volume keys step the side bar's level (7 of 15) by one.
    env.backend.onVolumeUp();
    env.backend.onVolumeDown();
    EXPECT_EQ(env.guestCalls(2), (Log { "SetVolume 0 8", "SetVolume 0 6" }));
}

// The title bar's close button stops the player (with the user's reason
// unless the QML gives one); the settings' restart stops it to start again.
TEST(PlrBackendWindow, TheCloseButtonAndTheRestartStopThePlayer)
{
    const struct {
        const char* what;
        void (*press)(PlrBackend&);
        const char* reason;
        bool restart;
    } cases[] = {
        { "close", [](PlrBackend& b) { b.onCloseCalled(); }, "reason Close_by_user", false },
        { "close for a reason", [](PlrBackend& b) { b.onCloseCalled(QStringLiteral("Close_by_tray")); },
            "reason Close_by_tray", false },
        { "restart", [](PlrBackend& b) { b.restartPlayer(); }, "reason ,", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (plrTestInChild())
            continue;
        CommandsEnv env;
        XplTestLog log;
        c.press(env.backend);
        EXPECT_EQ(plrGetState(), PLR_STATE_STOPPING);
        EXPECT_TRUE(log.contains(c.reason));
        EXPECT_EQ(plrGlobals().restartRequested.load(), c.restart);
    }
}

TEST(PlrBackendWindow, ForcedMuteSetsTheFlagFirstAndTheToggleLeavesItToTheGuest)
{
    if (plrTestInChild())
        return;
    CommandsEnv env;
    PlrGlobals& g = plrGlobals();
    env.backend.forceMuteUnmute(true);
    ASSERT_TRUE(hcallWaitIdle(kPlrTestWait));
    EXPECT_TRUE(g.muted);
    // Twice before the guest reports: the same request twice, the flag kept.
    env.backend.muteUnmuteVolume();
    env.backend.muteUnmuteVolume();
    // The slider's level of 10 steps, on the guest's scale of 15.
    env.backend.requestSetVolume(false, 5, 10);
    EXPECT_EQ(
        env.guestCalls(4), (Log { "SetVolume 1 7", "SetVolume 0 7", "SetVolume 0 7", "SetVolume 0 7" }));
    EXPECT_TRUE(g.muted);
}

TEST(PlrBackendWindow, ShakePressesAndReleasesTheShakeKeyInTheEngine)
{
    if (plrTestInChild())
        return;
    CommandsEnv env;
    plrSetShakeStepForTest(0);
    auto control = std::make_unique<ImapTestControl>();
    imapParseKeys(control->keys, "Shake", "");
    ImapTestRt& rt = env.engine.add(std::move(control));
    env.backend.shake();
    EXPECT_EQ(rt.events, (Log { "key 1 135 0", "key 2 135 0" }));
}

TEST(PlrBackendWindow, TheTrimToastSaysWhatWasFreedOrThatNothingWas)
{
    if (plrTestInChild())
        return;
    XplTestLog log;
    CommandsEnv env;
    const struct {
        int bytes;
        const char* info;
        bool warned;
        Log calls;
    } cases[] = {
        { 0, "Memory trimmed 0 MB", false, { "fShowMemoryTrimmedToast 0" } },
        { 1048575, "Memory trimmed 0 MB", false, { "fShowMemoryTrimmedToast 0" } },
        { -3 * 1048576, "Memory trimming failed (-3145728): nothing was freed", true,
            { "fShowMemoryTrimmedToast -1" } },
        { 1048576, "Memory trimmed 1 MB", false, { "fShowMemoryTrimmedToast 1" } },
        { 5 * 1048576 + 1048575, "Memory trimmed 5 MB", false, { "fShowMemoryTrimmedToast 5" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        XplTestLog::clear();
        env.clearCalls();
        plrReportTrimmedMemory(c.bytes);
        EXPECT_TRUE(plrTestLogged(c.info));
        EXPECT_EQ(plrTestLogged("Memory trimming failed"), c.warned);
        EXPECT_FALSE(plrTestLogged("negative"));
        EXPECT_EQ(env.calls(), c.calls);
    }
    // The button's own run: a worker that reports whatever it measured.
    XplTestLog::clear();
    env.backend.onTrimMemoryClicked();
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return plrTestLogged("Memory trimmed ") || plrTestLogged("Memory trimming failed"); },
        kPlrTestWait.count()));
}

TEST(PlrBackendWindow, TheMiniPlayerResizesTheWindowAndTellsTheCloud)
{
    if (plrTestInChild())
        return;
    CommandsEnv env;
    cldTestReset();
    ASSERT_EQ(cldInit("Pie64", false), 0);
    PlrGlobals& g = plrGlobals();
    g.fbAspect = 16.0f / 9.0f;
    g.foregroundPackage = "com.example.game";
    g.margins = { 1, 33, 1, 1 }; // the frame without the side bar
    env.backend.resizeToMiniPlayer();
    // 280 high: a picture of 246 x 437 (cut to whole pixels) and the frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return env.main->width() == 439 && env.main->height() == 280; }))
        << env.main->width() << "x" << env.main->height();
    ASSERT_TRUE(cldTestWaitForSent(1));
    const CldTestSent sent = cldTestSent().back();
    EXPECT_EQ(sent.field("tag"), "mini_mode_stats");
    EXPECT_EQ(sent.field("app_pkg"), "com.example.game");
    EXPECT_EQ(sent.field("disable_pin_to_top"), "false");
    // A banner column shown beside the game widens it.
    PlrAdsBackend ads(nullptr);
    ads.setCurrentBannerAdVisibile(true);
    g.adsBackend = &ads;
    g.margins.left = 1 + 88;
    env.backend.resizeToMiniPlayer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return env.main->width() == 527 && env.main->height() == 280; }))
        << env.main->width() << "x" << env.main->height();
    // A narrower column: as wide as the picture needs beside it, in the
    // same corner.
    g.margins.left = 1 + 66;
    const QRect corner = env.main->geometry();
    env.backend.resizeToMiniPlayer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return env.main->width() == 505 && env.main->height() == 280; }))
        << env.main->width() << "x" << env.main->height();
    EXPECT_EQ(env.main->geometry().bottomRight(), corner.bottomRight());
    g.adsBackend = nullptr;
    ASSERT_TRUE(cldTestWaitForSent(3));
    cldDeinit();
}

// The mini player is a passing state: leaving it gives the window back where
// it came from (the QML's geometry from before it hid the side bar), a second
// entry keeps the first's place, and the geometry saved at stop meanwhile is
// that one, not the small window's.
TEST(PlrBackendWindow, TheMiniPlayerGivesTheWindowBackAndSavesWhereItCameFrom)
{
    if (plrTestInChild())
        return;
    CommandsEnv env;
    PlrGlobals& g = plrGlobals();
    g.fbAspect = 16.0f / 9.0f;
    g.margins = { 1, 33, 1, 1 };
    const QRect cameFrom(120, 90, 1000, 574);
    EXPECT_TRUE(env.backend.leaveMiniPlayer(true).isEmpty()); // not in it
    env.backend.resizeToMiniPlayer(cameFrom);
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.main->width() == 439 && env.main->height() == 280; }));
    env.backend.resizeToMiniPlayer(QRect(1, 2, 3, 4));
    plrSaveGeometry();
    EXPECT_EQ(confGetInstanceI32("gl_win_height"), 574 - 34);
    EXPECT_EQ(confGetInstanceI32("gl_win_x"), 1 + 120 - env.main->screen()->availableGeometry().x());
    EXPECT_EQ(env.backend.leaveMiniPlayer(true), cameFrom);
    EXPECT_TRUE(QTest::qWaitFor([&] { return env.main->geometry() == cameFrom; }))
        << env.main->x() << "," << env.main->y() << " " << env.main->width() << "x" << env.main->height();
    EXPECT_TRUE(env.backend.leaveMiniPlayer(true).isEmpty());
    // Left for maximise or full screen, the window stays; the QML keeps the
    // geometry for the restore.
    env.backend.resizeToMiniPlayer(cameFrom);
    ASSERT_TRUE(QTest::qWaitFor([&] { return env.main->width() == 439; }));
    EXPECT_EQ(env.backend.leaveMiniPlayer(false), cameFrom);
    EXPECT_EQ(env.main->width(), 439);
}

} // namespace

} // namespace PlrBackendWindow_test
