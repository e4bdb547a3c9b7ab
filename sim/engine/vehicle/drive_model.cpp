/*
 * Turns a commanded speed into motion in two stateless steps: ramp_speed limits how far the speed
 * may change within dt, and integrate_pose then moves the pose along the arc that this speed
 * describes.
 */
#include "vehicle/drive_model.hpp"

#include <algorithm>
#include <cmath>

#include "planning/geometry.hpp"

namespace tolv_sim {

namespace {
double approach(double current, double target, double max_step) {
    return current + std::clamp(target - current, -max_step, max_step);
}
}  // namespace

Speed ramp_speed(const Speed& current, const Speed& target, const VehicleSettings& limits, double dt) {
    // A NaN or infinite target counts as 0, so it brakes the vehicle; std::clamp alone would let
    // NaN through.
    const double v = std::clamp(std::isfinite(target.v) ? target.v : 0.0, -limits.max_speed, limits.max_speed);
    const double w = std::clamp(std::isfinite(target.w) ? target.w : 0.0, -limits.max_angular, limits.max_angular);
    return {approach(current.v, v, limits.linear_acceleration * dt),
            approach(current.w, w, limits.angular_acceleration * dt)};
}

Pose2d integrate_pose(const Pose2d& pose, const Speed& speed, double dt) {
    const double turn = speed.w * dt;
    Pose2d next = pose;
    // Nearly straight motion is handled apart because r = v / w blows up as w nears 0. On the arc,
    // v = 1 and w = 1 over a quarter turn from yaw 0 move the pose by +1 in x and +1 in y.
    if (std::fabs(turn) < 1e-9) {
        next.x += speed.v * dt * std::cos(pose.yaw);
        next.y += speed.v * dt * std::sin(pose.yaw);
    } else {
        const double r = speed.v / speed.w;
        next.x += r * (std::sin(pose.yaw + turn) - std::sin(pose.yaw));
        next.y -= r * (std::cos(pose.yaw + turn) - std::cos(pose.yaw));
    }
    next.yaw = normalize_angle(pose.yaw + turn);
    return next;
}

}  // namespace tolv_sim
