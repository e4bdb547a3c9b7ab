/*
 * Computes distances, intersections and sampled curves without any shared state. The samplers
 * follow one pattern: measure a length, turn it into a segment count, then evaluate the curve at
 * evenly spaced parameters, with an empty vector meaning failure. Arc length and arc samples both
 * come from arc_geometry, so they agree on the direction of travel and on which points define no
 * arc.
 */
#include "planning/geometry.hpp"

#include <algorithm>
#include <limits>

namespace tolv_sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

double normalize_angle(double angle) {
    // fmod keeps the sign of its first operand, so a negative remainder needs a full turn added.
    // Zero gets one too, which makes -pi come out as +pi. For 3pi/2 the remainder is pi/2 and the
    // result -pi/2.
    angle = std::fmod(angle + kPi, 2.0 * kPi);
    if (angle <= 0.0) angle += 2.0 * kPi;
    return angle - kPi;
}

std::optional<double> ray_to_disc(Vec2 from, Vec2 dir, const Disc& disc) {
    // |from + t dir - centre| = radius, the smaller root, ahead of `from`.
    const Vec2 to_centre = disc.centre - from;
    const double along = dot(to_centre, dir);
    // Squared distance of the centre from the ray's line, which holds only for a unit `dir`. From
    // (0, 0) along x to a disc at (5, 3) of radius 5: along is 5, off_ray2 is 9, and the entry is
    // 5 - sqrt(25 - 9) = 1.
    const double off_ray2 = dot(to_centre, to_centre) - along * along;
    const double radius2 = disc.radius * disc.radius;
    if (off_ray2 > radius2 || dot(to_centre, to_centre) <= radius2) return std::nullopt;
    const double entry = along - std::sqrt(radius2 - off_ray2);
    // The line meets the disc, but behind the ray's start.
    if (entry < 0.0) return std::nullopt;
    return entry;
}

double distance_to_segment(Vec2 p, Vec2 a, Vec2 b) {
    const Vec2 ab = b - a;
    const double len2 = dot(ab, ab);
    // A segment of no length would divide by zero below.
    if (len2 <= 0.0) return distance(p, a);
    // Clamping makes a point whose projection falls past an end measure to that end.
    const double t = std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
    return distance(p, a + ab * t);
}

bool inside_polygon(Vec2 p, const std::vector<Vec2>& polygon) {
    bool inside = false;
    // j trails i by one and starts at the last vertex, which closes the polygon. For an empty
    // polygon the wrapped size() - 1 is never used.
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Vec2 a = polygon[i], b = polygon[j];
        // An end at exactly p.y counts as not above, so a vertex shared by two edges is not
        // counted twice, and a horizontal edge is skipped before its zero height could divide.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

std::optional<Circle> circle_through(Vec2 a, Vec2 b, Vec2 c) {
    // Four times the signed area of the triangle, so it tends to zero as the points line up.
    const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    const double scale = std::max({distance(a, b), distance(b, c), distance(a, c)});
    // The tolerance grows with the square of the longest side, as the area does, so the same shape
    // is judged alike at any size. A zero scale means all three points coincide.
    if (scale <= 0.0 || std::fabs(d) < 1e-9 * scale * scale) return std::nullopt;
    const double a2 = dot(a, a), b2 = dot(b, b), c2 = dot(c, c);
    const Vec2 center{(a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                      (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d};
    return Circle{center, distance(center, a)};
}

std::optional<int> segment_count(double length, double step) {
    const double segments = std::ceil(length / step);
    // Compared as a double first: converting a value beyond int is undefined.
    if (!std::isfinite(segments) || segments > kMaxCurveSegments) return std::nullopt;
    // At least one segment, so the samplers never divide by zero for a curve without length. A
    // length of 1.02 at step 0.05 gives 20.4, hence 21 segments.
    return std::max(1, static_cast<int>(segments));
}

std::vector<Vec2> sample_line(Vec2 from, Vec2 to, double step) {
    const auto n = segment_count(distance(from, to), step);
    if (!n) return {};
    std::vector<Vec2> points;
    points.reserve(*n + 1);
    // Each point is computed from its index, so rounding does not build up; n segments give n + 1
    // points.
    for (int i = 0; i <= *n; ++i) points.push_back(from + (to - from) * (static_cast<double>(i) / *n));
    return points;
}

namespace {
// The circle through the arc's points, the start angle and the signed sweep.
struct ArcGeometry {
    Circle circle;
    double start = 0.0;
    // Radians, positive counter-clockwise and negative clockwise.
    double sweep = 0.0;
};

std::optional<ArcGeometry> arc_geometry(Vec2 from, Vec2 via, Vec2 to) {
    const auto circle = circle_through(from, via, to);
    if (!circle) return std::nullopt;
    const Vec2 c = circle->center;
    const double a0 = std::atan2(from.y - c.y, from.x - c.x);
    const double av = std::atan2(via.y - c.y, via.x - c.x);
    const double a1 = std::atan2(to.y - c.y, to.x - c.x);
    // Turn counter-clockwise from `from` to `to`; if `via` is not met on the
    // way, the arc runs clockwise instead.
    auto ccw = [](double start, double angle) {
        double d = angle - start;
        while (d < 0.0) d += 2.0 * kPi;
        return d;
    };
    double sweep = ccw(a0, a1);
    // With `from` at 0, `to` at 90 and `via` at 180 degrees, the sweep of 90 does not reach `via`,
    // so it becomes 90 - 360 = -270.
    if (ccw(a0, av) > sweep) sweep -= 2.0 * kPi;
    return ArcGeometry{*circle, a0, sweep};
}
}  // namespace

std::optional<double> arc_length(Vec2 from, Vec2 via, Vec2 to) {
    const auto arc = arc_geometry(from, via, to);
    if (!arc) return std::nullopt;
    return std::fabs(arc->sweep) * arc->circle.radius;
}

std::vector<Vec2> sample_arc(Vec2 from, Vec2 via, Vec2 to, double step) {
    const auto arc = arc_geometry(from, via, to);
    if (!arc) return {};
    const auto n = segment_count(std::fabs(arc->sweep) * arc->circle.radius, step);
    if (!n) return {};
    const Vec2 c = arc->circle.center;
    const double radius = arc->circle.radius;
    std::vector<Vec2> points;
    points.reserve(*n + 1);
    for (int i = 0; i <= *n; ++i) {
        const double a = arc->start + arc->sweep * i / *n;
        points.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
    }
    // cos and sin only come close to the given ends; setting them lets adjoining curves meet
    // exactly.
    points.front() = from;
    points.back() = to;
    return points;
}

std::vector<Vec2> sample_bezier(const std::vector<Vec2>& control, double step) {
    // The control polygon is never shorter than the curve, so its length
    // bounds the number of samples needed.
    const auto n = segment_count(polyline_length(control), step);
    if (!n) return {};
    std::vector<Vec2> points;
    points.reserve(*n + 1);
    std::vector<Vec2> work(control.size());
    for (int i = 0; i <= *n; ++i) {
        const double t = static_cast<double>(i) / *n;
        work = control;
        // De Casteljau's scheme: each level blends neighbouring points at t until one is left. It
        // works in place because work[k + 1] is read before it is overwritten.
        for (size_t level = control.size() - 1; level > 0; --level)
            for (size_t k = 0; k < level; ++k) work[k] = work[k] * (1.0 - t) + work[k + 1] * t;
        points.push_back(work[0]);
    }
    return points;
}

bool all_finite(const std::vector<Vec2>& points) {
    for (const auto& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

double polyline_length(const std::vector<Vec2>& points) {
    double length = 0.0;
    for (size_t i = 1; i < points.size(); ++i) length += distance(points[i - 1], points[i]);
    return length;
}

double distance_to_polyline(Vec2 p, const std::vector<Vec2>& points) {
    // A single point forms no segment, so the loop would give infinity, as it does for no points
    // at all.
    if (points.size() == 1) return distance(p, points[0]);
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 1; i < points.size(); ++i) best = std::min(best, distance_to_segment(p, points[i - 1], points[i]));
    return best;
}

}  // namespace tolv_sim
