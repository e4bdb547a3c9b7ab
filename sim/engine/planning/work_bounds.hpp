#pragma once
// Where anything may be placed: stations, path control points, virtual area
// vertices, navigation goals and relocation poses lie on their map's grid or
// at most kOffMapMargin around it, and never beyond kMaxCoordinate from the
// origin (also the limit when there is no map). Requests outside are refused
// before any curve is sampled or any cell looked up, so the work a request
// can cause stays bounded by the map's size.
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_sim {

constexpr double kMaxCoordinate = 1e5;  // m
constexpr double kOffMapMargin = 1e3;   // m around a map's grid

struct WorkBounds {
    Vec2 min, max;
    // False for points that are not finite.
    bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    bool contains_all(const std::vector<Vec2>& points) const;
};

// The bounds of a map (null: no map).
WorkBounds work_bounds(const tolv_interface::MapInfo* map);

// Whether the map's grid itself, origin and far corner, lies within
// kMaxCoordinate.
bool grid_within_limits(const tolv_interface::MapInfo& map);

}  // namespace tolv_sim
