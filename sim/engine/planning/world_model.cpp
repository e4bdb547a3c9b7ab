#include "planning/world_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

// Felzenszwalb & Huttenlocher: squared distance transform of one line.
void distance_transform1d(const std::vector<float>& f, std::vector<float>& d, std::vector<int>& v,
                         std::vector<float>& z) {
    const int n = static_cast<int>(f.size());
    int k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<float>::infinity();
    z[1] = std::numeric_limits<float>::infinity();
    auto intersection = [&](int q, int p) {
        return ((f[q] + float(q) * q) - (f[p] + float(p) * p)) / (2.0f * (q - p));
    };
    for (int q = 1; q < n; ++q) {
        float s = intersection(q, v[k]);
        while (s <= z[k]) s = intersection(q, v[--k]);  // z[0] is -inf: k stays >= 0
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<float>::infinity();
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < q) ++k;
        d[q] = float(q - v[k]) * (q - v[k]) + f[v[k]];
    }
}

// Euclidean distance, in cells, from every cell to the nearest seed cell.
std::vector<float> distance_field(const std::vector<bool>& seed, int width, int height) {
    const float inf = 1e12f;
    std::vector<float> grid(seed.size());
    for (size_t i = 0; i < seed.size(); ++i) grid[i] = seed[i] ? 0.0f : inf;
    const int n = std::max(width, height);
    std::vector<float> f(n), d(n), z(n + 1);
    std::vector<int> v(n);
    for (int c = 0; c < width; ++c) {
        f.resize(height), d.resize(height);
        for (int r = 0; r < height; ++r) f[r] = grid[size_t(r) * width + c];
        distance_transform1d(f, d, v, z);
        for (int r = 0; r < height; ++r) grid[size_t(r) * width + c] = d[r];
    }
    for (int r = 0; r < height; ++r) {
        f.assign(grid.begin() + size_t(r) * width, grid.begin() + size_t(r + 1) * width);
        d.resize(width);
        distance_transform1d(f, d, v, z);
        for (int c = 0; c < width; ++c) grid[size_t(r) * width + c] = std::sqrt(d[c]);
    }
    return grid;
}

}  // namespace

WorldModel::WorldModel(const tolv_interface::MapAllInfo& map)
    : width_(map.map.width), height_(map.map.height), resolution_(map.map.resolution), origin_(map.map.origin),
      cells_(map.map.data) {
    std::vector<bool> walls(cells_.size());
    bool any = false;
    for (size_t i = 0; i < cells_.size(); ++i) any |= (walls[i] = cells_[i] >= kOccupiedThreshold);
    if (any) {
        wall_distance_ = distance_field(walls, width_, height_);
        for (auto& d : wall_distance_) d *= resolution_;
    }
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
    return inside(c) && cells_[size_t(c.row) * width_ + c.col] >= kOccupiedThreshold;
}

double WorldModel::wall_distance(Vec2 p) const {
    if (wall_distance_.empty()) return kFar;
    const Cell c = cell_at(p);
    if (!inside(c)) return kFar;
    // Distances are between cell centres; half a cell is the worst case.
    return std::max(0.0, wall_distance_[size_t(c.row) * width_ + c.col] - 0.5 * resolution_);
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

}  // namespace tolv_sim
