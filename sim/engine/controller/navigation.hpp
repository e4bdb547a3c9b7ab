#pragma once
// The navigation in progress and what getNavInfo reports of it:
//   RUNNING   following its trajectory (PAUSED while the vehicle is paused);
//   FINISHED  arrived; FAILED (error code in NavInfo.header.error_code and
//   in the current errors); CANCELED by cancelNavigation or by a command
//   that takes the vehicle over.
// A navigation blocked by an obstacle for longer than blocked_timeout fails
// with error_code::kBlocked. Each transition emits its event and a log line.
#include <cstdint>

#include "controller/error_board.hpp"
#include "controller/reporter.hpp"
#include "tolv_interface/navigation.hpp"
#include "vehicle/trajectory_follower.hpp"

namespace tolv_sim {

struct NavTarget {
    tolv_interface::Header header{};  // the goal's header, echoed in NavInfo
    tolv_interface::NavType type = tolv_interface::NavType::NONE;
    tolv_interface::StationMark goal_station{};
    tolv_interface::AutoChargingType charging = tolv_interface::AutoChargingType::NONE;
};

class Navigation {
public:
    Navigation(Reporter& reporter, ErrorBoard& errors) : reporter_(reporter), errors_(errors) {}

    void start(const NavTarget& target, NavPlan plan, int64_t stamp);
    // A goal that failed before moving (no route): reported like any failure.
    void fail_at_once(const NavTarget& target, int error_code, int64_t stamp);
    void cancel();
    void set_paused(bool paused);

    bool active() const { return status_ == tolv_interface::FeedbackStatus::RUNNING; }
    bool paused() const { return paused_; }
    tolv_interface::FeedbackStatus status() const;
    // Counts the navigations started, so a caller can tell its own apart.
    uint64_t sequence() const { return sequence_; }

    tolv_interface::Speed update(const tolv_interface::Pose2d& pose, const VehicleSettings& limits,
                                 const TrajectoryFollower::SpeedCap& cap_at, bool blocked, double dt, int64_t stamp);

    tolv_interface::NavInfo info() const;
    const tolv_interface::PathStation* current_path() const { return active() ? follower_.current_path() : nullptr; }

private:
    void end(tolv_interface::FeedbackStatus status, int error_code, int64_t stamp);

    Reporter& reporter_;
    ErrorBoard& errors_;
    TrajectoryFollower follower_;
    NavTarget target_;
    tolv_interface::FeedbackStatus status_ = tolv_interface::FeedbackStatus::NONE;
    bool paused_ = false;
    double blocked_for_ = 0.0;
    uint64_t sequence_ = 0;
};

}  // namespace tolv_sim
