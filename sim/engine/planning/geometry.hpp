#pragma once
// Plane geometry shared by the path shapes, the virtual areas, the planners
// and the vehicle: a small vector type and the curve samplers.
#include <cmath>
#include <optional>
#include <vector>

#include "tolv_interface/identity.hpp"

namespace tolv_sim {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
inline double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
inline double norm(Vec2 a) { return std::hypot(a.x, a.y); }
inline double distance(Vec2 a, Vec2 b) { return norm(a - b); }

inline Vec2 position(const tolv_interface::Pose2d& pose) { return {pose.x, pose.y}; }
inline bool finite_pose(const tolv_interface::Pose2d& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.yaw);
}

// A round footprint: a vehicle's body as the others meet it.
struct Disc {
    Vec2 centre;
    double radius = 0.0;
};

// Distance along the ray from `from` in the unit direction `dir` to where it
// enters `disc`; empty if it misses it or starts inside it.
std::optional<double> ray_to_disc(Vec2 from, Vec2 dir, const Disc& disc);

// Wraps an angle into (-pi, pi].
double normalize_angle(double angle);

// Shortest distance from p to the segment a-b.
double distance_to_segment(Vec2 p, Vec2 a, Vec2 b);

// Even-odd rule; the polygon is closed implicitly.
bool inside_polygon(Vec2 p, const std::vector<Vec2>& polygon);

// The circle through three points; empty when they are (nearly) collinear.
struct Circle {
    Vec2 center;
    double radius = 0.0;
};
std::optional<Circle> circle_through(Vec2 a, Vec2 b, Vec2 c);

// Curves sampled into polylines whose points are at most `step` metres apart;
// the first and last points are the curve's ends. No curve is cut into more
// than kMaxCurveSegments: one that would need more gives an empty polyline,
// which every caller treats as a curve it cannot use.
constexpr int kMaxCurveSegments = 1 << 18;  // 13 km at 5 cm
// Segments of at most `step` along `length`; empty above kMaxCurveSegments
// or when the quotient is not finite.
std::optional<int> segment_count(double length, double step);
std::vector<Vec2> sample_line(Vec2 from, Vec2 to, double step);
// The arc from `from` to `to` that passes through `via`; empty if the three
// points do not define one.
std::vector<Vec2> sample_arc(Vec2 from, Vec2 via, Vec2 to, double step);
// The length of that arc; empty if there is none.
std::optional<double> arc_length(Vec2 from, Vec2 via, Vec2 to);
// Bezier curve of any degree given all of its control points, ends included.
std::vector<Vec2> sample_bezier(const std::vector<Vec2>& control, double step);

double polyline_length(const std::vector<Vec2>& points);

// Points of the controller's records (single precision) as plane points.
template <typename Point>
std::vector<Vec2> to_vec2(const std::vector<Point>& points) {
    std::vector<Vec2> result;
    result.reserve(points.size());
    for (const auto& p : points) result.push_back({p.x, p.y});
    return result;
}

bool all_finite(const std::vector<Vec2>& points);

// Distance from p to the nearest segment of an open polyline.
double distance_to_polyline(Vec2 p, const std::vector<Vec2>& points);

}  // namespace tolv_sim
