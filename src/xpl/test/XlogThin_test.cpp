// Repeated lines of a source: of each window the first 20 are written, the
// others counted, and the count is written when the window is over (at the
// source's next line, or by the timer thread at the window's end).
#include "xpl/XlogThin.h"

#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace XlogThin_test {

namespace {

std::atomic<int64_t> gNowUs { 0 };
int64_t manualNow() { return gNowUs.load(); }

class XlogThin : public testing::Test {
protected:
    XlogThin()
    {
        gNowUs = 1'000'000'000;
        xlogThinSetClockForTest(manualNow);
    }
    ~XlogThin() override
    {
        xlogThinSetClockForTest(nullptr);
        xlogThinSetWindowMs(0);
        xlogThinReset();
    }
    static void advanceMs(int64_t ms) { gNowUs += ms * 1000; }

    XplTestLog log;
};

void badAccess(int i) { XLOG_THIN(XLOG_MOD_SER, XLOG_LEVEL_W, "bad access {}", i); }
void otherSite(int i) { XLOG_THIN(XLOG_MOD_SER, XLOG_LEVEL_W, "other {}", i); }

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
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i)
                badAccess(i);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(XplTestLog::texts().size(), XLOG_THIN_LINES);
    advanceMs(XLOG_THIN_WINDOW_MS);
    xlogThinFlush();
    EXPECT_EQ(XplTestLog::texts().back().rfind("\u2026 39980 similar lines left out", 0), 0u)
        << XplTestLog::texts().back();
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

} // namespace

} // namespace XlogThin_test
