/*
 * Checks that a stored path describes a usable curve and samples it into points. Sampling runs the
 * check first, so the shape code after it can rely on the number of control points.
 */
#include "planning/path_shapes.hpp"

namespace tolv_sim {

using tolv_interface::PathShape;
using tolv_interface::PathStation;

bool path_shape_valid(const PathStation& path, Vec2 start, Vec2 end) {
    const auto control = to_vec2(path.control_points);
    // Ends closer than a micrometre are refused whatever the shape, so a path from a station back
    // to itself is never valid.
    if (!all_finite(control) || distance(start, end) < 1e-6) return false;
    switch (path.shape) {
        case PathShape::LINE: return control.empty();
        case PathShape::ARC: return control.size() == 1 && circle_through(start, control[0], end).has_value();
        case PathShape::BEZIER: return control.size() == 1 || control.size() == 2;
        default: return false;
    }
}

std::vector<Vec2> sample_path(const PathStation& path, Vec2 start, Vec2 end, double step) {
    if (!path_shape_valid(path, start, end)) return {};
    auto control = to_vec2(path.control_points);
    switch (path.shape) {
        case PathShape::LINE: return sample_line(start, end, step);
        case PathShape::ARC: return sample_arc(start, control[0], end, step);
        default:
            // The sampler gets the full control polygon, so one stored point becomes three
            // (quadratic) and two become four (cubic).
            control.insert(control.begin(), start);
            control.push_back(end);
            return sample_bezier(control, step);
    }
}

}  // namespace tolv_sim
