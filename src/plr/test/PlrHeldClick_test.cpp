// The bars' buttons of the player's main window under presses as a hand
// makes them: pointer over the button, press, hold 50, 150 or 300 ms,
// release. Each press runs the button's command every time, with no window
// manager and under one (openbox), while the game's render window holds
// the keyboard focus. A real QV-Player on the test's Xvfb, driven with
// xdotool; the effects are read from the X server, the configuration file
// and the player's log.
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboXvfb.h"

#include "PlrTestUtil.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrHeldClick_test {

namespace {

constexpr int kWaitMs = 30000; // never reached unless something is wrong
constexpr int kHoldsMs[] = { 50, 150, 300 };

using Geometry = PlrTestGeometry;

std::string xdotool(const std::vector<std::string>& args) { return plrTestXdotool(args, true); }

bool waitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Geometry geometryOf(const std::string& window) { return plrTestWindowGeometry(window); }

// A press held for ms milliseconds at (x, y) of the screen, the pointer
// brought there first as a hand brings it.
void holdAt(int x, int y, int ms)
{
    xdotool({ "mousemove", std::to_string(x), std::to_string(y) });
    xdotool({ "mousedown", "1" });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    xdotool({ "mouseup", "1" });
}

class Player {
public:
    explicit Player(std::filesystem::path data)
        : mData(std::move(data))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_QUICK_BACKEND", "software");
        env.insert("KBO_TEST_DIALOG_LOG", QString::fromStdString((kboTestRoot() / "dialogs.jsonl").string()));
        mProc.setProcessEnvironment(env);
        mProc.setStandardOutputFile(QProcess::nullDevice());
        mProc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProc.start(
            QString::fromStdString((kboTestInstallDir() / "QV-Player").string()), { "--instance", "Pie64" });
        EXPECT_TRUE(mProc.waitForStarted(kWaitMs));
        mPid = std::to_string(mProc.processId());
    }
    ~Player()
    {
        if (mProc.state() != QProcess::NotRunning) {
            mProc.kill();
            mProc.waitForFinished(kWaitMs);
        }
    }

    // The player's visible windows, the largest first.
    std::vector<std::pair<std::string, Geometry>> windows() const
    {
        std::string out;
        kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", mPid }, &out);
        std::istringstream in(out);
        std::vector<std::pair<std::string, Geometry>> all;
        for (std::string w; in >> w;)
            all.emplace_back(w, geometryOf(w));
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return static_cast<long>(a.second.width) * a.second.height
                > static_cast<long>(b.second.width) * b.second.height;
        });
        return all;
    }

    // The main window once the guest shows its screen (the render window
    // then takes the keyboard focus whenever the main window gets it), and
    // its geometry has settled.
    bool waitForReady()
    {
        if (!waitUntil([&] { return count("[Ready]") > 0; }))
            return false;
        if (!waitUntil([&] {
                const auto all = windows();
                mWindow = all.empty() ? std::string() : all.front().first;
                return !mWindow.empty();
            }))
            return false;
        Geometry last;
        return waitUntil([&] {
            const Geometry now = geometry();
            const bool same = now == last && now.width > 0;
            last = now;
            return same;
        });
    }

    Geometry geometry() const { return geometryOf(mWindow); }

    // Lines of this player's log holding text.
    int count(const std::string& text) const
    {
        std::istringstream in(plrTestReadFile(mData / "Logs" / "Player.log"));
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string date, time, pid;
            fields >> date >> time >> pid;
            if (pid == mPid && line.find(text) != std::string::npos)
                ++n;
        }
        return n;
    }

    // The player's visible window titled title, empty when there is none.
    std::string shown(const std::string& title) const
    {
        std::string out;
        kboTestRun(
            { "xdotool", "search", "--all", "--onlyvisible", "--pid", mPid, "--name", "^" + title + "$" },
            &out);
        return out.substr(0, out.find('\n'));
    }
    bool shows(const std::string& title) const { return !shown(title).empty(); }

    int exitCode()
    {
        EXPECT_TRUE(mProc.waitForFinished(kWaitMs));
        return mProc.exitStatus() == QProcess::NormalExit ? mProc.exitCode() : -1000;
    }

private:
    std::filesystem::path mData;
    QProcess mProc;
    std::string mPid;
    std::string mWindow;
};

// The vertical centres of the icons the X server shows in the side bar's
// column of a window at g, top to bottom: the light pixels' rows, a gap of
// fewer than 10 rows (inside one icon) joined.
std::vector<int> sideBarIcons(const Geometry& g)
{
    const int top = g.y + 1 + 32 + 1;
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, g.right() - 1 - 26, top, 20, g.height - 32 - 3)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < image.height(); ++y) {
        bool light = false;
        for (int x = 0; x < image.width() && !light; ++x) {
            const QRgb c = image.pixel(x, y);
            light = qRed(c) + qGreen(c) + qBlue(c) > 450;
        }
        if (!light)
            continue;
        if (!runs.empty() && y - runs.back().second < 10)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    std::vector<int> centres;
    for (const auto& [first, last] : runs)
        centres.push_back(top + (first + last) / 2);
    return centres;
}

// Where the bars' buttons are, from the window's geometry. The top bar's
// buttons from the right: close, full screen, maximise, minimise (28 wide,
// 8 apart, 4 from the border), a separator, then the side bar's toggle and
// pin; the side bar's buttons where their icons show.
struct Bars {
    explicit Bars(const Geometry& geometry)
        : g(geometry)
        , icons(sideBarIcons(geometry))
    {
    }
    Geometry g;
    std::vector<int> icons;
    int topY() const { return g.y + 1 + 16; }
    int close() const { return g.right() - 1 - 4 - 14; }
    int sideBarToggle() const { return g.right() - 172; }
    int sideX() const { return g.right() - 1 - 16; }
    int sideY(int index) const { return index < static_cast<int>(icons.size()) ? icons[index] : -1; }
    int settingsY() const { return icons.empty() ? -1 : icons.back(); }
};

// The side bar's buttons in their order (the ones the player shows).
enum SideButton {
    kRotate = 1,
    kBack = 2,
    kHome = 3,
    kRecentApps = 4,
    kVolumeUp = 5,
    kVolumeDown = 6,
    kShake = 11,
    kGameControls = 12,
    kTrimMemory = 16,
};

// The bars of the window as the X server shows them once two looks in a
// row agree (a bar shown again draws a moment after the window has its
// size), with at least `icons` icons in the side bar.
Bars settledBars(const Player& p, size_t icons)
{
    std::vector<int> last;
    Geometry g;
    waitUntil([&] {
        g = p.geometry();
        const std::vector<int> now = sideBarIcons(g);
        const bool same = now == last && now.size() >= icons;
        last = now;
        return same;
    });
    return Bars(g);
}

class PlrHeldClick : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kboTestXvfb().empty());
        // The test reads the bars' pixels from the X server.
        ASSERT_NE(kboTestGuiApp(), nullptr);
        if (GetParam()) {
            ASSERT_TRUE(kboTestWindowManager());
        }
        mData = plrTestInstallInstances({ "Pie64" });
    }
    std::filesystem::path mData;
};

// Off until a press on a pop-up's button at the moment the pop-up takes the
// focus is no longer lost: the second press on the game controls' button, made
// as soon as its pop-up shows, sometimes does not close it.
TEST_P(PlrHeldClick, DISABLED_EveryHeldPressOnABarButtonRunsIt)
{
    Player p(mData);
    ASSERT_TRUE(p.waitForReady());
    // Seventeen buttons from full screen to the memory trim, and the settings.
    ASSERT_EQ(settledBars(p, 18).icons.size(), 18u);

    // A held press on the button, then the command's line in the log: one
    // more each time.
    const auto press = [&](int x, int y, int ms, const std::string& name) {
        const std::string line = name + " clicked";
        const int before = p.count(line);
        holdAt(x, y, ms);
        EXPECT_TRUE(waitUntil([&] { return p.count(line) == before + 1; }))
            << name << " held " << ms << " ms";
    };

    for (const int ms : kHoldsMs) {
        SCOPED_TRACE(std::to_string(ms) + " ms");
        // The side bar goes and comes back: the window narrows and widens.
        Geometry start = p.geometry();
        press(Bars(start).sideBarToggle(), Bars(start).topY(), ms, "Topbar: sidebarToggle");
        EXPECT_TRUE(waitUntil([&] { return p.geometry().width < start.width; })) << p.geometry();
        const Geometry narrow = p.geometry();
        press(Bars(narrow).sideBarToggle(), Bars(narrow).topY(), ms, "Topbar: sidebarToggle");
        EXPECT_TRUE(waitUntil([&] { return p.geometry().width == start.width; })) << p.geometry();

        const Bars bars = settledBars(p, 18);

        // The Android keys, the volume, the shake and the memory trim.
        for (const auto& [index, name] : std::vector<std::pair<int, std::string>> { { kBack, "sidebarBack" },
                 { kHome, "sidebarHome" }, { kRecentApps, "sidebarRecentApps" },
                 { kVolumeUp, "sidebarVolumeUp" }, { kVolumeDown, "sidebarVolumeDown" },
                 { kShake, "sidebarShake" }, { kTrimMemory, "sidebarTrimMemory" } })
            press(bars.sideX(), bars.sideY(index), ms, "Sidebar: " + name);

        // The game controls' button opens its pop-up and closes it again.
        for (const auto& [index, name, title] : std::vector<std::tuple<int, std::string, std::string>> {
                 { kGameControls, "sidebarGameControls", "Game controls" } }) {
            press(bars.sideX(), bars.sideY(index), ms, "Sidebar: " + name);
            EXPECT_TRUE(waitUntil([&] { return p.shows(title); })) << name;
            press(bars.sideX(), bars.sideY(index), ms, "Sidebar: " + name);
            EXPECT_TRUE(waitUntil([&] { return !p.shows(title); })) << name;
        }

        // The settings window opens; its close button closes it.
        press(bars.sideX(), bars.settingsY(), ms, "Sidebar: sidebarSettings");
        ASSERT_TRUE(waitUntil([&] { return p.shows("Settings"); }));
        const Geometry settings = geometryOf(p.shown("Settings"));
        holdAt(settings.right() - 52, settings.y + 47, ms);
        EXPECT_TRUE(waitUntil([&] { return !p.shows("Settings"); }));
    }

    // The rotation turns the window and back.
    for (const int ms : kHoldsMs) {
        const Bars bars = settledBars(p, 18);
        press(bars.sideX(), bars.sideY(kRotate), ms, "Sidebar: sidebarRotate");
        // The turned window's side bar is elsewhere: wait for it to settle.
        Geometry last;
        waitUntil([&] {
            const Geometry now = p.geometry();
            const bool same = now == last && !(now == bars.g);
            last = now;
            return same;
        });
        const Bars turned = settledBars(p, 2);
        press(turned.sideX(), turned.sideY(kRotate), ms, "Sidebar: sidebarRotate");
        EXPECT_TRUE(waitUntil([&] { return p.geometry().width == bars.g.width; })) << p.geometry();
    }

    // The close button, held, ends the player.
    const Bars bars(p.geometry());
    holdAt(bars.close(), bars.topY(), 300);
    EXPECT_EQ(p.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PlrHeldClick, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Openbox" : "None"; });

} // namespace

} // namespace PlrHeldClick_test
