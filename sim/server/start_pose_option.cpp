#include "start_pose_option.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tolv_sim {

namespace {

constexpr int kPoseValues = 3;

}  // namespace

tolv_interface::Pose2d parse_start_pose(const std::string& text) {
    double values[kPoseValues];
    const char* cursor = text.c_str();
    for (int i = 0; i < kPoseValues; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(cursor, &end);
        const char expected_separator = i + 1 < kPoseValues ? ',' : '\0';
        if (end == cursor || *end != expected_separator || !std::isfinite(values[i])) {
            throw std::invalid_argument("start pose '" + text + "': expected X,Y,THETA, three finite numbers");
        }
        cursor = end + 1;
    }
    return {values[0], values[1], values[2]};
}

}  // namespace tolv_sim
