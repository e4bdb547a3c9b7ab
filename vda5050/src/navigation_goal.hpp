#pragma once
// How a node of an order becomes a navigation goal of the controller: a node
// that is a station of the current map (by id, or by position within its
// deviation) is reached along the stored paths when the edge there matches a
// path, else by a free route to the station; any other node by a free route
// to its position. Also whether the vehicle stands on a node.
#include <string>
#include <vector>

#include "order_message.hpp"
#include "tolv_interface/maps.hpp"
#include "tolv_interface/navigation.hpp"

namespace tolv_vda5050 {

// The controller's current map with its stations and paths.
struct MapData {
    std::string map_id;
    std::vector<tolv_interface::StationMark> stations;
    std::vector<tolv_interface::PathStation> paths;
};

// `tolerance`: how far from a node the vehicle may stand and be on it when
// the node gives no deviation of its own (m).
const tolv_interface::StationMark* station_of(const Node& node, const MapData& map, double tolerance);

bool stands_on(const Node& node, const tolv_interface::Pose2d& pose, const MapData& map, double tolerance);

// Whether the node can be driven to at all (a station, or a position).
bool locatable(const Node& node, const MapData& map, double tolerance);

tolv_interface::NavGoalType goal_for(const Node& from, const Node& to, const Edge& edge, const MapData& map,
                                     double tolerance, const std::string& goal_id);

}  // namespace tolv_vda5050
