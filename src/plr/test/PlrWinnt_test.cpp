// The main window's frame on its facts: the resize band's hit test (also
// through the render window), the size adjustment of each dragged edge, and
// the power messages (a wake-up, a change of power source).
#include "PlrInputEnv.h"

#include "plr/base/PlrDialog.h"
#include "plr/base/PlrGlobals.h"
#include "plr/window/PlrUiGeometry.h"
#include "plr/window/PlrWinnt.h"

#include "gcall/Gcall.h"
#include "testkit/KboTest.h"
#include "testkit/KboTestGui.h"
#include "testkit/KboTestWait.h"
#include "testkit/XplTestLog.h"
#include "ui/UiQuickWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrWinnt_test {

namespace fs = std::filesystem;

namespace {

TEST(PlrWinnt, TheBorderBandNamesItsEdgeCornersFirst)
{
    PlrHitTest t;
    t.window = { 100, 100, 1100, 700 }; // right and bottom exclusive
    t.border = 6;
    struct Case {
        int x, y;
        int32_t code, edge;
    };
    const Case cases[] = {
        { 100, 100, XWIN_HTTOPLEFT, PLR_EDGE_TOP_LEFT },
        { 105, 105, XWIN_HTTOPLEFT, PLR_EDGE_TOP_LEFT },
        { 106, 105, XWIN_HTTOP, PLR_EDGE_TOP },
        { 1099, 100, XWIN_HTTOPRIGHT, PLR_EDGE_TOP_RIGHT },
        { 1094, 699, XWIN_HTBOTTOMRIGHT, PLR_EDGE_BOTTOM_RIGHT },
        { 100, 699, XWIN_HTBOTTOMLEFT, PLR_EDGE_BOTTOM_LEFT },
        { 100, 400, XWIN_HTLEFT, PLR_EDGE_LEFT },
        { 1099, 400, XWIN_HTRIGHT, PLR_EDGE_RIGHT },
        { 600, 694, XWIN_HTBOTTOM, PLR_EDGE_BOTTOM },
        { 600, 693, 0, PLR_EDGE_NONE }, // one pixel inside the band
        { 600, 400, 0, PLR_EDGE_NONE },
        { 1100, 400, 0, PLR_EDGE_NONE }, // the right edge is outside the window
        { 99, 400, 0, PLR_EDGE_NONE },
    };
    for (const Case& c : cases) {
        t.x = c.x;
        t.y = c.y;
        int32_t edge = -1;
        EXPECT_EQ(plrFrameHitTestFor(t, &edge), c.code) << c.x << "," << c.y;
        EXPECT_EQ(edge, c.edge) << c.x << "," << c.y;
    }
    // The render window hands over the same band; a border of 9 at a device
    // pixel ratio of 1.5 is wider.
    t.x = 600;
    for (auto [y, border, passes] : { std::tuple { 694, 6, true }, std::tuple { 693, 6, false },
             std::tuple { 691, 9, true }, std::tuple { 105, 6, true }, std::tuple { 400, 6, false } }) {
        t.y = y;
        t.border = border;
        EXPECT_EQ(plrRenderWindowPassesFor(t), passes) << y << " border " << border;
    }
}

// The main window's border band resizes only a window in its normal state
// whose size the user has not fixed.
TEST(PlrWinnt, OnlyAWindowedMainWindowOfNoFixedSizeHasAResizeBorder)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    PlrGlobals& g = plrGlobals();
    g.resizeBorder = 6;
    g.maximized = g.fullScreen = false;
    const QRect r = uiNativeGeometry(env.main);
    const XwinMsg msg { xwinHandle(static_cast<uint32_t>(g.mainWindowId)), XWIN_WM_NCHITTEST, 0,
        xwinPointParam(r.x() + 1, r.y() + r.height() / 2) };
    int64_t code = 0;
    ASSERT_TRUE(plrWindowMessage(msg, &code));
    EXPECT_EQ(code, XWIN_HTLEFT);
    const struct {
        const char* what;
        std::function<void(bool)> set;
    } refusals[] = {
        { "fixed size", [](bool on) { confSetBool("kbo.fixed_window_size", on); } },
        { "maximised", [&](bool on) { g.maximized = on; } },
        { "full screen", [&](bool on) { g.fullScreen = on; } },
    };
    for (const auto& c : refusals) {
        c.set(true);
        EXPECT_FALSE(plrWindowMessage(msg, &code)) << c.what;
        c.set(false);
    }
    EXPECT_TRUE(plrWindowMessage(msg, &code));
}

PlrSizing sizing(int32_t edge, double dpr = 1)
{
    PlrSizing s;
    s.edge = edge;
    s.dpr = dpr;
    s.margins = { 1, 33, 33, 1 };
    s.aspect = 1920.0f / 1080.0f;
    s.minimumWidth = 244;
    s.available = QSize(1920, 1040);
    s.availableNative = s.available * dpr;
    s.current = QRect(100, 100, 1314, 754);
    s.currentNative = QRect(s.current.topLeft() * dpr, s.current.size() * dpr);
    return s;
}

XwinWindowPos adjusted(const PlrSizing& s, int x, int y, int cx, int cy)
{
    XwinWindowPos p { nullptr, x, y, cx, cy, 0 };
    plrAdjustWindowPosFor(s, &p);
    return p;
}

void expectPos(const XwinWindowPos& p, int x, int y, int cx, int cy)
{
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.cx, cx);
    EXPECT_EQ(p.cy, cy);
}

// The width that holds the picture: the margins 34 across and the picture's
// width its height gives, cut to whole pixels (as the render rectangle cuts
// it); the nearest rounding of the aspect alone would leave a band of a pixel
// beside the picture at about every second height.
TEST(PlrWinnt, EachDraggedEdgeKeepsTheAspectAndTheOppositeSide)
{
    // The window at (100, 100), 1314 x 754: margins 34 across, 34 down.
    {
        SCOPED_TRACE("bottom: taller, and wider for it; the top left stays");
        // 34 + (int)(820 x 1.7777778) = 1491
        expectPos(adjusted(sizing(PLR_EDGE_BOTTOM), 100, 100, 1314, 854), 100, 100, 1491, 854);
    }
    {
        SCOPED_TRACE("left: wider to the left, taller; the right edge stays");
        // heightForWidth(1414) = round(1380 / 1.7777778 + 34) = 810, which holds 34 + 1379;
        // x = 100 + 1314 - 1413
        expectPos(adjusted(sizing(PLR_EDGE_LEFT), 0, 100, 1414, 754), 1, 100, 1413, 810);
    }
    {
        SCOPED_TRACE("top: the bottom edge stays");
        expectPos(adjusted(sizing(PLR_EDGE_TOP), 100, 0, 1314, 854), 100, 0, 1491, 854);
    }
    {
        SCOPED_TRACE("top left: the bottom right corner stays");
        expectPos(adjusted(sizing(PLR_EDGE_TOP_LEFT), 0, 0, 1414, 854), 1314 - 1491 + 100, 0, 1491, 854);
    }
    {
        SCOPED_TRACE("bottom left: the top right corner stays");
        expectPos(adjusted(sizing(PLR_EDGE_BOTTOM_LEFT), 0, 100, 1414, 900), 1, 100, 1413, 810);
    }
    {
        SCOPED_TRACE("right: the top left stays");
        expectPos(adjusted(sizing(PLR_EDGE_RIGHT), 100, 100, 1414, 754), 100, 100, 1413, 810);
    }
    {
        SCOPED_TRACE("a side drag ends at the width its height gives, as a restore rebuilds it");
        // heightForWidth(1100) = round(1066 / 1.7777778 + 34) = 634, which holds 34 + 1066
        expectPos(adjusted(sizing(PLR_EDGE_RIGHT), 100, 100, 1100, 754), 100, 100, 1100, 634);
        expectPos(adjusted(sizing(PLR_EDGE_LEFT), 314, 100, 1100, 754), 314, 100, 1100, 634);
    }
    {
        SCOPED_TRACE("never narrower than the minimum width");
        // heightForWidth(244) = 152 holds 34 + 209 only: one pixel higher holds 34 + 211
        expectPos(adjusted(sizing(PLR_EDGE_RIGHT), 100, 100, 100, 754), 100, 100, 245, 153);
    }
    {
        SCOPED_TRACE("never larger than the available area");
        // 3529 wide is cut to 1920 (1095 high), then 1040 high: 34 + (int)(1006 x 1.7777778) = 1822
        expectPos(adjusted(sizing(PLR_EDGE_BOTTOM), 100, 100, 1314, 2000), 100, 100, 1822, 1040);
    }
    {
        SCOPED_TRACE("no edge (the window went to another screen): the height follows, the place stays");
        expectPos(adjusted(sizing(PLR_EDGE_NONE), 7, 8, 1414, 600), 7, 8, 1413, 810);
    }
    {
        SCOPED_TRACE("physical pixels at a device pixel ratio of 2");
        // margins 2 + 66 across, 66 + 2 down: 68 + (int)(1640 x 1.7777778) = 2983
        expectPos(adjusted(sizing(PLR_EDGE_BOTTOM, 2), 200, 200, 2628, 1708), 200, 200, 2983, 1708);
    }
}

// At a ratio that is not whole (a screen of 100 dpi) and at 1, for every
// edge and many sizes: the window a drag ends at holds the picture the
// render rectangle draws, touching the border and the side bar, and the
// side opposite the dragged edge stays to the pixel.
TEST(PlrWinnt, ADraggedWindowHoldsItsPictureInTheScreensPixels)
{
    for (const double dpr : { 1.0, 100.0 / 96.0, 1.25 }) {
        for (const int32_t edge : { PLR_EDGE_RIGHT, PLR_EDGE_BOTTOM, PLR_EDGE_TOP_LEFT, PLR_EDGE_LEFT }) {
            PlrSizing s = sizing(edge, dpr);
            s.aspect = 1280.0f / 720.0f;
            s.fbHeight = 720;
            s.currentNative = QRect(113, 151, 1253, 721);
            const QRect& n = s.currentNative;
            for (int step = -400; step <= 200; step += 3) {
                const bool sideways = edge == PLR_EDGE_RIGHT || edge == PLR_EDGE_LEFT;
                const int cx = n.width() + (sideways ? step : 0), cy = n.height() + (sideways ? 0 : step);
                const XwinWindowPos p = adjusted(s, n.x(), n.y(), cx, cy);
                PlrRenderArea a;
                a.window = QSize(p.cx, p.cy);
                a.dpr = dpr;
                a.margins = s.margins;
                a.aspect = s.aspect;
                a.fbHeight = 720;
                const QRect r = plrRenderRectFor(a);
                const std::string at = std::to_string(dpr) + " edge " + std::to_string(edge) + " step "
                    + std::to_string(step) + ": " + std::to_string(p.cx) + " x " + std::to_string(p.cy);
                ASSERT_EQ(r.x(), static_cast<int>(std::floor(dpr * 1))) << at;
                ASSERT_EQ(r.x() + r.width(), p.cx - static_cast<int>(std::ceil(dpr * 33))) << at;
                ASSERT_EQ(r.y(), static_cast<int>(std::floor(dpr * 33))) << at;
                if (edge == PLR_EDGE_TOP_LEFT || edge == PLR_EDGE_LEFT) {
                    ASSERT_EQ(p.x + p.cx, n.x() + n.width()) << at;
                } else {
                    ASSERT_EQ(p.x, n.x()) << at;
                }
                if (edge == PLR_EDGE_TOP_LEFT) {
                    ASSERT_EQ(p.y + p.cy, n.y() + n.height()) << at;
                } else {
                    ASSERT_EQ(p.y, n.y()) << at;
                }
            }
        }
    }
}

// The frame's filter on the input tests' windows, with the bars' margins
// 34 across and 34 down and a 1280 x 720 picture, windowed.
void watchWithPicture(PlrInputEnv& env)
{
    PlrGlobals& g = plrGlobals();
    g.margins = { 1, 33, 33, 1 };
    g.fbAspect = 1280.0f / 720.0f;
    g.fbWidth = 1280;
    g.fbHeight = 720;
    g.minimumWidth = 244;
    g.maximized = g.fullScreen = g.minimized = false;
    g.sizingEdge = PLR_EDGE_NONE;
    plrInstallNativeEventFilter();
    plrNativeEventFilter()->watch(env.main, env.render);
}

// The width that holds the picture at a window height (physical pixels).
int holdingWidth(const QWindow* w, int height)
{
    const PlrGlobals& g = plrGlobals();
    PlrRenderArea a;
    a.window = QSize(0, height);
    a.dpr = w->devicePixelRatio();
    a.margins = g.margins;
    a.aspect = g.fbAspect;
    a.fbHeight = g.fbHeight;
    return plrNativeWidthHoldingPicture(a);
}

// 685 x 400 has the picture's shape by the logical rule (34 + 366 x 16 / 9
// = 684.67), yet its render area is a pixel wider than the 650 the picture
// is drawn at: the fit gives it the width that holds it.
TEST(PlrWinnt, TheFitGivesAWindowOfThePicturesShapeTheWidthHoldingIt)
{
    if (plrTestInChild())
        return;
    PlrInputEnv env;
    watchWithPicture(env);
    ASSERT_EQ(env.main->devicePixelRatio(), 1.0);
    ASSERT_EQ(
        plrFitWindowToPictureFor(plrMainWindowFitFor(QRect(100, 100, 685, 400))), QRect(100, 100, 685, 400));
    ASSERT_EQ(holdingWidth(env.main, 400), 684);
    uiSetNativeGeometry(env.main, QRect(100, 100, 685, 400));
    KBO_TRY_EQ(uiNativeGeometry(env.main), QRect(100, 100, 685, 400), 10000);
    plrNativeEventFilter()->scheduleFit();
    KBO_TRY_EQ(uiNativeGeometry(env.main).size(), QSize(684, 400), 10000);
    EXPECT_TRUE(plrMainWindowHoldsPicture());
}

// At a ratio that is not whole (a screen of 100 dpi), every step of a drag
// of the bottom edge leaves the window with the width that holds the picture
// at its height in the window system's pixels, the top-left corner where it
// was. The logical pixels cannot carry every such width: about one in 25
// would be a pixel off.
TEST(PlrWinnt, EachStepOfADragHoldsThePictureInTheScreensPixels)
{
    if (plrTestInChild())
        return;
    // Before the application: the ratio is Qt's from its start.
    setenv("QT_SCALE_FACTOR", "1.0416667", 1);
    PlrInputEnv env;
    watchWithPicture(env);
    ASSERT_NEAR(env.main->devicePixelRatio(), 100.0 / 96.0, 1e-6);
    uiSetNativeGeometry(env.main, QRect(120, 80, holdingWidth(env.main, 420), 420));
    KBO_TRY_EQ(uiNativeGeometry(env.main).height(), 420, 10000);
    const QRect start = uiNativeGeometry(env.main);
    PlrNativeEventFilter* filter = plrNativeEventFilter();
    const int x = start.x() + start.width() / 2, y = start.y() + start.height() - 2;
    ASSERT_TRUE(filter->press(xwinHandle(static_cast<uint32_t>(env.main->winId())), x, y));
    for (int dy = 1; dy <= 120; ++dy) {
        filter->dragTo(x, y + dy);
        const QRect n = uiNativeGeometry(env.main);
        ASSERT_EQ(n.width(), holdingWidth(env.main, n.height()))
            << "step " << dy << ": " << n.width() << " x " << n.height();
        ASSERT_EQ(n.topLeft(), start.topLeft()) << "step " << dy;
    }
    filter->release();
}

void writeSupply(
    const fs::path& dir, const std::string& name, const std::string& type, const std::string& online)
{
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "type") << type << "\n";
    if (!online.empty())
        std::ofstream(dir / name / "online") << online << "\n";
}

TEST(PlrWinnt, MainsPowerIsReadFromThePowerSupplies)
{
    const fs::path dir = kboTestMakeDir("power_supply");
    EXPECT_EQ(plrOnMainsPower(dir), -1); // nothing reports
    writeSupply(dir, "BAT0", "Battery", "");
    EXPECT_EQ(plrOnMainsPower(dir), -1); // a battery alone says nothing of the mains
    writeSupply(dir, "AC", "Mains", "0");
    EXPECT_EQ(plrOnMainsPower(dir), 0);
    writeSupply(dir, "ucsi-source-psy", "USB", "1");
    EXPECT_EQ(plrOnMainsPower(dir), 1); // any source online
    EXPECT_EQ(plrOnMainsPower(dir / "missing"), -1);
}

TEST(PlrWinnt, PowerChangesAndWakeUpsReachTheMainWindow)
{
    ASSERT_NE(kboTestGuiApp(), nullptr); // the watch's timer needs the application
    XplTestLog log;
    // No guest: its calls fail at once.
    gcallResetForTest();
    gcallLibFini();
    const fs::path dir = kboTestMakeDir("power_supply");
    writeSupply(dir, "AC", "Mains", "1");
    plrGlobals().mainWindowId = 0x400007; // the messages go to the main window
    PlrPowerWatch watch(dir, std::chrono::hours(1));
    auto count = [](const std::string& text) {
        const auto t = XplTestLog::texts(XLOG_MOD_PLR);
        return std::count_if(
            t.begin(), t.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // A Ready player in front checks for the charger warning on each change
    // (its own supply folder says nothing here: the warning stays away).
    PlrGlobals& g = plrGlobals();
    g.state = PLR_STATE_READY;
    g.mainWindowActive = true;
    g.hidden = false;
    plrSetPowerSupplyDirForTest(kboTestMakeDir("no_power_supply").string());
    watch.poll();
    EXPECT_EQ(count("Power status changed"), 0); // still on mains
    writeSupply(dir, "AC", "Mains", "0");
    watch.poll();
    watch.poll();
    EXPECT_EQ(count("Power status changed"), 1); // one change, one message
    EXPECT_EQ(count("Current power state of the machine"), 1);
    g.state = PLR_STATE_INITIALIZING;
    g.mainWindowActive = false;

    watch.onPrepareForSleep(true);
    EXPECT_EQ(count("Resumed from sleep"), 0); // going to sleep asks nothing
    watch.onPrepareForSleep(false);
    EXPECT_EQ(count("Resumed from sleep: the guest synchronises its clock"), 1);
    // No guest runs here: the guest call's failure is reported.
    EXPECT_EQ(count("gcallSynchronizeTimeRpc failed"), 1);
    plrGlobals().mainWindowId = 0;
    gcallResetForTest();
}

} // namespace

} // namespace PlrWinnt_test
