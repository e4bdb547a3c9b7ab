#include "planning/nav_planner.hpp"

#include <cmath>
#include <limits>

#include "planning/grid_planner.hpp"
#include "vehicle/laser.hpp"
#include "planning/route_planner.hpp"
#include "planning/work_bounds.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using tolv_interface::NavGoalType;
using tolv_interface::NavType;
using tolv_interface::Pose2d;
using tolv_interface::StationMark;
namespace status = tolv_interface::status;

namespace {

constexpr double kSampleStep = kPathSampleStep;
constexpr double kNoCap = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// Used for free stretches only; network legs are planned with the bare vehicle radius.
double clearance_radius(const VehicleSettings& v) { return v.radius + v.planning_margin; }

bool append_free(const PlanInput& in, TrajectoryRun& run, Vec2 from, Vec2 to) {
    // Already there, for instance at the station where the run should begin: success with nothing
    // to append.
    if (distance(from, to) < 1e-6) return true;
    const double radius = clearance_radius(in.vehicle);
    // The escape distance reaches 0.2 m past the clearance: radius 0.3 with margin 0.1 gives a
    // clearance of 0.4 and an escape of 0.6. The -1 passed to append below marks points that
    // belong to no path.
    const auto route = plan_free_route(in.world, {from, to, radius, radius + 0.2}, kSampleStep);
    if (!route) return false;
    run.append(*route, kNoCap, -1);
    return true;
}

bool append_paths(const PlanInput& in, NavPlan& plan, TrajectoryRun& run, const std::string& from,
                 const std::string& to) {
    const auto legs = in.network.route(from, to);
    if (!legs) return false;
    for (const auto& leg : *legs) {
        plan.paths.push_back(leg.path);
        run.append(leg.points, leg.path.max_speed > 0.0 ? leg.path.max_speed : kNoCap, int(plan.paths.size()) - 1);
    }
    return true;
}

// Drive backward when allowed and the route starts behind the vehicle.
void choose_direction(TrajectoryRun& run, const Pose2d& pose, bool forward_only) {
    if (forward_only) return;
    for (const auto& p : run.points) {
        const Vec2 d = p - position(pose);
        // A point this close gives no dependable bearing, so the first one at least 0.2 m away
        // decides. If there is none, the direction stays as it was.
        if (norm(d) < 0.2) continue;
        // At yaw 0 a first point towards (-1, 0.1) bears about 174 degrees, more than 90, so the
        // vehicle backs up.
        run.backward = std::fabs(normalize_angle(std::atan2(d.y, d.x) - pose.yaw)) > kPi / 2.0;
        return;
    }
}

bool finite(const tolv_interface::Speed& s) { return std::isfinite(s.v) && std::isfinite(s.w) && s.v >= 0 && s.w >= 0; }

bool adjust_valid(const tolv_interface::AdjustParam& a) {
    return std::isfinite(a.max_distance) && std::isfinite(a.max_angle) && a.max_distance >= 0 && a.max_angle >= 0;
}

}  // namespace

// The result points into the map and lasts only as long as it does. A null map or an empty id
// gives null, and the first of several equal ids wins.
const StationMark* find_station(const tolv_interface::MapAllInfo* map, const std::string& id) {
    if (!map || id.empty()) return nullptr;
    for (const auto& s : map->stations)
        if (s.header.id == id) return &s;
    return nullptr;
}

int plan_goal(const PlanInput& in, const NavGoalType& goal, GoalPlan& out) {
    if (!finite(goal.max_vel) || !adjust_valid(goal.secondary_adjustment)) return status::kInvalidArgument;
    GoalPlan result;
    result.plan.max_vel = goal.max_vel;
    result.plan.adjust = goal.secondary_adjustment;
    TrajectoryRun run;
    run.append({position(in.pose)}, kNoCap, -1);
    switch (goal.type) {
        case NavType::FREE_TO_POSE: {
            const Pose2d& t = goal.target_pose;
            if (!finite_pose(t) || !work_bounds(in.map ? &in.map->map : nullptr).contains(position(t)))
                return status::kInvalidArgument;
            if (!append_free(in, run, position(in.pose), position(t))) return status::kUnreachable;
            result.goal_station.pose = t;
            if (goal.goal_end_rotate) result.plan.final_yaw = t.yaw;
            break;
        }
        case NavType::FREE_TO_STATION:
        case NavType::PATH_TO_STATION: {
            if (goal.stations_id.empty()) return status::kInvalidArgument;
            std::vector<const StationMark*> stops;
            for (const auto& id : goal.stations_id) {
                const StationMark* s = id.empty() ? nullptr : in.network.station(id);
                if (!s) return status::kNotFound;
                stops.push_back(s);
            }
            if (goal.type == NavType::FREE_TO_STATION) {
                Vec2 from = position(in.pose);
                for (const StationMark* s : stops) {
                    if (!append_free(in, run, from, position(s->pose))) return status::kUnreachable;
                    from = position(s->pose);
                }
            } else {
                std::string at = in.network.nearest_station(position(in.pose));
                if (at.empty()) return status::kUnreachable;
                if (!append_free(in, run, position(in.pose), position(in.network.station(at)->pose)))
                    return status::kUnreachable;
                for (const StationMark* s : stops) {
                    if (!append_paths(in, result.plan, run, at, s->header.id)) return status::kUnreachable;
                    at = s->header.id;
                }
            }
            result.goal_station = *stops.back();
            if (goal.goal_end_rotate) result.plan.final_yaw = stops.back()->pose.yaw;
            break;
        }
        default: return status::kInvalidArgument;
    }
    choose_direction(run, in.pose, goal.forward_flag);
    result.plan.runs.push_back(std::move(run));
    out = std::move(result);
    return status::kOk;
}

int plan_to_station(const PlanInput& in, const StationMark& station, NavPlan& out) {
    NavPlan plan;
    TrajectoryRun run;
    run.append({position(in.pose)}, kNoCap, -1);
    const std::string at = in.network.nearest_station(position(in.pose));
    bool routed = false;
    if (!at.empty()) {
        TrajectoryRun attempt = run;
        NavPlan attempt_plan;
        if (append_free(in, attempt, position(in.pose), position(in.network.station(at)->pose)) &&
            append_paths(in, attempt_plan, attempt, at, station.header.id)) {
            run = std::move(attempt);
            plan.paths = std::move(attempt_plan.paths);
            routed = true;
        }
    }
    if (!routed && !append_free(in, run, position(in.pose), position(station.pose))) return status::kUnreachable;
    plan.runs.push_back(std::move(run));
    plan.final_yaw = station.pose.yaw;
    out = std::move(plan);
    return status::kOk;
}

std::optional<double> distance_ahead(const WorldModel& world, const Pose2d& pose, double max_range) {
    // Measured from the pose's own position, so the vehicle's radius is still included in the
    // distance.
    return cast_ray(world, position(pose), pose.yaw, max_range);
}

}  // namespace tolv_sim
