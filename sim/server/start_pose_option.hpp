#pragma once
// The values of tolv-sim's --start-pose and --start-poses options.
#include <cstddef>
#include <string>
#include <vector>

#include "tolv_interface/tolv_interface.hpp"

namespace tolv_sim {

// "X,Y,THETA" (metres, metres, radians), three finite numbers. Throws
// std::invalid_argument naming the expected form otherwise.
tolv_interface::Pose2d parse_start_pose(const std::string& text);

// The first `count` poses of a start-poses file: one X,Y,THETA a line;
// blank lines and lines that begin with '#' are skipped. Throws
// std::runtime_error naming the file and the line of a pose that does not
// parse, and naming the file if it cannot be read or holds fewer poses.
std::vector<tolv_interface::Pose2d> read_start_poses(const std::string& file, std::size_t count);

}  // namespace tolv_sim
