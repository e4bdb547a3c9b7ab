#pragma once
// Where the vehicles of a fleet may stand at start, in order of preference,
// for Floor::claim_first_free: on a map, its charging and parking stations
// in the map's order, then its other stations, then spots on a grid across
// the map, kStartSpotSpacing apart, row by row from the origin; each only
// where a footprint of the vehicle's radius touches no wall and no obstacle
// area. Without a map, spots along the x axis from (0, 0). Every spot faces
// along x; stations keep their heading.
#include <cstddef>
#include <vector>

#include "planning/world_model.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_sim {

constexpr double kStartSpotSpacing = 1.0;  // m, at least the footprints and the gap between them
constexpr const char* kParkingStationType = "parking";

// `map` null (or `world` empty) for a controller without a map, where
// `vehicles` spots are given.
std::vector<tolv_interface::Pose2d> start_spots(const tolv_interface::MapAllInfo* map, const WorldModel& world,
                                                double radius, std::size_t vehicles);

}  // namespace tolv_sim
