/*
 * Checks virtual areas and reduces each to a few points and a radius, from which distances and
 * bounds follow. A polygon keeps its corners, a circle its centre, and a line or arc becomes a
 * polyline whose radius is half the band's width. Build a region only from an area that passed the
 * check, because the constructor does not repeat it.
 */
#include "planning/virtual_areas.hpp"

#include <algorithm>
#include <limits>

namespace tolv_sim {

using tolv_interface::MapVirtualArea;
using tolv_interface::MapVirtualAreaShape;
using tolv_interface::MapVirtualAreaType;

namespace {

constexpr double kArcSampleStep = 0.05;  // m
// A long arc is cut into at most this many pieces, so an area costs the same
// to build whatever its radius; at a radius of 100 km a chord strays less
// than 3 cm from the arc.
constexpr int kMaxArcPieces = 4096;

// For slow-down and inflate areas width_speed is a speed or a clearance, so their bands have fixed
// widths. An obstacle band with width_speed 0.04 is raised to 0.1 and gives a half width of 0.05.
double band_half_width(const MapVirtualArea& area) {
    if (area.type == MapVirtualAreaType::SLOW_DOWN) return kSlowDownBandWidth / 2.0;
    if (area.type == MapVirtualAreaType::OBSTACLE) return std::max(area.width_speed, kMinBandWidth) / 2.0;
    return kMinBandWidth / 2.0;
}

}  // namespace

bool virtual_area_valid(const MapVirtualArea& area) {
    const auto v = to_vec2(area.vertex);
    if (!all_finite(v) || !std::isfinite(area.width_speed)) return false;
    switch (area.type) {
        // Any finite width_speed will do, even a negative one: bands raise it to the minimum
        // width, and polygons and circles do not use it.
        case MapVirtualAreaType::OBSTACLE: break;
        case MapVirtualAreaType::SLOW_DOWN:
            if (area.width_speed <= 0.0) return false;
            break;
        case MapVirtualAreaType::INFLATE:
            if (area.width_speed < 0.0) return false;
            break;
        default: return false;
    }
    switch (area.shape) {
        case MapVirtualAreaShape::POLYGON: return v.size() >= 3;
        case MapVirtualAreaShape::CIRCLE: return v.size() == 2 && distance(v[0], v[1]) > 0.0;
        case MapVirtualAreaShape::LINE: return v.size() == 2 && distance(v[0], v[1]) > 0.0;
        case MapVirtualAreaShape::ARC: return v.size() == 3 && arc_length(v[0], v[1], v[2]).has_value();
        default: return false;
    }
}

AreaRegion::AreaRegion(const MapVirtualArea& area) : shape_(area.shape) {
    const auto v = to_vec2(area.vertex);
    double margin = 0.0;
    switch (shape_) {
        case MapVirtualAreaShape::POLYGON: points_ = v; break;
        case MapVirtualAreaShape::CIRCLE:
            center_ = v.at(0);
            radius_ = distance(v.at(0), v.at(1));
            points_ = {center_};
            margin = radius_;
            break;
        case MapVirtualAreaShape::LINE:
            points_ = v;
            radius_ = margin = band_half_width(area);
            break;
        default:
            // The step stays at 0.05 m up to a length of 204.8 m and grows beyond that: an arc of
            // 409.6 m is sampled every 0.1 m. Reading arc_length without a test relies on the
            // validity check having found a circle through the three vertices.
            points_ = sample_arc(v.at(0), v.at(1), v.at(2),
                                 std::max(kArcSampleStep, *arc_length(v.at(0), v.at(1), v.at(2)) / kMaxArcPieces));
            radius_ = margin = band_half_width(area);
            break;
    }
    min_ = max_ = points_.at(0);
    for (const auto& p : points_) {
        min_ = {std::min(min_.x, p.x), std::min(min_.y, p.y)};
        max_ = {std::max(max_.x, p.x), std::max(max_.y, p.y)};
    }
    // The points alone do not span a circle or band, so the box grows by the radius: centre (2, 3)
    // with radius 1 gives (1, 2) to (3, 4). A polygon has no margin.
    min_ = min_ - Vec2{margin, margin};
    max_ = max_ + Vec2{margin, margin};
}

double AreaRegion::distance_to(Vec2 p) const {
    switch (shape_) {
        case MapVirtualAreaShape::POLYGON: {
            if (inside_polygon(p, points_)) return 0.0;
            double best = std::numeric_limits<double>::infinity();
            // j trails i and starts at the last vertex, so the closing edge is covered without
            // repeating the first vertex.
            for (size_t i = 0, j = points_.size() - 1; i < points_.size(); j = i++)
                best = std::min(best, distance_to_segment(p, points_[j], points_[i]));
            return best;
        }
        case MapVirtualAreaShape::CIRCLE: return std::max(0.0, distance(p, center_) - radius_);
        default: return std::max(0.0, distance_to_polyline(p, points_) - radius_);
    }
}

}  // namespace tolv_sim
