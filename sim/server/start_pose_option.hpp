#pragma once
// The value of tolv-sim's --start-pose option.
#include <string>

#include "tolv_interface/tolv_interface.hpp"

namespace tolv_sim {

// "X,Y,THETA" (metres, metres, radians), three finite numbers. Throws
// std::invalid_argument naming the expected form otherwise.
tolv_interface::Pose2d parse_start_pose(const std::string& text);

}  // namespace tolv_sim
