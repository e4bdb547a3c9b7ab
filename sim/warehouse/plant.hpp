#pragma once
// A plant sized for a fleet: one map with a parking spot for every vehicle,
// rows of racks along one-way aisles with pick stations, charging boards,
// drop stations at a dock, and stored paths that join them all into one
// road network. The same number of vehicles and seed give the same plant;
// the seed chooses where along the aisles and the dock the pick and drop
// stations stand. docs/simulator.md ("Plant") draws the layout and names
// the stations.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tolv_interface/maps.hpp"

namespace tolv_sim {

constexpr const char* kPlantMapId = "plant";
constexpr uint64_t kDefaultPlantSeed = 1;

// Station types of a plant (StationMark::type).
constexpr const char* kPlantParking = "parking";
constexpr const char* kPlantCharging = "charging";
constexpr const char* kPlantPick = "pick";
constexpr const char* kPlantDrop = "drop";
constexpr const char* kPlantJunction = "junction";
constexpr const char* kPlantWaypoint = "waypoint";

struct Plant {
    tolv_interface::MapAllInfo map;
    // Where vehicle K (1-based) starts: parking[K - 1], the pose of park-K.
    std::vector<tolv_interface::Pose2d> parking;
    std::size_t lanes = 0, roads = 0;  // east-west lanes, north-south roads
    std::size_t chargers = 0, picks = 0, drops = 0;
};

// A plant for `vehicles` (at least 1). Throws std::invalid_argument when
// no plant of at most the largest grid holds that many.
Plant make_plant(std::size_t vehicles, uint64_t seed);

// One line: its size in metres, and how many of each it holds.
std::string describe(const Plant& plant);

}  // namespace tolv_sim
