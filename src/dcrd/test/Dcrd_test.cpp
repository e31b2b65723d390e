// Rich presence against the presence library stand-in: the activity table,
// the core's life with the setting, and the library's failures.

#include "dcrd/Dcrd.h"

#include "appc/Appc.h"
#include "conf/Conf.h"
#include "discord/DiscordTest.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"
#include "utl/UtlDirs.h"
#include "utl/UtlNames.h"
#include "xpl/Xreg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls every 10 ms for up to 20 seconds. The last call after the deadline catches a condition
// that came true during the final sleep.
template <typename Pred> bool waitFor(Pred pred)
{
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        if (pred())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

std::string str(const boost::json::object& o, const char* key) { return std::string(o.at(key).as_string()); }

// Gives each test its own folder, a configuration with the setting on and one cached app. SetUp
// does not call dcrdInit, so a test starts without a core and makes one through setEnabled.
class Dcrd : public testing::Test {
protected:
    void SetUp() override
    {
        confFini();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path dir = kboTestMakeDir(info->name());
        // The registry value is written before the directory caches are reset, so that the next
        // lookup finds this test's folder and not the one of the test before.
        ASSERT_TRUE(
            xregWriteString(XREG_HKEY_LOCAL_MACHINE, UTL_PRODUCT_REG_KEY, UTL_REG_DATA_DIR, dir.string()));
        utlResetDirCachesForTest();
        std::ofstream(dir / "kestrabox.conf") << "kbo.enable_discord_integration=\"1\"\n";
        ASSERT_EQ(confInit((dir / "kestrabox.conf").string(), false, false), 0);
        appcInit("Pie64");
        // The only app put in the cache; its label "Tiny Game" is what the update tests expect as
        // the details text.
        ASSERT_EQ(appcGetInstance()->syncInstalledApps(
                      R"({"filename": "", "apps": [{"package": "com.tiny.game", "activity": "a", )"
                      R"("appLabel": "Tiny Game", "versionCode": 1, "versionName": "1"}]})"),
            0);
        // With 50 ms in place of a second, a switch-off reaches the callback thread quickly.
        dcrdSetPeriodForTest(50);
        discordTestReset();
    }
    void TearDown() override
    {
        // Every test ends with the core gone, as the next one starts.
        setEnabled(false);
        EXPECT_TRUE(waitFor([] { return !dcrdIsActive(); }));
        discordTestReset();
        confFini();
    }
    // Changing the configuration value does nothing by itself; dcrdInit has to read it again.
    static void setEnabled(bool on)
    {
        confSetBool("kbo.enable_discord_integration", on);
        dcrdInit();
    }
    XplTestLog log;
};

TEST_F(Dcrd, ActivityRowsFollowThePackage)
{
    // One package and label with the texts expected for them. An empty string means that the field
    // must be left blank.
    struct Row {
        const char* package;
        const char* label;
        const char* details;
        const char* state;
        const char* largeImage;
        const char* largeText;
        const char* smallImage;
        const char* smallText;
    };
    const Row rows[] = {
        { "com.android.vending", "Play", "Google Play Store", "Searching", "krel-logo", "Kestrabox 5",
            "com_android_vending", "Google Play" },
        { "com.android.chrome", "Chrome", "About to start a game", "In lobby", "krel-logo", "Kestrabox 5", "",
            "" },
        { "com.kestrabox.launcher", "", "About to start a game", "In lobby", "krel-logo", "Kestrabox 5", "",
            "" },
        // Anywhere in the name: a system app of another vendor's prefix too.
        { "org.vendor.com.android.settings", "", "About to start a game", "In lobby", "krel-logo",
            "Kestrabox 5", "", "" },
        // "com.google.android" holds no "com.android": an app.
        { "com.google.android.youtube", "YouTube", "YouTube", "Playing", "f9ee0578fe1cc94de7482bd41accb329",
            "YouTube", "krel-logo", "KestraBox 5" },
        { "com.not.cached", "", "", "Playing", "5667a702b4a3dca6c09f148a30a9af8e", "", "krel-logo",
            "KestraBox 5" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.package);
        // The start time is an arbitrary number that must come through unchanged for every kind of
        // package.
        const DiscordActivity a = dcrdMakeActivity(r.package, r.label, 1234);
        EXPECT_EQ(a.type, 0);
        EXPECT_EQ(a.timestamps.start, 1234);
        EXPECT_STREQ(a.details, r.details);
        EXPECT_STREQ(a.state, r.state);
        EXPECT_STREQ(a.assets.largeImage, r.largeImage);
        EXPECT_STREQ(a.assets.largeText, r.largeText);
        EXPECT_STREQ(a.assets.smallImage, r.smallImage);
        EXPECT_STREQ(a.assets.smallText, r.smallText);
    }
}

TEST_F(Dcrd, LongLabelIsCutOnAWholeCharacter)
{
    // 126 ASCII bytes, then a two-byte character that would end at byte 128.
    const std::string label = std::string(126, 'a') + "\xC3\xA9" + "tail";
    // The label has 132 bytes. The cut begins at 127, on the character's second byte, and moves
    // back to 126, so neither half of it remains.
    const DiscordActivity a = dcrdMakeActivity("com.tiny.game", label, 0);
    EXPECT_EQ(std::string(a.details), std::string(126, 'a'));
    EXPECT_EQ(std::string(a.assets.largeText), std::string(126, 'a'));
    // One-byte characters need no step back, so all 127 bytes that fit are kept.
    const DiscordActivity b = dcrdMakeActivity("com.tiny.game", std::string(200, 'b'), 0);
    EXPECT_EQ(std::string(b.details), std::string(127, 'b'));
}

TEST_F(Dcrd, OnMakesOneCoreThatReportsTheCachedApp)
{
    // Taken before the core is made, as the lower bound for the start time checked further down.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                            .count();
    setEnabled(true);
    ASSERT_TRUE(dcrdIsActive());
    dcrdInit(); // a second init keeps the core
    const auto creates = discordTestCalls("create");
    ASSERT_EQ(creates.size(), 1u);
    // Version 2 and flag 1 are the values of DISCORD_VERSION and DISCORD_CREATE_NO_REQUIRE_CLIENT
    // that dcrdInit passes on.
    EXPECT_EQ(creates[0].at("version").as_int64(), 2);
    EXPECT_EQ(creates[0].at("flags").as_int64(), 1);
    EXPECT_NE(creates[0].at("clientId").as_int64(), 0);
    EXPECT_TRUE(log.contains("DCRD I: Initializing dcrd.."));

    dcrdUpdateActivity("com.tiny.game");
    dcrdUpdateActivity("com.android.vending");
    const auto updates = discordTestCalls("update");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(str(updates[0], "details"), "Tiny Game");
    EXPECT_EQ(str(updates[0], "state"), "Playing");
    EXPECT_EQ(str(updates[1], "details"), "Google Play Store");
    // One start for the core's whole life.
    EXPECT_GE(updates[0].at("start").as_int64(), before);
    // Equal because dcrdInit sets the start once, when it makes the core, and each update only
    // reads it.
    EXPECT_EQ(updates[0].at("start").as_int64(), updates[1].at("start").as_int64());
    EXPECT_TRUE(log.contains("Update activity for package com.tiny.game"));
}

TEST_F(Dcrd, OffEndsTheCoreAndLaterOnMakesANewOne)
{
    // No core was ever made here, so this shows that dcrdInit with the setting off makes no
    // library call at all.
    setEnabled(false);
    EXPECT_FALSE(dcrdIsActive());
    dcrdUpdateActivity("com.tiny.game"); // no core: nothing is sent
    EXPECT_TRUE(discordTestCalls().empty());

    setEnabled(true);
    const int64_t firstStart = [] {
        dcrdUpdateActivity("com.tiny.game");
        return discordTestCalls("update").at(0).at("start").as_int64();
    }();
    setEnabled(false);
    ASSERT_TRUE(waitFor([] { return !dcrdIsActive(); }));
    const auto calls = discordTestCalls();
    // At least create, update, clear and destroy. The two checks below look from the end, because
    // the activity has to be cleared while its core still exists.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(str(calls[calls.size() - 2], "op"), "clear");
    EXPECT_EQ(str(calls.back(), "op"), "destroy");
    dcrdUpdateActivity("com.tiny.game"); // after the shutdown: nothing
    EXPECT_EQ(discordTestCalls("update").size(), 1u);

    // Start times count whole milliseconds, so without a pause the second could equal the first
    // and the strict comparison at the end would fail.
    std::this_thread::sleep_for(5ms); // a later start time
    setEnabled(true);
    EXPECT_EQ(discordTestCalls("create").size(), 2u);
    dcrdUpdateActivity("com.tiny.game");
    EXPECT_GT(discordTestCalls("update").at(1).at("start").as_int64(), firstStart);
}

TEST_F(Dcrd, OffEndsTheCoreOneSecondAfterItsCallbacksRan)
{
    // Zero selects the default of 1000 ms, so this test runs against the real period.
    dcrdSetPeriodForTest(0);
    const auto start = std::chrono::steady_clock::now();
    setEnabled(true); // the callbacks run at once, the next time a second later
    setEnabled(false);
    ASSERT_TRUE(waitFor([] { return !dcrdIsActive(); }));
    const auto took = std::chrono::steady_clock::now() - start;
    // A lower bound that holds on a slow machine too: the clock was read before the thread
    // existed, and the thread waits a full period before it first looks at the flag.
    EXPECT_GE(took, 1000ms);
    EXPECT_EQ(discordTestCalls("destroy").size(), 1u);
    dcrdSetPeriodForTest(50);
}

TEST_F(Dcrd, TheCallbacksRunOnceASecond)
{
    dcrdSetPeriodForTest(0);
    // Guards waits, which the callback thread fills and this thread reads.
    std::mutex m;
    std::vector<std::chrono::milliseconds> waits;
    // The hook holds references to locals of this test, so it may only be removed, and the test
    // may only end, after the core is gone and the thread makes no more waits.
    dcrdSetWaitForTest([&](std::chrono::milliseconds wait) {
        std::lock_guard lock(m);
        waits.push_back(wait);
    });
    setEnabled(true);
    setEnabled(false);
    ASSERT_TRUE(waitFor([] { return !dcrdIsActive(); }));
    dcrdSetWaitForTest(nullptr);
    dcrdSetPeriodForTest(50);
    std::lock_guard lock(m);
    // The hook does not wait: the thread may go round several times before
    // the switch-off reaches it (a slow machine), each time for a second.
    ASSERT_FALSE(waits.empty());
    for (const std::chrono::milliseconds wait : waits)
        EXPECT_EQ(wait, 1000ms);
}

TEST_F(Dcrd, OffAndOnWithinOnePeriodKeepTheCore)
{
    // Two seconds leave room for both switches to fall within the thread's first wait, before it
    // looks at the flag.
    dcrdSetPeriodForTest(2000);
    setEnabled(true);
    setEnabled(false);
    setEnabled(true);
    EXPECT_TRUE(dcrdIsActive());
    EXPECT_EQ(discordTestCalls("create").size(), 1u);
    EXPECT_TRUE(discordTestCalls("destroy").empty());
    // Does not shorten the wait in progress, so TearDown may need up to two seconds to see the
    // core go.
    dcrdSetPeriodForTest(50);
}

TEST_F(Dcrd, RefusedCreationAndFailedUpdatesAreLogged)
{
    // The first number is the result of creation, the second that of updates; any value other than
    // 0 counts as a failure.
    discordTestScript(4, 0);
    setEnabled(true);
    EXPECT_FALSE(dcrdIsActive());
    EXPECT_TRUE(log.contains("DCRD E: Failed to instantiate Discord!"));
    dcrdUpdateActivity("com.tiny.game");
    EXPECT_TRUE(discordTestCalls("update").empty());

    // The next init with the setting on tries again; an update's failure
    // arrives through the callbacks the thread runs.
    discordTestScript(0, 5);
    // The setting is still on from before, so calling dcrdInit alone is enough for the new
    // attempt.
    dcrdInit();
    ASSERT_TRUE(dcrdIsActive());
    dcrdUpdateActivity("com.tiny.game");
    // Polled because the warning is written on the callback thread, some time after
    // dcrdUpdateActivity has returned.
    EXPECT_TRUE(waitFor([this] { return log.contains("DCRD W: activity update failed"); }));
}

} // namespace
