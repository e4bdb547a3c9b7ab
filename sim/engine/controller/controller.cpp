// Construction, simulated time, identity and state, and system control.
#include "controller/controller.hpp"

#include <cmath>
#include <stdexcept>

#include "controller/controller_state.hpp"
#include "controller/protocol_version.hpp"
#include "vehicle/laser.hpp"
#include "planning/nav_planner.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {

// An empty list in the options means the default networks, so a vehicle with no network at all
// cannot be asked for this way.
std::vector<WifiNetwork> networks_of(const ControllerOptions& options) {
    return options.wifi_networks.empty() ? default_wifi_networks() : options.wifi_networks;
}

const char* mode_name(RunningMode mode) {
    switch (mode) {
        case RunningMode::START: return "START";
        case RunningMode::MAPPING: return "MAPPING";
        case RunningMode::NAVIGATE: return "NAVIGATE";
        case RunningMode::CHARGING: return "CHARGING";
        case RunningMode::MAINTAIN: return "MAINTAIN";
        case RunningMode::STOP: return "STOP";
        default: return "NONE";
    }
}

// Where the vehicle stands at start when the options do not say.
Pose2d map_start_pose(const MapAllInfo* map) {
    // Falls back in order: the first charging station, then the first station of any type, then
    // the origin. Without a map it is the origin at once.
    if (!map) return {0.0, 0.0, 0.0};
    for (const auto& s : map->stations)
        if (s.type == kChargingStationType) return s.pose;
    if (!map->stations.empty()) return map->stations.front().pose;
    return {0.0, 0.0, 0.0};
}

// Accepts 1 to 64 bytes without control characters. The length counts bytes, not letters, so a
// name in a multi-byte encoding reaches the limit sooner.
bool printable_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    // Unsigned matters: where char is signed, bytes from 0x80 up would be negative, fall below
    // 0x20 and be refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

Controller::State::State(ControllerOptions opts, ControllerSinks sinks)
    : options(std::move(opts)),
      clock(options.clock_start_ns),
      reporter(std::move(sinks.event), std::move(sinks.log), [this] { return format_clock_stamp(clock.now()); }),
      data(options.data_dir, reporter),
      network(networks_of(options), reporter) {
    name = options.name;
    for (auto& map : data.load_maps()) maps.restore(std::move(map));
    if (options.data_dir.empty() && options.start_map) {
        maps.restore(options.start_map);
        maps.restore_current(options.start_map->map.header.id);
    }
    if (const auto text = data.load_parameters()) {
        if (!parameters.set(*text)) SIM_LOG(reporter, LogLevel::kError, "stored parameters file refused; factory copy in force");
    }
    settings = parameters.settings();
    if (const auto record = data.load_controller()) {
        maps.restore_current(record->current_map);
        if (printable_name(record->name)) name = record->name;
        leave_board_target = record->leave_board_target;
    }
    if (maps.current_id().empty() && !maps.headers().empty()) maps.restore_current(maps.headers().front().id);
    maps.set_storer([this](const std::string& id, const MapAllInfo* map) { return data.save_map(id, map); });
    if (!place_at_start()) {
        throw NoStartSpot("map '" + maps.current_id() + "' has room for " +
                          std::to_string(options.floor->count_on(maps.current_id(), options.floor_place)) +
                          " vehicles at start, and vehicle '" + name +
                          "' finds no free spot there: give the vehicles their start poses, or a bigger map");
    }
    if (!free_on_floor(maps.current_id(), position(pose)))
        throw std::runtime_error("the start pose of vehicle '" + name + "' is taken by another vehicle");
    SIM_LOG(reporter, LogLevel::kInfo,
            "controller up with " + std::to_string(maps.headers().size()) + " map(s), current '" + maps.current_id() + "'");
}

const WorldModel& Controller::State::world() {
    // Built again only when the current map is another one: any change of
    // any map bumps the revision, but a stored map is never changed in place
    // (a change stores a new one), so the current map's identity tells.
    if (world_revision_ != maps.revision()) {
        world_revision_ = maps.revision();
        auto current = maps.share(maps.current_id());
        if (current != world_map_) {
            world_ = current ? shared_world(current) : std::make_shared<const WorldModel>();
            world_map_ = std::move(current);
        }
    }
    return *world_;
}

const PathNetwork& Controller::State::path_network() {
    const WorldModel& current_world = world();
    if (!network_ || network_map_ != world_map_ || network_radius_ != settings.vehicle.radius) {
        network_ = shared_path_network(world_map_, current_world, settings.vehicle.radius);
        network_map_ = world_map_;
        network_radius_ = settings.vehicle.radius;
    }
    return *network_;
}

Header Controller::State::header(const std::string& id) const { return {id, name, now(), maps.current_id(), -1}; }

bool Controller::State::place_at_start() {
    bool found = true;
    if (options.start_pose) {
        pose = *options.start_pose;
    } else if (!options.floor) {
        pose = map_start_pose(maps.current());
    } else if (const auto spot = claim_start_spot()) {
        pose = *spot;
    } else {
        pose = map_start_pose(maps.current());
        SIM_LOG(reporter, LogLevel::kError, "no free start spot on map '" + maps.current_id() + "'");
        found = false;
    }
    publish_body();
    return found;
}

void Controller::State::adopt_first_map(const std::string& map_id) {
    if (!maps.current_id().empty()) return;
    // The map itself is stored, so it becomes current even when the record
    // is not: the next start then makes the first stored map current.
    if (change_controller_record([&](ControllerRecord& record) { record.current_map = map_id; }) != status::kOk)
        maps.make_current(map_id);
    // The earlier placement had no map to go by; without a fixed pose or a floor it gave the
    // origin, and now the map's stations can be used.
    place_at_start();
}

// Edits a copy, saves it, and only then applies it to the live state, so a failed save leaves the
// name, map and target as they were.
int Controller::State::change_controller_record(const std::function<void(ControllerRecord&)>& change) {
    ControllerRecord record{maps.current_id(), name, leave_board_target};
    change(record);
    if (!data.save_controller(record)) return status::kStorageFailed;
    // A change that leaves the map alone, such as a rename, must not go through make_current.
    if (record.current_map != maps.current_id()) maps.make_current(record.current_map);
    name = record.name;
    leave_board_target = record.leave_board_target;
    return status::kOk;
}

void Controller::State::set_mode(RunningMode next) {
    if (mode == next) return;
    SIM_LOG(reporter, LogLevel::kInfo, std::string("running mode ") + mode_name(mode) + " -> " + mode_name(next));
    // Leaving MAPPING discards the grid, so whoever needs it has to take it before the mode
    // changes.
    if (mode == RunningMode::MAPPING) mapping_grid.clear();
    mode = next;
    reporter.event(event::kRunningModeChanged);
}

// Drops both sources of motion, navigation and manual control. It does not set speed or the
// charging phase itself, so moving() may still be true just afterwards.
void Controller::State::halt_motion() {
    navigation.cancel();
    manual = {0.0, 0.0};
    manual_active = false;
}

// Speeds up to 1e-3 count as standing, in either direction: v = -0.2 is moving, v = 0.0005 is not.
// Active navigation or a charging manoeuvre counts even at zero speed.
bool Controller::State::moving() const {
    return navigation.active() || charging.phase == ChargePhase::kToBoard || charging.phase == ChargePhase::kLeaving ||
           std::fabs(speed.v) > 1e-3 || std::fabs(speed.w) > 1e-3;
}

Controller::Controller(ControllerOptions options, ControllerSinks sinks)
    : state_(std::make_unique<State>(std::move(options), std::move(sinks))) {}

Controller::~Controller() = default;

void Controller::step(double dt) {
    // Written as !(dt > 0.0) so that NaN is refused too. An infinite step would never end the loop
    // in advance, as subtracting a slice leaves it infinite.
    if (!(dt > 0.0) || !std::isfinite(dt)) return;
    // The caller is a timer thread that must keep running: a failure here
    // stops the vehicle and is reported (once while it stays active)
    // instead of ending the thread or the process.
    try {
        state_->advance(dt);
    } catch (const std::exception& e) {
        State& s = *state_;
        s.halt_motion();
        // Asked before raise, which makes the fault active; the other way round the message would
        // never be logged.
        if (!s.errors.active(error_code::kSimulationFault))
            SIM_LOG(s.reporter, LogLevel::kError, std::string("simulation step failed: ") + e.what());
        s.errors.raise(error_code::kSimulationFault, s.now());
    }
}

void Controller::State::advance(double dt) {
    State& s = *this;
    // Cuts the step into slices of at most kMaxStepSeconds: two and a half times that length runs
    // as two full slices and a half one. The 1e-12 bound keeps a rounding remainder from causing
    // one more slice.
    while (dt > 1e-12) {
        const double h = std::min(dt, kMaxStepSeconds);
        dt -= h;
        s.clock.advance(h);
        s.total_time += h;
        s.current_time += h;
        // The subtraction happens only while a restart is pending, so completion fires once. With
        // 0.02 s left and a slice of 0.05, the result is -0.03: the restart completes and the
        // timer goes back to 0.
        if (s.restart_left > 0.0 && (s.restart_left -= h) <= 0.0) {
            s.restart_left = 0.0;
            s.set_mode(s.charging.phase == ChargePhase::kOnBoard ? RunningMode::CHARGING : RunningMode::NAVIGATE);
            SIM_LOG(s.reporter, LogLevel::kInfo, "restart complete");
            s.reporter.event(event::kRestarted);
        }
        if (s.prompt_left > 0.0) s.prompt_left = std::max(0.0, s.prompt_left - h);
        // Completions run inside this call, so what they change is already in place when
        // step_vehicle handles the same slice.
        s.async.step(h);
        s.script.step(h);
        s.software.step(h);
        s.calibration.step(h);
        s.step_vehicle(h);
        s.step_charging(h);
    }
}

// ---- Identity and state

AgvDetails Controller::getAgvDetails() {
    const State& s = *state_;
    AgvDetails d{};
    d.name = s.name;
    d.version = s.software.current_version();
    d.MFD = "2026-01-01";
    d.SN = s.options.serial_number;
    d.communication_version = kControllerProtocolVersion;
    d.battery_version = 1;
    d.loop_times = s.battery.cycles();
    d.surplus_capacity = static_cast<float>(s.battery.percent());
    d.left_motor_firmware_version = s.software.boards().left_motor;
    d.right_motor_firmware_version = s.software.boards().right_motor;
    d.master_board_firmware_version = s.software.boards().master_board;
    d.hardware_abstraction_version = 1;
    d.error_code_version = 1;
    // Read from the settings in force, so a replaced parameters file does not show here until it
    // is refreshed.
    d.max_speed = static_cast<float>(s.settings.vehicle.max_speed);
    d.max_angular = static_cast<float>(s.settings.vehicle.max_angular);
    return d;
}

RunningInfo Controller::getRunningInfo() {
    const State& s = *state_;
    const bool on_board = s.charging.phase == ChargePhase::kOnBoard;
    RunningInfo r{};
    r.header = s.header("running_info");
    r.running_mode = s.mode;
    r.current_speed = s.speed;
    r.location_score = s.localization_loss ? 0 : 100;
    r.total_dist = s.total_dist;
    r.current_dist = s.current_dist;
    r.total_running_time = s.total_time;
    r.current_running_time = s.current_time;
    r.battery_voltage = s.battery.volts();
    // Positive while charging on the board, negative while drawing. Driving backwards at 0.5 m/s
    // draws as much as forwards, because only the size of v counts.
    r.battery_current = on_board ? kChargingAmps : -(kIdleAmps + kAmpsPerMetrePerSecond * std::fabs(s.speed.v));
    r.remaining_voltage = static_cast<int8_t>(std::lround(s.battery.percent()));
    // Compares the unrounded charge: at 99.6 percent on the board, remaining_voltage already reads
    // 100 while this is still 1. Off the board it is 0 whatever the charge.
    r.battery_status = on_board ? (s.battery.percent() >= 100.0 ? 2 : 1) : 0;
    r.safety_edge_status = 0;
    r.low_battery = s.battery.low(s.settings.battery);
    r.pause = s.navigation.paused();
    r.emergency_stop = false;
    r.blocked = s.blocked;
    r.localization_loss = s.localization_loss;
    r.fault_alarm = s.errors.any();
    return r;
}

Pose2d Controller::getAgvCurrentPose() { return state_->pose; }

std::vector<Point2d> Controller::getLaserPointCloud() {
    State& s = *state_;
    return s.laser.read(s.total_time, s.maps.revision(), [&s] {
        // Called before the scan, with the laser's full range, because scan_laser takes
        // s.neighbours.
        s.others_near(position(s.pose), kLaserMaxRange);
        return scan_laser(s.world(), s.pose, s.neighbours);
    });
}

AsyncInterfaceResultStatus Controller::getAsyncInterfaceResultStatus() {
    return state_->async.snapshot(state_->header("async_status"));
}

std::string Controller::getAgvLogMessage() { return state_->reporter.recent_lines(); }

// ---- System control

int Controller::setSystemClock(const std::string& stamp) {
    const auto ns = parse_clock_stamp(stamp);
    if (!ns) return status::kInvalidArgument;
    // Running times are unaffected: advance adds up slice lengths and does not take differences of
    // this clock.
    state_->clock.set(*ns);
    SIM_LOG(state_->reporter, LogLevel::kInfo, "system clock set");
    return status::kOk;
}

int Controller::restartAgv() {
    State& s = *state_;
    // A second request during a restart is refused, so it cannot prolong the countdown.
    if (s.mode == RunningMode::START) return status::kBusy;
    s.halt_motion();
    // A vehicle on the board keeps its charging state, which lets advance return it to CHARGING
    // when the restart ends; a manoeuvre to or from the board is abandoned.
    if (s.charging.phase != ChargePhase::kOnBoard) s.charging = ChargingState{};
    s.set_mode(RunningMode::START);
    s.restart_left = kRestartSeconds;
    // Only the current trip counters start over; total_dist and total_time carry on.
    s.current_dist = s.current_time = 0.0;
    SIM_LOG(s.reporter, LogLevel::kInfo, "restarting");
    return status::kOk;
}

int Controller::setAgvName(const std::string& agv_name) {
    // The same rule is applied to the stored record at start, so a name accepted here is also
    // accepted then.
    if (!printable_name(agv_name)) return status::kInvalidArgument;
    const int rc = state_->change_controller_record([&](ControllerRecord& record) { record.name = agv_name; });
    if (rc != status::kOk) return rc;
    SIM_LOG(state_->reporter, LogLevel::kInfo, "vehicle name set to '" + agv_name + "'");
    return status::kOk;
}

// ---- Script control

int Controller::scriptPaused() { return state_->script.pause(); }
int Controller::scriptResume() { return state_->script.resume(); }
int Controller::scriptStop() { return state_->script.stop(); }
ScriptRuntimeState Controller::getScriptStatus() { return state_->script.state(); }
int Controller::setScriptStatus(ScriptRuntimeState status) { return state_->script.set(status); }

// ---- Errors and prompt

std::string Controller::errorCodeDecoder(const int& error_code) { return describe_error(error_code); }

std::vector<Header> Controller::getCurrentErrorCodes() { return state_->errors.list(state_->maps.current_id()); }

int Controller::soundLightPrompt() {
    // Sets the time and does not add to it: a prompt during another one starts the countdown
    // afresh.
    state_->prompt_left = kPromptSeconds;
    SIM_LOG(state_->reporter, LogLevel::kInfo, "sound and light prompt");
    return status::kOk;
}

// ---- Controller parameters file

std::string Controller::getAgvControllerParametersFile() { return state_->parameters.text(); }

// Parses, then saves, then replaces the text in memory, so a bad file or a failed save changes
// neither the text nor the settings. Even on success the old settings apply until
// refreshAgvControllerParametersFile.
int Controller::setAgvControllerParametersFile(const std::string& agv_parameters) {
    if (!ParametersFile::parse(agv_parameters)) return status::kInvalidArgument;
    if (!state_->data.save_parameters(agv_parameters)) return status::kStorageFailed;
    state_->parameters.set(agv_parameters);
    SIM_LOG(state_->reporter, LogLevel::kInfo, "parameters file replaced");
    return status::kOk;
}

int Controller::refreshAgvControllerParametersFile() {
    // Outside the constructor, this is where the held text becomes the settings the vehicle runs
    // with.
    state_->settings = state_->parameters.settings();
    SIM_LOG(state_->reporter, LogLevel::kInfo, "parameters file in force");
    return status::kOk;
}

int Controller::resetAgvControllerParametersFile() {
    // Saved first, so on failure the text in memory stays. As with a replaced file, the factory
    // values apply only after a refresh.
    if (!state_->data.save_parameters(ParametersFile::factory_text())) return status::kStorageFailed;
    state_->parameters.reset();
    SIM_LOG(state_->reporter, LogLevel::kInfo, "parameters file reset to the factory copy");
    return status::kOk;
}

}  // namespace tolv_sim
