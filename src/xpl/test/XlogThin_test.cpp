// Repeated lines of a source: of each window the first 20 are written, the
// others counted, and the count is written when the window is over (at the
// source's next line, or by the timer thread at the window's end). One rule
// for every kind of source: a call site, an object (XlogLimit), the table of
// sites.
#include "xpl/XlogThin.h"

#include "testkit/XplTestLog.h"
#include "testkit/XplThinClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace XlogThin_test {

namespace {

class XlogThin : public testing::Test {
protected:
    ~XlogThin() override
    {
        xlogThinSetWindowMs(0);
        xlogThinReset();
    }
    static void advanceMs(int64_t ms) { XplThinClock::advanceMs(ms); }

    XplTestLog log;
    XplThinClock clock;
};

void badAccess(int i) { XLOG_THIN(XLOG_MOD_SER, XLOG_LEVEL_W, "bad access {}", i); }
void otherSite(int i) { XLOG_THIN(XLOG_MOD_SER, XLOG_LEVEL_W, "other {}", i); }

// The lines from the first-th on, as XplTestLog::formatted() shows them.
std::vector<std::string> linesFrom(size_t first)
{
    const std::vector<std::string> all = XplTestLog::formatted();
    return std::vector<std::string>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
}

// Each kind of source: 25 lines leave 5 out, their count comes once the window
// is over, with the source's module, level and last line written, and the
// next window has the whole allowance again.
TEST_F(XlogThin, EveryKindOfSourceFollowsTheOneRule)
{
    XlogLimit limit;
    XlogLimit events;
    struct Kind {
        const char* name;
        std::function<void(int)> line;
        size_t linesAnEvent;
        const char* head; // of the count line
        std::function<std::string(int)> like; // the count quotes line i's
    };
    const Kind kinds[] = {
        { "a call site", badAccess, 1, "SER W: ", [](int i) { return "bad access " + std::to_string(i); } },
        { "an object",
            [&](int i) {
                XLOG_LIMITED(limit, XLOG_MOD_CAM, XLOG_LEVEL_E, "Cannot write IOMEM offset {}", i);
            },
            1, "CAM E: ", [](int i) { return "Cannot write IOMEM offset " + std::to_string(i); } },
        { "an object, two lines an event",
            [&](int i) {
                if (events.take({ XLOG_MOD_HST, XLOG_LEVEL_W, __FILE__, "hst", __LINE__ })) {
                    XLOGW(XLOG_MOD_HST, "bad slot {}", i);
                    XLOGI(XLOG_MOD_HST, "slot {} not queued", i);
                }
            },
            2, "HST W: ", [](int) { return std::string(); } },
        { "a site of a thread that serves outsiders",
            [](int i) {
                const XlogThinThread outsiders;
                XLOGW(XLOG_MOD_IPC, "peer sent {}", i);
            },
            1, "IPC W: ", [](int i) { return "peer sent " + std::to_string(i); } },
        { "the table of sites",
            [](int i) {
                xlogThinFuncs().write(
                    XLOG_LEVEL_I, XLOG_MOD_PGA, "/lib/Decode.cpp", "decode", 42, "malformed %d", i);
            },
            1, "PGA I: ", [](int i) { return "malformed " + std::to_string(i); } },
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const auto countLine = [&k](int leftOut, int last) {
            const std::string like = k.like(last);
            return k.head + ("\u2026 " + std::to_string(leftOut) + " similar lines left out")
                + (like.empty() ? "" : " (like \"" + like + "\")");
        };
        const size_t written = XLOG_THIN_LINES * k.linesAnEvent;
        xlogThinReset();
        XplTestLog::clear();
        for (int i = 1; i <= 25; ++i)
            k.line(i);
        ASSERT_EQ(XplTestLog::texts().size(), written);
        advanceMs(XLOG_THIN_WINDOW_MS);
        xlogThinFlush();
        EXPECT_EQ(linesFrom(written), std::vector<std::string> { countLine(5, 20) });

        // A window of its own: 20 more, then one left out, counted when the
        // next window's first line comes.
        XplTestLog::clear();
        for (int i = 26; i <= 46; ++i)
            k.line(i);
        EXPECT_EQ(XplTestLog::texts().size(), written);
        advanceMs(XLOG_THIN_WINDOW_MS);
        k.line(47);
        const std::vector<std::string> next = linesFrom(written);
        ASSERT_EQ(next.size(), 1 + k.linesAnEvent);
        EXPECT_EQ(next[0], countLine(1, 45));
        EXPECT_NE(next[1].find("47"), std::string::npos) << next[1];
    }
    EXPECT_EQ(limit.count(), 47u);
    EXPECT_EQ(events.count(), 47u);
}

// Outside its XlogThinThread a thread's lines are written, each one; inside,
// two sites keep counts of their own.
TEST_F(XlogThin, AThreadServesOutsidersOnlyWhileItsScopeLives)
{
    const auto line = [](int i) { XLOGW(XLOG_MOD_IPC, "peer sent {}", i); };
    const auto other = [](int i) { XLOGW(XLOG_MOD_IPC, "peer also sent {}", i); };
    {
        const XlogThinThread outsiders;
        {
            const XlogThinThread nested;
        }
        for (int i = 0; i < 25; ++i) {
            line(i);
            other(i);
        }
        EXPECT_EQ(XplTestLog::texts().size(), 2 * XLOG_THIN_LINES);
    }
    XplTestLog::clear();
    for (int i = 0; i < 25; ++i)
        line(i);
    EXPECT_EQ(XplTestLog::texts().size(), 25u);
}

TEST_F(XlogThin, EachSourceWritesItsFirstLinesOfAWindowAndThenTheCount)
{
    for (int i = 1; i <= 25; ++i) {
        badAccess(i);
        if (i <= 3)
            otherSite(i);
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 20; ++i) {
        expected.push_back("bad access " + std::to_string(i));
        if (i <= 3)
            expected.push_back("other " + std::to_string(i));
    }
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_SER), expected);

    // 9.999 s on: still the same window.
    XplTestLog::clear();
    advanceMs(XLOG_THIN_WINDOW_MS - 1);
    badAccess(26);
    xlogThinFlush();
    EXPECT_TRUE(XplTestLog::texts().empty());

    // The next window: the count of the last, then lines again; the other
    // source left nothing out and says nothing.
    advanceMs(1);
    badAccess(27);
    otherSite(4);
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_SER),
        (std::vector<std::string> {
            "\u2026 6 similar lines left out (like \"bad access 20\")", "bad access 27", "other 4" }));
}

TEST_F(XlogThin, TheCountOfAWindowThatIsOverIsWrittenOnceWithoutAnotherLine)
{
    for (int i = 1; i <= 21; ++i)
        badAccess(i);
    XplTestLog::clear();
    advanceMs(XLOG_THIN_WINDOW_MS);
    xlogThinFlush();
    xlogThinFlush();
    badAccess(22);
    EXPECT_EQ(XplTestLog::formatted(),
        (std::vector<std::string> {
            "SER W: \u2026 1 similar lines left out (like \"bad access 20\")", "SER W: bad access 22" }));
}

// The quoted start of a line is cut at 80 bytes, never inside a character.
TEST_F(XlogThin, TheQuotedStartIsCutWhole)
{
    const std::string text = std::string(79, 'a') + "\u00e9tait";
    for (int i = 0; i < 21; ++i)
        XLOG_THIN(XLOG_MOD_SER, XLOG_LEVEL_W, "{}", text);
    advanceMs(XLOG_THIN_WINDOW_MS);
    xlogThinFlush();
    EXPECT_EQ(XplTestLog::texts().back(),
        "\u2026 1 similar lines left out (like \"" + std::string(79, 'a') + "\")");
}

// The pair handed to a library: its lines are thinned by their call site
// (file and line), the printf format applied to those written.
TEST_F(XlogThin, ThePairThinsByCallSite)
{
    const XlogFuncs& pair = xlogThinFuncs();
    ASSERT_TRUE(pair.isEnabled(XLOG_MOD_PGA, XLOG_LEVEL_W));
    for (int i = 0; i < 30; ++i) {
        pair.write(XLOG_LEVEL_W, XLOG_MOD_PGA, "/lib/Decode.cpp", "renderer", 42, "malformed %d", i);
        pair.write(XLOG_LEVEL_W, XLOG_MOD_PGA, "/lib/Decode.cpp", "renderer", 43, "closed %s", "s");
    }
    const std::vector<std::string> lines = XplTestLog::texts(XLOG_MOD_PGA);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines[38], "malformed 19");
    EXPECT_EQ(lines[39], "closed s");
    advanceMs(XLOG_THIN_WINDOW_MS);
    xlogThinFlush();
    const std::vector<std::string> all = XplTestLog::texts(XLOG_MOD_PGA);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 40, all.end()),
        (std::vector<std::string> { "\u2026 10 similar lines left out (like \"malformed 19\")",
            "\u2026 10 similar lines left out (like \"closed s\")" }));
}

TEST_F(XlogThin, LinesOfManyThreadsAreAllCounted)
{
    XlogLimit limit;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&limit] {
            for (int i = 0; i < 10000; ++i) {
                badAccess(i);
                XLOG_LIMITED(limit, XLOG_MOD_CAM, XLOG_LEVEL_E, "Cannot write IOMEM offset {}", i);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_SER).size(), XLOG_THIN_LINES);
    EXPECT_EQ(XplTestLog::texts(XLOG_MOD_CAM).size(), XLOG_THIN_LINES);
    EXPECT_EQ(limit.count(), 40000u);
    advanceMs(XLOG_THIN_WINDOW_MS);
    xlogThinFlush();
    for (const int module : { XLOG_MOD_SER, XLOG_MOD_CAM })
        EXPECT_EQ(XplTestLog::texts(module).back().rfind("\u2026 39980 similar lines left out", 0), 0u)
            << XplTestLog::texts(module).back();
}

// Call sites that share an object share its window; the count quotes the
// last line written.
TEST_F(XlogThin, TheSitesOfAnObjectShareItsWindow)
{
    XlogLimit limit;
    for (int i = 1; i <= 15; ++i) {
        XLOG_LIMITED(limit, XLOG_MOD_IPC, XLOG_LEVEL_W, "refused {}", i);
        XLOG_LIMITED(limit, XLOG_MOD_IPC, XLOG_LEVEL_W, "stalled {}", i);
    }
    const std::vector<std::string> lines = XplTestLog::texts();
    ASSERT_EQ(lines.size(), XLOG_THIN_LINES);
    EXPECT_EQ(lines.back(), "stalled 10");
    advanceMs(XLOG_THIN_WINDOW_MS);
    xlogThinFlush();
    EXPECT_EQ(XplTestLog::texts().back(), "\u2026 10 similar lines left out (like \"stalled 10\")");
}

// A device's reset writes the count at once and gives the whole allowance
// back; an object that goes writes its count, and no flush knows it after.
TEST_F(XlogThin, AnObjectsResetAndEndWriteItsCount)
{
    {
        XlogLimit limit;
        for (int i = 1; i <= 25; ++i)
            XLOG_LIMITED(limit, XLOG_MOD_SER, XLOG_LEVEL_W, "bad access {}", i);
        limit.reset();
        EXPECT_EQ(limit.count(), 0u);
        EXPECT_EQ(XplTestLog::texts().back(), "\u2026 5 similar lines left out (like \"bad access 20\")");

        XplTestLog::clear();
        for (int i = 26; i <= 46; ++i)
            XLOG_LIMITED(limit, XLOG_MOD_SER, XLOG_LEVEL_W, "bad access {}", i);
        EXPECT_EQ(XplTestLog::texts().size(), XLOG_THIN_LINES) << "the same time, a new window";
    }
    const std::vector<std::string> lines = XplTestLog::texts();
    ASSERT_EQ(lines.size(), XLOG_THIN_LINES + 1);
    EXPECT_EQ(lines.back(), "\u2026 1 similar lines left out (like \"bad access 45\")");
    advanceMs(XLOG_THIN_WINDOW_MS);
    xlogThinFlush();
    EXPECT_EQ(XplTestLog::texts().size(), XLOG_THIN_LINES + 1);
}

TEST(XlogLimit, EventsAreCountedWhileTheLevelIsOff)
{
    const int saved = xlogModuleLevel(XLOG_MOD_SER);
    ASSERT_EQ(xlogSetLevels("SER:E"), 0);
    XlogLimit limit;
    for (int i = 0; i < 30; ++i)
        XLOG_LIMITED(limit, XLOG_MOD_SER, XLOG_LEVEL_D, "quiet {}", i);
    EXPECT_EQ(limit.count(), 30u);
    ASSERT_EQ(xlogSetLevels(std::string("SER:") + "EWIDV"[saved]), 0);
}

// On the steady clock the timer thread writes the count when the window
// ends, with no further line of the source.
TEST(XlogThinTimer, TheCountComesAtTheWindowsEnd)
{
    XplTestLog log;
    xlogThinSetWindowMs(200);
    for (int i = 1; i <= 21; ++i)
        badAccess(i);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (XplTestLog::texts().size() < 21 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    xlogThinSetWindowMs(0);
    xlogThinReset();
    ASSERT_EQ(XplTestLog::texts().size(), 21u);
    EXPECT_EQ(XplTestLog::texts().back(), "\u2026 1 similar lines left out (like \"bad access 20\")");
}

// A flood that goes on window after window keeps one flush planned: the
// timer thread runs about one a window, not one more each window.
TEST(XlogThinTimer, AFloodKeepsOneFlushPlanned)
{
    XplTestLog log;
    constexpr int64_t kWindowMs = 20;
    xlogThinSetWindowMs(kWindowMs);
    const uint64_t before = xlogThinTimerFlushesForTest();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(40 * kWindowMs); ++i)
        badAccess(i);
    const uint64_t flushes = xlogThinTimerFlushesForTest() - before;
    const auto windows
        = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(kWindowMs) + 1;
    xlogThinSetWindowMs(0);
    xlogThinReset();
    EXPECT_LE(flushes, 3u * static_cast<uint64_t>(windows)) << windows << " windows";
}

} // namespace

} // namespace XlogThin_test
