#pragma once
// How a stored path between two stations is shaped:
//   LINE    straight from start to end; no control points;
//   ARC     circular arc from start to end through its one control point;
//   BEZIER  Bezier curve with 1 (quadratic) or 2 (cubic) control points.
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_sim {

// Whether the shape and its control points describe a curve.
bool path_shape_valid(const tolv_interface::PathStation& path, Vec2 start, Vec2 end);

// The path sampled every `step` metres or less, from start to end; empty when
// the shape is invalid.
std::vector<Vec2> sample_path(const tolv_interface::PathStation& path, Vec2 start, Vec2 end, double step);

}  // namespace tolv_sim
