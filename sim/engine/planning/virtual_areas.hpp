#pragma once
// What a virtual area covers and what it does.
//
// Shapes and their vertices:
//   POLYGON  three or more vertices; the area is the polygon's inside;
//   CIRCLE   vertex[0] is the centre, vertex[1] a point on the circle;
//   LINE     two vertices; a band along the segment;
//   ARC      three vertices: start, a point on the arc, end; a band along it.
// Types and the meaning of width_speed:
//   OBSTACLE   never entered by the vehicle; for LINE and ARC it is the band's
//              width (at least kMinBandWidth);
//   SLOW_DOWN  speed cap in m/s (> 0) inside the area; LINE and ARC bands are
//              kSlowDownBandWidth wide;
//   INFLATE    free-space planning keeps width_speed metres (>= 0) more
//              clearance from walls inside the area; LINE and ARC bands are
//              kMinBandWidth wide.
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_sim {

constexpr double kMinBandWidth = 0.1;
constexpr double kSlowDownBandWidth = 1.0;

bool virtual_area_valid(const tolv_interface::MapVirtualArea& area);

// The area's region in a form that is cheap to test many times.
class AreaRegion {
public:
    explicit AreaRegion(const tolv_interface::MapVirtualArea& area);
    // Signed-ish distance: <= 0 inside the area, else the distance to it.
    double distance_to(Vec2 p) const;
    bool contains(Vec2 p) const { return distance_to(p) <= 0.0; }
    // Axis-aligned bounds of the region.
    Vec2 min() const { return min_; }
    Vec2 max() const { return max_; }

private:
    tolv_interface::MapVirtualAreaShape shape_;
    std::vector<Vec2> points_;  // polygon, or the sampled line or arc
    Vec2 center_;
    double radius_ = 0.0;       // circle radius, or half the band's width
    Vec2 min_, max_;
};

}  // namespace tolv_sim
