/*
 * Runs one navigation at a time, from start() through repeated update() calls to a single end().
 * Each update asks the trajectory follower for a speed and turns its outcome into a final status.
 * All endings pass through end(), which sets the status, empties the follower, logs and emits the
 * event. The pause is a separate flag that outlives individual navigations.
 */
#include "controller/navigation.hpp"

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using tolv_interface::FeedbackStatus;
namespace event = tolv_interface::event;

namespace {
const char* describe(const NavTarget& t) {
    switch (t.type) {
        case tolv_interface::NavType::FREE_TO_POSE: return "free navigation to a pose";
        case tolv_interface::NavType::FREE_TO_STATION: return "free navigation to a station";
        default: return "path navigation to a station";
    }
}
}  // namespace

void Navigation::start(const NavTarget& target, NavPlan plan, int64_t stamp) {
    // The old navigation must end before target_ is replaced, because end() writes its result into
    // target_ and names it in the log.
    if (active()) end(FeedbackStatus::CANCELED, -1, stamp);
    // Errors of an earlier navigation stay active after it fails; starting a new one is what
    // withdraws them.
    for (int code : {error_code::kGoalUnreachable, error_code::kBlocked, error_code::kAdjustOutOfRange})
        errors_.clear(code);
    target_ = target;
    target_.header.error_code = -1;
    follower_.start(std::move(plan));
    status_ = FeedbackStatus::RUNNING;
    blocked_for_ = 0.0;
    ++sequence_;
    SIM_LOG(reporter_, LogLevel::kInfo,
            std::string(describe(target_)) + " '" + target_.goal_station.header.id + "' started");
    reporter_.event(event::kNavigationStarted);
}

// Counts in the sequence like a started navigation, so a caller comparing numbers sees that its
// own was replaced.
void Navigation::fail_at_once(const NavTarget& target, int error_code, int64_t stamp) {
    if (active()) end(FeedbackStatus::CANCELED, -1, stamp);
    target_ = target;
    follower_.clear();
    ++sequence_;
    status_ = FeedbackStatus::RUNNING;
    end(FeedbackStatus::FAILED, error_code, stamp);
}

void Navigation::cancel() {
    // end() uses the stamp only when raising an error for FAILED, so a cancellation can pass the
    // goal's own.
    if (active()) end(FeedbackStatus::CANCELED, -1, target_.header.stamp);
}

void Navigation::set_paused(bool paused) {
    // A repeated pause or resume emits no second event.
    if (paused_ == paused) return;
    paused_ = paused;
    SIM_LOG(reporter_, LogLevel::kInfo, paused ? "motion paused" : "motion resumed");
    reporter_.event(paused ? event::kNavigationPaused : event::kNavigationResumed);
}

FeedbackStatus Navigation::status() const {
    // PAUSED is worked out here and never stored in status_, so active() stays true during a pause
    // and the navigation can continue.
    return active() && paused_ ? FeedbackStatus::PAUSED : status_;
}

void Navigation::end(FeedbackStatus status, int error_code, int64_t stamp) {
    status_ = status;
    target_.header.error_code = error_code;
    follower_.clear();
    switch (status) {
        case FeedbackStatus::FINISHED:
            SIM_LOG(reporter_, LogLevel::kInfo, std::string(describe(target_)) + " arrived");
            reporter_.event(event::kNavigationFinished);
            break;
        case FeedbackStatus::FAILED:
            errors_.raise(error_code, stamp);
            SIM_LOG(reporter_, LogLevel::kWarning,
                    std::string(describe(target_)) + " failed: " + describe_error(error_code));
            reporter_.event(event::kNavigationFailed);
            break;
        default:
            SIM_LOG(reporter_, LogLevel::kInfo, std::string(describe(target_)) + " cancelled");
            reporter_.event(event::kNavigationCanceled);
            break;
    }
}

tolv_interface::Speed Navigation::update(const tolv_interface::Pose2d& pose, const VehicleSettings& limits,
                                         const TrajectoryFollower::SpeedCap& cap_at, bool blocked, double dt,
                                         int64_t stamp) {
    // A pause also freezes the blocked timer: it neither grows nor resets.
    if (!active() || paused_) return {0.0, 0.0};
    // Only uninterrupted blocking counts; one free step sets it back to zero. With a timeout of 10
    // s and steps of 0.5 s, the 21st blocked step in a row reaches 10.5 and fails the navigation.
    blocked_for_ = blocked ? blocked_for_ + dt : 0.0;
    if (blocked_for_ > limits.blocked_timeout) {
        end(FeedbackStatus::FAILED, error_code::kBlocked, stamp);
        return {0.0, 0.0};
    }
    const auto speed = follower_.update(pose, limits, cap_at);
    switch (follower_.outcome()) {
        // The follower's speed is dropped on arrival, so the vehicle is told to stop in the same
        // step.
        case TrajectoryFollower::Outcome::kArrived: end(FeedbackStatus::FINISHED, -1, stamp); return {0.0, 0.0};
        case TrajectoryFollower::Outcome::kAdjustOutOfRange:
            end(FeedbackStatus::FAILED, error_code::kAdjustOutOfRange, stamp);
            return {0.0, 0.0};
        default: return speed;
    }
}

tolv_interface::NavInfo Navigation::info() const {
    tolv_interface::NavInfo info{};
    info.header = target_.header;
    info.status = status();
    info.nav_type = target_.type;
    info.auto_charging_type = target_.charging;
    info.goal_station = target_.goal_station;
    info.current_trajectory = follower_.remaining();
    return info;
}

}  // namespace tolv_sim
