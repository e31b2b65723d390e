// Arranging the players of all instances: the grid and the cascade on a
// given screen rectangle, and the messages that reach other players (peer
// processes playing them) for arranging, muting and reloading.
#include "PlrCoreSvcKit.h"
#include "PlrTestUtil.h"

#include "plr/base/PlrGlobals.h"
#include "plr/face/PlrBackend.h"
#include "plr/window/PlrArrange.h"

#include "conf/Conf.h"
#include "ipctest/IpcTestKit.h"
#include "testkit/KboTestGui.h"
#include "testkit/XplTestLog.h"
#include "xpl/Xstr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrArrange_test {

namespace {

using Windows = std::vector<PlrArrangeWindow>;

PlrArrangeInstance inst(const std::string& name, int w = 1600, int h = 900) { return { name, w, h }; }

TEST(PlrArrange, TheGridFitsEachWindowToItsCell)
{
    struct Case {
        const char* what;
        std::vector<PlrArrangeInstance> instances;
        int columns;
        QRect screen;
        Windows expected;
    };
    const std::vector<Case> cases = {
        // cellW 960: height (960 - 34) / (16/9) + 34 = 554.875 fits the 1040 high cell.
        { "one row", { inst("a"), inst("b") }, 2, QRect(100, 30, 1920, 1040),
            { { "a", 100, 30, 960, 554 }, { "b", 1060, 30, 960, 554 } } },
        // Two rows of 520: the height is the cell's, the width (520 - 34) * 16/9 + 34 = 898;
        // the next window starts at 898 and the second row at 520.
        { "three in rows of two", { inst("a"), inst("b"), inst("c") }, 2, QRect(0, 0, 1920, 1040),
            { { "a", 0, 0, 898, 520 }, { "b", 898, 0, 898, 520 }, { "c", 0, 520, 898, 520 } } },
        // cellW 200 grows to 300 wide (183.6 high), then to 185 high: width (185 - 34) * 16/9 + 34
        // = 302.4; the next starts only a cell (200) further, overlapping.
        { "floors", { inst("a"), inst("b") }, 4, QRect(0, 0, 800, 400),
            { { "a", 0, 0, 302, 185 }, { "b", 200, 0, 302, 185 } } },
        // A portrait instance beside a landscape one: each at its own aspect.
        { "portrait", { inst("a"), inst("p", 900, 1600) }, 2, QRect(0, 0, 1920, 1040),
            { { "a", 0, 0, 960, 554 }, { "p", 960, 0, 599, 1040 } } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(plrGridLayout(c.instances, c.columns, c.screen), c.expected) << c.what;
}

TEST(PlrArrange, TheGridRefusesNoColumnsOrNoInstances)
{
    XplTestLog log;
    EXPECT_TRUE(plrGridLayout({ inst("a") }, 0, QRect(0, 0, 1920, 1040)).empty());
    EXPECT_TRUE(log.contains("Arrange window incorrect row/column rows: 0, columns: 0"));
    EXPECT_TRUE(plrGridLayout({ inst("a") }, -2, QRect(0, 0, 1920, 1040)).empty());
    EXPECT_TRUE(plrGridLayout({}, 2, QRect(0, 0, 1920, 1040)).empty());
    EXPECT_TRUE(log.contains("Arrange window incorrect row/column rows: 0, columns: 2"));
    // An instance without a size is arranged at 16:9 rather than divided by zero.
    EXPECT_EQ(
        plrGridLayout({ inst("z", 0, 0) }, 1, QRect(0, 0, 960, 1040)), (Windows { { "z", 0, 0, 960, 554 } }));
    XplTestLog::clear(); // the E lines were the point
}

TEST(PlrArrange, TheCascadeStepsDownAndWrapsToTheTop)
{
    // A third of 900 x 150 is 300 x 50: grown to the minimum width 320 (180 high at
    // 16:9), then to 185 high and 328 wide, which stays for every window.
    const PlrArrangeSizing sizing { 320, [](int w) { return w * 9 / 16; }, [](int h) { return h * 16 / 9; } };
    const Windows windows = plrCascadeLayout({ "a", "b", "c", "d", "e" }, QRect(10, 20, 900, 150), sizing);
    // y 20, 60, 100, 140; the fifth would start at 180, below 20 + 150: back to the top, 40 in.
    EXPECT_EQ(windows,
        (Windows { { "a", 10, 20, 328, 185 }, { "b", 50, 60, 328, 185 }, { "c", 90, 100, 328, 185 },
            { "d", 130, 140, 328, 185 }, { "e", 50, 20, 328, 185 } }));
    // Wide enough: a third of the screen, wrapping at the right edge first.
    EXPECT_EQ(plrCascadeLayout({ "a", "b", "c" }, QRect(0, 0, 1200, 1200), { 100, nullptr, nullptr }).back(),
        (PlrArrangeWindow { "c", 80, 80, 400, 400 }));
    EXPECT_EQ(plrCascadeLayout({ "a", "b", "c" }, QRect(0, 0, 60, 6000), { 0, nullptr, nullptr }).back(),
        (PlrArrangeWindow { "c", 40, 0, 20, 2000 }));
}

// Three instances, Pie64 this player's; each played by a peer process.
struct Players {
    Players()
    {
        EXPECT_NE(kboTestGuiApp(), nullptr);
        const auto data = plrTestInstallProduct(plrTestConfFor({ "Pie64", "Pie64_1", "Pie64_2" })
            + "kbo.mim.instance_arrangement_layout=\"grid\"\nkbo.mim.instances_per_row=\"2\"\n");
        EXPECT_EQ(confInit(xstrPathToUtf8(data / "kestrabox.conf"), false, false), 0);
        EXPECT_EQ(confSetCurrentInstance("Pie64"), 0);
        plrGlobals().instanceName = "Pie64";
        for (const char* name : { "Pie64", "Pie64_1", "Pie64_2" }) {
            peers.push_back(std::make_unique<IpcPeer>(
                std::vector<std::string> { "player", name, "--decode", "plr", "--no-csm" }));
            EXPECT_TRUE(peers.back()->waitForLine("READY"));
        }
    }
    // The next message line of a peer.
    std::string next(size_t peer)
    {
        std::string line;
        EXPECT_TRUE(peers[peer]->waitForLine("MSG ", &line));
        return line;
    }
    std::vector<std::unique_ptr<IpcPeer>> peers;
};

TEST(PlrArrange, OtherPlayersAreArrangedMutedAndReloaded)
{
    if (plrTestInChild())
        return;
    Players p;
    PlrBackend backend;
    // 1280 x 720 each, two a row on 1920 x 1040: cells 960 x 520.
    plrArrangeInstances(QRect(0, 0, 1920, 1040), {});
    EXPECT_EQ(p.next(0), "MSG plrResizeWindow(0, 0, 898, 520)");
    EXPECT_EQ(p.next(1), "MSG plrResizeWindow(898, 0, 898, 520)");
    EXPECT_EQ(p.next(2), "MSG plrResizeWindow(0, 520, 898, 520)");
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(p.next(k), "MSG plrBringToFront()") << k;

    // Anything but "grid" is the cascade: a third of the screen each, 40 apart.
    confSetString("kbo.mim.instance_arrangement_layout", "cascade");
    plrArrangeInstances(QRect(0, 0, 1920, 1040), { 300, nullptr, nullptr });
    for (size_t k = 0; k < 3; ++k) {
        const std::string at = std::to_string(40 * k);
        EXPECT_EQ(p.next(k), "MSG plrResizeWindow(" + at + ", " + at + ", 640, 346)") << k;
        EXPECT_EQ(p.next(k), "MSG plrBringToFront()") << k;
    }

    // Muting reaches every player, this one included.
    backend.enableMuteModeForRunningInstances(true);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(p.next(k), "MSG plrMuteMedia(1)") << k;

    // Reloading: every other player, then this one only. Sends are written in
    // order, so this player's first 2017 is the second call's.
    backend.reloadConfInAllInstances();
    backend.reloadConfInAllInstances(true);
    EXPECT_EQ(p.next(1), "MSG plrOnConfChanged()");
    EXPECT_EQ(p.next(2), "MSG plrOnConfChanged()");
    EXPECT_EQ(p.next(0), "MSG plrOnConfChanged()");
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(p.peers[k]->quit()) << k;
        EXPECT_EQ(p.peers[k]->linesWith("MSG plrOnConfChanged").size(), 1u) << k;
    }
}

} // namespace

} // namespace PlrArrange_test
