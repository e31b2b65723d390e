// The engine state: start-up from the configuration, timer ticks (by hand
// and on the timer thread with the manual clock), native gamepad mode and the
// life of runtimes in the engine's lists.

#include "conf/Conf.h"
#include "imap/Imap.h"
#include "imap/ImapState.h"
#include "imap/ImapUtils.h"
#include "imaptest/ImapTestKit.h"
#include "testkit/KboTest.h"
#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <string>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapEngine_test {

namespace {

constexpr int64_t kMs = IMAP_NS_PER_MS;

// The configuration store on a fresh file with one instance.
void configure(int fbWidth, int fbHeight, bool imageDetection, bool gamepadDetection)
{
    static int n = 0;
    const std::string path = (kboTestMakeDir("conf" + std::to_string(n++)) / "kestrabox.conf").string();
    std::ofstream(path).flush();
    confFini();
    ASSERT_EQ(confInit(path, false, false), 0);
    confCreateInstance("Pie64");
    ASSERT_EQ(confSetCurrentInstance("Pie64"), 0);
    ASSERT_EQ(confSetInstanceI32("fb_width", fbWidth), 0);
    ASSERT_EQ(confSetInstanceI32("fb_height", fbHeight), 0);
    confSetBool("kbo.enable_image_detection", imageDetection);
    confSetBool("kbo.enable_gamepad_detection", gamepadDetection);
}

void le32(ImapBytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(ImapEngine, InitReadsTheSettingsAndMakesTheSources)
{
    ImapTestEngine engine;
    ASSERT_NO_FATAL_FAILURE(configure(1920, 1080, false, true));
    EXPECT_FALSE(imapIsInitialized());
    for (const auto& source : gImap->mouseSources)
        EXPECT_EQ(source, nullptr); // not before start-up
    EXPECT_FALSE(gImap->keyMappingEnabled);

    XplTestLog log;
    engine.clock.set(5000 * kMs);
    ASSERT_EQ(imapInit(), 0);
    EXPECT_TRUE(imapIsInitialized());
    EXPECT_EQ(gImap->fbWidth, 1920);
    EXPECT_EQ(gImap->fbHeight, 1080);
    EXPECT_FALSE(imapIsImageDetectionEnabled());
    EXPECT_TRUE(gImap->gamepadDetection);
    EXPECT_TRUE(gImap->mouseTouchAllowed);
    EXPECT_TRUE(gImap->keyMappingEnabled);
    for (const auto& source : gImap->mouseSources) {
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->slot, -1);
    }
    for (int stick = 0; stick < IMAP_STICK_IDS; ++stick) {
        EXPECT_TRUE(gImap->stickFree[stick]) << stick;
        EXPECT_EQ(gImap->stickFreedAt[stick], 5000 * kMs) << stick;
    }
    EXPECT_TRUE(
        log.contains("IMAP I: imapInit: frame buffer 1920x1080, image detection off, gamepad detection "
                     "on, timer every 16 ms"));

    // Settings are read at start-up only; a second start-up reads them again
    // and renews the sources, lifting a finger a source held.
    gImap->mouseSources[2]->moveTo(50, 50, false);
    ASSERT_NO_FATAL_FAILURE(configure(1280, 720, true, false));
    EXPECT_EQ(gImap->fbWidth, 1920);
    ASSERT_EQ(imapInit(), 0);
    EXPECT_EQ(gImap->fbWidth, 1280);
    EXPECT_TRUE(imapIsImageDetectionEnabled());
    EXPECT_FALSE(gImap->gamepadDetection);
    EXPECT_FALSE(imapIsTouchSlotUsed(0));
    confFini();
}

TEST(ImapEngine, TicksReachEnabledRuntimesInListOrderAndFlushOnce)
{
    ImapTestEngine engine;
    std::vector<std::string> order;
    auto control = [&](const char* name) {
        auto c = std::make_unique<ImapTestControl>();
        c->onTimer = [&order, name](ImapTestRt& rt, int64_t now) {
            order.push_back(name);
            // Each runtime drags its finger by one percent a tick.
            rt.finger.moveTo(
                static_cast<float>(now / kMs - 1000), rt.finger.slot == -1 ? 10.0f : rt.finger.y + 1, false);
        };
        return c;
    };
    ImapTestRt& a = engine.add(control("a"));
    ImapTestRt& b = engine.add(control("b"));
    ImapTestRt& c = engine.add(control("c"));
    b.control.enabled = false;

    engine.clock.set(1016 * kMs);
    imapTimerTick();
    EXPECT_EQ(order, (std::vector<std::string> { "a", "c" }));
    EXPECT_EQ(a.events, (std::vector<std::string> { "timer 1016000000" }));
    EXPECT_TRUE(b.events.empty());
    // Both fingers went out in one record.
    ASSERT_EQ(engine.guest.records.size(), 1u);
    EXPECT_EQ(engine.guest.records[0], imapTestTouchRecord({ { 5242, 3276 }, { 5242, 3276 } }));

    b.control.enabled = true;
    engine.clock.set(1032 * kMs);
    imapTimerTick();
    EXPECT_EQ(order, (std::vector<std::string> { "a", "c", "a", "b", "c" }));
    ASSERT_EQ(engine.guest.records.size(), 2u);
    // 32 % -> 10485; 11 % -> 3604; b's new finger takes the lowest free slot, 2.
    EXPECT_EQ(
        engine.guest.records[1], imapTestTouchRecord({ { 10485, 3604 }, { 10485, 3604 }, { 10485, 3276 } }));

    // A tick in which nothing moves sends nothing.
    a.control.onTimer = b.control.onTimer = c.control.onTimer = nullptr;
    imapTimerTick();
    EXPECT_EQ(engine.guest.records.size(), 2u);
    EXPECT_EQ(c.events.size(), 3u);
}

// The timer thread runs on the engine clock: this child process starts the
// engine on a manual clock, moves the clock and counts the ticks. It returns
// the number of failed checks.
int timerThreadChild()
{
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    // Never destroyed: the child ends with the timer thread asleep in it.
    ImapTestEngine& engine = *new ImapTestEngine;
    configure(1920, 1080, true, true);
    std::vector<int64_t> ticks;
    auto control = std::make_unique<ImapTestControl>();
    control->onTimer = [&ticks](ImapTestRt&, int64_t now) { ticks.push_back(now); };
    engine.add(std::move(control));

    const int64_t t0 = 7000 * kMs;
    engine.clock.set(t0);
    imapInit();
    const std::vector<int64_t> deadlines = engine.clock.waitForSleepers(1);
    check(deadlines == std::vector<int64_t> { t0 + 16 * kMs }, "the first deadline is 16 ms after start-up");
    engine.clock.advanceTo(t0 + 16 * kMs - 1);
    check(ticks.empty(), "no tick before 16 ms");
    engine.clock.advanceTo(t0 + 16 * kMs);
    check(ticks == std::vector<int64_t> { t0 + 16 * kMs }, "one tick at 16 ms");
    // The next deadline is taken after the tick; a late wake-up gives one
    // tick, and the ticks it missed are not made up.
    engine.clock.advanceTo(t0 + 100 * kMs);
    check(ticks.size() == 2 && ticks[1] == t0 + 100 * kMs, "one tick after a late wake-up");
    engine.clock.advanceTo(t0 + 115 * kMs);
    check(ticks.size() == 2, "no tick before 16 ms after the last");
    engine.clock.advanceTo(t0 + 116 * kMs);
    check(ticks.size() == 3, "the next tick 16 ms after the last");

    bool named = false;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "imap-timer")
                named = true;
        }
        closedir(dir);
    }
    check(named, "the timer thread is named imap-timer");
    return failures;
}

TEST(ImapEngineDeathTest, TimerThreadTicksEvery16MsAfterTheLastTick)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(timerThreadChild()), testing::ExitedWithCode(0), "");
}

TEST(ImapEngine, GamepadModeIsAnnouncedOncePerChange)
{
    ImapTestEngine engine;
    XplTestLog log;
    gImap->gamepadMouseMode = true;
    ImapSetGamepadMode(1);
    EXPECT_FALSE(imapIsGamepadMouseMode());
    EXPECT_EQ(gImap->gamepadMode, 1);
    ASSERT_EQ(engine.guest.records.size(), 4u);
    for (uint32_t pad = 0; pad < 4; ++pad) {
        ImapBytes expected;
        le32(expected, 3); // record type: gamepad
        le32(expected, 2); // kind: the native gamepad mode
        le32(expected, 0); // code
        le32(expected, 1); // value: the mode
        le32(expected, pad); // pad index
        EXPECT_EQ(engine.guest.records[pad], expected) << pad;
    }
    EXPECT_EQ(log.texts(XLOG_MOD_IMAP), std::vector<std::string> { "ImapSetGamepadMode: 1" });

    // The mode already announced: no line, no record, gamepad-mouse mode kept.
    gImap->gamepadMouseMode = true;
    ImapSetGamepadMode(1);
    EXPECT_EQ(engine.guest.records.size(), 4u);
    EXPECT_TRUE(imapIsGamepadMouseMode());
    EXPECT_EQ(log.texts(XLOG_MOD_IMAP).size(), 1u);

    ImapSetGamepadMode(0);
    EXPECT_EQ(engine.guest.records.size(), 8u);
    EXPECT_EQ(engine.guest.records[7][12], 0); // value: mode 0
    EXPECT_EQ(engine.guest.records[7][16], 3); // the last pad
}

TEST(ImapEngine, ADestroyedRuntimeLeavesNoTrace)
{
    ImapTestEngine engine;
    auto control = std::make_unique<ImapTestControl>();
    imapParseKeys(control->keys, "Ctrl+A", "A");
    ImapTestRt& gone = engine.add(std::move(control));
    auto other = std::make_unique<ImapTestControl>();
    imapParseKeys(other->keys, "A", "");
    ImapTestRt& kept = engine.add(std::move(other));

    ImapLock lock(gImap->mutex);
    gImap->exclusiveSet.insert(&gone);
    gImap->aimingSkill = &gone;
    ASSERT_EQ(gImap->keyIndex[46].size(), 3u);
    std::erase_if(gImap->runtimes, [&](const auto& rt) { return rt.get() == &gone; });

    EXPECT_EQ(gImap->keyIndex.count(7), 0u); // "Ctrl" had no one else
    EXPECT_EQ(gImap->keyIndex[46], std::vector<ImapRt*> { &kept });
    EXPECT_TRUE(gImap->exclusiveSet.empty());
    EXPECT_EQ(gImap->aimingSkill, nullptr);
}

TEST(ImapEngine, RequestsToThePlayerGoThroughTheHost)
{
    ImapTestEngine engine;
    int ranWith = 0;
    imapQueueShowCrosshair(true);
    imapRunOnAppThread([&ranWith](int32_t v) { ranWith = v; }, 42);
    EXPECT_EQ(engine.host.calls, (std::vector<std::string> { "queueShowCrosshair 1", "runOnAppThread 42" }));
    EXPECT_EQ(ranWith, 42);
}

} // namespace

} // namespace ImapEngine_test
