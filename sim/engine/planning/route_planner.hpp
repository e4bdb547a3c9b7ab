#pragma once
// Shortest routes over the stored path network of a map. A path with
// use_direction is one-way (start to end); any other path runs both ways.
// Paths that pass within `radius` of an obstacle area are left out.
#include <optional>
#include <string>
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/maps.hpp"
#include "planning/world_model.hpp"

namespace tolv_sim {

// One stored path as driven: its points in the direction of travel.
struct RouteLeg {
    tolv_interface::PathStation path;
    std::vector<Vec2> points;
    std::string to_station_id;
};

// Legs from one station to another (no legs when they are the same); empty
// optional when no route exists or a station is unknown.
std::optional<std::vector<RouteLeg>> plan_path_route(const tolv_interface::MapAllInfo& map, const WorldModel& world,
                                                   const std::string& from_station, const std::string& to_station,
                                                   double radius, double step);

// The station nearest to p among those that some path starts or ends at;
// empty when the map has no paths.
std::string nearest_network_station(const tolv_interface::MapAllInfo& map, Vec2 p);

}  // namespace tolv_sim
