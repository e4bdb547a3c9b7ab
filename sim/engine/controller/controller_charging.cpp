// The battery and the charging commands.
//
//   LOW_POWER_TO_BOARD      go to the charging station and dock once the
//                           battery is low (at once if it already is, and the
//                           vehicle is idle in NAVIGATE);
//   FORCE_TO_BOARD          go and dock now, cancelling any navigation;
//   HIGH_POWER_LEAVE_BOARD  leave the board once the battery is charged to
//                           the high threshold (at once if it already is);
//   FORCE_LEAVE_BOARD       leave the board now.
// Docking: drive to the charging station (a station of type "charging",
// facing its board), then straight ahead until the footprint is kDockingGap
// from the board; mode CHARGING, the battery charges. Leaving: straight back
// to the station, mode NAVIGATE, then on to the leave station if one is set.
// A station identifier that is empty or "99999" means the nearest charging
// station (to board) or the station set by setLeaveBoardTargetStation (to
// leave; none: stay at the charging station).
#include <cmath>
#include <limits>

#include "controller/controller_state.hpp"
#include "planning/nav_planner.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {

// The two spellings of "no particular station". What takes its place is up to the caller: the
// nearest one to board, the stored target to leave.
bool is_default(const std::string& id) { return id.empty() || id == kDefaultStationId; }

// Scans all stations and compares straight-line distances, not the length of the drive. On equal
// distances the station listed first wins, since only a strictly smaller one replaces it. Null
// without a map or a charging station. The result points into the map, so charging_command copies
// the station.
const StationMark* nearest_charging_station(const MapAllInfo* map, const Pose2d& pose) {
    const StationMark* best = nullptr;
    double best_distance = std::numeric_limits<double>::infinity();
    if (!map) return nullptr;
    for (const auto& s : map->stations) {
        const double d = std::hypot(s.pose.x - pose.x, s.pose.y - pose.y);
        if (s.type == kChargingStationType && d < best_distance) {
            best = &s;
            best_distance = d;
        }
    }
    return best;
}

// Zero passes: the operations that carry no speed send {0.0, 0.0}. NaN and infinity are refused.
bool valid_speed(const Speed& s) { return std::isfinite(s.v) && std::isfinite(s.w) && s.v >= 0.0 && s.w >= 0.0; }

// The points always go from `from` to `to`; `backward` only marks that the vehicle drives them in
// reverse.
TrajectoryRun straight_run(const Pose2d& from, const Pose2d& to, bool backward) {
    TrajectoryRun run;
    run.append(sample_line({from.x, from.y}, {to.x, to.y}, 0.05), std::numeric_limits<double>::infinity(), -1);
    run.backward = backward;
    return run;
}

}  // namespace

// Starts the drive onto the board; a status of codes.hpp.
static int go_to_board(Controller::State& s) {
    ChargingState& c = s.charging;
    const PlanInput input{s.maps.current(), s.world(), s.path_network(), s.pose, s.settings.vehicle};
    const auto board = distance_ahead(s.world(), c.station.pose, kBoardSearchRange);
    if (!board) return status::kNoChargingBoard;
    NavPlan plan;
    if (const int rc = plan_to_station(input, c.station, plan); rc != status::kOk) return rc;
    const double dock = std::max(0.0, *board - s.settings.vehicle.radius - kDockingGap);
    const Pose2d& p = c.station.pose;
    plan.runs.push_back(straight_run(p, {p.x + dock * std::cos(p.yaw), p.y + dock * std::sin(p.yaw), p.yaw}, false));
    plan.max_vel = c.max_speed;
    s.manual_active = false;
    const NavType type = plan.paths.empty() ? NavType::FREE_TO_STATION : NavType::PATH_TO_STATION;
    s.navigation.start({s.header("charging"), type, c.station, c.type}, std::move(plan), s.now());
    c.navigation = s.navigation.sequence();
    c.phase = ChargePhase::kToBoard;
    c.go_when_low = false;
    return status::kOk;
}

// Starts backing off the board, then on to the leave station if any.
static int leave_board(Controller::State& s) {
    ChargingState& c = s.charging;
    NavPlan plan;
    plan.runs.push_back(straight_run(s.pose, c.station.pose, true));
    const std::string leave_id = is_default(c.leave_station_id) ? s.leave_board_target.id : c.leave_station_id;
    StationMark goal = c.station;
    if (!is_default(leave_id)) {
        const StationMark* leave = find_station(s.maps.current(), leave_id);
        if (!leave) return status::kNotFound;
        NavPlan onward;
        const PlanInput input{s.maps.current(), s.world(), s.path_network(), c.station.pose, s.settings.vehicle};
        if (const int rc = plan_to_station(input, *leave, onward); rc != status::kOk) return rc;
        plan.runs.insert(plan.runs.end(), onward.runs.begin(), onward.runs.end());
        plan.paths = std::move(onward.paths);
        plan.final_yaw = onward.final_yaw;
        goal = *leave;
    }
    plan.max_vel = c.max_speed;
    s.set_mode(RunningMode::NAVIGATE);
    SIM_LOG(s.reporter, LogLevel::kInfo, "leaving the charging board");
    s.reporter.event(event::kChargingLeft);
    const NavType type = plan.paths.empty() ? NavType::FREE_TO_STATION : NavType::PATH_TO_STATION;
    s.navigation.start({s.header("charging"), type, goal, c.type}, std::move(plan), s.now());
    c.navigation = s.navigation.sequence();
    c.phase = ChargePhase::kLeaving;
    c.leave_when_high = false;
    return status::kOk;
}

// All charging operations end here. A command either starts its drive at once or sets go_when_low
// or leave_when_high, which step_charging checks in each step; kOk then means accepted, not
// carried out.
int Controller::State::charging_command(const AutoChargingCommand& command) {
    ChargingState& c = charging;
    if (!valid_speed(command.max_speed)) return status::kInvalidArgument;
    switch (command.auto_charging_type) {
        case AutoChargingType::LOW_POWER_TO_BOARD:
        case AutoChargingType::FORCE_TO_BOARD: {
            const bool force = command.auto_charging_type == AutoChargingType::FORCE_TO_BOARD;
            // Tested before the mode, because on the board the mode is CHARGING and the next line
            // would refuse.
            if (c.phase == ChargePhase::kOnBoard) return status::kOk;  // already there
            if (mode != RunningMode::NAVIGATE) return status::kNotAllowed;
            // A drive to or from the board is not interrupted, even by FORCE_TO_BOARD. A command
            // still waiting for a low battery leaves the phase idle, so a new one replaces it.
            if (c.phase != ChargePhase::kIdle || (!force && navigation.active())) return status::kBusy;
            const StationMark* station = is_default(command.cp_station_id)
                                             ? nearest_charging_station(maps.current(), pose)
                                             : find_station(maps.current(), command.cp_station_id);
            if (!station) return status::kNotFound;
            if (station->type != kChargingStationType) return status::kInvalidArgument;
            // Clears what an earlier command left, then copies the station, so later edits of the
            // map do not change the goal.
            c = ChargingState{};
            c.type = command.auto_charging_type;
            c.station = *station;
            c.leave_station_id = command.leave_to_station_id;
            c.max_speed = command.max_speed;
            if (force || battery.low(settings.battery)) {
                // Comes before planning: a forced command that then finds no way to the board has
                // still ended the running navigation.
                navigation.cancel();
                const int rc = go_to_board(*this);
                if (rc != status::kOk) c = ChargingState{};
                return rc;
            }
            c.go_when_low = true;
            SIM_LOG(reporter, LogLevel::kInfo, "will go charging when the battery is low");
            return status::kOk;
        }
        case AutoChargingType::HIGH_POWER_LEAVE_BOARD:
        case AutoChargingType::FORCE_LEAVE_BOARD: {
            if (c.phase != ChargePhase::kOnBoard) return status::kWrongState;
            if (mode != RunningMode::CHARGING) return status::kNotAllowed;
            // An unknown station is refused now, not only when the battery is charged. A default
            // identifier passes, and leave_board resolves it.
            if (!is_default(command.leave_to_station_id) && !find_station(maps.current(), command.leave_to_station_id))
                return status::kNotFound;
            c.leave_station_id = command.leave_to_station_id;
            c.type = command.auto_charging_type;
            c.max_speed = command.max_speed;
            if (command.auto_charging_type == AutoChargingType::FORCE_LEAVE_BOARD || battery.high(settings.battery))
                return leave_board(*this);
            c.leave_when_high = true;
            SIM_LOG(reporter, LogLevel::kInfo, "will leave the board when charged");
            return status::kOk;
        }
        default: return status::kInvalidArgument;
    }
}

// One step of the battery and of the charging command. The order matters: the battery moves first,
// then its errors follow, then a waiting command may start, and last the outcome of the drive is
// judged.
void Controller::State::step_charging(double dt) {
    ChargingState& c = charging;
    // Taken before the charge changes, so that comparing it with `low` below finds the step in
    // which the threshold is crossed.
    const bool was_low = battery.low(settings.battery);
    if (c.phase == ChargePhase::kOnBoard) {
        battery.charge(dt, settings.battery);
        // leave_board runs inside the condition, only once the other three tests hold. If it
        // fails, the wait is dropped, so it is not retried in every step, and the vehicle goes on
        // charging.
        if (c.leave_when_high && battery.high(settings.battery) && mode == RunningMode::CHARGING &&
            leave_board(*this) != status::kOk) {
            c.leave_when_high = false;
            SIM_LOG(reporter, LogLevel::kWarning, "cannot leave the board towards the leave station");
        }
    } else {
        // Drains by time and by distance; the absolute speed makes reversing count too. At -0.5
        // for 0.02 s the distance is 0.01.
        battery.drain(dt, std::fabs(speed.v) * dt, settings.battery);
    }
    const bool low = battery.low(settings.battery);
    // Only the crossing is reported, so a battery that stays low does not repeat the event.
    if (low && !was_low) {
        errors.raise(error_code::kBatteryLow, now());
        SIM_LOG(reporter, LogLevel::kWarning, "battery low");
        reporter.event(event::kLowBattery);
    } else if (!low && was_low) {
        errors.clear(error_code::kBatteryLow);
    }
    if (battery.empty()) errors.raise(error_code::kBatteryEmpty, now());
    else errors.clear(error_code::kBatteryEmpty);

    // Tests the level, not the crossing: a battery that ran low during a drive still sends the
    // vehicle to charge once it is idle. A failed start drops the command, so there is one error
    // and no retry.
    if (c.go_when_low && low && !navigation.active() && mode == RunningMode::NAVIGATE && !manual_active &&
        go_to_board(*this) != status::kOk) {
        c = ChargingState{};
        errors.raise(error_code::kChargingFailed, now());
        SIM_LOG(reporter, LogLevel::kWarning, "cannot reach the charging station");
    }

    // Follow the navigation that carries the charging command.
    if ((c.phase != ChargePhase::kToBoard && c.phase != ChargePhase::kLeaving) || navigation.active()) return;
    // The navigation has ended. It counts only if it is the one started for charging and it
    // finished; one that was replaced or cut short drops the command. Only a missed board raises
    // an error, not a missed leave station.
    if (navigation.sequence() != c.navigation || navigation.status() != FeedbackStatus::FINISHED) {
        if (c.phase == ChargePhase::kToBoard) {
            errors.raise(error_code::kChargingFailed, now());
            SIM_LOG(reporter, LogLevel::kWarning, "charging abandoned: the board was not reached");
        }
        c = ChargingState{};
        return;
    }
    // Nothing else to do on arrival: leave_board already set the mode to NAVIGATE.
    if (c.phase == ChargePhase::kLeaving) {
        c = ChargingState{};
        return;
    }
    // Charging itself begins with the next step. The rest of the state is kept, as leave_board
    // needs the station to back off to.
    c.phase = ChargePhase::kOnBoard;
    errors.clear(error_code::kChargingFailed);
    set_mode(RunningMode::CHARGING);
    SIM_LOG(reporter, LogLevel::kInfo, "on the charging board: charging");
    reporter.event(event::kChargingStarted);
}

// ---- The charging operations

int Controller::checkPowerAndAutoCharge(const Header& cheader_power_header,
                                        const std::string& nav_board_charge_station_id) {
    return state_->charging_command(
        {cheader_power_header, AutoChargingType::LOW_POWER_TO_BOARD, nav_board_charge_station_id, "", {0.0, 0.0}});
}

int Controller::setLeaveBoardTargetStation(const Header& leave_board_target_station_header) {
    State& s = *state_;
    const std::string& id = leave_board_target_station_header.id;
    // Checked against the current map only; leave_board looks the station up again in the map that
    // is current then.
    if (!is_default(id) && !find_station(s.maps.current(), id)) return status::kNotFound;
    return s.change_controller_record([&](ControllerRecord& record) {
        record.leave_board_target = leave_board_target_station_header;
        // After the assignment, which would otherwise bring "99999" back. "No station" is thus
        // stored as an empty identifier.
        if (is_default(id)) record.leave_board_target.id.clear();
    });
}

Header Controller::getLeaveBoardTargetStation() { return state_->leave_board_target; }

int Controller::forcedAgvToChargingBoard(const Header& forced_charge_header,
                                         const std::string& nav_board_charge_station_id) {
    return state_->charging_command(
        {forced_charge_header, AutoChargingType::FORCE_TO_BOARD, nav_board_charge_station_id, "", {0.0, 0.0}});
}

int Controller::forcedAgvLeaveChargingBoard(const Header& forced_leave_charge_header,
                                            const std::string& leave_board_target_station_id) {
    // The empty charging station is not read when leaving: the vehicle backs off to the one it
    // docked from.
    return state_->charging_command(
        {forced_leave_charge_header, AutoChargingType::FORCE_LEAVE_BOARD, "", leave_board_target_station_id, {0.0, 0.0}});
}

// Type and speed come straight from the client; charging_command refuses a bad speed or an unknown
// type.
int Controller::sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command) {
    return state_->charging_command(auto_charging_command);
}

}  // namespace tolv_sim
