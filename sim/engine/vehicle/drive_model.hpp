#pragma once
// Differential-drive kinematics: the commanded speeds are ramped by the
// acceleration limits and clamped by the speed limits, then the pose moves
// along the resulting arc.
#include "storage/settings.hpp"
#include "tolv_interface/identity.hpp"

namespace tolv_sim {

using tolv_interface::Pose2d;
using tolv_interface::Speed;

// The speed reached from `current` towards `target` within dt.
Speed ramp_speed(const Speed& current, const Speed& target, const VehicleSettings& limits, double dt);

// The pose after driving at `speed` for dt (exact for constant speeds).
Pose2d integrate_pose(const Pose2d& pose, const Speed& speed, double dt);

}  // namespace tolv_sim
