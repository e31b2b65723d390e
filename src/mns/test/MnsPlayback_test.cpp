// Playback on the shortened clock: events at their times over the
// acceleration, loops, pause, the time limit and the restart, merged macros,
// refused plays, held input, and a reload that waits for the playback.

#include "MnsPlayEnv.h"
#include "mns/MnsMacroOps.h"
#include "ui/keys/UiInputTypes.h"
#include "ui/keys/UiKeyCodes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

namespace {

using Events = std::vector<std::pair<int, int>>;

// The gap in microseconds between played events i and j.
int64_t gapUs(const std::vector<std::pair<int, int64_t>>& played, size_t i, size_t j)
{
    // at() throws on an index past the end, so a playback that gave too few events fails the test
    // instead of reading outside the vector.
    return played.at(j).second - played.at(i).second;
}

// Acceleration 2.0 halves the due times: 0, 500, 500 and 1201 become 0, 250, 250 and 600 recorded
// ms, which are 0, 25, 25 and 60 ms of real time.
TEST(MnsPlayback, EventsPlayInOrderAtTheirTimesOverTheAcceleration)
{
    MnsPlayEnv env;
    // 1201 / 2 is cut to 600 ms.
    MnsMacroInfoPtr a = env.addMacro("A", Events { { 0, 0 }, { 500, 1 }, { 500, 2 }, { 1201, 3 } });
    // The list shares this row, so the setting is changed in place and has to be republished
    // before the play.
    a->acceleration = 2.0;
    env.settingsChanged(a);
    ASSERT_TRUE(env.playToEnd("A"));
    const auto played = env.playedEvents();
    EXPECT_EQ(env.playedCodes(), (std::vector<int> { 0, 1, 2, 3 }));
    // Lower bounds, because a busy machine may play an event late, but it must not come early.
    EXPECT_GE(env.sinceAskedUs(1), 250 * kPlayUsPerMs);
    EXPECT_GE(env.sinceAskedUs(3), 600 * kPlayUsPerMs);
    // Both events are due at 250 ms. Their gap is held against the whole run and not a fixed
    // number, so a slow machine does not fail the test.
    EXPECT_LE(gapUs(played, 1, 2), gapUs(played, 0, 3)); // back to back
    EXPECT_EQ(MnsPlayEnv::logStatuses(), (std::vector<std::string> { "A Started", "A Finished" }));
    // playToEnd returns at the hiding "visibility" call and "open" comes after it, so the full
    // list can be compared once "open" is there.
    ASSERT_TRUE(env.waitForCall("open"));
    const std::vector<std::string> expected = { "visibility true false false", "iteration 1", "name A A",
        "visibility false false false", "open" };
    EXPECT_EQ(env.calls(), expected);
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_STOPPED);
    EXPECT_EQ(mnsMacroList()->rowAt(0)->order, 1); // the most recently played
}

// The player hears of a playback before its first event and after its last
// (it turns key mapping on for it whichever window has the focus).
TEST(MnsPlayback, ThePlayerIsToldBeforeTheFirstEventAndAfterTheLast)
{
    MnsPlayEnv env;
    std::mutex mutex;
    std::vector<std::string> told;
    MnsPlayerHooks hooks;
    hooks.playbackChanged = [&](bool playing) {
        std::lock_guard lock(mutex);
        // The count is read inside the hook, so an entry tells how far the playback was at that
        // moment. This test's lock is taken first and the environment's within playedCount();
        // taking them the other way round elsewhere could deadlock.
        told.push_back((playing ? "playing after " : "ended after ") + std::to_string(env.playedCount()));
    };
    mnsSetPlayerHooks(hooks);
    env.addMacro("A", Events { { 0, 0 }, { 50, 1 } });
    ASSERT_TRUE(env.playToEnd("A"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string> { "playing after 0", "ended after 2" }));
}

TEST(MnsPlayback, TheAccelerationShortensTheGaps)
{
    MnsPlayEnv env;
    // 10 s recorded is 1 s on this clock; at 2.5 times, 400 ms.
    MnsMacroInfoPtr a = env.addMacro("A", Events { { 0, 0 }, { 10000, 1 } });
    a->acceleration = 2.5;
    env.settingsChanged(a);
    ASSERT_TRUE(env.playToEnd("A"));
    EXPECT_GE(env.sinceAskedUs(1), 400 * 1000);
    // The upper bound is the gap without acceleration. It leaves 600 ms for delays and still fails
    // a playback that ignores the setting.
    EXPECT_LT(gapUs(env.playedEvents(), 0, 1), 1000 * 1000);
}

TEST(MnsPlayback, ALoopCountPlaysThatManyRunsAndAtLeastOne)
{
    struct Case {
        int loopNumber;
        std::vector<int> codes;
        std::vector<std::string> iterations;
    };
    const Case cases[] = {
        { 3, { 0, 1, 0, 1, 0, 1 }, { "iteration 1", "iteration 2", "iteration 3" } },
        { 0, { 0, 1 }, { "iteration 1" } },
    };
    for (const Case& c : cases) {
        // A fresh environment for each case: calls and log are compared whole, so entries of the
        // case before would spoil them.
        MnsPlayEnv env;
        MnsMacroInfoPtr a = env.addMacro("A", Events { { 0, 0 }, { 100, 1 } });
        a->loopNumber = c.loopNumber;
        a->loopInterval = 2; // 20 ms here
        env.settingsChanged(a);
        ASSERT_TRUE(env.playToEnd("A"));
        EXPECT_EQ(env.playedCodes(), c.codes) << c.loopNumber;
        std::vector<std::string> iterations;
        // rfind from position 0 matches at the start alone, which makes it a prefix test.
        for (const std::string& call : env.calls())
            if (call.rfind("iteration", 0) == 0)
                iterations.push_back(call);
        EXPECT_EQ(iterations, c.iterations);
        // A single run has two events and no interval. With three runs, event 1 ends the first run
        // and event 2 begins the second, so their gap holds the interval of 2 * 10 = 20 ms.
        if (c.codes.size() > 2) {
            EXPECT_GE(gapUs(env.playedEvents(), 1, 2), 2 * kPlayUsPerSecond); // the interval
        }
        EXPECT_EQ(MnsPlayEnv::logStatuses(), (std::vector<std::string> { "A Started", "A Finished" }));
    }
}

TEST(MnsPlayback, APauseShiftsTheLaterEventsAndIsLogged)
{
    MnsPlayEnv env;
    env.addMacro("A", Events { { 0, 0 }, { 2000, 1 } }); // 200 ms apart
    // Not started through playToEnd, since the test has to act while the macro is still playing.
    mnsPlayMacro("A", 0);
    // Once the first event is seen, the pause has to land within the 200 ms before the second.
    ASSERT_TRUE(ipcTestPump([&] { return env.playedCount() == 1; }));
    // A playing macro is input the player must not disturb; a paused one is not.
    EXPECT_TRUE(mnsIsPlaybackActive());
    EXPECT_TRUE(mnsIsInputActive());
    // The call is a toggle: it pauses here, and the same call with the same argument resumes
    // below.
    mnsOnMacroPauseResume(false);
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_PLAYING_PAUSED);
    EXPECT_FALSE(mnsIsPlaybackActive());
    EXPECT_FALSE(mnsIsInputActive());
    const auto paused = [] {
        const auto s = MnsPlayEnv::logStatuses();
        return s.size() == 2 && s[1] == "A Paused";
    };
    ASSERT_TRUE(ipcTestPump(paused));
    // Read after the pause showed in the log, while "resumed" is read before the resuming call.
    // Their difference therefore cannot exceed the real pause and can be used as a lower bound.
    const int64_t pausedSeen = mnsMonotonicUs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the pause itself
    // The sleep of 300 ms is longer than the 200 ms between the events, so an event that ignored
    // the pause would be counted by now.
    EXPECT_EQ(env.playedCount(), 1u);
    const int64_t resumed = mnsMonotonicUs();
    mnsOnMacroPauseResume(false);
    ASSERT_TRUE(env.waitForCall("visibility false false false"));
    const auto played = env.playedEvents();
    ASSERT_EQ(played.size(), 2u);
    // At least the recorded 200 ms plus the 300 ms slept, so 500 ms or more.
    EXPECT_GE(gapUs(played, 0, 1), 2000 * kPlayUsPerMs + (resumed - pausedSeen));
    // Resuming is logged as a second "Started".
    EXPECT_EQ(MnsPlayEnv::logStatuses(),
        (std::vector<std::string> { "A Started", "A Paused", "A Started", "A Finished" }));
}

TEST(MnsPlayback, TillTimeEndsThePlaybackAfterItsTimeWithoutIterationCounts)
{
    MnsPlayEnv env;
    MnsMacroInfoPtr a = env.addMacro("A", Events { { 0, 0 }, { 50, 1 } });
    // Type 1 plays until loopTime is over. One run takes 5 ms here (50 recorded ms), so the limit
    // of 50 ms leaves room for repeats.
    a->loopType = 1;
    a->loopTime = 5; // 50 ms here
    env.settingsChanged(a);
    const int64_t start = mnsMonotonicUs();
    ASSERT_TRUE(env.playToEnd("A"));
    EXPECT_GE(mnsMonotonicUs() - start, 5 * kPlayUsPerSecond);
    // Two events are one full run; how many more fit depends on the machine.
    EXPECT_GE(env.playedCount(), 2u);
    EXPECT_TRUE(env.hasCall("visibility true false true"));
    for (const std::string& call : env.calls())
        EXPECT_NE(call.rfind("iteration", 0), 0u) << call;
    // Reaching the time limit is logged as "Stopped", where a completed loop count gives
    // "Finished".
    EXPECT_EQ(MnsPlayEnv::logStatuses().back(), "A Stopped");
}

TEST(MnsPlayback, TheRestartComesOnlyWhenItIsDueBeforeTheTimeLimit)
{
    struct Case {
        int loopType;
        int loopTime;
        int restartMinutes;
        int restarts;
    };
    // Until stopped, restart after 2 minutes (60 ms here): the player restarts
    // and the window is not reopened. Till 60 s (600 ms here) with a restart
    // after 2 minutes: the time limit ends it first, no restart.
    const Case cases[] = { { 2, 0, 2, 1 }, { 1, 60, 2, 0 } };
    // Which deadline comes first has to be judged in the units of the settings, where 60 s lie
    // before 2 minutes. On the shortened clock the restart would be due at 60 ms and the limit at
    // 600 ms, so comparing the scaled times would give the second case a restart.
    for (const Case& c : cases) {
        MnsPlayEnv env;
        MnsMacroInfoPtr a = env.addMacro("A", Events { { 0, 0 }, { 10, 1 } });
        a->loopType = c.loopType;
        a->loopTime = c.loopTime;
        a->isRestartPlayer = true;
        a->restartPlayerAfterMinutes = c.restartMinutes;
        env.settingsChanged(a);
        ASSERT_TRUE(env.playToEnd("A"));
        ASSERT_TRUE(env.waitForCall(c.restarts ? "visibility false false false" : "open"));
        // Runs what is still queued, so that a late restart or "open" is seen by the checks below.
        QCoreApplication::processEvents();
        EXPECT_EQ(env.restarts, c.restarts) << c.loopType;
        EXPECT_EQ(env.hasCall("open"), c.restarts == 0);
        EXPECT_EQ(MnsPlayEnv::logStatuses().back(), "A Stopped");
    }
}

TEST(MnsPlayback, AMergedMacroPlaysItsStepsAtTheProductOfTheSpeeds)
{
    MnsPlayEnv env;
    env.addMacro("A", Events { { 0, 0 }, { 6000, 1 } }); // 600 ms at speed 1
    env.addMacro("B", Events { { 0, 2 } });
    MnsMergeConfigration step;
    // "a" finds the row A, and "Ghost" is passed over without ending the step.
    step.macrosToRun = QStringList { "a", "B", "Ghost" }; // another case; a name without a row
    step.loopIterations = 2;
    step.loopInterval = 1;
    step.acceleration = 2.0;
    MnsMacroInfoPtr m = env.addMerged("M", { step });
    // The row's own speed multiplies that of the step: 1.5 * 2.0 = 3.0.
    m->acceleration = 1.5;
    env.settingsChanged(m);
    ASSERT_TRUE(env.playToEnd("M"));
    EXPECT_EQ(env.playedCodes(), (std::vector<int> { 0, 1, 2, 0, 1, 2 }));
    // 6000 / 3.0 = 2000 ms recorded
    EXPECT_GE(env.sinceAskedUs(1), 2000 * kPlayUsPerMs);
    EXPECT_LT(gapUs(env.playedEvents(), 0, 1), 6000 * kPlayUsPerMs);
    // Event 2 is B's and ends the first pass; event 3 is A's first in the second pass. The
    // interval of 1 s is 10 ms here.
    EXPECT_GE(gapUs(env.playedEvents(), 2, 3), 1 * kPlayUsPerSecond); // the step's interval
    // The second name is spelled as the step lists it, not as the row does.
    EXPECT_TRUE(env.hasCall("name M a"));
    // The log names the merged macro alone; its steps get no entries of their own.
    EXPECT_EQ(MnsPlayEnv::logStatuses(), (std::vector<std::string> { "M Started", "M Finished" }));
}

// Outer runs Inner, whose list names Outer again and then A. The second Outer is passed over
// instead of being followed round, and A still plays, which leaves the single code 0.
TEST(MnsPlayback, AMergedMacroThatRunsItselfPlaysTheRestOnce)
{
    MnsPlayEnv env;
    env.addMacro("A", Events { { 0, 0 } });
    MnsMergeConfigration inner;
    inner.macrosToRun = QStringList { "Outer", "A" };
    env.addMerged("Inner", { inner });
    MnsMergeConfigration outer;
    outer.macrosToRun = QStringList { "Inner" };
    env.addMerged("Outer", { outer });
    ASSERT_TRUE(env.playToEnd("Outer"));
    EXPECT_EQ(env.playedCodes(), (std::vector<int> { 0 }));
}

TEST(MnsPlayback, APlayWhileRecordingIsRefusedAndLoggedOnceAndANameWithoutARowPlaysNothing)
{
    MnsPlayEnv env;
    env.addMacro("A", Events { { 0, 0 } });
    mnsOnMacroRecordClick();
    mnsPlayMacro("A", 0);
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_RECORDING);
    const std::vector<MnsMacroHistoryInfo> log = mnsLogEntriesForTest();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, MNS_LOG_FAILED);
    EXPECT_FALSE(log[0].success);
    // Ends the recording, so that the next play meets a missing row and not the refusal above.
    mnsOnMacroStop();

    mnsPlayMacro("Nobody", 0);
    EXPECT_EQ(mnsGetMacroState(), MNS_MACRO_STOPPED);
    EXPECT_EQ(mnsLogEntriesForTest().size(), 1u);
}

TEST(MnsPlayback, AStopOnTheHomeScreenReleasesTheHeldKeyAndButton)
{
    MnsPlayEnv env;
    ImapTestRt& rt = env.addKeyControl("A");
    const int a = uiKeyNameToCode("A");
    MnsEventList events;
    // Neither this press nor the button's below has a release in the list, so the releases checked
    // at the end have to come from the stop.
    events.push_back(std::make_unique<MnsKeyEvent>(a, 1));
    events.push_back(std::make_unique<MnsMouseEvent>(UiMouseLeftDown, 10, 20, 0));
    // The environment counts UI events alone. This one therefore marks that the key and button
    // before it have been played.
    events.push_back(std::make_unique<MnsUiEvent>("UiBack"));
    auto late = std::make_unique<MnsUiEvent>("UiHome");
    // 1,000,000 recorded ms are 100 s here, more than the 20 s waitForCall allows, so the playback
    // cannot get to its end within the wait.
    late->Timestamp = 1'000'000; // far off
    events.push_back(std::move(late));
    MnsMacroInfoPtr row = env.addMacro("Held", std::move(events));
    row->stopOnHome = true;
    row->loopType = 2;
    env.settingsChanged(row);
    mnsPlayMacro("Held", 0);
    ASSERT_TRUE(ipcTestPump([&] { return env.playedCount() == 1; }));
    mnsOnHomeScreenDisplayed();
    ASSERT_TRUE(env.waitForCall("visibility false false false"));
    // The stop goes through the window: its fStopMacro notes "stop" and then calls back into
    // mnsBackend.
    EXPECT_TRUE(env.hasCall("stop"));
    const std::vector<std::string> keys
        = { "key 1 " + std::to_string(a) + " 0", "key 2 " + std::to_string(a) + " 0" };
    EXPECT_EQ(rt.events, keys);
    // The playback's finger touched at the button's place and was lifted.
    std::vector<std::string> touches;
    for (const std::string& line : env.engine.guest.log)
        if (line.rfind("input: touch", 0) == 0)
            touches.push_back(line);
    EXPECT_EQ(
        touches, (std::vector<std::string> { imapTestTouchLine({ { 10, 20 } }), imapTestTouchLine({}) }));
    EXPECT_EQ(MnsPlayEnv::logStatuses().back(), "Held Stopped");
}

TEST(MnsPlayback, AChangeOfAnotherInstanceIsReloadedOnceThePlaybackEnds)
{
    MnsPlayEnv env;
    MnsMacroInfoPtr a = env.addMacro("A", Events { { 0, 0 }, { 1'000'000, 1 } });
    a->isDoNotShowOnFinish = true;
    env.settingsChanged(a);
    env.addMacro("B", Events { { 0, 0 } });
    mnsWriteMacroMetaData(nullptr); // the file as another instance left it: A and B
    mnsPlayMacro("A", 0);
    ASSERT_TRUE(ipcTestPump([&] { return env.playedCount() == 1; }));
    mnsOnMetaDataModified();
    // A reload queued by the notice would run here, so the missing "destroy" shows that it is held
    // back.
    QCoreApplication::processEvents();
    EXPECT_FALSE(env.hasCall("destroy")); // not while it plays
    // Holding on to the old list keeps its address from being reused, so the comparison below
    // cannot take a new list for the old one.
    const std::shared_ptr<MnsMacroViewModel> before = mnsMacroList();
    mnsOnMacroStop();
    ASSERT_TRUE(env.waitForCall("destroy"));
    const std::shared_ptr<MnsMacroViewModel> after = mnsMacroList();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->rowCount(), 2);
    // The file was written before the play, so this order shows that the play's change to the row
    // was not lost with the old list.
    EXPECT_EQ(after->rowAt(after->indexOfName("A"))->order, 1); // the played macro is the most recent
    EXPECT_FALSE(mnsGlobals().isMetadataReloadPending);
    EXPECT_FALSE(env.hasCall("open")); // no window was open
}

} // namespace

namespace {

TEST(MnsPlayback, ADamagedEventsFilePlaysWhatItHoldsAndAMissingOneNothing)
{
    MnsPlayEnv env;
    env.addMacro("Damaged", Events {});
    env.addMacro("Missing", Events {});
    // Of the five entries the first and the last play. The unknown type, the bare 7 and the UiHome
    // without a Timestamp are dropped, and reading goes on after them.
    mnsTestWrite(mnsMacroFolder() / "Damaged.json",
        R"({"Events": [{"Timestamp": 0, "EventType": "UiBack"}, {"Timestamp": 5, "EventType": "NoSuchThing"},)"
        R"( 7, {"EventType": "UiHome"}, {"Timestamp": 10, "EventType": "UiRecentApps"}]})");
    // The row stays in the list, so the play is accepted and then finds no events.
    std::filesystem::remove(mnsMacroFolder() / "Missing.json");
    ASSERT_TRUE(env.playToEnd("Damaged"));
    EXPECT_EQ(env.playedCodes(), (std::vector<int> { MNS_UI_BACK, MNS_UI_RECENT_APPS }));
    // playToEnd waits for a call by its text. The one left by the first playback would end the
    // second wait at once.
    env.root->setProperty("calls", QVariantList());
    ASSERT_TRUE(env.playToEnd("Missing"));
    // The played events are not cleared in between, so a count of 2 means that the second playback
    // added none.
    EXPECT_EQ(env.playedCodes().size(), 2u);
    EXPECT_EQ(MnsPlayEnv::logStatuses().back(), "Missing Finished");
}

} // namespace
