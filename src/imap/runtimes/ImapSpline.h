#pragma once
// Curves measured for a game: a natural cubic spline through sample points
// (ImapCubicSpline: the camera pan's speed curve) and a surface made of two
// families of such splines (ImapBicubic: the MOBA skill's calibration table,
// which maps a pointer offset to a touch offset).

#include "imap/records/ImapTypes.h"

#include <map>
#include <vector>

class ImapCubicSpline {
public:
    // The piece that starts at a knot k: a + b (x - k) + c (x - k)^2 + d (x - k)^3.
    struct Segment {
        double a = 0;
        double b = 0;
        double c = 0;
        double d = 0;
        bool operator==(const Segment&) const = default;
    };

    // Adds the knots of the natural cubic spline (second derivative 0 at both
    // ends) through (xs[i], ys[i]) taken in the given order, xs increasing:
    // one knot per point, the last carrying on with the last piece's slope
    // and curvature. Knots already there stay (the map is not cleared). Runs
    // of equal neighbouring x count as one point, the last of the run. Lists
    // of different lengths or with fewer than two points add nothing (logged).
    void setData(const std::vector<double>& xs, const std::vector<double>& ys);
    // The value of the piece of the largest knot not above x (the first
    // knot's below all of them); 0 without knots.
    double valueAt(double x) const;

    const std::map<double, Segment>& knots() const { return m_knots; }

private:
    std::map<double, Segment> m_knots;
};

class ImapBicubic {
public:
    // A spline through (xs, ys) under key in columnCurves (toColumnCurves) or
    // rowCurves; a key already there keeps its curve.
    void addCurve(
        double key, const std::vector<double>& xs, const std::vector<double>& ys, bool toColumnCurves);
    // x: the column curve of the largest key not above y (the first below all
    // keys) at x; y: the row curve of the largest key not above x at y. A
    // coordinate whose family is empty is 0. No blending between curves.
    ImapPos operator()(double x, double y) const;

    std::map<double, ImapCubicSpline> columnCurves;
    std::map<double, ImapCubicSpline> rowCurves;
};
