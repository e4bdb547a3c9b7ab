#include "planning/path_shapes.hpp"

namespace tolv_sim {

using tolv_interface::PathShape;
using tolv_interface::PathStation;

bool pathShapeValid(const PathStation& path, Vec2 start, Vec2 end) {
    const auto control = toVec2(path.control_points);
    if (!allFinite(control) || distance(start, end) < 1e-6) return false;
    switch (path.shape) {
        case PathShape::LINE: return control.empty();
        case PathShape::ARC: return control.size() == 1 && circleThrough(start, control[0], end).has_value();
        case PathShape::BEZIER: return control.size() == 1 || control.size() == 2;
        default: return false;
    }
}

std::vector<Vec2> samplePath(const PathStation& path, Vec2 start, Vec2 end, double step) {
    if (!pathShapeValid(path, start, end)) return {};
    auto control = toVec2(path.control_points);
    switch (path.shape) {
        case PathShape::LINE: return sampleLine(start, end, step);
        case PathShape::ARC: return sampleArc(start, control[0], end, step);
        default:
            control.insert(control.begin(), start);
            control.push_back(end);
            return sampleBezier(control, step);
    }
}

}  // namespace tolv_sim
