#include "vehicle/trajectory_corners.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tolv_sim {

namespace {

constexpr double kShortestSegment = 1e-4;  // m: shorter segments have no heading of their own
constexpr double kCurvatureReach = 0.2;    // m either side of a point over which its curvature is measured

double heading(Vec2 from, Vec2 to) { return std::atan2(to.y - from.y, to.x - from.x); }

}  // namespace

std::vector<Span> split_at_corners(const std::vector<Vec2>& points) {
    std::vector<Span> spans;
    if (points.empty()) return spans;
    Span span;
    std::optional<double> heading_in;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (distance(points[i], points[i + 1]) < kShortestSegment) continue;
        const double heading_out = heading(points[i], points[i + 1]);
        if (heading_in && std::fabs(normalize_angle(heading_out - *heading_in)) > kCornerAngle) {
            span.last = i;
            spans.push_back(span);
            span.first = i;
        }
        heading_in = heading_out;
    }
    span.last = points.size() - 1;
    spans.push_back(span);
    return spans;
}

void measure_curvature(const std::vector<Vec2>& points, const std::vector<double>& cumulative, Span span,
                      std::vector<double>& curvature) {
    // Each point's window is about twice the reach wide around it, moved
    // inwards where the span ends; the heading change is taken between the
    // window's halves. Windows only move forward, so do their indices.
    const double width = std::min(2.0 * kCurvatureReach, cumulative[span.last] - cumulative[span.first]);
    size_t a = span.first, b = span.first, m = span.first;
    for (size_t i = span.first; i <= span.last; ++i) {
        const double start = std::clamp(cumulative[i] - kCurvatureReach, cumulative[span.first],
                                        cumulative[span.last] - width);
        while (a < span.last && cumulative[a + 1] <= start) ++a;
        b = std::max(b, a);
        while (b < span.last && cumulative[b] < start + width) ++b;
        m = std::max(m, a);
        while (m < b && cumulative[m] < (cumulative[a] + cumulative[b]) / 2.0) ++m;
        curvature[i] = 0.0;
        if (distance(points[a], points[m]) < kShortestSegment || distance(points[m], points[b]) < kShortestSegment)
            continue;
        const double turn = normalize_angle(heading(points[m], points[b]) - heading(points[a], points[m]));
        curvature[i] = std::fabs(turn) / ((cumulative[b] - cumulative[a]) / 2.0);
    }
}

}  // namespace tolv_sim
