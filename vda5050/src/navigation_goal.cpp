/*
 * Turns a node of an order and the edge to it into a goal for the controller, and tells whether
 * the vehicle is on a node. station_of() maps a node to a station of the map, first by id and then
 * by distance, and the other functions build on that lookup. Nothing is stored between calls.
 * goal_for() reads the position of a target that is no station without a check, so locatable()
 * must hold for that target first.
 */
#include "navigation_goal.hpp"

#include <cmath>
#include <limits>

namespace tolv_vda5050 {
namespace {

using tolv_interface::NavGoalType;
using tolv_interface::NavType;
using tolv_interface::StationMark;

// An allowed deviation of 0 counts as none given, so `tolerance` applies instead of demanding an
// exact hit.
double reach_of(const Node& node, double tolerance) {
    return node.position && node.position->allowed_deviation_xy > 0 ? node.position->allowed_deviation_xy : tolerance;
}

// A path with use_direction set matches only from start to end: stored as A to B, it joins A to B
// but not B to A.
bool path_joins(const MapData& map, const std::string& from, const std::string& to) {
    for (const auto& path : map.paths) {
        if (path.start_station_id == from && path.end_station_id == to) return true;
        if (!path.use_direction && path.start_station_id == to && path.end_station_id == from) return true;
    }
    return false;
}

}  // namespace

// The pointer leads into map.stations, so it holds only while the map lives unchanged.
const StationMark* station_of(const Node& node, const MapData& map, double tolerance) {
    for (const auto& station : map.stations) {
        if (station.header.id == node.id) return &station;
    }
    if (!node.position) return nullptr;
    const StationMark* nearest = nullptr;
    double best = reach_of(node, tolerance);
    for (const auto& station : map.stations) {
        const double distance = std::hypot(station.pose.x - node.position->x, station.pose.y - node.position->y);
        // With <= a station exactly at the limit still counts; `best` then shrinks, so the nearest
        // wins and a tie goes to the later one.
        if (distance <= best) {
            best = distance;
            nearest = &station;
        }
    }
    return nearest;
}

bool stands_on(const Node& node, const tolv_interface::Pose2d& pose, const MapData& map, double tolerance) {
    double x = 0, y = 0;
    // The node's own position goes before the station's; without one, station_of() can match by id
    // alone.
    if (node.position) {
        x = node.position->x;
        y = node.position->y;
    } else if (const StationMark* station = station_of(node, map, tolerance)) {
        x = station->pose.x;
        y = station->pose.y;
    } else {
        return false;
    }
    return std::hypot(pose.x - x, pose.y - y) <= reach_of(node, tolerance);
}

bool locatable(const Node& node, const MapData& map, double tolerance) {
    return node.position || station_of(node, map, tolerance) != nullptr;
}

NavGoalType goal_for(const Node& from, const Node& to, const Edge& edge, const MapData& map, double tolerance,
                     const std::string& goal_id) {
    NavGoalType goal{};
    goal.header.id = goal_id;
    goal.header.map_id = map.map_id;
    goal.forward_flag = true;
    goal.secondary_adjustment = {false, true, 0.0, 0.0};
    goal.max_vel = {edge.max_speed.value_or(0.0), edge.max_rotation_speed.value_or(0.0)};
    const StationMark* target = station_of(to, map, tolerance);
    if (target != nullptr) {
        const StationMark* origin = station_of(from, map, tolerance);
        const bool along_path = origin != nullptr && path_joins(map, origin->header.id, target->header.id);
        goal.type = along_path ? NavType::PATH_TO_STATION : NavType::FREE_TO_STATION;
        goal.stations_id = {target->header.id};
        goal.target_pose = target->pose;
        // A node's theta is kept; a station without one faces as stored.
        goal.goal_end_rotate = !to.position || to.position->theta.has_value();
        return goal;
    }
    goal.type = NavType::FREE_TO_POSE;
    goal.target_pose = {to.position->x, to.position->y, to.position->theta.value_or(0.0)};
    goal.goal_end_rotate = to.position->theta.has_value();
    return goal;
}

}  // namespace tolv_vda5050
