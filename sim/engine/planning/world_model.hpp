#pragma once
// The current map as the vehicle meets it: occupied cells (occupancy >= 65)
// are walls; obstacle areas are walls no sensor sees; inflate areas ask for
// more clearance. Unknown cells count as free. Distances to the nearest wall
// are precomputed per cell (exact Euclidean distance transform, in the
// WallGrid that every world of the same grid shares), so clearance queries
// cost one lookup.
#include <memory>
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/maps.hpp"
#include "planning/virtual_areas.hpp"
#include "planning/wall_grid.hpp"

namespace tolv_sim {

struct Cell {
    int col = 0;
    int row = 0;
};

class WorldModel {
public:
    WorldModel() = default;
    explicit WorldModel(const tolv_interface::MapAllInfo& map);

    bool empty() const { return width_ == 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    double resolution() const { return resolution_; }

    bool inside(Cell c) const { return c.col >= 0 && c.row >= 0 && c.col < width_ && c.row < height_; }
    Cell cell_at(Vec2 p) const;
    Vec2 center_of(Cell c) const;
    bool occupied(Cell c) const;

    // Distance from p to the nearest wall cell (cell centres), in metres; large
    // where the map has no walls or p is off the map.
    double wall_distance(Vec2 p) const;
    // Distance from p to the nearest obstacle area (0 inside one).
    double obstacle_area_distance(Vec2 p) const;
    // Extra clearance asked by the inflate areas at p.
    double inflation(Vec2 p) const;
    // Lowest speed cap of the slow-down areas at p; infinity if none.
    double speed_cap(Vec2 p) const;
    // Whether a disc of `radius` at p touches neither a wall nor an obstacle
    // area, counting inflation when `planning`.
    bool clear(Vec2 p, double radius, bool planning) const;

private:
    int width_ = 0, height_ = 0;
    double resolution_ = 0.0;
    tolv_interface::Pose2d origin_{};
    std::shared_ptr<const WallGrid> grid_;  // null for an empty world
    std::vector<AreaRegion> obstacles_, slow_downs_, inflates_;
    std::vector<double> inflate_widths_, slow_down_speeds_;
};

// The world of `map`, shared with every controller that holds the same
// stored map (map_keyed_cache.hpp).
std::shared_ptr<const WorldModel> shared_world(const std::shared_ptr<const tolv_interface::MapAllInfo>& map);

}  // namespace tolv_sim
