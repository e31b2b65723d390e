// The activity log shared by every instance: what a damaged file loads and
// how the next write replaces it, writers of two processes, a writer killed
// while it holds the lock, and which instances are told of a write.

#include "MnsPlayEnv.h"
#include "csm/Csm.h"
#include "csmtest/CsmTestKit.h"
#include "testkit/XplTestChild.h"
#include "xpl/Xmutex.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path logFile() { return mnsMacroFolder() / MNS_LOG_FILE; }

QJsonObject storedLog()
{
    // Text that does not parse gives an empty object in Qt, so a lookup such as ["Logs"] then
    // yields an empty array and the test fails on a count or a value, not on a crash.
    return QJsonDocument::fromJson(QByteArray::fromStdString(mnsTestRead(logFile()))).object();
}

void logNow(const std::string& activity, int status = MNS_LOG_STARTED, bool skip = false)
{
    mnsLogMacroEvent(QDateTime::currentMSecsSinceEpoch(), activity, "Pie 64", status, true, skip);
}

// Builds a log text of n entries named "old 0" to "old n-1". The log keeps its newest entry first,
// so "old 0" counts as the newest and the highest number as the oldest. All entries carry the same
// time stamp, so just their position tells their age.
std::string manyEntries(int n)
{
    std::string logs;
    for (int k = 0; k < n; ++k)
        logs += std::string(k ? "," : "") + R"({"Timestamp":"20240102T030405","Activity":"old )"
            + std::to_string(k) + R"(","Source":"S","Status":2,"Success":true})";
    return R"({"Logs":[)" + logs + "]}";
}

// The log files kept aside ("MacroLogs.json.bad-<time>").
std::vector<fs::path> logAsideFiles()
{
    std::vector<fs::path> out;
    // rfind with position 0 can match at the start of the name alone, so this is a prefix test and
    // the live log itself is not counted. The iterator throws if the macro folder does not exist,
    // so something must have written there first.
    for (const auto& e : fs::directory_iterator(mnsMacroFolder()))
        if (e.path().filename().string().rfind(std::string(MNS_LOG_FILE) + ".bad-", 0) == 0)
            out.push_back(e.path());
    return out;
}

TEST(MnsLog, ADamagedFileLoadsWhatItCanAndTheNextWriteReplacesItWhole)
{
    struct Case {
        const char* what;
        std::string text;
        // Entries expected in memory after the load. The loop below also uses the values 0, 2 and
        // 100 to choose the extra checks, so a new case with one of these numbers gets those
        // checks too.
        size_t loaded;
    };
    // In the mistyped case the bare 5 is no object and is dropped, while the two objects stay
    // although their keys have wrong types, which makes 2. Of the 120 entries the first 100 are
    // taken.
    const Case cases[] = {
        { "not JSON", "{\"Logs\": [", 0 },
        { "Logs null", R"({"Logs": null, "Keep": 7})", 0 },
        { "mistyped entries",
            R"({"Logs": [5, {"Activity": 3, "Status": "x"}, )"
            R"({"Activity": "A", "Status": 7, "Success": false, "Timestamp": "bad"}]})",
            2 },
        { "more than 100", manyEntries(120), 100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The environment is built anew for each case: the first two cases both expect exactly one
        // file kept aside, which fails if one case sees what the other left.
        MnsPlayEnv env;
        mnsTestWrite(logFile(), c.text);
        mnsLoadMacroLogs();
        EXPECT_EQ(mnsLogEntriesForTest().size(), c.loaded);
        logNow("New");
        // A file that did not read is kept whole beside the new one.
        const std::vector<fs::path> kept = logAsideFiles();
        // Zero loaded means here that no entry list could be read. That includes "Logs null",
        // which is valid JSON: it is kept aside byte for byte, with its "Keep" key, while a partly
        // readable file is simply overwritten.
        if (c.loaded == 0) {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(mnsTestRead(kept[0]), c.text);
        } else {
            EXPECT_TRUE(kept.empty());
        }
        const QJsonObject stored = storedLog();
        const QJsonArray logs = stored["Logs"].toArray();
        // The new entry counts towards the limit: 0 loaded gives 1 stored, 2 gives 3, and 100
        // stays at 100 instead of 101.
        ASSERT_EQ(static_cast<size_t>(logs.size()), std::min<size_t>(c.loaded + 1, 100));
        EXPECT_EQ(logs[0].toObject()["Activity"].toString(), "New");
        // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever order
        // the writer set them in.
        EXPECT_EQ(logs[0].toObject().keys(),
            (QStringList { "Activity", "Source", "Status", "Success", "Timestamp" }));
        if (c.loaded == 100) { // the oldest went
            // "New" takes index 0 and moves "old 0" to index 1, so "old 98" lands on index 99 and
            // "old 99" falls off the end.
            EXPECT_EQ(logs[99].toObject()["Activity"].toString(), "old 98");
        }
        if (c.loaded == 2) { // mistyped keys read empty and are written back so
            // Index 1 is the entry whose activity was the number 3, index 2 the one with the time
            // "bad". The status 7 has no word, so it shows as an empty text.
            EXPECT_EQ(logs[1].toObject()["Activity"].toString(), "");
            EXPECT_EQ(logs[2].toObject()["Timestamp"].toString(), "");
            EXPECT_EQ(mnsLogStatusWord(logs[2].toObject()["Status"].toInt()), "");
        }
    }
}

TEST(MnsLog, TheListShowsTheNewestFirstWithAlternatingRowsAtWholeSeconds)
{
    MnsPlayEnv env;
    // The 999 milliseconds prove that the time is cut and not rounded: 07:08:09.999 must be stored
    // as 070809, not 070810.
    mnsLogMacroEvent(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 999)).toMSecsSinceEpoch(), "A", "Pie 64",
        MNS_LOG_FINISHED, true, false);
    logNow("B", MNS_LOG_FAILED);
    logNow("C", MNS_LOG_PAUSED);
    // A was logged first and two entries followed it, so it now stands at index 2, in the file as
    // well as in the model below.
    EXPECT_EQ(storedLog()["Logs"].toArray()[2].toObject()["Timestamp"].toString(), "20240506T070809");
    QCoreApplication::processEvents(); // the model follows on the GUI thread
    MnsMacroHistoryViewModel* model = mnsGlobals().historyViewModel.get();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rowCount(), 3);
    const auto at = [&](int row, int role) { return model->data(model->index(row), role); };
    EXPECT_EQ(at(0, MnsMacroHistoryViewModel::Activity).toString(), "C");
    EXPECT_EQ(at(0, MnsMacroHistoryViewModel::Status).toString(), "Paused");
    EXPECT_EQ(at(2, MnsMacroHistoryViewModel::Timestamp).toString(), "2024-05-06 07:08:09");
    EXPECT_EQ(at(2, MnsMacroHistoryViewModel::Status).toString(), "Finished");
    // The flag is true on rows 0 and 2 and false on row 1: it counts rows from one, so the top row
    // is the first odd one.
    EXPECT_EQ(at(0, MnsMacroHistoryViewModel::OddColor).toBool(), true);
    EXPECT_EQ(at(1, MnsMacroHistoryViewModel::OddColor).toBool(), false);
    EXPECT_EQ(at(2, MnsMacroHistoryViewModel::OddColor).toBool(), true);
    EXPECT_EQ(model->roleNames().value(MnsMacroHistoryViewModel::Success), "success");
}

TEST(MnsLog, TwoProcessesWritingAtOnceLoseNoEntry)
{
    // Both processes together write 80 entries, which stays below the limit of 100. A missing name
    // therefore means a lost write and not an old entry that was trimmed.
    constexpr int kEach = 40;
    // Parent and child run this same test body. The child builds no MnsPlayEnv of its own, because
    // its entries have to land in the log that the parent reads at the end.
    if (xplTestIsChild()) {
        utlResetDirCachesForTest();
        ASSERT_TRUE(xplTestAwait("go"));
        for (int k = 0; k < kEach; ++k)
            logNow("child " + std::to_string(k));
        return;
    }
    MnsPlayEnv env;
    XprocHandle child {};
    ASSERT_EQ(xplTestStartChild(&child), 0);
    // Raised once the child process has been started, so that the two loops overlap instead of
    // running one after the other.
    xplTestRaise("go");
    for (int k = 0; k < kEach; ++k)
        logNow("parent " + std::to_string(k));
    // The child must have ended before the log is read, or its last entries could still be on
    // their way.
    ASSERT_EQ(xplTestFinish(&child), 0);
    std::set<QString> seen;
    for (const QJsonValue& v : storedLog()["Logs"].toArray())
        seen.insert(v.toObject()["Activity"].toString());
    // The names differ by process and by number, so 80 distinct names show that neither writer
    // replaced the file with a list that lacked the other's entry.
    EXPECT_EQ(seen.size(), 2u * kEach);
}

TEST(MnsLog, AWriterKilledWhileItHoldsTheLockDoesNotBlockTheOthers)
{
    if (xplTestIsChild()) {
        XmutexNamed lock;
        ASSERT_EQ(lock.init(mnsLogLockName()), 0);
        lock.lock();
        xplTestRaise("held");
        // The parent never raises this event. The wait keeps the child alive with the lock held
        // until it is killed, and the 60 seconds bound its life if the parent fails before that.
        xplTestAwait("never", std::chrono::seconds(60));
        return;
    }
    MnsPlayEnv env;
    XprocHandle child {};
    ASSERT_EQ(xplTestStartChild(&child), 0);
    ASSERT_TRUE(xplTestAwait("held"));
    // Signal 9 cannot be caught, so no destructor runs and the lock is not released by its owner.
    // The wait that follows makes sure the process is gone before the write is tried.
    xprocKill(&child, 9);
    xprocWait(&child, nullptr);
    // The write runs on a thread of its own so that wait_for can tell a finished write from one
    // stuck on the dead owner's lock.
    auto write = std::async(std::launch::async, [] { logNow("After"); });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(storedLog()["Logs"].toArray()[0].toObject()["Activity"].toString(), "After");
}

TEST(MnsLog, AWriteIsAnnouncedToStartedAndReadyInstancesOnly)
{
    // A process of its own: the instance-state monitor starts once a process.
    if (!xplTestIsChild()) {
        XprocHandle child {};
        // The parent does nothing but start the child and pass on its result. All that follows
        // this block runs in the child.
        ASSERT_EQ(xplTestStartChild(&child), 0);
        EXPECT_EQ(xplTestFinish(&child), 0);
        return;
    }
    MnsPlayEnv env("kbo.instance.Pie64_1.dpi=\"240\"\nkbo.instance.Pie64_2.dpi=\"240\"\n"
                   "kbo.instance.Pie64_3.dpi=\"240\"\nkbo.instance.Pie64_4.dpi=\"240\"\n");
    const std::string conf = (utlDataDir() / kConfFileName).string();
    const CsmTestPlayer player("Pie64");
    ASSERT_TRUE(player.ok());
    const auto peer = [&](const std::string& name, bool csm) {
        std::vector<std::string> args
            = { "player", name, "--conf", conf, "--poll-ms", "50", "--decode", "plr" };
        if (!csm)
            args.push_back("--no-csm");
        return std::make_unique<IpcPeer>(args);
    };
    auto ready = peer("Pie64_1", true);
    auto stopping = peer("Pie64_2", true);
    auto running = peer("Pie64_3", false); // holds its status mutex, never heard
    auto starting = peer("Pie64_4", true);
    for (IpcPeer* p : { ready.get(), stopping.get(), running.get(), starting.get() })
        ASSERT_TRUE(p->waitForLine("READY"));
    // Pumps events until the state list equals the expected one as a whole. The order matters: the
    // states stand for Pie64_1 to Pie64_4.
    const auto statesAre = [](const std::vector<int>& expected) {
        return ipcTestPump([&] {
            std::vector<int> states;
            for (const CsmInstanceState& s : csmGetInstanceStates())
                states.push_back(s.state);
            return states == expected;
        });
    };
    // Each peer's own start is heard first, so that it cannot arrive after
    // the state it moves to.
    ASSERT_TRUE(statesAre({ CSM_STATE_STARTING, CSM_STATE_STARTING, CSM_STATE_RUNNING, CSM_STATE_STARTING }));
    ready->send("broadcast 2");
    stopping->send("broadcast 3");
    ASSERT_TRUE(statesAre({ CSM_STATE_READY, CSM_STATE_STOPPING, CSM_STATE_RUNNING, CSM_STATE_STARTING }));

    logNow("First");
    // The third hook puts Pie64_4 on the shutdown list. Just the "Stop" entry asks to skip that
    // list, so Pie64_4 hears of "First" and "Third", 2 messages, while the ready Pie64_1 hears of
    // all 3.
    mnsSetPlayerHooks({ nullptr, nullptr, [](const std::string& name) { return name == "Pie64_4"; } });
    logNow("Stop", MNS_LOG_STOPPED, true); // the shutdown list is left out
    logNow("Third");
    const std::string message = "MSG plrMnsOnMacroLogsChanged()";
    ASSERT_TRUE(ipcTestPump(
        [&] { return ready->linesWith(message).size() == 3 && starting->linesWith(message).size() == 2; }));
    EXPECT_EQ(starting->linesWith(message).size(), 2u);
    EXPECT_TRUE(stopping->linesWith(message).empty());
    EXPECT_TRUE(running->linesWith(message).empty());
}

} // namespace

namespace {

TEST(MnsLog, AnotherInstancesWriteReloadsTheLogAndReopensOnlyAnOpenWindow)
{
    MnsPlayEnv env;
    for (const bool open : { false, true }) {
        SCOPED_TRACE(open);
        // Any non-null object in pMacroManagerWindow counts as an open window, so a bare QObject
        // is enough.
        QObject window;
        env.root->setProperty("pMacroManagerWindow", QVariant::fromValue(open ? &window : nullptr));
        // Without this the "destroy" recorded in the first round would end the wait of the second
        // one at once.
        env.root->setProperty("calls", QVariantList());
        // Another player wrote the file.
        mnsTestWrite(logFile(), manyEntries(open ? 3 : 2));
        mnsOnMacroLogsChanged();
        // The reload calls "destroy" whether or not a window was open, so it serves as the sign
        // that the reload has run. "open" must follow just in the round with a window.
        ASSERT_TRUE(env.waitForCall("destroy"));
        EXPECT_EQ(env.hasCall("open"), open);
        EXPECT_EQ(mnsGlobals().historyViewModel->rowCount(), open ? 3 : 2);
    }
}

TEST(MnsLog, AFloodOfChangeMessagesReloadsOnceAtATime)
{
    MnsPlayEnv env;
    mnsTestWrite(logFile(), manyEntries(3));
    // Message 2021 as fast as another process can send it, on the IPC thread.
    std::thread sender([] {
        for (int k = 0; k < 3000; ++k)
            mnsOnMacroLogsChanged();
    });
    // The GUI thread handles no events until the sender is done, so no reload can start in between
    // and the 3000 messages must fold into exactly one.
    sender.join();
    bool drained = false;
    // Queued behind the reload, so when this marker runs the reload before it is finished and the
    // counts can be checked.
    mnsQueueOnGui([&] { drained = true; });
    ASSERT_TRUE(ipcTestPump([&] { return drained; }));
    const auto destroys = [&] {
        const std::vector<std::string> calls = env.calls();
        return std::count(calls.begin(), calls.end(), "destroy");
    };
    EXPECT_EQ(destroys(), 1);
    EXPECT_EQ(mnsGlobals().historyViewModel->rowCount(), 3);
    // A change after that reload started is read by the next one.
    mnsTestWrite(logFile(), manyEntries(5));
    mnsOnMacroLogsChanged();
    drained = false;
    mnsQueueOnGui([&] { drained = true; });
    ASSERT_TRUE(ipcTestPump([&] { return drained; }));
    // The calls were not cleared, so the count goes on from 1. A second "destroy" shows that the
    // finished reload lets a later message queue a new one.
    EXPECT_EQ(destroys(), 2);
    EXPECT_EQ(mnsGlobals().historyViewModel->rowCount(), 5);
}

TEST(MnsLog, AFileThatIsNoRegularFileOrTooLargeIsKeptAsideAndNeverBlocks)
{
    for (const char* what : { "fifo", "too large", "link out" }) {
        SCOPED_TRACE(what);
        MnsPlayEnv env;
        // mkfifo and create_symlink do not create parent folders, so the macro folder has to exist
        // first.
        fs::create_directories(mnsMacroFolder());
        const std::string what_ = what;
        if (what_ == "fifo") {
            // Opening a FIFO for reading normally blocks until a writer opens it, which is how
            // such a file could hang the load.
            ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0);
        } else if (what_ == "too large") {
            std::string big = manyEntries(2);
            // The spaces go in before the closing brace, so the text stays valid JSON with two
            // entries and its size alone is the reason to refuse it.
            big.insert(big.size() - 1, std::string(MNS_MAX_LOG_FILE_BYTES, ' '));
            mnsTestWrite(logFile(), big);
        } else {
            const fs::path outside = kboTestMakeDir("mnslog-outside") / "Logs.json";
            mnsTestWrite(outside, manyEntries(2));
            // The target is a readable log of two entries. If the link were followed, the list
            // would hold 3 entries after the write instead of 1.
            fs::create_symlink(outside, logFile());
        }
        std::atomic<bool> done { false };
        std::future<bool> rescued = mnsTestRescueFifo(logFile(), done);
        mnsLoadMacroLogs();
        logNow("New");
        // Set before the future is read: the helper watches the FIFO while the load and the write
        // run, and its result tells whether it had to step in.
        done = true;
        EXPECT_FALSE(rescued.get()) << "the read blocked";
        EXPECT_EQ(mnsLogEntriesForTest().size(), 1u);
        EXPECT_EQ(logAsideFiles().size(), 1u);
        EXPECT_EQ(storedLog()["Logs"].toArray().size(), 1);
    }
}

} // namespace
