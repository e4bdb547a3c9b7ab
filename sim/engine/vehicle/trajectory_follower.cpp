#include "vehicle/trajectory_follower.hpp"

#include <algorithm>
#include <cmath>

namespace tolv_sim {

using tolv_interface::Point2d;
using tolv_interface::Pose2d;
using tolv_interface::Speed;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTurnInPlaceAngle = 0.5;  // rad: larger heading errors are turned on the spot
constexpr double kAlignAngle = 0.05;       // rad: a stretch is driven once the heading is this close
constexpr double kSearchWindow = 40;       // points ahead searched for the nearest one
constexpr double kClosingDistance = 0.3;   // m from a stretch's end where the end becomes the target
constexpr double kClosingAngle = 0.3;      // rad: larger errors there are turned on the spot
// Look-ahead: kMinLookahead plus kLookaheadTime of travel, at most
// kMaxLookahead. A short one keeps the vehicle close to where the trajectory
// bends, a long one keeps it steady at speed.
constexpr double kMinLookahead = 0.3;
constexpr double kLookaheadTime = 0.45;  // s
constexpr double kMaxLookahead = 1.0;
// Where the trajectory curves, the speed leaves this share of the turn rate
// for steering back onto it.
constexpr double kCurveTurnShare = 0.5;
// Braking is planned at this share of the acceleration limit, which leaves
// the rest as a reserve.
constexpr double kBrakingShare = 0.5;
// m/s added to the speed that stops exactly at the end, so the vehicle does
// not crawl asymptotically over the last centimetres.
constexpr double kCreepSpeed = 0.02;
// m looked ahead beyond the braking distance for caps to brake for.
constexpr double kHorizonMargin = 0.3;
// m before a capped point where the cap must already be reached.
constexpr double kCapLead = 0.1;
// m: the shortest pursuit reach, to keep the arc's curvature finite.
constexpr double kMinReach = 1e-3;
// Turning on the spot: rad/s per rad of heading error, and the smallest
// turn rate, rad/s.
constexpr double kTurnGain = 2.5;
constexpr double kMinTurnRate = 0.1;

double turn_towards(double error, double max_angular) {
    const double w = std::clamp(kTurnGain * error, -max_angular, max_angular);
    // Keep a minimum turn rate so that small errors still close.
    return std::fabs(w) < kMinTurnRate ? std::copysign(kMinTurnRate, error) : w;
}

}  // namespace

void TrajectoryRun::append(const std::vector<Vec2>& stretch, double cap, int leg_index) {
    for (size_t i = 0; i < stretch.size(); ++i) {
        if (i == 0 && !points.empty() && distance(points.back(), stretch[0]) < 1e-6) continue;
        points.push_back(stretch[i]);
        speed_cap.push_back(cap);
        leg.push_back(leg_index);
    }
}

void TrajectoryFollower::start(NavPlan plan) {
    plan.runs.erase(std::remove_if(plan.runs.begin(), plan.runs.end(),
                                   [](const TrajectoryRun& r) { return r.points.empty(); }),
                    plan.runs.end());
    plan_ = std::move(plan);
    cumulative_.clear();
    curvature_.clear();
    stretches_.clear();
    for (size_t r = 0; r < plan_.runs.size(); ++r) {
        const auto& points = plan_.runs[r].points;
        std::vector<double> along(points.size(), 0.0);
        for (size_t i = 1; i < points.size(); ++i) along[i] = along[i - 1] + distance(points[i - 1], points[i]);
        std::vector<double> curvature(points.size(), 0.0);
        const auto spans = split_at_corners(points);
        for (size_t k = 0; k < spans.size(); ++k) {
            measure_curvature(points, along, spans[k], curvature);
            stretches_.push_back({r, spans[k], k + 1 < spans.size()});
        }
        cumulative_.push_back(std::move(along));
        curvature_.push_back(std::move(curvature));
    }
    stretch_ = index_ = 0;
    aligning_ = true;
    outcome_ = Outcome::kNone;
    phase_ = plan_.runs.empty() ? Phase::kDone : Phase::kFollow;
}

void TrajectoryFollower::clear() {
    plan_ = NavPlan{};
    cumulative_.clear();
    curvature_.clear();
    stretches_.clear();
    phase_ = Phase::kIdle;
    outcome_ = Outcome::kNone;
    stretch_ = index_ = 0;
}

double TrajectoryFollower::capped_linear(const VehicleSettings& limits) const {
    return plan_.max_vel.v > 0.0 ? std::min(limits.max_speed, plan_.max_vel.v) : limits.max_speed;
}

double TrajectoryFollower::capped_angular(const VehicleSettings& limits) const {
    return plan_.max_vel.w > 0.0 ? std::min(limits.max_angular, plan_.max_vel.w) : limits.max_angular;
}

Speed TrajectoryFollower::update(const Pose2d& pose, const VehicleSettings& limits, const SpeedCap& cap_at) {
    switch (phase_) {
        case Phase::kIdle: return {0.0, 0.0};
        case Phase::kFollow: return follow(pose, limits, cap_at);
        default: return finish(pose, limits, cap_at);
    }
}

Speed TrajectoryFollower::follow(const Pose2d& pose, const VehicleSettings& limits, const SpeedCap& cap_at) {
    const Stretch& stretch = stretches_[stretch_];
    const Vec2 here = position(pose);
    advance_progress(stretch, here);
    const double to_end = distance(here, plan_.runs[stretch.run].points[stretch.span.last]);
    if (to_end < (stretch.ends_at_corner ? kCornerTolerance : kArrivalTolerance)) return end_stretch(pose, limits, cap_at);
    const double v = braking_speed(stretch, here, limits, cap_at);
    return steer(stretch, pose, to_end, v, capped_angular(limits));
}

void TrajectoryFollower::advance_progress(const Stretch& stretch, Vec2 here) {
    // The nearest point a little way ahead of the previous one: searching
    // only forward keeps progress from jumping back where the trajectory
    // passes near itself.
    const auto& points = plan_.runs[stretch.run].points;
    size_t best = index_;
    for (size_t j = index_; j <= stretch.span.last && j < index_ + kSearchWindow; ++j)
        if (distance(here, points[j]) < distance(here, points[best])) best = j;
    index_ = best;
}

Speed TrajectoryFollower::end_stretch(const Pose2d& pose, const VehicleSettings& limits, const SpeedCap& cap_at) {
    const size_t last = stretches_[stretch_].span.last;
    if (++stretch_ < stretches_.size()) {
        // Stop at the corner; the next stretch starts by turning along it.
        index_ = stretches_[stretch_].span.first;
        aligning_ = true;
        return {0.0, 0.0};
    }
    stretch_ = stretches_.size() - 1;
    index_ = last;
    phase_ = Phase::kRotate;
    return finish(pose, limits, cap_at);
}

double TrajectoryFollower::braking_speed(const Stretch& stretch, Vec2 here, const VehicleSettings& limits,
                                        const SpeedCap& cap_at) const {
    // The limits, and whatever lies ahead within braking distance (the end
    // of the stretch, path caps, slow-down areas, curves) braked for at a
    // share of the acceleration limit, so the vehicle never has to brake
    // harder.
    const TrajectoryRun& run = plan_.runs[stretch.run];
    const auto& cum = cumulative_[stretch.run];
    const auto& curvature = curvature_[stretch.run];
    const size_t last = stretch.span.last;
    const double brake = kBrakingShare * limits.linear_acceleration;
    const double max_w = capped_angular(limits);
    double v = capped_linear(limits);
    const double to_go = cum[last] - cum[index_] + distance(here, run.points[index_]);
    v = std::min(v, std::sqrt(2.0 * brake * to_go) + kCreepSpeed);
    const double horizon = v * v / (2.0 * brake) + kHorizonMargin;
    for (size_t j = index_; j <= last && cum[j] - cum[index_] <= horizon; ++j) {
        const double curve_cap = curvature[j] > 0.0 ? kCurveTurnShare * max_w / curvature[j] : v;
        const double cap = std::min({run.speed_cap[j], cap_at(run.points[j]), curve_cap});
        v = std::min(v, std::sqrt(cap * cap + 2.0 * brake * std::max(0.0, cum[j] - cum[index_] - kCapLead)));
    }
    return std::min(v, cap_at(here));
}

Speed TrajectoryFollower::steer(const Stretch& stretch, const Pose2d& pose, double to_end, double v, double max_w) {
    const TrajectoryRun& run = plan_.runs[stretch.run];
    const size_t last = stretch.span.last;
    const Vec2 here = position(pose);
    const double heading = pose.yaw + (run.backward ? kPi : 0.0);

    // Near the end the end itself is the target, so the vehicle closes in on
    // it instead of passing by.
    const bool closing = to_end < kClosingDistance;
    const double lookahead = std::min(kMinLookahead + kLookaheadTime * v, kMaxLookahead);
    size_t target = closing ? last : index_;
    while (target < last && distance(here, run.points[target]) < lookahead) ++target;
    const Vec2 delta = run.points[target] - here;
    const double alpha = normalize_angle(std::atan2(delta.y, delta.x) - heading);
    if (aligning_ && std::fabs(alpha) > kAlignAngle) return {0.0, turn_towards(alpha, max_w)};
    aligning_ = false;
    if (std::fabs(alpha) > (closing ? kClosingAngle : kTurnInPlaceAngle)) return {0.0, turn_towards(alpha, max_w)};

    // Pure pursuit: the arc through the target point has curvature
    // 2 sin(alpha) / reach. Where that turns faster than allowed, the arc is
    // kept and the speed lowered.
    const double reach = std::max(norm(delta), kMinReach);
    double w = v * 2.0 * std::sin(alpha) / reach;
    if (std::fabs(w) > max_w) {
        v *= max_w / std::fabs(w);
        w = std::copysign(max_w, w);
    }
    return {run.backward ? -v : v, w};
}

Speed TrajectoryFollower::finish(const Pose2d& pose, const VehicleSettings& limits, const SpeedCap& cap_at) {
    const double max_w = capped_angular(limits);
    const Vec2 here = position(pose);
    const auto& adjust = plan_.adjust;
    switch (phase_) {
        case Phase::kRotate:
            if (plan_.final_yaw) {
                const double error = normalize_angle(*plan_.final_yaw - pose.yaw);
                if (std::fabs(error) > kYawTolerance) return {0.0, turn_towards(error, max_w)};
            }
            if (!adjust.enable) break;
            {
                const double pos_error = distance(here, goal());
                const double yaw_error = plan_.final_yaw ? std::fabs(normalize_angle(*plan_.final_yaw - pose.yaw)) : 0.0;
                if ((adjust.max_distance > 0.0 && pos_error > adjust.max_distance) ||
                    (adjust.max_angle > 0.0 && yaw_error > adjust.max_angle)) {
                    phase_ = Phase::kDone;
                    outcome_ = Outcome::kAdjustOutOfRange;
                    return {0.0, 0.0};
                }
            }
            phase_ = Phase::kAdjustTurn;
            [[fallthrough]];
        case Phase::kAdjustTurn: {
            const Vec2 delta = goal() - here;
            if (norm(delta) > kFinePosition) {
                const double facing = pose.yaw + (adjust.forward_flag ? 0.0 : kPi);
                const double error = normalize_angle(std::atan2(delta.y, delta.x) - facing);
                if (std::fabs(error) > kFineYaw) return {0.0, turn_towards(error, max_w)};
                phase_ = Phase::kAdjustDrive;
            } else {
                phase_ = Phase::kAdjustYaw;
            }
            return {0.0, 0.0};
        }
        case Phase::kAdjustDrive: {
            const Vec2 facing{std::cos(pose.yaw), std::sin(pose.yaw)};
            const double along = dot(goal() - here, facing);  // signed: > 0 ahead of the vehicle
            if (std::fabs(along) > kFinePosition / 2.0) {
                const double v =
                    std::copysign(std::min({kFineSpeed, cap_at(here), std::fabs(along) * 2.0 + 0.01}), along);
                return {v, 0.0};
            }
            phase_ = Phase::kAdjustYaw;
            return {0.0, 0.0};
        }
        case Phase::kAdjustYaw:
            if (plan_.final_yaw) {
                const double error = normalize_angle(*plan_.final_yaw - pose.yaw);
                if (std::fabs(error) > kFineYaw) return {0.0, std::clamp(1.5 * error, -0.2, 0.2)};
            }
            break;
        default: return {0.0, 0.0};
    }
    phase_ = Phase::kDone;
    outcome_ = Outcome::kArrived;
    return {0.0, 0.0};
}

std::vector<Point2d> TrajectoryFollower::remaining() const {
    std::vector<Point2d> points;
    if (phase_ != Phase::kFollow) return points;
    Vec2 last_kept{1e18, 1e18};
    for (size_t r = run(); r < plan_.runs.size(); ++r) {
        const auto& run_points = plan_.runs[r].points;
        for (size_t i = (r == run() ? index_ : 0); i < run_points.size(); ++i) {
            const bool final = r + 1 == plan_.runs.size() && i + 1 == run_points.size();
            if (distance(run_points[i], last_kept) >= 0.2 || final) {
                points.push_back({float(run_points[i].x), float(run_points[i].y)});
                last_kept = run_points[i];
            }
        }
    }
    return points;
}

const tolv_interface::PathStation* TrajectoryFollower::current_path() const {
    if (phase_ != Phase::kFollow) return nullptr;
    const int leg = plan_.runs[run()].leg[index_];
    return leg >= 0 && size_t(leg) < plan_.paths.size() ? &plan_.paths[leg] : nullptr;
}

}  // namespace tolv_sim
