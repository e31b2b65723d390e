// The main window's geometry rules on their facts: placement at start-up,
// the render rectangle, the shape after a rotation, the maximised window's
// room for a taskbar, and the Qt scale factor they divide by.
#include "plr/window/PlrUiGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Its own namespace: the test files of a binary compile as one unit.
namespace PlrUiGeometry_test {

namespace {

// The windowed margins of the bars: border 1, top bar 32, side bar 32.
constexpr PlrMargins kBars { 1, 33, 33, 1 };
constexpr float k16by9 = 1920.0f / 1080.0f;

// A 16:9 game with a banner column of 180 on a 1600 x 1000 screen.
PlrWindowFit bannerFit()
{
    PlrWindowFit f;
    f.margins = { 181, 33, 33, 1 };
    f.aspect = k16by9;
    f.minimumWidth = 246;
    f.available = QRect(0, 0, 1600, 1000);
    return f;
}

PlrPlacement placement()
{
    PlrPlacement p;
    p.margins = kBars;
    p.aspect = k16by9;
    p.fbWidth = 1920;
    p.fbHeight = 1080;
    p.minimumWidth = 6 * 32 + 50 + 2;
    p.available = QRect(0, 0, 1920, 1040);
    return p;
}

TEST(PlrUiGeometry, AspectKeepsTheRenderAreaInsideTheMargins)
{
    // (1019 - 33 - 1) x 1.7777778 = 1751.1 + 34 = 1785
    EXPECT_EQ(plrWidthForHeightIn(kBars, k16by9, 1019), 1785);
    // (1785 - 34) / 1.7777778 = 984.9 + 34 = 1019
    EXPECT_EQ(plrHeightForWidthIn(kBars, k16by9, 1785), 1019);
    // A portrait display: (500 - 34) x 0.5625 = 262.1 + 34
    EXPECT_EQ(plrWidthForHeightIn(kBars, 1080.0f / 1920.0f, 500), 296);
    // Halves round away from zero: (101 - 1) / 2 + 0 = 50 exactly; (102 - 1) / 2 = 50.5 -> 51.
    EXPECT_EQ(plrHeightForWidthIn({ 1, 0, 0, 0 }, 2.0f, 101), 50);
    EXPECT_EQ(plrHeightForWidthIn({ 1, 0, 0, 0 }, 2.0f, 102), 51);
}

TEST(PlrUiGeometry, FirstStartShowsTheDisplayOneToOneWithin98PercentOfTheScreen)
{
    // 1954 x 1114 is taller than round(1040 x 0.98) = 1019: h = 1019, w =
    // widthForHeight(1019) = 1785 < round(1920 x 0.98) = 1882; centred.
    EXPECT_EQ(plrPlaceWindowFor(placement()), QRect(67, 10, 1785, 1019));

    // A small display fits as it is, centred: 1 + 1280 + 33 by 33 + 720 + 1.
    PlrPlacement small = placement();
    small.fbWidth = 1280;
    small.fbHeight = 720;
    EXPECT_EQ(plrPlaceWindowFor(small), QRect((1920 - 1314) / 2, (1040 - 754) / 2, 1314, 754));

    // At a device pixel ratio of 2 the frame buffer takes half the pixels.
    small.dpr = 2;
    EXPECT_EQ(plrPlaceWindowFor(small).size(), QSize(1 + 640 + 33, 33 + 360 + 1));
}

TEST(PlrUiGeometry, ASavedWindowComesBackAndStaysOnTheScreen)
{
    PlrPlacement p = placement();
    p.fbWidth = 1600;
    p.fbHeight = 900;
    p.aspect = 1600.0f / 900.0f;
    p.savedX = 201;
    p.savedY = 133;
    p.savedHeight = 500;
    // Height 500 + 34; width 34 + round(500 x 1.7777778) = 34 + 889.
    EXPECT_EQ(plrPlaceWindowFor(p), QRect(200, 100, 923, 534));

    struct Case {
        int savedX, savedY;
        QPoint expected;
    };
    const Case cases[] = {
        { -499, 133, QPoint(0, 100) }, // left of the area: to its left edge
        { 1700, 133, QPoint(1920 - 923, 100) }, // beyond the right edge: moved in
        { 201, 900, QPoint(200, 1040 - 534) }, // below the bottom
    };
    for (const Case& c : cases) {
        p.savedX = c.savedX;
        p.savedY = c.savedY;
        EXPECT_EQ(plrPlaceWindowFor(p).topLeft(), c.expected) << c.savedX << "," << c.savedY;
    }

    // Saved larger than the area: 98 % of its width (1881), which is still
    // too tall (1073), so 98 % of its height (1019) and the width for it,
    // centred.
    p.savedHeight = 1200;
    EXPECT_EQ(plrPlaceWindowFor(p), QRect(67, 10, 1785, 1019));

    // Narrower than the window may be: the minimum width, not re-centred.
    p.savedHeight = 60;
    EXPECT_EQ(plrPlaceWindowFor(p).width(), p.minimumWidth);
}

TEST(PlrUiGeometry, AResizeRequestIsFittedToTheScreensOrRefused)
{
    // Two 1920 x 1080 screens side by side; the landscape window's shape.
    PlrResizeFit f;
    f.desktop = QRect(0, 0, 3840, 1080);
    f.margins = kBars;
    f.aspect = k16by9;
    f.minimumWidth = 316;
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case {
        const char* what;
        int x, y, w, h;
        bool made;
        int ex, ey, ew, eh;
    };
    const Case cases[] = {
        { "a request that fits is kept", 100, 50, 898, 520, true, 100, 50, 898, 520 },
        { "far too large: the desktop's size", 0, 0, 100000, 60000, true, 0, 0, 3840, 1080 },
        { "INT_MAX sizes and places", kMax, kMax, kMax, kMax, true, 0, 0, 3840, 1080 },
        { "placed off the right and bottom edges", 3800, 1000, 898, 520, true, 2942, 560, 898, 520 },
        { "placed left of and above the desktop", kMin, -5000, 898, 520, true, 0, 0, 898, 520 },
        { "below the minimum width", 0, 0, 100, 60, true, 0, 0, 316, 193 },
        { "a zero width", 0, 0, 0, 520, false, 0, 0, 0, 520 },
        { "a negative height", 0, 0, 898, -1, false, 0, 0, 898, -1 },
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(plrFitResizeRequest(f, x, y, w, h), c.made) << c.what;
        if (c.made) {
            EXPECT_EQ(QRect(x, y, w, h), QRect(c.ex, c.ey, c.ew, c.eh)) << c.what;
        }
        EXPECT_LE(w, kPlrXMaxCoordinate) << c.what;
    }

    // A portrait window takes its width from the height it is given.
    f.portrait = true;
    f.aspect = 1.0f / k16by9;
    int x = 0, y = 0, w = 5000, h = 800;
    ASSERT_TRUE(plrFitResizeRequest(f, x, y, w, h));
    EXPECT_EQ(QSize(w, h), QSize(plrWidthForHeightIn(kBars, f.aspect, 800), 800));

    // A desktop wider than X can address still gives a window X can carry.
    f = PlrResizeFit {};
    f.desktop = QRect(0, 0, 40000, 40000);
    x = y = 0;
    w = h = kMax;
    ASSERT_TRUE(plrFitResizeRequest(f, x, y, w, h));
    EXPECT_EQ(QSize(w, h), QSize(kPlrXMaxCoordinate, kPlrXMaxCoordinate));

    // No screen: nothing can be made.
    f.desktop = QRect();
    EXPECT_FALSE(plrFitResizeRequest(f, x, y, w, h));
}

TEST(PlrUiGeometry, TheScaleFactorConvertsSavedPixelsAndIsOneUnlessValid)
{
    PlrPlacement p = placement();
    p.scale = 1.5;
    p.savedX = 301;
    p.savedY = 183;
    p.savedHeight = 600;
    // Scaled: x = 0 + 301 - 1 = 300 -> 200 logical; h = 634 -> 423; w = 34 + 1067 = 1101 -> 734.
    EXPECT_EQ(plrPlaceWindowFor(p), QRect(200, 100, 734, 423));

    EXPECT_EQ(plrQtScaleFactorFrom("1.5"), 1.5);
    for (const char* bad : { (const char*)nullptr, "", "abc", "0", "-2", "1.5x", "inf", "nan" })
        EXPECT_EQ(plrQtScaleFactorFrom(bad), 1.0) << (bad ? bad : "(unset)");
}

PlrRenderArea area(QSize window, bool letterbox)
{
    PlrRenderArea a;
    a.window = window;
    a.margins = kBars;
    a.aspect = k16by9;
    a.letterbox = letterbox;
    a.fbHeight = 1080;
    a.screen = QSize(1920, 1080);
    return a;
}

TEST(PlrUiGeometry, TheRenderRectangleKeepsTheAspectAndLetterboxesWhenMaximised)
{
    // Windowed: the available height, the width from the aspect.
    EXPECT_EQ(plrRenderRectFor(area({ 1314, 754 }, false)), QRect(1, 33, 1280, 720));
    // Within one pixel of the frame buffer's height: exactly that height.
    EXPECT_EQ(plrRenderRectFor(area({ 1954, 1115 }, false)), QRect(1, 33, 1920, 1080));
    EXPECT_EQ(plrRenderRectFor(area({ 1954, 1113 }, false)), QRect(1, 33, 1920, 1080));
    EXPECT_EQ(plrRenderRectFor(area({ 1954, 1112 }, false)).height(), 1078);

    // Maximised on a wider area: 1006 x 1.7777778 = 1788 wide, bars at the
    // sides: 1 + (1886 - 1788) / 2.
    EXPECT_EQ(plrRenderRectFor(area({ 1920, 1040 }, true)), QRect(50, 33, 1788, 1006));
    // On a taller area: bars above and below.
    const QRect tall = plrRenderRectFor(area({ 1000, 1040 }, true));
    EXPECT_EQ(tall.width(), 1000 - 34);
    EXPECT_EQ(tall.height(), static_cast<int>(966 / k16by9));
    EXPECT_EQ(tall.y(), 33 + (1006 - tall.height()) / 2);

    // Full screen, no margins: the render window may not cover the whole
    // screen exactly, so it is one pixel shorter.
    PlrRenderArea full = area({ 1920, 1080 }, true);
    full.margins = {};
    EXPECT_EQ(plrRenderRectFor(full), QRect(0, 0, 1920, 1079));

    // Windowed in a render area of another shape (a window manager's size,
    // margins that changed under the window): the picture fits into the
    // area, centred, and never reaches under the side bar. 1120 x 466 holds
    // 828 x 466; 700 x 720 holds 700 x 393.
    EXPECT_EQ(plrRenderRectFor(area({ 1154, 500 }, false)), QRect(1 + (1120 - 828) / 2, 33, 828, 466));
    EXPECT_EQ(plrRenderRectFor(area({ 734, 754 }, false)), QRect(1, 33 + (720 - 393) / 2, 700, 393));
}

// The window the program gives the picture's shape holds it in the window
// system's pixels at every height and ratio, beside a banner column too:
// the picture as high as the area (the frame buffer's own within a pixel),
// as wide as that height gives, touching the border or column and the side
// bar, never narrowed to the width nor beside a black band.
TEST(PlrUiGeometry, TheWidthHoldingThePictureFillsTheAreaExactly)
{
    for (const double dpr : { 1.0, 100.0 / 96.0, 1.0412, 1.25, 1.5, 1.75, 2.0 }) {
        for (const PlrMargins m : { kBars, PlrMargins { 181, 33, 33, 1 } }) {
            for (int height = 200; height <= 1200; ++height) {
                PlrRenderArea a = area({ 0, height }, false);
                a.dpr = dpr;
                a.margins = m;
                a.fbHeight = 720;
                a.window.setWidth(plrNativeWidthHoldingPicture(a));
                const QRect r = plrRenderRectFor(a);
                const int left = static_cast<int>(std::floor(dpr * m.left));
                const int right = static_cast<int>(std::ceil(dpr * m.right));
                const int top = static_cast<int>(std::floor(dpr * m.top));
                const int availH = height - top - static_cast<int>(std::ceil(dpr * m.bottom));
                ASSERT_EQ(r.x(), left) << dpr << " " << m.left << " " << height;
                ASSERT_EQ(r.x() + r.width(), a.window.width() - right)
                    << dpr << " " << m.left << " " << height;
                ASSERT_EQ(r.y(), top) << dpr << " " << m.left << " " << height;
                ASSERT_EQ(r.height(), std::abs(availH - 720) <= 1 ? 720 : availH)
                    << dpr << " " << m.left << " " << height;
            }
        }
    }
}

// A request of the picture's shape, as the start-up placement, a fit, a
// rotation and the mini player make one, placed in the window system's
// pixels at the test screen's 100 dpi: the width holds the picture at the
// height, and each edge the request keeps (or puts on the available area's
// edge) stays to the pixel, also where no logical coordinate stands for it.
TEST(PlrUiGeometry, ARequestOfThePicturesShapeKeepsItsEdgesAndHoldsThePicture)
{
    constexpr double dpr = 100.0 / 96.0;
    PlrNativeRequest q;
    q.area = area({}, false);
    q.area.dpr = dpr;
    q.area.aspect = 1280.0f / 720.0f;
    q.area.fbHeight = 720;
    q.current = QRect(12, 36, 1204, 692);
    q.currentNative = QRect(12, 37, 1254, 721); // x 12 and y 37: no logical place gives them
    q.available = QRect(0, 0, 1229, 983);
    q.availableNative = QRect(0, 0, 1280, 1024);
    const auto holds = [&](const QRect& n) {
        PlrRenderArea a = q.area;
        a.window = n.size();
        const QRect r = plrRenderRectFor(a);
        // Border 1 and bars 33 at 100 dpi: 1 left, 35 right.
        return r.x() == 1 && r.x() + r.width() == n.width() - 35;
    };
    const struct {
        const char* what;
        QRect request;
        QRect native;
    } cases[] = {
        // 721 high: the picture 685 high, 1217 wide; the logical 1204 gives 1254.
        { "all kept: only the width", QRect(12, 36, 1204, 692), QRect(12, 37, 1253, 721) },
        { "the right edge kept", QRect(11, 36, 1205, 692), QRect(13, 37, 1253, 721) },
        { "higher, the left and top kept", QRect(12, 36, 1310, 752), QRect(12, 37, 1364, 783) },
        { "against the area's lower right corner", QRect(1229 - 299, 983 - 183, 299, 183),
            QRect(1280 - 311, 1024 - 191, 311, 191) },
        // Nothing kept (the start-up placement): Qt's own scaling of the
        // place. The area 719 high shows the picture at its own 720 x 1280,
        // which the logical width's 1315 would push a pixel under the side bar.
        { "placed anew", QRect(213, 150, 1262, 725), QRect(222, 156, 1316, 755) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        q.request = c.request;
        const QRect n = plrNativeWindowFor(q);
        EXPECT_EQ(n, c.native);
        EXPECT_TRUE(holds(n)) << n.width() << " x " << n.height();
    }
}

// A windowed window whose shape no longer holds its picture (the banner
// column's width changed, the window was restored beside another column)
// takes the width its height gives; its right edge stays (the game keeps
// its place), within the screen's area and the minimum width.
TEST(PlrUiGeometry, AWindowOfAnotherShapeTakesTheWidthItsHeightGives)
{
    PlrWindowFit f = bannerFit();
    const int width = plrWidthForHeightIn(f.margins, f.aspect, 754); // 1494
    struct Case {
        const char* what;
        QRect window, fitted;
    };
    const Case cases[] = {
        { "holds it", QRect(100, 50, width, 754), QRect(100, 50, width, 754) },
        { "a pixel off", QRect(100, 50, width + 1, 754), QRect(100, 50, width + 1, 754) },
        { "too wide", QRect(100, 50, width + 60, 754), QRect(160, 50, width, 754) },
        { "too narrow", QRect(300, 50, width - 180, 754), QRect(120, 50, width, 754) },
        { "too narrow at the edge", QRect(20, 50, width - 180, 754), QRect(0, 50, width, 754) },
        { "too high for the area", QRect(0, 0, 1600, 980),
            QRect(0, 0, 1600, plrHeightForWidthIn(f.margins, f.aspect, 1600)) },
        { "too small", QRect(1000, 50, 100, 40),
            QRect(1000 + 100 - 246, 50, 246, plrHeightForWidthIn(f.margins, f.aspect, 246)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.window = c.window;
        EXPECT_EQ(plrFitWindowToPictureFor(f), c.fitted);
    }

    // A banner column as wide as a quarter of the window's height: the
    // window narrowed to the area gets the height at which the column's
    // width, the area's width and the picture agree, so that the column's
    // own change with the new height leaves nothing more to fit.
    const auto left = [](int height) { return 1 + 8 + static_cast<int>(std::lround((height - 42) * 0.25)); };
    f.leftAt = left;
    f.window = QRect(0, 0, 1600, 900);
    const QRect fitted = plrFitWindowToPictureFor(f);
    EXPECT_EQ(fitted.width(), 1600);
    EXPECT_LT(fitted.height(), 900);
    PlrMargins m = f.margins;
    m.left = left(fitted.height());
    EXPECT_NEAR(plrWidthForHeightIn(m, f.aspect, fitted.height()), fitted.width(), 1) << fitted.height();
    f.window = fitted;
    EXPECT_EQ(plrFitWindowToPictureFor(f), fitted);
}

// The fit keeps the edge the window's last change left in place: a drag of
// the right edge, the bottom or the corner between them keeps the left edge
// (and moves the window in rather than past the area's right edge); a change
// on the left (a drag of the left edge, a banner column) keeps the right one.
TEST(PlrUiGeometry, TheFitKeepsTheEdgeTheLastChangeLeftInPlace)
{
    PlrWindowFit f = bannerFit();
    const int width = plrWidthForHeightIn(f.margins, f.aspect, 754); // 1494
    struct Case {
        const char* what;
        QRect before, window, fitted;
    };
    const Case cases[] = {
        { "bottom-right corner dragged", QRect(50, 50, 1200, 700), QRect(50, 50, width - 13, 754),
            QRect(50, 50, width, 754) },
        { "bottom dragged", QRect(50, 50, width + 20, 700), QRect(50, 50, width + 20, 754),
            QRect(50, 50, width, 754) },
        { "corner dragged near the area's right edge", QRect(200, 50, 1200, 700), QRect(200, 50, 1380, 754),
            QRect(1600 - width, 50, width, 754) },
        { "left edge dragged", QRect(300, 50, 1200, 754), QRect(100, 50, 1400, 754),
            QRect(100 + 1400 - width, 50, width, 754) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.before = c.before;
        f.window = c.window;
        EXPECT_EQ(plrFitWindowToPictureFor(f), c.fitted);
    }
}

TEST(PlrUiGeometry, ADisplayTurnedTwiceGetsItsWindowBack)
{
    PlrRotation r;
    r.margins = kBars;
    r.minimumWidth = 244;
    r.available = QRect(0, 0, 1920, 1040);
    r.window = QRect(300, 100, 1314, 754);
    // Landscape to portrait: height kept, width for the new aspect, centred on the old.
    r.aspect = 720.0f / 1280.0f;
    r.changed = true;
    const QRect portrait = plrRotatedWindowFor(r);
    EXPECT_EQ(portrait.height(), 754);
    EXPECT_EQ(portrait.width(), plrWidthForHeightIn(kBars, r.aspect, 754));
    EXPECT_EQ(portrait.x(), 300 + (1314 - portrait.width()) / 2);
    EXPECT_EQ(portrait.y(), 100);

    // Back, while the window is as the turn left it: the size before the turn.
    PlrRotation back = r;
    back.aspect = 1280.0f / 720.0f;
    back.window = portrait;
    back.before = { 1314, 754 };
    back.after = { portrait.width(), portrait.height() };
    EXPECT_EQ(plrRotatedWindowFor(back).size(), QSize(1314, 754));
    // Resized by the user in between: computed from its height instead.
    back.window.setHeight(700);
    EXPECT_EQ(plrRotatedWindowFor(back).size(), QSize(plrWidthForHeightIn(kBars, back.aspect, 700), 700));

    // Wider than the area: the area's width, height for it.
    PlrRotation wide = back;
    wide.window = QRect(0, 0, 600, 1040);
    wide.before = wide.after = {};
    const QRect fitted = plrRotatedWindowFor(wide);
    EXPECT_LE(fitted.width(), 1920);
    EXPECT_LE(fitted.height(), 1040);
}

TEST(PlrUiGeometry, AWindowMaximisedOverTheWholeMonitorLeavesTheTaskbarItsRoom)
{
    const QRect monitor(0, 0, 1920, 1080);
    struct Case {
        QRect work;
        QSize expected;
    };
    const Case cases[] = {
        { QRect(0, 0, 1920, 1080), QSize(1920, 1079) }, // auto-hidden taskbar: one pixel of height
        { QRect(0, 0, 1920, 1040), QSize(1920, 1040) }, // at the bottom, 40 px
        { QRect(60, 0, 1860, 1080), QSize(1860, 1080) }, // at the left, 60 px
    };
    for (const Case& c : cases) {
        int w = 1920, h = 1080;
        plrFitMaximizedIn(monitor, c.work, 1.0, &w, &h);
        EXPECT_EQ(QSize(w, h), c.expected)
            << c.work.x() << "," << c.work.y() << " " << c.work.width() << "x" << c.work.height();
    }
    // A reservation below one logical pixel still costs one.
    int w = 1280, h = 720;
    plrFitMaximizedIn(QRect(0, 0, 2560, 1440), QRect(0, 0, 2560, 1439), 2.0, &w, &h);
    EXPECT_EQ(h, 719);
}

} // namespace

} // namespace PlrUiGeometry_test
