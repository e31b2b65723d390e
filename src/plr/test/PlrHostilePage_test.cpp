// The running player against what a web page, the cloud and the guest's
// own GL calls can do to it: a real QV-Player on the test's own root, its
// cloud this process's local cloud, its banner page a hostile one. Each
// test prints the figures it measured ("[ figures  ]").
#include "PlrTestPlayer.h"
#include "PlrTestUtil.h"

#include "cloudfixture/CloudFixture.h"
#include "ipctest/IpcTestKit.h"
#include "renderer/RendererStream.h"
#include "testkit/KboTest.h"
#include "testkit/KboXvfb.h"
#include "ui/UiPageBudget.h"
#include "xpl/XlogThin.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrHostilePage_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr char kGame[] = "com.kestrabox.neonracer";
// What a banner page tells the player of its size: a 300 x 1200 window
// makes a column a quarter as wide as it is high.
constexpr char kSaneSize[] = R"("left", "banner", 160, 600, 300, 1200)";

// A banner page that speaks the web channel itself (as the local cloud's
// does): `ready` runs once "GmApi" is there, `shown` each time the player
// lets the page's refresh counter run, which it does once the banner shows.
std::string bannerPage(const std::string& body, const std::string& ready, const std::string& shown)
{
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin:0">)" + body
        + R"(<script>
var transport = qt.webChannelTransport, methods = {}, next = 1;
function call(name, args) {
    transport.send(JSON.stringify({ type: 6, object: "GmApi", method: methods[name], args: args, id: next++ }));
}
function updateGameInfo() {}
function enableDisableRefreshCounter(on) { if (on) { )"
        + shown + R"( } }
transport.onmessage = function(message) {
    var data = JSON.parse(message.data);
    if (data.type !== 10 || data.id !== 0)
        return;
    data.data.GmApi.methods.forEach(function(m) { methods[m[0]] = m[1]; });
    transport.send(JSON.stringify({ type: 4 }));
    )" + ready
        + R"(
};
transport.send(JSON.stringify({ type: 3, id: 0 }));
</script></body></html>)";
}

// The page tells the test (through the player's log) that its banner shows.
const std::string kTellShown = R"(call("gmAdSlotRendered", [true, "shown", "u", "left", "p"]);)";
const std::string kShown = "GmApi - adSlotRendered: adFilled true, adProvider: shown";
// The player stopped the banner page.
const std::string kBannerStopped
    = "BannerAd page: 1000 lines, calls and events within 10 s; the page is stopped";

class Player : public PlrTestPlayer {
public:
    using PlrTestPlayer::PlrTestPlayer;

    bool waitForLog(const std::string& text, milliseconds limit = kWait) const
    {
        if (plrTestWaitUntil([&] { return logCount(text) > 0 || !running(); }, limit) && logCount(text) > 0)
            return true;
        ADD_FAILURE() << "player " << pidText() << " never logged: " << text << "\n" << tail();
        return false;
    }

    // Its log lines that hold every one of the texts.
    int logCountAll(std::initializer_list<std::string> texts) const
    {
        int n = 0;
        for (const std::string& line : logLines())
            n += std::all_of(texts.begin(), texts.end(),
                [&](const std::string& t) { return line.find(t) != std::string::npos; });
        return n;
    }

    // A bound on lines that are thinned by windows of time (a page's budget
    // of UI_PAGE_WINDOW_MS, the log's thinning of XLOG_THIN_WINDOW_MS) is a
    // bound per window. The windows of the sources so far: each window that
    // left lines out ends with a count line (countLines of them), the last
    // of each source may still be on; no more can have ended since the
    // player started than its time allows.
    int windows(int countLines, int64_t windowMs, int sources = 1) const
    {
        const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started_);
        EXPECT_LE(countLines, sources * (ms.count() / windowMs))
            << "more windows ended than fit in " << ms.count() << " ms";
        return countLines + sources;
    }
    // The windows of a page's budget ("BannerAd page", "Browser page").
    int pageWindows(const std::string& page) const
    {
        return windows(logCountAll({ page + ": ", " more lines and calls left out" }), UI_PAGE_WINDOW_MS);
    }
    // The log's thinning: its count lines for lines that hold text, the
    // lines that hold text less count lines, and the windows of a source of
    // such lines. A count quotes the start of its source's last line, cut
    // (text may lie beyond the cut): it is one of text's when a line that
    // holds text starts as it quotes.
    int thinCounts(const std::string& text) const
    {
        const std::string mark = "similar lines left out (like \"";
        const auto lines = logLines();
        std::vector<std::string> quotes;
        std::vector<const std::string*> holders;
        for (const std::string& line : lines) {
            const size_t at = line.find(mark);
            const size_t end = line.rfind("\")");
            if (at != std::string::npos && end != std::string::npos && end > at)
                quotes.push_back(line.substr(at + mark.size(), end - at - mark.size()));
            else if (line.find(text) != std::string::npos)
                holders.push_back(&line);
        }
        return static_cast<int>(std::count_if(quotes.begin(), quotes.end(), [&](const std::string& q) {
            return std::any_of(holders.begin(), holders.end(), [&](const std::string* line) {
                const size_t at = line->find(q);
                return at != std::string::npos && line->find(text, at) != std::string::npos;
            });
        }));
    }
    int linesLike(const std::string& text) const
    {
        return logCount(text) - logCountAll({ "similar lines left out (like", text });
    }
    int thinWindows(const std::string& text) const { return windows(thinCounts(text), XLOG_THIN_WINDOW_MS); }

    // The last lines of its log, for a failure's message.
    std::string tail() const
    {
        const auto lines = logLines();
        std::string s;
        for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
            s += lines[i].substr(0, 400) + "\n";
        return s;
    }

    // VmRSS in kB; -1 when gone.
    long rssKb() const
    {
        std::istringstream in(plrTestReadFile("/proc/" + pidText() + "/status"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        return -1;
    }

    // The largest of its visible X windows: the main window.
    PlrTestGeometry mainWindow() const
    {
        std::string out;
        kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", pidText() }, &out);
        std::istringstream in(out);
        long largest = 0;
        PlrTestGeometry main {};
        for (std::string w; in >> w;) {
            const PlrTestGeometry g = plrTestWindowGeometry(w);
            if (const long area = static_cast<long>(g.width) * g.height; area > largest) {
                largest = area;
                main = g;
            }
        }
        return main;
    }

    int stop()
    {
        process().terminate();
        return exitCode();
    }

private:
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

class PlrHostilePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The local cloud runs on the application's event loop thread.
        ipcTestEnsureApp();
        cloudOwned = std::make_unique<CloudFixture>();
        ASSERT_TRUE(cloud().ok());
        cloud().setReply("/qv_suite/get_conf_updates",
            CloudReply::of(R"({"properties": {"kbo.feature.programmatic_ads": "1",
            "kbo.feature.send_programmatic_ads_fill_stats": "1"}})"));
        // One banner set for every game, its one page the test's.
        cloud().setReply("/qv_suite/get_boot_time_data",
            CloudReply::of(R"({"banner_ads_during_gameplay": [{
            "show_on_packages": ["*"], "server_config": [{"ad_provider": "test", "refresh_ads_interval": 600,
            "ad_unit_type": "left_banner", "ad_location": "left",
            "ad_page_url_list": [{"url": ")"
                + cloud().httpBase() + R"(/ads/page.html", "refresh_time": 600}]}]}]})"));
        data = plrTestInstallInstances({ "Pie64" },
            "kbo.kestrabox_cloud_url=\"" + cloud().httpsBase()
                + "\"\nkbo.feature.programmatic_ads=\"1\"\nkbo.feature.send_programmatic_ads_fill_stats="
                  "\"1\"\n");
        // The host's browser: each address handed to it is a line (none yet:
        // an earlier test of the process may have left some).
        browserLog = kboTestRoot() / "browser-launches.log";
        fs::remove(browserLog);
        const fs::path opener
            = kboTestWriteScript("xdg-open", "#!/bin/sh\necho \"$@\" >>'" + browserLog.string() + "'\n");
        browserDir = opener.parent_path();
    }

    void setPage(const std::string& html)
    {
        cloud().setReply(
            "/ads/page.html", CloudReply::of(html).withHeader("Content-Type", "text/html; charset=utf-8"));
    }

    // A banner whose link, all over it, opens html in the player's own
    // browser window ("kbo").
    void setLandingPage(const std::string& html)
    {
        cloud().setReply(
            "/ads/landing.html", CloudReply::of(html).withHeader("Content-Type", "text/html; charset=utf-8"));
        setPage(bannerPage(R"(<a id="ad" href=")" + cloud().httpBase()
                + R"(/ads/landing.html" style="position:fixed;left:0;top:0;right:0;bottom:0;display:block">Play</a>)",
            std::string("call(\"gmAdLaunchBrowser\", [\"kbo\", \"\"]); call(\"gmAdAndWindowSize\", [")
                + kSaneSize + "]);",
            kTellShown));
    }

    // The user clicks the banner (its column is at the window's left).
    static void clickBanner(const Player& player)
    {
        const PlrTestGeometry main = player.mainWindow();
        ASSERT_GT(main.width, 0);
        plrTestXdotool({ "mousemove", std::to_string(main.x + 40), std::to_string(main.y + main.height / 2),
            "click", "1" });
    }

    std::unique_ptr<Player> start(const QStringList& args, const QString& platform,
        const std::vector<std::pair<QString, QString>>& env = {})
    {
        PlrTestPlayer::Options o;
        o.args = args;
        o.platform = platform;
        o.output = kboTestRoot() / "hostile-page-player.out";
        const std::string authority = CloudFixture::authorityFile();
        const QString path = QString::fromStdString(browserDir.string()) + ":" + qEnvironmentVariable("PATH");
        const fs::path hold = kboTestRoot() / "guest-may-boot";
        fs::remove(hold);
        o.env = [authority, path, env, platform, hold](QProcessEnvironment& e) {
            // Off screen the web engine must not reach for the test's X
            // server (an earlier test of this process may have started it).
            if (platform == QLatin1String("offscreen"))
                e.remove("DISPLAY");
            e.insert("KBO_CLD_TEST_AUTHORITY", QString::fromStdString(authority));
            e.insert("PATH", path);
            e.insert("KBO_TEST_GUEST_BOOT_HOLD", QString::fromStdString(hold.string()));
            for (const auto& [name, value] : env)
                e.insert(name, value);
        };
        auto player = std::make_unique<Player>(o);
        // A banner starts as an app is displayed, with what the cloud has
        // told the player by then (on a user's machine Android's boot takes
        // longer than the cloud's answers): Android boots once the player
        // has the cloud's switch and the banner set.
        player->waitForLog("Configuration update from the cloud: kbo.feature.programmatic_ads = 1");
        player->waitForLog("Banner ads: 1 set(s) from the boot-time data");
        kboTestWriteFile(hold, "");
        return player;
    }

    std::unique_ptr<Player> startWithGame(const QString& platform = QStringLiteral("offscreen"),
        const std::vector<std::pair<QString, QString>>& env = {})
    {
        return start({ "--instance", "Pie64", "--cmd", "launchApp", "--package", kGame }, platform, env);
    }

    // The banner shows: the game comes to the front, the web engine asks
    // for the banner's page, the page reports its size, and the page
    // answers the player's start of its refresh counter. Each step has a
    // bound of its own: on a loaded machine the guest's boot and the web
    // engine's start each take much of a bound that would cover them all.
    bool waitForBanner(const Player& player) const
    {
        if (!player.waitForLog(std::string("plrOnActivityDisplayedHcall: package: ") + kGame))
            return false;
        if (!plrTestWaitUntil(
                [&] { return requestsFor("/ads/page.html") > 0 || !player.running(); }, PlrTestPlayer::kWait)
            || requestsFor("/ads/page.html") == 0) {
            ADD_FAILURE() << "the banner's page was never asked for\n" << player.tail();
            return false;
        }
        return player.waitForLog("GmApi - adAndWindowSize") && player.waitForLog(kShown);
    }

    std::vector<std::string> browserLaunches() const
    {
        std::vector<std::string> out;
        std::istringstream in(plrTestReadFile(browserLog));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    size_t requestsFor(const std::string& path) const
    {
        size_t n = 0;
        for (const CloudRequest& r : cloud().requests())
            n += r.path == path;
        return n;
    }

    CloudFixture& cloud() const { return *cloudOwned; }
    std::unique_ptr<CloudFixture> cloudOwned;
    fs::path data;
    fs::path browserLog;
    fs::path browserDir;
};

uintmax_t fileSize(const fs::path& p)
{
    std::error_code ec;
    const uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// What a flood costs the player from the moment this is made: its memory
// and its log (of the data folder).
struct FloodCost {
    FloodCost(const Player& p, const fs::path& data)
        : player(p)
        , log(data / "Logs" / "Player.log")
        , rssBefore(p.rssKb())
        , logBefore(fileSize(log))
    {
    }
    // Waits until the player logs stopped or, unmended, until its memory
    // grew by 3 GB, its log by 500 MB, or it ended.
    void waitFor(const std::string& stopped)
    {
        plrTestWaitUntil(
            [&] {
                return player.logCount(stopped) > 0 || player.rssKb() > rssBefore + 3L * 1024 * 1024
                    || fileSize(log) > logBefore + (500u << 20) || !player.running();
            },
            PlrTestPlayer::kWait);
        rssAfter = player.rssKb();
        logGrowth = fileSize(log) - logBefore;
    }
    std::string figures() const
    {
        return "RSS " + std::to_string(rssBefore) + " -> " + std::to_string(rssAfter) + " kB, log +"
            + std::to_string(logGrowth) + " bytes";
    }
    void expectAtMost(long rssKb, uintmax_t logBytes) const
    {
        EXPECT_LT(rssAfter - rssBefore, rssKb) << figures();
        EXPECT_LT(logGrowth, logBytes) << figures();
    }

    const Player& player;
    const fs::path log;
    const long rssBefore;
    const uintmax_t logBefore;
    long rssAfter = 0;
    uintmax_t logGrowth = 0;
};

} // namespace

// A banner page that logs 2,000 lines of 4 KB every 10 ms while the game is
// in front, each with a line feed that would start a forged log line. The
// web engine hands every console line to the player; faster than it takes
// them they piled up (0.4 -> 7.8 GB in 50 s) and each went into the log
// whole (+1.5 GB). The player logs the first lines of each 10 s cut short
// and escaped, and stops the page once it floods.
TEST_F(PlrHostilePage, APageFloodingItsConsoleIsStoppedAndLeavesTheLogAndMemoryAlone)
{
    setPage(
        bannerPage("flood", std::string("call(\"gmAdAndWindowSize\", [") + kSaneSize + "]);", kTellShown + R"(
        var s = "head\nFORGED-LINE " + "x".repeat(4096);
        setInterval(function() { for (var i = 0; i < 2000; ++i) console.log(s + i); }, 10);)"));
    auto player = startWithGame();
    ASSERT_TRUE(waitForBanner(*player));
    FloodCost cost(*player, data);
    const std::string stopped = "within 10 s; the page is stopped";
    cost.waitFor(stopped);
    // The lines logged: within the budget, cut short, the line feed escaped.
    int pageLines = 0, longLines = 0, forged = 0;
    {
        // Lines the page would have started: the player's log lines hold
        // its pid, so these are read from the file.
        std::istringstream in(plrTestReadFile(cost.log));
        for (std::string line; std::getline(in, line);)
            forged += line.rfind("FORGED-LINE", 0) == 0;
    }
    for (const std::string& line : player->logLines()) {
        if (line.find("BannerAd page console: head\\x0aFORGED-LINE xxx") != std::string::npos) {
            ++pageLines;
            longLines += line.size() >= 1024;
        }
    }
    std::cout << "[ figures  ] console flood: " << cost.figures() << ", " << pageLines
              << " page lines logged, " << forged << " forged lines\n";
    EXPECT_EQ(player->logCount(stopped), 1) << player->tail();
    EXPECT_TRUE(player->running());
    cost.expectAtMost(256L * 1024, 64u * 1024);
    EXPECT_EQ(forged, 0);
    EXPECT_EQ(longLines, 0);
    EXPECT_GE(pageLines, 1);
    EXPECT_LE(pageLines, UI_PAGE_LOGGED_LINES * player->pageWindows("BannerAd page"));
    EXPECT_EQ(player->stop(), 0);
}

// A banner page calling the player without end: 500 rendered reports with
// four texts of 4,096 characters and 500 size reports every 10 ms, with the
// fill statistics on. Each call was logged whole and each report sent a
// statistic (345 -> 1,259 MB in 83 s, +587 MB of log, 3,365 statistics a
// minute). Its calls are charged to the page's budget as its console lines
// are: the first few logged, one fill statistic for the page, and the page
// stopped once over the budget.
TEST_F(PlrHostilePage, APageCallingThePlayerWithoutEndIsStoppedAndSendsOneStatistic)
{
    const std::string size = std::string("call(\"gmAdAndWindowSize\", [") + kSaneSize + "]);";
    setPage(bannerPage("calls", size,
        kTellShown + R"(
        var t = "t".repeat(4096);
        setInterval(function() {
            for (var i = 0; i < 500; ++i) {
                call("gmAdSlotRendered", [true, t, t, t, t]);
                )"
            + size + R"(
            }
        }, 10);)"));
    auto player = startWithGame();
    ASSERT_TRUE(waitForBanner(*player));
    FloodCost cost(*player, data);
    cost.waitFor(kBannerStopped);
    const size_t statistics = requestsFor("/qv_suite/display_ad_stats");
    std::cout << "[ figures  ] GmApi flood: " << cost.figures() << ", " << player->logCount("GmApi - ")
              << " GmApi lines, " << statistics << " fill statistics\n";
    EXPECT_EQ(player->logCount(kBannerStopped), 1) << player->tail();
    EXPECT_TRUE(player->running());
    cost.expectAtMost(256L * 1024, 64u * 1024);
    EXPECT_LE(player->logCount("GmApi - "), UI_PAGE_LOGGED_LINES * player->pageWindows("BannerAd page"));
    EXPECT_EQ(statistics, 1u);
    EXPECT_EQ(player->stop(), 0);
}

// A banner page setting its title 20,000 times a millisecond while the game
// is in front. The web engine hands each title to the GUI thread, with
// nothing of ours bound to it; those not handed yet piled up (40 MB/s). Each
// event of the page's view is charged to its budget: the page is stopped.
TEST_F(PlrHostilePage, APageSettingItsTitleWithoutEndIsStopped)
{
    setPage(bannerPage(
        "titles", std::string("call(\"gmAdAndWindowSize\", [") + kSaneSize + "]);", kTellShown + R"(
        var k = 0;
        setInterval(function() { for (var i = 0; i < 20000; ++i) document.title = "t" + k++; }, 1);)"));
    auto player = startWithGame();
    ASSERT_TRUE(waitForBanner(*player));
    FloodCost cost(*player, data);
    cost.waitFor(kBannerStopped);
    std::cout << "[ figures  ] title flood: " << cost.figures() << "\n";
    EXPECT_EQ(player->logCount(kBannerStopped), 1) << player->tail();
    EXPECT_TRUE(player->running());
    cost.expectAtMost(256L * 1024, 64u * 1024);
    EXPECT_EQ(player->stop(), 0);
}

// A banner page posting 200 requests of 1 KB every 10 ms to a port nothing
// listens on. The web engine hands every request through the GUI thread,
// which fell behind (558 -> 3,384 MB in 99 s, two cores busy) and took
// SIGTERM only once it caught up, 20 s and more later. Its requests are
// charged to the page's budget: the 1,000th within a window stops the page
// (its renderer ends), and the player stops at once when asked. The engine
// hands the player some 400 requests a second on a quiet machine, fewer than
// the budget's 100 a second on a busy one: the window here is 10 minutes.
TEST_F(PlrHostilePage, ABannerPageFloodingRequestsIsStoppedAndTheStopComesAtOnce)
{
    setPage(bannerPage(
        "requests", std::string("call(\"gmAdAndWindowSize\", [") + kSaneSize + "]);", kTellShown + R"(
        var body = "x".repeat(1000);
        setInterval(function() {
            for (var i = 0; i < 200; ++i)
                fetch("http://127.0.0.1:9/", { method: "POST", body: body }).catch(function() {});
        }, 10);)"));
    auto player = startWithGame(QStringLiteral("offscreen"), { { "KBO_TEST_PAGE_WINDOW_MS", "600000" } });
    ASSERT_TRUE(waitForBanner(*player));
    FloodCost cost(*player, data);
    const std::string stopped = "BannerAd page: 1000 requests within 600 s; the page is stopped";
    cost.waitFor(stopped);
    const auto start = std::chrono::steady_clock::now();
    const int code = player->stop();
    const double stop = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ figures  ] request flood: " << cost.figures() << "; stop on SIGTERM " << stop << " s\n";
    EXPECT_EQ(player->logCount(stopped), 1) << player->tail();
    EXPECT_EQ(player->logCount("UiPageGuard: ending the renderer"), 1);
    cost.expectAtMost(256L * 1024, 64u * 1024);
    EXPECT_EQ(code, 0);
}

// A banner page whose clicks open in the player's own browser window
// ("kbo"), landing on a page that logs 2,000 lines of 4 KB every 10 ms. The
// browser window logged every line (0.33 -> 3.3 GB in 50 s, +237 MB of log,
// 17.6 s to honour SIGTERM). Its pages are held to the budget the banner's
// are: the landing page is stopped, its window closes.
TEST_F(PlrHostilePage, APageInThePlayersBrowserFloodingItsConsoleIsStopped)
{
    ASSERT_FALSE(kboTestXvfb().empty());
    setLandingPage(R"(<!DOCTYPE html><html><body>landing<script>
var s = "head\nFORGED-LINE " + "x".repeat(4096);
setInterval(function() { for (var i = 0; i < 2000; ++i) console.error(s + i); }, 10);
</script></body></html>)");
    auto player = startWithGame(QStringLiteral("xcb"));
    ASSERT_TRUE(waitForBanner(*player));
    FloodCost cost(*player, data);
    ASSERT_NO_FATAL_FAILURE(clickBanner(*player));
    const std::string stopped = "Browser page: 1000 lines, calls and events within 10 s; the page is stopped";
    cost.waitFor(stopped);
    int pageLines = 0;
    for (const std::string& line : player->logLines())
        pageLines += line.find("head\\x0aFORGED-LINE xxx") != std::string::npos;
    const auto start = std::chrono::steady_clock::now();
    const int code = player->stop();
    const double stop = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ figures  ] console flood in the browser window: " << cost.figures() << ", " << pageLines
              << " page lines logged; stop on SIGTERM " << stop << " s\n";
    EXPECT_EQ(player->logCount(stopped), 1);
    cost.expectAtMost(256L * 1024, 64u * 1024);
    EXPECT_GE(pageLines, 1);
    EXPECT_LE(pageLines, UI_PAGE_LOGGED_LINES * player->pageWindows("Browser page"));
    EXPECT_EQ(code, 0);
}

// The player's browser window, opened by a click on a banner, landing on a
// page that stores 10 MB records in IndexedDB until it is refused (or has
// stored 400 MB). The window used the default profile: 5.9 GB of IndexedDB
// in the data folder, kept after the exit. Its profile keeps the page's
// data in memory, within the engine's quota, and nothing on the disk.
TEST_F(PlrHostilePage, ALandingPageKeepsNothingOnTheDiskAndLittleInMemory)
{
    ASSERT_FALSE(kboTestXvfb().empty());
    setLandingPage(R"(<!DOCTYPE html><html><body>landing<script>
var chunk = new Uint8Array(10 * 1024 * 1024);
for (var i = 0; i < chunk.length; i += 4096) chunk[i] = i & 255;
var stored = 0;
var r = indexedDB.open("db", 1);
r.onupgradeneeded = function() { r.result.createObjectStore("s"); };
r.onerror = function() { console.error("landing: stored 0 MB, refused at once"); };
r.onsuccess = function() {
    function put() {
        var tx = r.result.transaction("s", "readwrite");
        tx.objectStore("s").put(chunk, stored);
        tx.oncomplete = function() {
            if (++stored < 40) put(); else console.error("landing: stored " + stored * 10 + " MB, never refused");
        };
        tx.onabort = function() { console.error("landing: stored " + stored * 10 + " MB, then " + tx.error.name); };
    }
    put();
};
</script></body></html>)");
    // What IndexedDB holds on the disk where a profile of the player would
    // keep it (its data folder, its home's), in bytes.
    const fs::path home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    const auto onDisk = [&] {
        uintmax_t bytes = 0;
        for (const fs::path& root : { data, home / "QV-Player" }) {
            std::error_code ec;
            for (fs::recursive_directory_iterator i(root, ec), end; !ec && i != end; i.increment(ec))
                if (i->is_regular_file(ec) && i->path().string().find("/IndexedDB/") != std::string::npos)
                    bytes += fileSize(i->path());
        }
        return bytes;
    };
    auto player = startWithGame(QStringLiteral("xcb"));
    ASSERT_TRUE(waitForBanner(*player));
    const long rssBefore = player->rssKb();
    const uintmax_t diskBefore = onDisk();
    ASSERT_NO_FATAL_FAILURE(clickBanner(*player));
    ASSERT_TRUE(player->waitForLog("Browser page console: landing: stored "));
    const long rssAfter = player->rssKb();
    std::string outcome;
    for (const std::string& line : player->logLines())
        if (const size_t at = line.find("landing: stored "); at != std::string::npos)
            outcome = line.substr(at, line.find(" (", at) - at);
    const uintmax_t written = onDisk() - diskBefore;
    std::cout << "[ figures  ] landing page storing 10 MB records: " << outcome << ", RSS " << rssBefore
              << " -> " << rssAfter << " kB, IndexedDB on disk +" << written << " bytes\n";
    EXPECT_NE(outcome.find("QuotaExceededError"), std::string::npos) << outcome;
    EXPECT_EQ(written, 0u);
    EXPECT_LT(rssAfter - rssBefore, 512L * 1024);
    EXPECT_EQ(player->stop(), 0);
}

// A banner page that, with no click, opens three windows and clicks its
// own link: four browser launches within a second before. Only the user's
// click opens the browser, once.
TEST_F(PlrHostilePage, OnlyTheUsersClickOnABannerOpensTheBrowser)
{
    ASSERT_FALSE(kboTestXvfb().empty());
    setPage(bannerPage(R"(<a id="own" href="https://scripted.test/a">own</a>
<a id="ad" href="https://clicked.test/ad" style="position:fixed;left:0;top:0;right:0;bottom:0;display:block">Play</a>)",
        std::string("call(\"gmAdAndWindowSize\", [") + kSaneSize + "]);",
        R"(
        for (var i = 0; i < 3; ++i)
            window.open("https://scripted.test/window" + i, "_blank");
        document.getElementById("own").click();
        setTimeout(function() { )"
            + kTellShown + " }, 500);"));
    auto player = startWithGame(QStringLiteral("xcb"));
    ASSERT_TRUE(waitForBanner(*player));
    ASSERT_NO_FATAL_FAILURE(clickBanner(*player));
    ASSERT_TRUE(plrTestWaitUntil([&] { return !browserLaunches().empty(); }, PlrTestPlayer::kWait))
        << player->tail();
    ASSERT_TRUE(player->waitForLog("BannerAd click: opening"));
    const auto launches = browserLaunches();
    EXPECT_EQ(launches, std::vector<std::string> { "https://clicked.test/ad" });
    EXPECT_EQ(player->logCount("BannerAd click: opening"), 1) << player->tail();
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] banner with three window.open and a scripted click, then one user click: "
              << launches.size() << " browser launch(es)\n";
}

// A banner page reporting a window 100,000 wide and 1 high: the banner would
// grow the window by 100,100 pixels (32767 x 755 at x = -32767 before). The
// column stays narrow and the window on the screen.
TEST_F(PlrHostilePage, ABannerPagesSizesLeaveTheWindowOnTheScreen)
{
    ASSERT_FALSE(kboTestXvfb().empty());
    setPage(bannerPage(
        "wide", R"(call("gmAdAndWindowSize", ["left", "banner", 160, 600, 100000, 1]);)", kTellShown));
    auto player = startWithGame(QStringLiteral("xcb"));
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    const long rssBefore = player->rssKb();
    ASSERT_TRUE(waitForBanner(*player));
    // The window follows on the GUI thread; give it its round trip to X.
    PlrTestGeometry main;
    plrTestWaitUntil(
        [&] {
            main = player->mainWindow();
            return main.x < 0 || main.right() > 1280 || player->logCount("fitted to") > 0;
        },
        PlrTestPlayer::kWait);
    main = player->mainWindow();
    const long rssAfter = player->rssKb();
    EXPECT_GE(main.x, 0) << main;
    EXPECT_GE(main.y, 0) << main;
    EXPECT_LE(main.right(), 1280) << main;
    EXPECT_LE(main.bottom(), 1024) << main;
    EXPECT_LT(rssAfter - rssBefore, 512L * 1024) << rssBefore << " -> " << rssAfter << " kB";
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] banner size 100000 x 1: window " << main << ", RSS " << rssBefore << " -> "
              << rssAfter << " kB\n";
}

// The game's GL calls: 60 times a texture bound and given 4096 x 4096 storage
// with 13 levels (3 KB of messages) took the player to 5.1 GB through the
// renderer. Past the guest's GL memory the allocation fails as a driver's
// does: GL_OUT_OF_MEMORY to the game, a few lines in the log.
TEST_F(PlrHostilePage, AGamesTextureStorageCannotTakeThePlayersMemory)
{
    std::vector<uint8_t> calls;
    for (uint32_t i = 0; i < 60; ++i) {
        for (const auto& m : { RndWriter(RND_OP_BIND_TEXTURE).u32(1).u32(0x0DE1).u32(100 + i).finish(),
                 RndWriter(RND_OP_TEX_STORAGE_2D)
                     .u32(1)
                     .u32(0x0DE1)
                     .i32(13)
                     .u32(0x8058)
                     .i32(4096)
                     .i32(4096)
                     .finish() })
            calls.insert(calls.end(), m.begin(), m.end());
    }
    const fs::path file = kboTestRoot() / "storage-calls.bin";
    kboTestWriteFile(file, std::string(calls.begin(), calls.end()));
    auto player = startWithGame(QStringLiteral("offscreen"),
        { { "KBO_TEST_GUEST_GAME_GL", "1" },
            { "KBO_TEST_GUEST_GAME_GL_EXTRA", QString::fromStdString(file.string()) } });
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    const long rssBefore = player->rssKb();
    ASSERT_TRUE(player->waitForLog("after the extra calls"));
    const long rssAfter = player->rssKb();
    EXPECT_EQ(player->logCount("game: GL error 1285 of context 1 after the extra calls"), 1)
        << player->tail();
    const std::string refusal = "renderer: glTexStorage2D of ";
    const int refusals = player->linesLike(refusal);
    EXPECT_GE(refusals, 1) << player->tail();
    EXPECT_LE(refusals, static_cast<int>(XLOG_THIN_LINES) * player->thinWindows(refusal));
    EXPECT_LT(rssAfter - rssBefore, 1024L * 1024) << rssBefore << " -> " << rssAfter << " kB";
    EXPECT_TRUE(player->running());
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] 60 x 4096^2 texture storage (" << calls.size() << " bytes of messages): RSS "
              << rssBefore << " -> " << rssAfter << " kB, " << refusals << " refusal lines\n";
}

// A banner page sending the web channel 200 messages every 10 ms that are
// no calls of "GmApi" (without a type, for an unknown object, of an unknown
// method), each of which Qt warned of in a line of its own, the whole
// message in it. They cost the page's budget as calls do: the page is
// stopped, and a few of the warnings reach the log.
TEST_F(PlrHostilePage, APageSendingItsChannelNonsenseIsStopped)
{
    setPage(bannerPage(
        "nonsense", std::string("call(\"gmAdAndWindowSize\", [") + kSaneSize + "]);", kTellShown + R"(
        var big = "n".repeat(4096), k = 0;
        setInterval(function() {
            for (var i = 0; i < 200; ++i, ++k) {
                var m = k % 3 == 0 ? { nonsense: big, n: k }
                    : k % 3 == 1 ? { type: 6, object: "Nobody" + k, method: 1, args: [], id: k }
                    : { type: 6, object: "GmApi", method: 1000 + k, args: [], id: k };
                transport.send(JSON.stringify(m));
            }
        }, 10);)"));
    auto player = startWithGame();
    ASSERT_TRUE(waitForBanner(*player));
    FloodCost cost(*player, data);
    cost.waitFor(kBannerStopped);
    // Qt's three warnings: up to three sources of lines, their windows each
    // ended by a count line that quotes one of them.
    int warnings = 0, counts = 0;
    for (const char* warning :
        { "missing the type property", "Unknown object encountered", "unknown index" }) {
        warnings += player->linesLike(warning);
        counts += player->thinCounts(warning);
    }
    EXPECT_LE(warnings, static_cast<int>(XLOG_THIN_LINES) * player->windows(counts, XLOG_THIN_WINDOW_MS, 3));
    std::cout << "[ figures  ] channel nonsense: " << cost.figures() << ", " << warnings
              << " warning lines\n";
    EXPECT_EQ(player->logCount(kBannerStopped), 1) << player->tail();
    EXPECT_TRUE(player->running());
    cost.expectAtMost(256L * 1024, 64u * 1024);
    EXPECT_EQ(player->stop(), 0);
}

// The guest's GL stream: 2,000,000 messages of eight bytes, each of an
// unknown op, each refused with a line of the renderer's (+332 MB of log in
// 6 s). The renderer logs through the player's thinning pair: a few lines
// and a count.
TEST_F(PlrHostilePage, AGuestsMalformedGlMessagesLeaveAFewLines)
{
    std::string calls;
    for (int i = 0; i < 2000000; ++i)
        calls.append("\x63\0\0\0\x08\0\0\0", 8); // op 99, size 8
    const fs::path file = kboTestRoot() / "malformed-calls.bin";
    kboTestWriteFile(file, calls);
    auto player = startWithGame(QStringLiteral("offscreen"),
        { { "KBO_TEST_GUEST_GAME_GL", "1" },
            { "KBO_TEST_GUEST_GAME_GL_EXTRA", QString::fromStdString(file.string()) } });
    ASSERT_TRUE(player->waitForLog("Player state: ready"));
    FloodCost cost(*player, data);
    cost.waitFor("after the extra calls");
    const std::string malformed = "malformed message 99 of 8 bytes dropped";
    const int lines = player->linesLike(malformed);
    const int windows = player->thinWindows(malformed);
    std::cout << "[ figures  ] 2,000,000 malformed GL messages: " << cost.figures() << ", " << lines
              << " lines in " << windows << " window(s) of the thinning\n";
    EXPECT_GE(lines, 1) << player->tail();
    EXPECT_LE(lines, static_cast<int>(XLOG_THIN_LINES) * windows);
    EXPECT_LT(cost.logGrowth, 64u * 1024 * static_cast<uintmax_t>(windows)) << cost.figures();
    EXPECT_TRUE(player->running());
    EXPECT_EQ(player->stop(), 0);
}

// The cloud's app title and category in the install prompt, with markup that
// names a picture on a server: shown as the text it is, nothing fetched.
TEST_F(PlrHostilePage, TheInstallPromptShowsTheCloudsTitleAsPlainText)
{
    const std::string base = cloud().httpsBase(); // files named by the cloud come over https only
    cloud().setReply("/app/info",
        CloudReply::of(R"({"app_info": {"title": "<img src=\")" + base
            + R"(/tracker-title.png\" width=\"300\" height=\"20\">Neon <b>Racer</b>", "category": "<img src=\")"
            + base + R"(/tracker-category.png\">Racing", "banner_url": ")" + base
            + R"(/cover/banner.png", "icon_url": ")" + base + R"(/cover/icon.png"}})"));
    // Without a Google account in the guest the prompt shows, filled from the cloud.
    auto player = start({ "--instance", "Pie64", "--cmd", "installApp", "--store", "com.android.vending",
                            "--package", "com.other.game" },
        QStringLiteral("offscreen"));
    const auto shown = [&] {
        for (const CloudRequest& r : cloud().requests()) {
            const CloudFields f = r.fields();
            const auto has = [&](const char* k, const char* v) {
                return std::find(f.begin(), f.end(), std::pair<std::string, std::string>(k, v)) != f.end();
            };
            if (has("popup_type", "fle_gp") && has("event_type", "impression"))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(plrTestWaitUntil(
        [&] { return shown() && requestsFor("/cover/banner.png") > 0 && requestsFor("/cover/icon.png") > 0; },
        PlrTestPlayer::kWait))
        << player->tail();
    // The texts were set before the pictures were asked for; a picture their
    // markup names would be asked for as they are laid out. A bounded look:
    // it came within a second unmended.
    plrTestWaitUntil(
        [&] { return requestsFor("/tracker-title.png") + requestsFor("/tracker-category.png") > 0; },
        milliseconds(3000));
    EXPECT_EQ(requestsFor("/tracker-title.png"), 0u);
    EXPECT_EQ(requestsFor("/tracker-category.png"), 0u);
    EXPECT_EQ(player->stop(), 0);
    std::cout << "[ figures  ] install prompt with markup in the cloud's texts: "
              << requestsFor("/tracker-title.png") + requestsFor("/tracker-category.png")
              << " pictures fetched\n";
}

} // namespace PlrHostilePage_test
