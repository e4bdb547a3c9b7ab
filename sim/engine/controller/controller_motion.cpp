// Running mode, speed control, navigation, relocation, and the vehicle's
// motion in simulated time.
#include <algorithm>
#include <cmath>

#include "controller/controller_state.hpp"
#include "vehicle/drive_model.hpp"
#include "vehicle/laser.hpp"
#include "planning/nav_planner.hpp"
#include "planning/work_bounds.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {

bool speed_commands_allowed(RunningMode mode) {
    return mode == RunningMode::NAVIGATE || mode == RunningMode::MAPPING || mode == RunningMode::MAINTAIN;
}

// Measured from the vehicle's centre to the nearer of the closest wall and the closest obstacle
// area. step_vehicle compares it with the vehicle radius, which treats the footprint as a circle.
double clearance(const WorldModel& world, const Pose2d& p) {
    return std::min(world.wall_distance(position(p)), world.obstacle_area_distance(position(p)));
}

}  // namespace

// ---- Running mode

int Controller::changeRunningMode(const RunningMode& running_mode, const Header& command_header) {
    State& s = *state_;
    const RunningMode target = running_mode;
    if (target != RunningMode::MAPPING && target != RunningMode::NAVIGATE && target != RunningMode::MAINTAIN &&
        target != RunningMode::STOP)
        return status::kInvalidArgument;
    if (s.mode == RunningMode::START) return status::kNotAllowed;
    if (s.mode == RunningMode::CHARGING && target != RunningMode::STOP) return status::kNotAllowed;
    // One mode change at a time, so two completion callbacks can't race to set different modes.
    // Asking for the mode already in force isn't special: it halts the vehicle and runs the full
    // change.
    if (s.async.running(AsyncKind::kChangeMode)) return status::kBusy;
    // Whatever the vehicle was doing stops now; the new mode is in force when
    // the change finishes.
    s.halt_motion();
    // An approach or departure is forgotten at once, but a vehicle on the board keeps its charging
    // record until the change completes, so a change still in progress doesn't lose it.
    if (s.charging.phase != ChargePhase::kOnBoard) s.charging = ChargingState{};
    // The callback runs when the change finishes, so it copies the target and reads the state as
    // it is then. Returning false leaves before set_mode, and the old mode stays.
    s.async.start(AsyncKind::kChangeMode, command_header, kChangeModeSeconds, [&s, target] {
        if (target == RunningMode::MAPPING) {
            const MapAllInfo* frame = s.maps.current();
            if (!frame) return false;  // the map being built takes the current map's geometry
            // One cell per cell of the current map. step_vehicle records scans only while this
            // size equals the map's width times height.
            s.mapping_grid.assign(frame->map.data.size(), kOccupancyUnknown);
            // Zero makes the first step in MAPPING scan at once instead of waiting a full period.
            s.scan_timer = 0.0;
        }
        if (s.mode == RunningMode::CHARGING) s.charging = ChargingState{};  // STOP from the board
        s.set_mode(target);
        return true;
    });
    return status::kOk;
}

// ---- Speed and navigation

int Controller::setControlSpeed(const Speed& speed) {
    State& s = *state_;
    if (!std::isfinite(speed.v) || !std::isfinite(speed.w)) return status::kInvalidArgument;
    if (!speed_commands_allowed(s.mode)) return status::kNotAllowed;
    // A paused navigation still counts as active, so speed commands are refused until it ends.
    if (s.navigation.active() || s.charging.phase != ChargePhase::kIdle || s.software.updating_firmware())
        return status::kBusy;
    s.manual = speed;
    s.manual_active = true;
    // Every accepted command restarts the watchdog, so a client has to keep sending to keep the
    // vehicle moving. The speed is stored as given; step_vehicle applies the cap.
    s.manual_age = 0.0;
    return status::kOk;
}

int Controller::setNavGoal(const NavGoalType& target) {
    State& s = *state_;
    if (s.mode != RunningMode::NAVIGATE) return status::kNotAllowed;
    if (s.charging.phase != ChargePhase::kIdle) return status::kBusy;
    GoalPlan plan;
    const PlanInput input{s.maps.current(), s.world(), s.path_network(), s.pose, s.settings.vehicle};
    const int rc = plan_goal(input, target, plan);
    NavTarget nav{target.header, target.type, plan.goal_station, AutoChargingType::NONE};
    if (rc == status::kUnreachable) s.navigation.fail_at_once(nav, error_code::kGoalUnreachable, s.now());
    if (rc != status::kOk) return rc;
    s.manual_active = false;
    s.navigation.start(nav, std::move(plan.plan), s.now());
    return status::kOk;
}

NavInfo Controller::getNavInfo() { return state_->navigation.info(); }

int Controller::pauseAgvSpeed() {
    // The pause isn't tied to a navigation: step_vehicle also holds a vehicle driven by speed
    // commands, and a navigation started meanwhile stays paused until resumeAgvSpeed.
    state_->navigation.set_paused(true);
    return status::kOk;
}

int Controller::resumeAgvSpeed() {
    state_->navigation.set_paused(false);
    return status::kOk;
}

int Controller::cancelNavigation() {
    State& s = *state_;
    s.navigation.cancel();
    return status::kOk;
}

int Controller::relocation(const Pose2d& init_pose, const Header& command_header) {
    State& s = *state_;
    const MapAllInfo* map = s.maps.current();
    // Only what can be judged at once is refused here. Walls, obstacle areas and other vehicles
    // are checked when the relocation completes, as they stand then.
    if (!finite_pose(init_pose) || !work_bounds(map ? &map->map : nullptr).contains(position(init_pose)))
        return status::kInvalidArgument;
    if (s.mode == RunningMode::START || s.mode == RunningMode::CHARGING) return status::kNotAllowed;
    if (s.moving() || s.async.running(AsyncKind::kRelocation)) return status::kBusy;
    s.async.start(AsyncKind::kRelocation, command_header, kRelocationSeconds, [&s, init_pose] {
        const WorldModel& world = s.world();
        const Cell cell = world.cell_at({init_pose.x, init_pose.y});
        // With an empty world only the gap to other vehicles counts. Otherwise the centre must
        // also lie in a free cell inside the map and outside every obstacle area.
        const bool fits = (world.empty() || (world.inside(cell) && !world.occupied(cell) &&
                                             world.obstacle_area_distance({init_pose.x, init_pose.y}) > 0.0)) &&
                          s.free_on_floor(s.maps.current_id(), position(init_pose));
        if (!fits) {
            // The old pose is kept but flagged as unreliable; a later successful relocation resets
            // both the flag and the error.
            s.localization_loss = true;
            s.errors.raise(error_code::kRelocationFailed, s.now());
            return false;
        }
        s.pose = {init_pose.x, init_pose.y, normalize_angle(init_pose.yaw)};
        s.localization_loss = false;
        s.errors.clear(error_code::kRelocationFailed);
        return true;
    });
    return status::kOk;
}

// ---- The vehicle in simulated time

void Controller::State::step_vehicle(double dt) {
    const WorldModel& map = world();
    const VehicleSettings& limits = settings.vehicle;
    const Vec2 here{pose.x, pose.y};
    Speed target{0.0, 0.0};
    if (navigation.active()) {
        // The blocked flag passed here comes from the previous step, since this step's motion
        // isn't known until a speed has been chosen.
        target = navigation.update(pose, limits, [&map](Vec2 p) { return map.speed_cap(p); }, blocked, dt, now());
    } else if (manual_active) {
        manual_age += dt;
        if (manual_age > limits.watchdog_timeout) {
            manual_active = false;
            SIM_LOG(reporter, LogLevel::kWarning, "speed commands stopped arriving: vehicle stopped");
            reporter.event(event::kWatchdogStop);
        } else {
            target = manual;
            const double cap = map.speed_cap(here);
            // Limits the magnitude and keeps the direction: -1.2 under a cap of 0.5 becomes -0.5.
            // The turning speed isn't capped here.
            if (std::fabs(target.v) > cap) target.v = std::copysign(cap, target.v);
        }
    }
    // The target is zeroed, not the current speed, so the stop still goes through ramp_speed and
    // its limits.
    if (navigation.paused() || battery.empty() || mode == RunningMode::START || mode == RunningMode::STOP)
        target = {0.0, 0.0};
    speed = ramp_speed(speed, target, limits, dt);
    Pose2d next = integrate_pose(pose, speed, dt);

    // Safety field: a step that would bring the footprint into a wall or an
    // obstacle area is not taken (turning on the spot always is).
    const double next_clearance = clearance(map, next);
    const bool was_blocked = blocked;
    // Being too close isn't enough to block; the step must also reduce the clearance, so a vehicle
    // already too near can drive away. With a radius of 0.3, going from 0.25 to 0.27 is allowed
    // and from 0.25 to 0.23 is not. The 1e-9 keeps rounding noise from counting as an approach.
    blocked = (next_clearance < limits.radius && next_clearance < clearance(map, pose) - 1e-9) ||
              closing_in_on_vehicle(next);
    if (blocked) {
        next = {pose.x, pose.y, next.yaw};
        speed.v = 0.0;
        if (!was_blocked) {
            SIM_LOG(reporter, LogLevel::kWarning, "obstacle ahead: vehicle stopped");
            reporter.event(event::kBlocked);
        }
    }
    // Taken after the safety check, so a refused step adds no distance.
    const double moved = distance(here, {next.x, next.y});
    // Normalizing handles the wrap at pi: from 3.1 to -3.1 counts as about 0.08 rad, not 6.2.
    const double turned = std::fabs(normalize_angle(next.yaw - pose.yaw));
    pose = next;
    publish_body();
    total_dist += moved;
    current_dist += moved;
    calibration.record_motion(moved, turned);

    // The size test skips scans when the grid was laid out for a map of another size.
    if (mode == RunningMode::MAPPING && !map.empty() && mapping_grid.size() == size_t(map.width()) * map.height()) {
        scan_timer -= dt;
        if (scan_timer <= 0.0) {
            record_scan(map, pose, mapping_grid);
            // Restarts from the full period and drops any overshoot: with steps of 0.15 s a scan
            // is taken every second step, 0.3 s apart.
            scan_timer = kMappingScanPeriod;
        }
    }
}

}  // namespace tolv_sim
