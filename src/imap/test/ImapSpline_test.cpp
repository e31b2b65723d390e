// Speed curves and calibration surfaces: the natural spline's pieces and
// values inside and beyond the samples, the choice of curve on a surface,
// and data that forms no curve.

#include "imap/runtimes/ImapSpline.h"
#include "testkit/XplTestLog.h"

#include <gtest/gtest.h>

#include <cmath>

// Its own namespace: the test files of a binary compile as one unit.
namespace ImapSpline_test {

namespace {

using Segment = ImapCubicSpline::Segment;

TEST(ImapSpline, NaturalSplineThroughThreePoints)
{
    ImapCubicSpline s;
    s.setData({ 0, 1, 2 }, { 0, 1, 0 });
    // Worked by hand: h = 1, 1; l1 = 4, mu1 = 1/4, z1 = -1.5; c = 0, -1.5, 0.
    const std::map<double, Segment> knots { { 0, { 0, 1.5, 0, -0.5 } }, { 1, { 1, 0, -1.5, 0.5 } },
        // The last knot carries the last piece's b, c and d on.
        { 2, { 0, 0, -1.5, 0.5 } } };
    EXPECT_EQ(s.knots(), knots);
    const struct {
        double x, value;
    } cases[] = {
        { 0.5, 0.6875 }, // 1.5 * 0.5 - 0.5 * 0.125
        { 1, 1 }, { 1.5, 0.6875 }, { 2, 0 }, { 3, -1 }, // the last knot's piece: -1.5 + 0.5
        { -1, -1 }, // the first piece extended: -1.5 + 0.5
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(s.valueAt(c.x), c.value) << c.x;
}

TEST(ImapSpline, NaturalSplineThroughFourPoints)
{
    // Solved by hand through the second derivatives M: M0 = M3 = 0,
    // M0 + 4 M1 + M2 = -12 and M1 + 4 M2 + M3 = 12 give M1 = -4, M2 = 4.
    ImapCubicSpline s;
    s.setData({ 0, 1, 2, 3 }, { 0, 1, 0, 1 });
    const struct {
        double x, value;
    } cases[] = { { 0.5, 0.75 }, { 1.5, 0.5 }, { 2.5, 0.25 } };
    for (const auto& c : cases)
        EXPECT_NEAR(s.valueAt(c.x), c.value, 1e-12) << c.x;
}

TEST(ImapSpline, TwoPointsGiveTheirStraightLineOnBothSides)
{
    ImapCubicSpline s;
    s.setData({ 0, 2 }, { 0, 4 });
    EXPECT_EQ(s.knots(), (std::map<double, Segment> { { 0, { 0, 2, 0, 0 } }, { 2, { 4, 2, 0, 0 } } }));
    EXPECT_DOUBLE_EQ(s.valueAt(3), 6);
    EXPECT_DOUBLE_EQ(s.valueAt(-1), -2);
    EXPECT_DOUBLE_EQ(s.valueAt(1), 2);
}

TEST(ImapSpline, SecondDataSetKeepsTheKnotsAlreadyThere)
{
    ImapCubicSpline s;
    s.setData({ 0, 2 }, { 0, 4 });
    s.setData({ 2, 4 }, { 100, 100 });
    EXPECT_EQ(s.knots().size(), 3u);
    EXPECT_EQ(s.knots().at(2), (Segment { 4, 2, 0, 0 })); // the first set's
    EXPECT_EQ(s.knots().at(4), (Segment { 100, 0, 0, 0 }));
}

TEST(ImapSpline, DataThatFormsNoCurve)
{
    XplTestLog log;
    const struct {
        const char* what;
        std::vector<double> xs, ys;
    } refused[] = {
        { "different lengths", { 0, 1, 2 }, { 0, 1 } },
        { "one point", { 1 }, { 1 } },
        { "nothing", {}, {} },
    };
    for (const auto& c : refused) {
        ImapCubicSpline s;
        s.setData(c.xs, c.ys);
        EXPECT_TRUE(s.knots().empty()) << c.what;
        EXPECT_EQ(s.valueAt(1), 0) << c.what; // no knots: 0
    }
    EXPECT_EQ(log.formatted(),
        std::vector<std::string>(3, "IMAP I: Cannot find cubic spline because data is missing "));
}

TEST(ImapSpline, EqualNeighbouringXsCountAsOnePoint)
{
    // The run at x = 1 is one point, its last sample: the curve is the one
    // through (0, 0), (1, 1), (2, 0), finite everywhere.
    ImapCubicSpline s;
    s.setData({ 0, 1, 1, 2 }, { 0, 5, 1, 0 });
    ImapCubicSpline plain;
    plain.setData({ 0, 1, 2 }, { 0, 1, 0 });
    EXPECT_EQ(s.knots(), plain.knots());

    // All at one x: a constant.
    ImapCubicSpline flat;
    flat.setData({ 3, 3, 3 }, { 1, 2, 7 });
    EXPECT_EQ(flat.knots(), (std::map<double, Segment> { { 3, { 7, 0, 0, 0 } } }));
    for (double x : { -10.0, 3.0, 10.0 })
        EXPECT_EQ(flat.valueAt(x), 7);
}

TEST(ImapSpline, SurfaceTakesTheCurveOfTheLargestKeyNotAbove)
{
    ImapBicubic surface;
    // Column curves give x: keyed 10 the line x -> x, keyed 50 x -> 2x.
    surface.addCurve(10, { 0, 100 }, { 0, 100 }, true);
    surface.addCurve(50, { 0, 100 }, { 0, 200 }, true);
    surface.addCurve(50, { 0, 100 }, { 0, 999 }, true); // a key already there keeps its curve
    // Row curves give y: keyed 0 the line y -> y + 1, keyed 20 y -> -y.
    surface.addCurve(0, { 0, 10 }, { 1, 11 }, false);
    surface.addCurve(20, { 0, 10 }, { 0, -10 }, false);
    const struct {
        double x, y;
        ImapPos result;
    } cases[] = {
        { 4, 30, { 4, 31 } }, // column 10 (10 <= 30 < 50), row 0 (x 4 < 20)
        { 4, 5, { 4, 6 } }, // y below every column key: the first
        { 4, 80, { 8, 81 } }, // above every key: the last
        { 25, 50, { 50, -50 } }, // on a key; row 20
        { -3, 10, { -3, 11 } }, // x below every row key: the first
    };
    for (const auto& c : cases)
        EXPECT_EQ(surface(c.x, c.y), c.result) << c.x << ", " << c.y;
}

TEST(ImapSpline, SurfaceWithAnEmptyFamilyGivesZeroForIt)
{
    ImapBicubic surface;
    EXPECT_EQ(surface(5, 5), (ImapPos { 0, 0 }));
    surface.addCurve(0, { 0, 10 }, { 0, 20 }, true);
    EXPECT_EQ(surface(5, 5), (ImapPos { 10, 0 }));
}

} // namespace

} // namespace ImapSpline_test
