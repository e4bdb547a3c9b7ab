/*
 * Records for sending the vehicle somewhere and for following what it does. A NavGoalType or
 * AutoChargingCommand goes to the controller through setNavGoal or sendAutoChargingCommand, and a
 * NavInfo comes back from getNavInfo. AutoChargingType appears in both the charging command and
 * NavInfo, so a charging movement can be recognised in the navigation state. The records do not
 * validate themselves, and any field the caller leaves out keeps its initial value.
 */
#pragma once
// Navigation goals, navigation state and charging commands.
#include <cstdint>
#include <string>
#include <vector>

#include "tolv_interface/enums.hpp"
#include "tolv_interface/identity.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_interface {

// A value-initialised record has enable false and both limits zero, so a caller who wants the
// adjustment must set the flag as well as the limits.
struct AdjustParam {
    bool enable;
    bool forward_flag;
    double max_distance;
    double max_angle;
};

// The pose and the station list sit side by side, and type is the field that tells the kinds of
// goal apart; nothing ties the three together. Start from NavGoalType goal{}; and fill in what the
// goal needs: type is then NONE, both flags are false and max_vel is zero in v and w until they
// are set.
struct NavGoalType {
    Header header;
    NavType type;
    Pose2d target_pose;
    std::vector<std::string> stations_id;
    bool forward_flag;
    bool goal_end_rotate;
    AdjustParam secondary_adjustment;
    Speed max_vel;
};

// A snapshot by value: goal_station is a full copy of the station and not a link to the stored
// one, and current_trajectory is a vector of its own. status is a FeedbackStatus, so an ended
// navigation shows as FINISHED, FAILED or CANCELED.
struct NavInfo {
    Header header;
    FeedbackStatus status;
    int32_t legacy_type;  // superseded by nav_type; kept so the layout stays the same
    NavType nav_type;
    AutoChargingType auto_charging_type;
    StationMark goal_station;
    std::vector<Point2d> current_trajectory;
};

// Bundles in one record what the separate charging operations take as arguments, with
// auto_charging_type choosing the action. Both stations are plain strings, so swapping them
// compiles; set them by field name rather than by position.
struct AutoChargingCommand {
    Header header;
    AutoChargingType auto_charging_type;
    std::string cp_station_id;
    std::string leave_to_station_id;
    Speed max_speed;
};

}  // namespace tolv_interface
