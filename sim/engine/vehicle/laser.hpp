#pragma once
// The simulated 2D laser scanner, mounted at the vehicle's centre facing
// forward. kLaserBeams beams from -135 to +135 degrees (1 degree apart)
// are cast through the grid cells (walls only: virtual areas are invisible);
// a beam that meets a wall within kLaserMinRange..kLaserMaxRange yields the
// point where it enters the wall cell, in the vehicle's frame (x forward,
// y left, metres). The bodies of other vehicles stop beams too, where they
// enter the body. Beams that meet nothing yield no point.
#include <functional>
#include <optional>
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/identity.hpp"
#include "planning/world_model.hpp"

namespace tolv_sim {

constexpr int kLaserBeams = 271;
constexpr double kLaserFieldOfView = 270.0 * 3.14159265358979323846 / 180.0;
constexpr double kLaserMinRange = 0.05;
constexpr double kLaserMaxRange = 20.0;

// Distance along a ray to the first wall cell within max_range. visit, if
// given, is called for every cell the ray crosses before the wall.
std::optional<double> cast_ray(const WorldModel& world, Vec2 from, double angle, double max_range,
                              const std::function<void(Cell)>& visit = nullptr);

std::vector<tolv_interface::Point2d> scan_laser(const WorldModel& world, const tolv_interface::Pose2d& pose,
                                                const std::vector<Disc>& bodies = {});

// Mapping: marks in `grid` (same geometry as the world) the cells the beams
// cross as free (0) and the cells they stop at as occupied (100).
void record_scan(const WorldModel& world, const tolv_interface::Pose2d& pose, std::vector<int8_t>& grid);

}  // namespace tolv_sim
