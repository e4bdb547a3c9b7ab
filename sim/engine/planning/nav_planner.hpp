#pragma once
// Turns navigation goals into trajectories on the current map.
//
//   FREE_TO_POSE     free-space route to target_pose;
//   FREE_TO_STATION  free-space route through the stations of stations_id,
//                    in order; the goal is the last one;
//   PATH_TO_STATION  from the path-network station nearest to the vehicle
//                    (reached in free space first if the vehicle is not on
//                    it) along the shortest stored paths through each station
//                    of stations_id in order.
// forward_flag true drives forward; false lets the vehicle drive the whole
// route backward when its start lies behind it (more than 90 degrees off the
// heading). goal_end_rotate turns to target_pose.yaw (pose goals) or the
// station's yaw (station goals) on arrival. Free-space routes keep
// radius + planning_margin from walls and avoid obstacle areas; stored paths
// that cross an obstacle area are not used. No route: kUnreachable.
#include <optional>

#include "planning/route_planner.hpp"
#include "planning/world_model.hpp"
#include "tolv_interface/navigation.hpp"
#include "vehicle/trajectory_follower.hpp"

namespace tolv_sim {

struct PlanInput {
    const tolv_interface::MapAllInfo* map;  // the current map; null if none
    const WorldModel& world;
    const PathNetwork& network;  // of the current map, for the vehicle's radius
    tolv_interface::Pose2d pose;
    const VehicleSettings& vehicle;
};

struct GoalPlan {
    NavPlan plan;
    tolv_interface::StationMark goal_station{};
};

// A status of codes.hpp; on kOk `out` holds the plan.
int plan_goal(const PlanInput& input, const tolv_interface::NavGoalType& goal, GoalPlan& out);

// Forward route to a station: along the stored paths when both the vehicle's
// nearest network station and the target are on the network and connected,
// else in free space; ends turned to the station's yaw.
int plan_to_station(const PlanInput& input, const tolv_interface::StationMark& station, NavPlan& out);

// Distance from a pose straight ahead to the first wall, within max_range.
std::optional<double> distance_ahead(const WorldModel& world, const tolv_interface::Pose2d& pose, double max_range);

const tolv_interface::StationMark* find_station(const tolv_interface::MapAllInfo* map, const std::string& id);

}  // namespace tolv_sim
