// The scheduler on a clock the test moves: what plays when, what is logged
// "Failed", the re-queueing of a wait that a change interrupts, edits and
// deletions; the schedule file's form and its reading; the list model's ids,
// next play times and the backend's properties; local wall-clock times.

#include "MnsTestEnv.h"
#include "mns/MnsGlobals.h"
#include "mns/MnsSchedule.h"
#include "mns/MnsScheduleMacroListModel.h"
#include "mns/qml/MnsBackend.h"

#include "cld/Cld.h"
#include "cld/CldTest.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/XplTestLog.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kT0 = 1'714'552'200'000; // 2024-05-01 08:30:00 UTC
constexpr std::chrono::seconds kWait { 20 }; // bounds a failure only

// The wall clock and the waits of the scheduler, moved by the test; the
// plays and "Failed" entries it asks for, recorded.
class FakeWorld {
public:
    // The hooks capture this, so the object has to outlive the scheduler thread that calls them.
    // The fixture keeps to that by joining thread_ in TearDown, before world_ goes with the
    // fixture.
    FakeWorld()
    {
        MnsScheduleHooks h;
        h.nowMs = [this] { return now_.load(); };
        h.waitFor = [this](std::condition_variable& cond, std::unique_lock<std::mutex>& lock, int64_t ms,
                        std::function<bool()> woken) {
            // The wait's length becomes a fixed point on the test's clock, so real time passing
            // does not end it. With the clock at kT0 and ms 10'000 the deadline is kT0 + 10'000;
            // setTime(9'999) wakes the condition, but the predicate still fails and the thread
            // sleeps on.
            const int64_t deadline = now_.load() + ms;
            // The deadline is stored before the count goes up. A waitsUntil that sees the new
            // count therefore also sees the deadline that belongs to it.
            waitingUntil_ = deadline;
            ++waits_;
            notify();
            cond.wait(lock, [&] { return woken() || now_.load() >= deadline; });
            waitingUntil_ = -1;
            // True means that a change ended the wait, false that the time was reached. If both
            // hold at once, the change wins.
            return woken();
        };
        h.play = [this](const std::string& name) {
            record("play " + name + " at " + std::to_string(now_ - kT0));
        };
        // A "Failed" entry carries the time handed over by the scheduler, while a play above is
        // stamped with the clock's value at the moment of the call. Both are recorded as offsets
        // from kT0.
        h.logFailed = [this](int64_t timeMs, const std::string& name) {
            record("failed " + name + " at " + std::to_string(timeMs - kT0));
        };
        mnsSetScheduleHooksForTest(h);
    }

    int64_t now() const { return now_; }
    // Moves the clock to kT0 + ms and wakes the thread's wait.
    void setTime(int64_t ms)
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        {
            // The clock moves under scheduleMutex so that the sleeping thread cannot test its
            // predicate against the old time, miss the notification and then sleep for good.
            std::lock_guard lock(g.scheduleMutex);
            now_ = kT0 + ms;
        }
        g.scheduleCondition.notify_all();
    }
    // Waits until the thread sleeps until kT0 + ms in a wait that no change
    // of the schedule has ended yet: a wait that a change (an entry the test
    // added just before) has ended is followed by another, and the clock
    // moved meanwhile would find the entry's time already passed.
    bool waitsUntil(int64_t ms)
    {
        const auto end = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            // The count is read before the state is checked. If the thread begins a new wait
            // between the check and wait_until below, the count already differs, wait_until
            // returns at once and the loop checks again, so no wait is missed.
            const int waits = waits_.load();
            {
                MnsMacroScheduleGlobals& g = mnsGlobals();
                std::lock_guard lock(g.scheduleMutex);
                if (waitingUntil_.load() == kT0 + ms && !g.isScheduleChanged)
                    return true;
            }
            // The guard on scheduleMutex has ended by now. The waitFor hook locks mutex_ while its
            // caller's lock is held, so taking the two in the opposite order here could deadlock.
            std::unique_lock lock(mutex_);
            if (!cond_.wait_until(lock, end, [&] { return waits_.load() != waits; }))
                return false;
        }
    }
    // Waits until n events were recorded; returns them.
    std::vector<std::string> events(size_t n)
    {
        // Returns everything recorded so far, which can be more than n. After a timeout it returns
        // what there is, so that the caller's comparison shows which event is absent.
        std::unique_lock lock(mutex_);
        cond_.wait_for(lock, kWait, [&] { return events_.size() >= n; });
        return events_;
    }

private:
    void record(const std::string& e)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
        }
        cond_.notify_all();
    }
    // waits_ is atomic and changes outside mutex_. Passing through the mutex once, with nothing to
    // do inside, makes sure that a waiter which has just found its predicate false is really
    // asleep before notify_all; otherwise the wake-up could be lost.
    void notify()
    {
        {
            std::lock_guard lock(mutex_);
        }
        cond_.notify_all();
    }

    std::atomic<int64_t> now_ { kT0 };
    // -1 while no wait is running; otherwise the absolute deadline in the test clock's
    // milliseconds.
    std::atomic<int64_t> waitingUntil_ { -1 };
    std::atomic<int> waits_ { 0 }; // waits begun
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> events_;
};

// Runs queued GUI work until pred holds (bounded).
bool settle(const std::function<bool()>& pred)
{
    // The predicate is tested first, so a condition that already holds processes no events.
    // Otherwise the calling thread runs its own event loop in slices of at most 10 ms; a plain
    // sleep would never let the work queued to this thread run.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class MnsScheduler : public ::testing::Test {
protected:
    void SetUp() override
    {
        ipcTestEnsureApp();
        // The scheduler thread of an earlier test's mnsInit ends: only this
        // test's own thread takes entries off the queue.
        mnsStopScheduleThreadsForTest();
        mnsResetForTest();
        data_ = mnsTestDataDir();
        {
            MnsMacroScheduleGlobals& g = mnsGlobals();
            std::lock_guard lock(g.mutex);
            g.instanceName = "Pie64";
        }
        // The hooks are set before the model is made, so that the model works on the test's clock
        // even in tests that start no thread: it computes the next play time already when a row is
        // created.
        world_ = std::make_unique<FakeWorld>();
        mnsInitScheduleModel();
        model_ = mnsScheduleModel();
    }
    // The thread is stopped and joined first, because it still uses the hooks and the shared state
    // that the next lines give up. Objects handed to deleteLater go last, by sending their
    // DeferredDelete events directly, as no event loop runs here to do it.
    void TearDown() override
    {
        mnsStopScheduleThreadsForTest();
        // A test that never called startThread leaves thread_ empty, and join on an empty thread
        // throws.
        if (thread_.joinable())
            thread_.join();
        model_.reset();
        mnsResetForTest();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Not part of SetUp, so that a test can fill the queue or move the clock before the thread
    // takes its first entry.
    void startThread() { thread_ = mnsStartScheduleThreadForTest(); }
    // Adds a schedule as the window does (id drawn, row new).
    int32_t create(const QString& name, int64_t startMs, int64_t repeatMs)
    {
        model_->createScheduleMacro(name, kT0 + startMs, repeatMs);
        // A new row is appended, so the drawn id is read from the last one.
        return model_->rows().back()->scheduleMacroId;
    }
    // The row's next play time as an offset from kT0, or -1 when no row has the id.
    int64_t nextPlay(int32_t id)
    {
        const int row = model_->rowOfId(id);
        return row < 0 ? -1 : model_->rows()[static_cast<size_t>(row)]->mSecsFromEpochUTCNextPlayTime - kT0;
    }
    fs::path file() const { return mnsScheduleFilePath("Pie64"); }
    // Locks scheduleMutex because the scheduler thread takes entries off the queue meanwhile. The
    // entry that the thread is waiting for is not counted.
    size_t queued()
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.scheduleMutex);
        return g.scheduleQueue.size();
    }

    fs::path data_;
    std::unique_ptr<FakeWorld> world_;
    std::shared_ptr<MnsScheduleMacroListModel> model_;
    std::thread thread_;
};

TEST_F(MnsScheduler, AOneTimeSchedulePlaysOnceAtItsTimeAndItsRowStays)
{
    startThread();
    const int32_t id = create("Farm", 10'000, 0);
    ASSERT_TRUE(world_->waitsUntil(10'000));
    world_->setTime(9'999);
    ASSERT_TRUE(world_->waitsUntil(10'000)); // not yet: the wait goes on
    world_->setTime(10'000);
    EXPECT_EQ(world_->events(1), (std::vector<std::string> { "play Farm at 10000" }));
    // With a repeat time of 0 nothing is queued again after the play, while the row below stays
    // and keeps its original time.
    EXPECT_TRUE(settle([&] { return queued() == 0; }));
    EXPECT_EQ(model_->count(), 1);
    EXPECT_EQ(nextPlay(id), 10'000);
}

TEST_F(MnsScheduler, ARepeatingSchedulePlaysEveryIntervalAndItsRowShowsTheNextOne)
{
    startThread();
    const int32_t id = create("Farm", 5'000, 60'000);
    EXPECT_EQ(nextPlay(id), 5'000);
    ASSERT_TRUE(world_->waitsUntil(5'000));
    world_->setTime(5'000);
    // The clock may move on only once the thread sleeps until the next repetition, 5'000 + 60'000.
    // A jump before that could find the repetition's time already past.
    ASSERT_TRUE(world_->waitsUntil(65'000));
    // The row is updated through the GUI thread's event loop, so its new time can arrive after the
    // scheduler thread has begun its next wait.
    EXPECT_TRUE(settle([&] { return nextPlay(id) == 65'000; }));
    world_->setTime(65'000);
    ASSERT_TRUE(world_->waitsUntil(125'000));
    EXPECT_TRUE(settle([&] { return nextPlay(id) == 125'000; }));
    EXPECT_EQ(world_->events(2), (std::vector<std::string> { "play Farm at 5000", "play Farm at 65000" }));
}

TEST_F(MnsScheduler, PastStartsQueueTheNextRepetitionOrNothing)
{
    // Ten minutes after the start of a schedule of every three minutes: the
    // fourth repetition (start + 12 min); a one-time one in the past stays
    // listed, never plays and is not logged.
    world_->setTime(10 * 60'000);
    const int32_t repeating = create("Farm", 0, 3 * 60'000);
    const int32_t once = create("Once", -5'000, 0);
    EXPECT_EQ(nextPlay(repeating), 12 * 60'000);
    EXPECT_EQ(nextPlay(once), -5'000);
    // One entry for two rows: the past one-time schedule got a row but no place in the queue.
    EXPECT_EQ(queued(), 1u);
    startThread();
    ASSERT_TRUE(world_->waitsUntil(12 * 60'000));
    world_->setTime(12 * 60'000);
    EXPECT_EQ(world_->events(1), (std::vector<std::string> { "play Farm at 720000" }));

    // Columns are start, interval, now and expected result. The result lies strictly after now:
    // with start 100 and interval 10, now 100 gives 110, and so does 109. An interval of zero or
    // less counts as no repetition and returns the start. From start -100 with interval 30, three
    // intervals reach -10, which is before now 0, so the fourth gives 20.
    for (const auto& [start, repeat, now, next] :
        std::vector<std::tuple<int64_t, int64_t, int64_t, int64_t>> {
            { 100, 10, 50, 100 }, // ahead: itself
            { 100, 10, 100, 110 }, // due now: the one after
            { 100, 10, 109, 110 }, { 100, 0, 500, 100 }, // once: itself
            { 100, -5, 500, 100 }, { -100, 30, 0, 20 }, // before the epoch
        })
        EXPECT_EQ(mnsNextRepetitionAfter(start, repeat, now), next) << start << " " << repeat << " " << now;
}

TEST_F(MnsScheduler, OfTwoSchedulesAtTheSameTimeOnePlaysAndTheOtherIsLoggedFailed)
{
    // Both entries are queued before the thread starts, so it meets them together. Which of the
    // two plays is left open, and the checks accept either.
    create("A", 1'000, 0);
    create("B", 1'000, 0);
    startThread();
    ASSERT_TRUE(world_->waitsUntil(1'000));
    world_->setTime(1'000);
    const std::vector<std::string> e = world_->events(2);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_TRUE(e[0] == "play A at 1000" || e[0] == "play B at 1000") << e[0];
    EXPECT_TRUE(e[1] == "failed A at 1000" || e[1] == "failed B at 1000") << e[1];
    // Picks the name out of each text: "play " is 5 characters long and "failed " is 7. The two
    // letters must differ, so the schedule that played is not the one logged as failed.
    EXPECT_NE(e[0].substr(5, 1), e[1].substr(7, 1)); // one each
}

TEST_F(MnsScheduler, AnEarlierScheduleInterruptsTheWaitAndTheLaterOneStillRepeatsOncePerInterval)
{
    XplTestLog log;
    startThread();
    create("Later", 50'000, 100'000);
    ASSERT_TRUE(world_->waitsUntil(50'000));
    // Arrives while the thread sleeps until 50'000. The change ends that wait and the thread
    // sleeps until 20'000 instead; the interrupted entry must return to the queue, which the later
    // wait for 50'000 proves.
    create("Sooner", 20'000, 0);
    ASSERT_TRUE(world_->waitsUntil(20'000));
    // Looks for the log line of a wait that ended through a change. It is polled because the line
    // comes from the scheduler thread.
    EXPECT_TRUE(settle([&] {
        for (const std::string& t : XplTestLog::texts(XLOG_MOD_MNS))
            if (t.find("wait finished") != std::string::npos
                && t.find("cv_status: true") != std::string::npos)
                return true;
        return false;
    }));
    world_->setTime(20'000);
    ASSERT_TRUE(world_->waitsUntil(50'000));
    world_->setTime(50'000);
    ASSERT_TRUE(world_->waitsUntil(150'000));
    // The repetition waited for has queued the next one; no second copy.
    EXPECT_EQ(queued(), 1u);
    world_->setTime(150'000);
    EXPECT_EQ(world_->events(3),
        (std::vector<std::string> { "play Sooner at 20000", "play Later at 50000", "play Later at 150000" }));
}

TEST_F(MnsScheduler, AnEditDropsTheEntryWaitedForAndQueuesTheNewTime)
{
    startThread();
    const int32_t id = create("Farm", 10'000, 60'000);
    ASSERT_TRUE(world_->waitsUntil(10'000));
    // Changes both the time and the repetition (60'000 becomes 0) while the thread sleeps on the
    // old entry. The row keeps its id and name but is no longer marked new, and the thread has to
    // turn to 30'000 without playing at 10'000.
    model_->updateScheduleMacro(id, kT0 + 30'000, 0);
    ASSERT_EQ(model_->count(), 1);
    EXPECT_EQ(model_->rows()[0]->scheduleMacroId, id);
    EXPECT_EQ(*model_->rows()[0]->macroName, "Farm");
    EXPECT_FALSE(model_->rows()[0]->isNew);
    ASSERT_TRUE(world_->waitsUntil(30'000));
    EXPECT_NE(mnsTestRead(file()).find(std::to_string(kT0 + 30'000)), std::string::npos);
    world_->setTime(30'000);
    EXPECT_EQ(world_->events(1), (std::vector<std::string> { "play Farm at 30000" }));
    // The old entry's repetition (at 70000) was dropped as deleted.
    EXPECT_TRUE(settle([&] { return queued() == 0; }));
    // 70'000 is 10'000 + 60'000, the time at which the schedule would have repeated before the
    // edit.
    world_->setTime(70'000);
    EXPECT_EQ(world_->events(1).size(), 1u);
}

TEST_F(MnsScheduler, DeletingTheLastScheduleDeletesTheFileAndEmptiesTheBackend)
{
    QObject root;
    auto* backend = new MnsBackend(&root);
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        g.backend = backend;
    }
    model_.reset();
    mnsResetSchedulerForTest(); // the fixture's model was made without the backend
    // Made after the reset, so that the hooks in force are this object's and no longer those of
    // world_.
    FakeWorld world;
    backend->initializeScheduleMacro();
    ASSERT_NE(backend->macroScheduleListModel(), nullptr);
    ASSERT_NE(backend->macroProxyScheduleListModel(), nullptr);
    MnsScheduleMacroListModel* model = backend->macroScheduleListModel();
    model->createScheduleMacro("Farm", kT0 + 1'000, 0);
    // Added second but due first, so the proxy shows it at row 0 while the source model keeps it
    // at row 1.
    model->createScheduleMacro("Mine", kT0 + 500, 0);
    // The sorted view: next play time ascending.
    EXPECT_EQ(backend->macroProxyScheduleListModel()->index(0, 0).data(MnsScheduleMacroListModel::MacroName),
        "Mine");
    ASSERT_TRUE(fs::exists(file()));

    QSignalSpy modelGone(backend, &MnsBackend::macroScheduleListModelChanged);
    QSignalSpy proxyGone(backend, &MnsBackend::macroProxyScheduleListModelChanged);
    model->removeScheduleMacro(model->rows()[0]->scheduleMacroId);
    EXPECT_TRUE(fs::exists(file()));
    model->removeScheduleMacro(12345); // no such id: nothing
    EXPECT_EQ(model->count(), 1);
    // With the last row gone, the file is deleted and the backend drops both models, with one
    // change signal each. The first removal above left a row and therefore the file.
    model->removeScheduleMacro(model->rows()[0]->scheduleMacroId);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(backend->macroScheduleListModel(), nullptr);
    EXPECT_EQ(backend->macroProxyScheduleListModel(), nullptr);
    EXPECT_EQ(modelGone.count(), 1);
    EXPECT_EQ(proxyGone.count(), 1);
    EXPECT_EQ(mnsScheduleModel(), nullptr);
    // The next window's "Schedule" makes a new model.
    backend->initializeScheduleMacro();
    EXPECT_NE(backend->macroScheduleListModel(), nullptr);
    EXPECT_NE(backend->macroScheduleListModel(), model);
    {
        MnsMacroScheduleGlobals& g = mnsGlobals();
        std::lock_guard lock(g.mutex);
        // The backend is destroyed with root when the test ends, but TearDown still works on the
        // globals, so the pointer has to be cleared first.
        g.backend = nullptr;
    }
}

TEST_F(MnsScheduler, RenamesAndDeletedMacrosReachTheRowsAndTheQueuedCopies)
{
    startThread();
    const int32_t farm = create("Farm", 10'000, 0);
    create("Mine", 20'000, 0);
    create("Farm", 30'000, 0);
    ASSERT_TRUE(world_->waitsUntil(10'000));
    // The thread is already waiting for the first "Farm" entry. The play at 10'000 must carry the
    // new name, so the rename has to reach the entry in hand as well as the row and the file.
    mnsRenameScheduleMacros("Farm", "Harvest");
    EXPECT_EQ(*model_->rows()[0]->macroName, "Harvest");
    EXPECT_EQ(*model_->rows()[1]->macroName, "Mine");
    EXPECT_NE(mnsTestRead(file()).find("Harvest"), std::string::npos);
    world_->setTime(10'000);
    EXPECT_EQ(world_->events(1), (std::vector<std::string> { "play Harvest at 10000" }));

    // Removes both rows of that name: the one that has played and the one still due at 30'000.
    mnsRemoveScheduleMacrosOf("Harvest");
    ASSERT_EQ(model_->count(), 1);
    EXPECT_EQ(*model_->rows()[0]->macroName, "Mine");
    EXPECT_EQ(model_->rowOfId(farm), -1);
    ASSERT_TRUE(world_->waitsUntil(20'000));
    world_->setTime(20'000);
    EXPECT_EQ(
        world_->events(2), (std::vector<std::string> { "play Harvest at 10000", "play Mine at 20000" }));
    EXPECT_TRUE(settle([&] { return queued() == 0; })); // the deleted one at 30000 was dropped
    world_->setTime(30'000);
    EXPECT_EQ(world_->events(2).size(), 2u);
}

// ---- the file ------------------------------------------------------------------------------

TEST_F(MnsScheduler, TheFileHoldsOneObjectARowWithItsMembersInOrder)
{
    auto a = std::make_shared<MnsScheduleMacro>(
        7, std::make_shared<QString>(QString::fromUtf8("Farm \"ü\"")), kT0, 0, nullptr);
    auto b = std::make_shared<MnsScheduleMacro>(
        -2, std::make_shared<QString>("Mine"), -1500, 86'400'000, nullptr);
    // The id is written as a JSON number, but the two times are strings. The quotation mark in the
    // name is escaped, while the "ü" stays as its two UTF-8 bytes, c3 bc. Negative ids and times
    // keep their sign.
    EXPECT_EQ(mnsScheduleMacrosToBytes({ a, b }).toStdString(),
        "[\n"
        "    {\n"
        "        \"ScheduleMacroId\" : 7,\n"
        "        \"MacroName\" : \"Farm \\\"\xc3\xbc\\\"\",\n"
        "        \"MSecsFromEpochUTCStartTime\" : \"1714552200000\",\n"
        "        \"MSecsRepeatTime\" : \"0\"\n"
        "    },\n"
        "    {\n"
        "        \"ScheduleMacroId\" : -2,\n"
        "        \"MacroName\" : \"Mine\",\n"
        "        \"MSecsFromEpochUTCStartTime\" : \"-1500\",\n"
        "        \"MSecsRepeatTime\" : \"86400000\"\n"
        "    }\n"
        "]\n");

    std::vector<MnsScheduleMacroPtr> back;
    ASSERT_TRUE(mnsParseScheduleMacros(mnsScheduleMacrosToBytes({ a, b }), back, nullptr));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->scheduleMacroId, 7);
    EXPECT_EQ(*back[0]->macroName, QString::fromUtf8("Farm \"ü\""));
    EXPECT_EQ(back[1]->mSecsFromEpochUTCStartTime, -1500);
    // The file has no next play time, so after reading it equals the start time. The new and
    // deleted marks are not stored either and come back as false.
    EXPECT_EQ(back[1]->mSecsFromEpochUTCNextPlayTime, -1500);
    EXPECT_EQ(back[1]->mSecsRepeatTime, 86'400'000);
    EXPECT_FALSE(back[1]->isNew);
    EXPECT_FALSE(*back[1]->deleted);
}

TEST_F(MnsScheduler, NumbersReadAsTheirLeadingDigits)
{
    // Leading blanks and one sign are accepted, and text after the digits is ignored. A digit has
    // to follow the sign directly, so "- 5" fails. Both ends of the int64_t range are read, and
    // one above the maximum is refused rather than clamped.
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        { "0", true, 0 },
        { "1714552200000abc", true, 1'714'552'200'000 },
        { "  +42", true, 42 },
        { "-7x", true, -7 },
        { "9223372036854775807", true, INT64_MAX },
        { "-9223372036854775808", true, INT64_MIN },
        { "9223372036854775808", false, 0 },
        { "", false, 0 },
        { "abc", false, 0 },
        { "- 5", false, 0 },
    };
    for (const auto& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(mnsParseScheduleNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(MnsScheduler, AFileThatDoesNotReadKeepsTheRowsBeforeTheFaultAndIsMovedAside)
{
    // In order: cut off; an object instead of an array; a good row followed by one whose start
    // time is a number, not a string; an id given as a string; no name; a time without digits; an
    // element that is no object.
    const char* bad[] = {
        "{",
        "{\"ScheduleMacroId\": 1}",
        "[{\"ScheduleMacroId\": 1, \"MacroName\": \"A\", \"MSecsFromEpochUTCStartTime\": \"5\", "
        "\"MSecsRepeatTime\": \"0\"}, {\"ScheduleMacroId\": 2, \"MacroName\": \"B\", "
        "\"MSecsFromEpochUTCStartTime\": 5, \"MSecsRepeatTime\": \"0\"}]",
        "[{\"ScheduleMacroId\": \"1\", \"MacroName\": \"A\", \"MSecsFromEpochUTCStartTime\": \"5\", "
        "\"MSecsRepeatTime\": \"0\"}]",
        "[{\"ScheduleMacroId\": 1, \"MSecsFromEpochUTCStartTime\": \"5\", \"MSecsRepeatTime\": \"0\"}]",
        "[{\"ScheduleMacroId\": 1, \"MacroName\": \"A\", \"MSecsFromEpochUTCStartTime\": \"x\", "
        "\"MSecsRepeatTime\": \"0\"}]",
        "[7]",
    };
    // Rows expected in out for each text above, by index. In the third the first row is good and
    // is kept although the parse as a whole fails.
    const size_t readBefore[] = { 0, 0, 1, 0, 0, 0, 0 };
    for (size_t i = 0; i < std::size(bad); ++i) {
        std::vector<MnsScheduleMacroPtr> out;
        std::string error;
        EXPECT_FALSE(mnsParseScheduleMacros(bad[i], out, &error)) << bad[i];
        EXPECT_FALSE(error.empty()) << bad[i];
        EXPECT_EQ(out.size(), readBefore[i]) << bad[i];
    }

    // At start-up: the good row is listed (and queued), the file moved aside,
    // and the next save writes the row again.
    model_.reset();
    mnsResetSchedulerForTest();
    FakeWorld world;
    mnsTestWrite(file(), bad[2]);
    XplTestLog log;
    mnsInitScheduleModel();
    mnsLoadScheduleMacros(*mnsScheduleModel(), "Pie64");
    ASSERT_EQ(mnsScheduleModel()->count(), 1);
    EXPECT_FALSE(fs::exists(file()));
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(file().parent_path()))
        aside += e.path().filename().string().rfind("Pie64_scheduleMacro.json.bad-", 0) == 0;
    EXPECT_EQ(aside, 1u);
    bool logged = false;
    for (const XplLogLine& l : XplTestLog::lines())
        logged |= l.level == XLOG_LEVEL_E && l.text.find("moved to") != std::string::npos;
    EXPECT_TRUE(logged);
    mnsSaveScheduleMacroTofile();
    EXPECT_NE(mnsTestRead(file()).find("\"MacroName\" : \"A\""), std::string::npos);
}

TEST_F(MnsScheduler, AScheduleFileThatIsNoRegularFileIsMovedAsideWithoutBlocking)
{
    model_.reset();
    mnsResetSchedulerForTest();
    FakeWorld world;
    fs::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    std::atomic<bool> done { false };
    // Opening a FIFO for reading normally blocks until a writer appears, so a load that did so
    // would hang the test. The helper's future tells whether it had to step in; done is set before
    // get() so that the helper can finish.
    std::future<bool> rescued = mnsTestRescueFifo(file(), done);
    mnsInitScheduleModel();
    mnsLoadScheduleMacros(*mnsScheduleModel(), "Pie64");
    done = true;
    EXPECT_FALSE(rescued.get()) << "the load blocked on the FIFO";
    EXPECT_EQ(mnsScheduleModel()->count(), 0);
    // Uses symlink_status, which looks at the entry itself without opening it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
}

TEST_F(MnsScheduler, IdsAreDrawnAgainUntilNoRowHasThem)
{
    for (int i = 0; i < 50; ++i)
        create("Farm", 1'000 + i, 0);
    // A set drops duplicates, so 50 members after 50 rows means that the ids are all different.
    std::set<int32_t> ids;
    for (const MnsScheduleMacroPtr& e : model_->rows()) {
        EXPECT_GE(e->scheduleMacroId, 0);
        EXPECT_TRUE(e->isNew);
        ids.insert(e->scheduleMacroId);
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST_F(MnsScheduler, TheModelOffersItsRowsByRoleAndEditsThem)
{
    // A new row is counted and scrolled into view.
    QSignalSpy counted(model_.get(), &MnsScheduleMacroListModel::countChanged);
    QSignalSpy scrolled(model_.get(), &MnsScheduleMacroListModel::scrollToViewEnd);
    const int32_t id = create("Farm", 60'000, 5'000);
    ASSERT_EQ(counted.count(), 1);
    EXPECT_EQ(counted[0][0], 1);
    EXPECT_EQ(scrolled.count(), 1);
    const QModelIndex i = model_->index(0);
    const QHash<int, QByteArray> names = model_->roleNames();
    EXPECT_EQ(names.value(0), "isNew");
    EXPECT_EQ(names.value(5), "mSecsRepeatTime");
    EXPECT_EQ(model_->data(i, 0), true);
    EXPECT_EQ(model_->data(i, 1), id);
    EXPECT_EQ(model_->data(i, 2), "Farm");
    EXPECT_EQ(model_->data(i, 3).toLongLong(), kT0 + 60'000);
    EXPECT_EQ(model_->data(i, 4).toLongLong(), kT0 + 60'000);
    EXPECT_EQ(model_->data(i, 5).toLongLong(), 5'000);
    // An unknown role, or a row past the end as on the next line, gives an invalid QVariant rather
    // than a default value.
    EXPECT_FALSE(model_->data(i, 6).isValid());
    EXPECT_FALSE(model_->data(model_->index(1), 0).isValid());
    EXPECT_TRUE(model_->flags(i) & Qt::ItemIsEditable);
    // In a list model a row has no children, so a valid parent index has to give 0.
    EXPECT_EQ(model_->rowCount(i), 0);

    // Hovering clears the dot; the file never holds it.
    qRegisterMetaType<QVector<int>>();
    QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model_->setData(i, false, 0));
    EXPECT_EQ(model_->data(i, 0), false);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][2].value<QVector<int>>(), QVector<int> { 0 });
    EXPECT_FALSE(model_->setData(i, 1, 6));
    EXPECT_EQ(mnsTestRead(file()).find("isNew"), std::string::npos);
}

// ---- times and statistics ------------------------------------------------------------------

// Sets TZ for the test's life.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        // The old value is copied before setenv, which may invalidate the pointer returned by
        // getenv.
        if (const char* old = std::getenv("TZ"))
            saved_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz()
    {
        // An unset TZ and an empty one mean different things to the C library, so had_ records
        // whether there was a value to put back.
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST(MnsScheduleTime, LocalWallClockFieldsBecomeMillisecondsSinceTheEpoch)
{
    {
        ScopedTz tz("UTC");
        EXPECT_EQ(mnsMSecsFromEpochUTC(2024, 1, 15, 8, 30, 0), 1'705'307'400'000); // 2024-01-15 08:30 UTC
        // Months count from 1. Hour 24 carries 31 January over to 1 February, and 60 seconds carry
        // into minute 1.
        EXPECT_EQ(mnsMSecsFromEpochUTC(2024, 1, 31, 24, 0, 60), 1'706'745'660'000); // normalised: 1 Feb 00:01
    }
    {
        ScopedTz tz("Europe/Berlin");
        // Summer: 10:00 local is 08:00 UTC; winter: 09:00 UTC.
        EXPECT_EQ(mnsMSecsFromEpochUTC(2024, 7, 1, 10, 0, 0), 1'719'820'800'000);
        EXPECT_EQ(mnsMSecsFromEpochUTC(2024, 1, 15, 10, 0, 0), 1'705'309'200'000);
        // And back: the list shows the local reading that was chosen.
        const time_t back = 1'719'820'800;
        std::tm local {};
        localtime_r(&back, &local);
        EXPECT_EQ(local.tm_hour, 10);
    }
    EXPECT_EQ(mnsUtcTimeText(kT0), "2024-05-01T08:30:00.000Z");
    EXPECT_EQ(mnsUtcTimeText(kT0 + 7), "2024-05-01T08:30:00.007Z");
}

TEST_F(MnsScheduler, CreatingAndOpeningSendTheirStatistics)
{
    ASSERT_EQ(cldInit("Pie64", false), 0);
    // Clears what was recorded so far, so that index 0 below is the request sent by create.
    cldTestReset();
    create("Farm", 3'600'000, 0);
    ASSERT_TRUE(cldTestWaitForSent(1));
    CldTestSent s = cldTestSent()[0];
    EXPECT_EQ(s.path, "/qv_suite/miscellaneousstats");
    EXPECT_EQ(s.field("tag"), "qvsuite_macrostats");
    EXPECT_EQ(s.field("event_type"), "schedulemacro_create");
    EXPECT_EQ(s.field("macro_name"), "Farm");
    // The start time as UTC text: kT0 is 08:30, and 3'600'000 ms later is 09:30. arg2 is the
    // repeat time, 0 here.
    EXPECT_EQ(s.field("arg1"), "2024-05-01T09:30:00.000Z");
    EXPECT_EQ(s.field("arg2"), "0");

    QObject root;
    MnsBackend backend(&root);
    backend.onMacroSchedulerWindowOpen();
    ASSERT_TRUE(cldTestWaitForSent(2));
    s = cldTestSent()[1];
    EXPECT_EQ(s.field("event_type"), "schedulemacro_open");
    EXPECT_EQ(s.field("arg1"), confGetInstance());
    cldDeinit();
}

} // namespace
