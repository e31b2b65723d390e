/*
 * Fits natural cubic splines to samples and evaluates them, alone or as the two curve families of
 * a surface. setData solves for the coefficients and stores each piece under the x where it
 * starts; valueAt and operator() find their piece or curve through the same floor lookup, so the
 * first entry also serves every position below it. Evaluation changes nothing, and a lookup in an
 * empty map yields 0.
 */
#include "imap/runtimes/ImapSpline.h"

#include "xpl/Xlog.h"

#include <cstddef>

namespace {

// The entry of the largest key not above at; the first when at lies below
// every key; end() only for an empty map.
template <class Map> typename Map::const_iterator floorEntry(const Map& map, double at)
{
    // With keys 0 and 10: at 10 this gives end() and the step back lands on 10; at -5 it gives
    // begin(), which must not be stepped back from, so 0 is used.
    auto it = map.upper_bound(at);
    if (it != map.begin())
        --it;
    return it;
}

} // namespace

void ImapCubicSpline::setData(const std::vector<double>& xs, const std::vector<double>& ys)
{
    if (xs.size() != ys.size() || xs.size() < 2) {
        XLOGI(XLOG_MOD_IMAP, "Cannot find cubic spline because data is missing ");
        return;
    }
    // A run of samples at one x is one point (the last): a zero-wide interval
    // has no slope.
    std::vector<double> x;
    std::vector<double> y;
    x.reserve(xs.size());
    y.reserve(ys.size());
    for (size_t i = 0; i < xs.size(); ++i) {
        if (!x.empty() && x.back() == xs[i]) {
            y.back() = ys[i];
            continue;
        }
        x.push_back(xs[i]);
        y.push_back(ys[i]);
    }
    if (x.size() == 1) {
        // With b, c and d at 0 the piece is constant: as the only knot it answers y[0] at every x.
        m_knots.emplace(x[0], Segment { y[0], 0, 0, 0 });
        return;
    }

    const size_t n = x.size() - 1; // intervals
    std::vector<double> h(n), e(n);
    for (size_t i = 0; i < n; ++i) {
        h[i] = x[i + 1] - x[i];
        e[i] = y[i + 1] - y[i];
    }
    std::vector<double> mu(n + 1, 0.0), z(n + 1, 0.0), c(n + 1, 0.0);
    // Forward sweep of the tridiagonal system for c; the zeros in mu[0], z[0] and c[n] are the
    // natural end conditions. For (0,0), (1,1), (2,0): l = 4, mu[1] = 0.25, z[1] = -1.5.
    for (size_t i = 1; i < n; ++i) {
        const double l = 2 * (x[i + 1] - x[i - 1]) - h[i - 1] * mu[i - 1];
        mu[i] = h[i] / l;
        z[i] = (3 * (e[i] / h[i] - e[i - 1] / h[i - 1]) - h[i - 1] * z[i - 1]) / l;
    }
    Segment last;
    // Back substitution runs from the right because c[j] needs c[j + 1]. In the same example c[1]
    // = -1.5, b = 0, d = 0.5, so the second piece is 1 - 1.5t^2 + 0.5t^3 and reaches 0 at t = 1.
    for (size_t j = n; j-- > 0;) {
        c[j] = z[j] - mu[j] * c[j + 1];
        const double b = e[j] / h[j] - h[j] * (c[j + 1] + 2 * c[j]) / 3;
        const double d = (c[j + 1] - c[j]) / (3 * h[j]);
        const Segment segment { y[j], b, c[j], d };
        // True on the first pass, since j counts down.
        if (j == n - 1)
            last = segment;
        m_knots.emplace(x[j], segment);
    }
    // Beyond the last point the curve carries on with the last piece's shape.
    m_knots.emplace(x[n], Segment { y[n], last.b, last.c, last.d });
}

double ImapCubicSpline::valueAt(double x) const
{
    const auto it = floorEntry(m_knots, x);
    if (it == m_knots.end())
        return 0;
    const double t = x - it->first;
    const Segment& s = it->second;
    return s.a + s.b * t + s.c * t * t + s.d * t * t * t;
}

void ImapBicubic::addCurve(
    double key, const std::vector<double>& xs, const std::vector<double>& ys, bool toColumnCurves)
{
    ImapCubicSpline curve;
    curve.setData(xs, ys);
    (toColumnCurves ? columnCurves : rowCurves).emplace(key, std::move(curve));
}

ImapPos ImapBicubic::operator()(double x, double y) const
{
    ImapPos result;
    if (const auto column = floorEntry(columnCurves, y); column != columnCurves.end())
        result.x = column->second.valueAt(x);
    if (const auto row = floorEntry(rowCurves, x); row != rowCurves.end())
        result.y = row->second.valueAt(y);
    XLOGD(XLOG_MOD_IMAP, "XValue->{:f}", result.x);
    XLOGD(XLOG_MOD_IMAP, "YValue->{:f}", result.y);
    return result;
}
