#pragma once
// The walls of a grid map and the distance from each cell to the nearest
// one: the large part of a WorldModel (a byte and a float per cell),
// immutable once built. Controllers that load the same grid share one: the
// vehicles of a fleet started on copies of one warehouse hold it once.
#include <cstdint>
#include <memory>
#include <vector>

#include "tolv_interface/maps.hpp"

namespace tolv_sim {

constexpr int kOccupiedThreshold = 65;

struct WallGrid {
    int width = 0, height = 0;
    double resolution = 0.0;
    tolv_interface::Pose2d origin{};
    std::vector<int8_t> cells;
    std::vector<float> wall_distance;  // metres, per cell; empty when the grid has no wall
};

// The WallGrid of `map`'s cells, geometry and origin: one already in use
// when there is one, else built. Thread-safe.
std::shared_ptr<const WallGrid> shared_wall_grid(const tolv_interface::MapInfo& map);

}  // namespace tolv_sim
