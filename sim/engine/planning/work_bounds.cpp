/*
 * Works out the box that positions must lie in: the map's grid plus a margin, cut to the global
 * coordinate limits.
 */
#include "planning/work_bounds.hpp"

#include <algorithm>

namespace tolv_sim {

namespace {
const WorkBounds kLimits{{-kMaxCoordinate, -kMaxCoordinate}, {kMaxCoordinate, kMaxCoordinate}};

// The origin's yaw is not applied; the grid is taken as axis-aligned.
Vec2 far_corner(const tolv_interface::MapInfo& map) {
    return {map.origin.x + map.width * map.resolution, map.origin.y + map.height * map.resolution};
}
}  // namespace

bool WorkBounds::contains_all(const std::vector<Vec2>& points) const {
    return std::all_of(points.begin(), points.end(), [this](Vec2 p) { return contains(p); });
}

bool grid_within_limits(const tolv_interface::MapInfo& map) {
    return kLimits.contains(position(map.origin)) && kLimits.contains(far_corner(map));
}

WorkBounds work_bounds(const tolv_interface::MapInfo* map) {
    if (!map || !grid_within_limits(*map)) return kLimits;
    const Vec2 margin{kOffMapMargin, kOffMapMargin};
    const Vec2 low = position(map->origin) - margin, high = far_corner(*map) + margin;
    // A far corner at x = 99500 would reach 100500 with the margin and is cut to 100000.
    return {{std::max(low.x, -kMaxCoordinate), std::max(low.y, -kMaxCoordinate)},
            {std::min(high.x, kMaxCoordinate), std::min(high.y, kMaxCoordinate)}};
}

}  // namespace tolv_sim
