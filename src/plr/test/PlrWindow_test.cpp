// The player's main window as a user meets it, under a window manager
// (openbox on the test's Xvfb): edge drags keep the render area's aspect and
// the opposite edge, the top bar's buttons work, and the geometry saved at
// stop comes back at the next start. Real QV-Player processes; the pointer
// is moved with xdotool.
#include "testkit/KboTest.h"
#include "testkit/KboXvfb.h"

#include "PlrTestUtil.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrWindow_test {

namespace {

constexpr int kWaitMs = 30000; // never reached unless something is wrong
// The bars' margins around the render area (border 1, top bar 32, side bar 32).
constexpr int kAcross = 1 + 1 + 32, kDown = 32 + 1 + 1;
constexpr double kAspect = 1280.0 / 720.0;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
};

std::ostream& operator<<(std::ostream& o, const Geometry& g)
{
    return o << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

std::string xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv { "xdotool" };
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(kboTestRun(argv, &out), 0) << args.front();
    return out;
}

class Player {
public:
    Player()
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
    }
    ~Player()
    {
        if (mProc.state() != QProcess::NotRunning) {
            mProc.kill();
            mProc.waitForFinished(kWaitMs);
        }
    }

    // The main window: the largest of the player's visible windows. The
    // render window inside it is visible too once the guest shows a frame,
    // and a search may list it first.
    bool waitForWindow()
    {
        const std::string pid = std::to_string(mProc.processId());
        return waitUntil([&] {
            std::string out;
            kboTestRun({ "xdotool", "search", "--onlyvisible", "--pid", pid }, &out);
            std::istringstream in(out);
            long largest = 0;
            for (std::string w; in >> w;) {
                const Geometry g = geometryOf(w);
                if (long area = static_cast<long>(g.width) * g.height; area > largest) {
                    largest = area;
                    mWindow = w;
                }
            }
            return !mWindow.empty();
        });
    }

    Geometry geometry() const { return geometryOf(mWindow); }

    static Geometry geometryOf(const std::string& window)
    {
        Geometry g;
        std::istringstream in(xdotool({ "getwindowgeometry", "--shell", window }));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const int v = std::atoi(line.c_str() + eq + 1);
            const std::string key = line.substr(0, eq);
            if (key == "X")
                g.x = v;
            else if (key == "Y")
                g.y = v;
            else if (key == "WIDTH")
                g.width = v;
            else if (key == "HEIGHT")
                g.height = v;
        }
        return g;
    }

    // Waits until the window's geometry stops changing and differs from
    // `before`; the settled geometry.
    Geometry settled(const Geometry& before)
    {
        Geometry now = geometry(), last;
        waitUntil([&] {
            last = now;
            now = geometry();
            return now == last && !(now == before);
        });
        return now;
    }

    // Waits until the window holds a geometry that `wanted` accepts (a window
    // manager may pass through other sizes on the way); the last geometry.
    Geometry settledAt(const std::function<bool(const Geometry&)>& wanted)
    {
        Geometry now = geometry(), last;
        waitUntil([&] {
            last = now;
            now = geometry();
            return now == last && wanted(now);
        });
        return now;
    }

    // Presses at (x, y) on the screen, moves to (toX, toY) in steps, releases.
    void drag(int x, int y, int toX, int toY)
    {
        xdotool({ "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1" });
        for (int i = 1; i <= 8; ++i)
            xdotool({ "mousemove", std::to_string(x + (toX - x) * i / 8),
                std::to_string(y + (toY - y) * i / 8) });
        xdotool({ "mouseup", "1" });
    }

    void click(int x, int y) { xdotool({ "mousemove", std::to_string(x), std::to_string(y), "click", "1" }); }

    int exitCode()
    {
        EXPECT_TRUE(mProc.waitForFinished(kWaitMs));
        return mProc.exitStatus() == QProcess::NormalExit ? mProc.exitCode() : -1000;
    }

    static bool waitUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    QProcess mProc;
    std::string mWindow;
};

// The render area keeps the display's aspect: its height for its width
// within the rounding of one pixel.
void expectAspect(const Geometry& g)
{
    EXPECT_NEAR((g.width - kAcross) / kAspect, g.height - kDown, 1.0) << g;
}

// Two geometries alike within the pixel that keeping the aspect may round.
bool alike(const Geometry& a, const Geometry& b)
{
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.width - b.width) <= 1
        && std::abs(a.height - b.height) <= 1;
}

void expectAlike(const Geometry& got, const Geometry& want)
{
    EXPECT_NEAR(got.x, want.x, 1) << got << " vs " << want;
    EXPECT_NEAR(got.y, want.y, 1) << got << " vs " << want;
    EXPECT_NEAR(got.width, want.width, 1) << got << " vs " << want;
    EXPECT_NEAR(got.height, want.height, 1) << got << " vs " << want;
}

class PlrWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kboTestXvfb().empty());
        ASSERT_TRUE(kboTestWindowManager());
        mData = plrTestInstallInstances({ "Pie64" });
    }
    std::filesystem::path mData;
};

TEST_F(PlrWindow, EdgeDragsKeepTheAspectAndTheOppositeEdge)
{
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    const Geometry start = p.settled({});
    expectAspect(start);

    // The bottom edge up by 120: shorter and narrower, the top and left stay.
    p.drag(start.x + start.width / 2, start.bottom() - 2, start.x + start.width / 2, start.bottom() - 122);
    const Geometry shorter = p.settled(start);
    EXPECT_EQ(shorter.y, start.y) << shorter;
    EXPECT_EQ(shorter.x, start.x) << shorter;
    EXPECT_LT(shorter.height, start.height - 100) << shorter;
    EXPECT_LT(shorter.width, start.width - 150) << shorter;
    expectAspect(shorter);

    // The left edge right by 150: narrower and shorter, the right edge and
    // the top stay (within a pixel of rounding).
    p.drag(shorter.x + 1, shorter.y + shorter.height / 2, shorter.x + 151, shorter.y + shorter.height / 2);
    const Geometry narrower = p.settled(shorter);
    EXPECT_NEAR(narrower.right(), shorter.right(), 1) << narrower;
    EXPECT_EQ(narrower.y, shorter.y) << narrower;
    EXPECT_LT(narrower.width, shorter.width - 100) << narrower;
    expectAspect(narrower);
}

TEST_F(PlrWindow, TheTopBarButtonsMaximiseRestoreAndClose)
{
    Player p;
    ASSERT_TRUE(p.waitForWindow());
    const Geometry start = p.settled({});
    // The window buttons from the right: close, full screen, maximise; 28
    // pixels each, 8 apart, 4 from the border, in the 32-pixel top bar.
    const int barY = start.y + 1 + 16;
    const int maximise = start.right() - 1 - 4 - 14 - 2 * 36;
    p.click(maximise, barY);
    const Geometry maximised
        = p.settledAt([](const Geometry& g) { return g.x == 0 && g.y == 0 && g.width >= 1279; });
    EXPECT_EQ(maximised.x, 0);
    EXPECT_EQ(maximised.y, 0);
    EXPECT_GE(maximised.width, 1279) << maximised;

    // The same button restores the window where it was.
    p.click(maximised.right() - 1 - 4 - 14 - 2 * 36, maximised.y + 17);
    expectAlike(p.settledAt([&](const Geometry& g) { return alike(g, start); }), start);

    p.click(start.right() - 1 - 4 - 14, barY); // close
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(PlrWindow, TheGeometrySavedAtStopComesBackAtTheNextStart)
{
    Geometry moved;
    {
        Player p;
        ASSERT_TRUE(p.waitForWindow());
        const Geometry start = p.settled({});
        // Smaller by its bottom-right corner.
        p.drag(start.right() - 3, start.bottom() - 3, start.right() - 203, start.bottom() - 103);
        const Geometry sized = p.settled(start);
        // Moved by its top bar.
        p.drag(sized.x + 200, sized.y + 16, sized.x + 250, sized.y + 46);
        moved = p.settled(sized);
        // The window manager's move starts where it first sees the pointer,
        // which may already be one step of the drag on.
        EXPECT_NEAR(moved.x, sized.x + 50, 50 / 8 + 1);
        EXPECT_NEAR(moved.y, sized.y + 30, 30 / 8 + 1);
        p.click(moved.right() - 1 - 4 - 14, moved.y + 17); // close
        EXPECT_EQ(p.exitCode(), 0);
    }
    const std::string conf = plrTestReadFile(mData / "kestrabox.conf");
    // Saved at stop: the height is no longer the "none saved" default.
    EXPECT_NE(conf.find("kbo.instance.Pie64.gl_win_height=\""), std::string::npos) << conf;
    EXPECT_EQ(conf.find("kbo.instance.Pie64.gl_win_height=\"-1\""), std::string::npos) << conf;
    Player again;
    ASSERT_TRUE(again.waitForWindow());
    expectAlike(again.settled({}), moved);
}

} // namespace

} // namespace PlrWindow_test
