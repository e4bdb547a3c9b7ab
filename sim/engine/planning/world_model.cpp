#include "planning/world_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "planning/map_keyed_cache.hpp"

namespace tolv_sim {

using tolv_interface::MapVirtualAreaType;

namespace {

constexpr double kFar = 1e6;

// The cell index of a coordinate in cells, held within half of int's range:
// a point however far off (or NaN) gets an index off the grid instead of
// the undefined conversion of a double beyond int, and neighbour arithmetic
// (index +- 1) cannot overflow either.
int cell_index(double scaled) {
    constexpr double kLimit = std::numeric_limits<int>::max() / 2;
    const double index = std::floor(scaled);
    if (!(index > -kLimit)) return static_cast<int>(-kLimit);
    if (!(index < kLimit)) return static_cast<int>(kLimit);
    return static_cast<int>(index);
}

}  // namespace

WorldModel::WorldModel(const tolv_interface::MapAllInfo& map)
    : width_(map.map.width), height_(map.map.height), resolution_(map.map.resolution), origin_(map.map.origin),
      grid_(shared_wall_grid(map.map)) {
    for (const auto& area : map.virtual_areas) {
        switch (area.type) {
            case MapVirtualAreaType::OBSTACLE: obstacles_.emplace_back(area); break;
            case MapVirtualAreaType::SLOW_DOWN:
                slow_downs_.emplace_back(area);
                slow_down_speeds_.push_back(area.width_speed);
                break;
            case MapVirtualAreaType::INFLATE:
                inflates_.emplace_back(area);
                inflate_widths_.push_back(area.width_speed);
                break;
            default: break;
        }
    }
}

Cell WorldModel::cell_at(Vec2 p) const {
    // The map is not rotated by origin.yaw: the controller's maps are axis-aligned.
    return {cell_index((p.x - origin_.x) / resolution_), cell_index((p.y - origin_.y) / resolution_)};
}

Vec2 WorldModel::center_of(Cell c) const {
    return {origin_.x + (c.col + 0.5) * resolution_, origin_.y + (c.row + 0.5) * resolution_};
}

bool WorldModel::occupied(Cell c) const {
    return inside(c) && grid_->cells[size_t(c.row) * width_ + c.col] >= kOccupiedThreshold;
}

double WorldModel::wall_distance(Vec2 p) const {
    if (!grid_ || grid_->wall_distance.empty()) return kFar;
    const Cell c = cell_at(p);
    if (!inside(c)) return kFar;
    // Distances are between cell centres; half a cell is the worst case.
    return std::max(0.0, grid_->wall_distance[size_t(c.row) * width_ + c.col] - 0.5 * resolution_);
}

double WorldModel::obstacle_area_distance(Vec2 p) const {
    double best = kFar;
    for (const auto& area : obstacles_) best = std::min(best, area.distance_to(p));
    return best;
}

double WorldModel::inflation(Vec2 p) const {
    double extra = 0.0;
    for (size_t i = 0; i < inflates_.size(); ++i)
        if (inflates_[i].contains(p)) extra = std::max(extra, inflate_widths_[i]);
    return extra;
}

double WorldModel::speed_cap(Vec2 p) const {
    double cap = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < slow_downs_.size(); ++i)
        if (slow_downs_[i].contains(p)) cap = std::min(cap, slow_down_speeds_[i]);
    return cap;
}

bool WorldModel::clear(Vec2 p, double radius, bool planning) const {
    const double walls = radius + (planning ? inflation(p) : 0.0);
    return wall_distance(p) >= walls && obstacle_area_distance(p) >= radius;
}

std::shared_ptr<const WorldModel> shared_world(const std::shared_ptr<const tolv_interface::MapAllInfo>& map) {
    static MapKeyedCache<WorldModel> worlds;
    constexpr double kNoTag = 0.0;  // a world depends on its map alone
    return worlds.get(map, kNoTag, [&] { return std::make_shared<const WorldModel>(*map); });
}

}  // namespace tolv_sim
