#pragma once
// Everything a Controller holds, shared by the files that implement its
// operations (controller_*.cpp), and the helpers they have in common.
//
// What each running mode allows (others: kNotAllowed):
//
//   operation                         NAVIGATE MAPPING CHARGING MAINTAIN STOP START
//   setControlSpeed                      x        x               x
//   setNavGoal                           x
//   charging to the board                x
//   leaving the board                                    x
//   relocation                           x        x               x       x
//   saveMap                                       x
//   switchMap                            x                        x       x
//   firmware update, calibration                                  x
//   changeRunningMode                    x        x      (STOP)   x       x
//   map, station, path, area edits       x        x      x        x       x
//
// START is the few seconds of a restart (kRestartSeconds). CHARGING is only
// entered and left through the charging commands; changeRunningMode may only
// ask for MAPPING, NAVIGATE, MAINTAIN or STOP (else kInvalidArgument), and
// from CHARGING only for STOP. Commands that need the vehicle still answer
// kBusy while it navigates, charges or is moved by speed commands.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/async_commands.hpp"
#include "vehicle/battery.hpp"
#include "services/calibration.hpp"
#include "controller/controller.hpp"
#include "storage/data_dir.hpp"
#include "controller/error_board.hpp"
#include "storage/map_store.hpp"
#include "controller/navigation.hpp"
#include "services/network.hpp"
#include "services/parameters.hpp"
#include "controller/reporter.hpp"
#include "services/script_runner.hpp"
#include "services/software.hpp"
#include "planning/route_planner.hpp"
#include "planning/world_model.hpp"
#include "vehicle/laser_scanner.hpp"

namespace tolv_sim {

constexpr double kRestartSeconds = 3.0;
constexpr double kPromptSeconds = 3.0;
constexpr double kMappingScanPeriod = 0.2;  // s between laser scans folded into the map being built
constexpr double kBoardSearchRange = 5.0;   // m: how far ahead a charging board is looked for
constexpr double kDockingGap = 0.06;        // m left between the footprint and the board when docked
constexpr const char* kChargingStationType = "charging";
// Station identifier that means "the default" in the charging commands.
constexpr const char* kDefaultStationId = "99999";

enum class ChargePhase { kIdle, kToBoard, kOnBoard, kLeaving };

struct ChargingState {
    ChargePhase phase = ChargePhase::kIdle;
    tolv_interface::AutoChargingType type = tolv_interface::AutoChargingType::NONE;
    tolv_interface::StationMark station{};  // the charging station (where docking starts)
    std::string leave_station_id;
    tolv_interface::Speed max_speed{};
    uint64_t navigation = 0;  // sequence of the navigation that carries it out
    bool go_when_low = false;    // LOW_POWER_TO_BOARD waiting for a low battery
    bool leave_when_high = false;  // HIGH_POWER_LEAVE_BOARD waiting for a charged battery
};

struct Controller::State {
    State(ControllerOptions options, ControllerSinks sinks);

    ControllerOptions options;
    ControllerClock clock;
    Reporter reporter;
    DataDir data;
    ParametersFile parameters;
    Settings settings;
    MapStore maps;
    AsyncCommands async{reporter};
    ErrorBoard errors;
    ScriptRunner script{reporter};
    Network network;
    SoftwareManager software{reporter};
    Calibration calibration{reporter};
    Navigation navigation{reporter, errors};
    Battery battery;
    ChargingState charging;

    std::string name;
    tolv_interface::Header leave_board_target{};
    tolv_interface::RunningMode mode = tolv_interface::RunningMode::NAVIGATE;
    tolv_interface::RunningMode pending_mode = tolv_interface::RunningMode::NONE;  // while a mode change runs
    tolv_interface::Pose2d pose{};
    tolv_interface::Speed speed{};
    tolv_interface::Speed manual{};
    bool manual_active = false;
    double manual_age = 0.0;
    bool blocked = false;
    bool localization_loss = false;
    double total_dist = 0.0, current_dist = 0.0, total_time = 0.0, current_time = 0.0;
    double restart_left = 0.0, prompt_left = 0.0;
    std::vector<int8_t> mapping_grid;
    double scan_timer = 0.0;
    LaserScanner laser;
    std::vector<Disc> neighbours;  // the other vehicles near, as others_near() last found them

    // The current map as a world; rebuilt when the current map changed.
    const WorldModel& world();
    // The current map's path network for the vehicle's radius; rebuilt when
    // either changed.
    const PathNetwork& path_network();
    int64_t now() const { return clock.now(); }
    // A header stamped now on the current map.
    tolv_interface::Header header(const std::string& id) const;
    // Stores controller.json with `change` applied to what it records now
    // (current map, name, leave-board target) and makes the change only
    // once it is stored: kOk, or kStorageFailed with nothing changed.
    int change_controller_record(const std::function<void(ControllerRecord&)>& change);
    // Makes a map current when there was none: the vehicle is put at its
    // start pose on it (the options' start pose, else the map's charger).
    void adopt_first_map(const std::string& map_id);
    // Whether the vehicle found a start spot: false only on a fleet's floor
    // without a free one, where it stands at the map's start pose.
    bool place_at_start();
    // On a fleet's floor (controller_fleet.cpp); without one, every vehicle
    // is alone: nothing is published, nothing stands near, every place is free.
    // The first free start spot of the current map, claimed on the floor.
    std::optional<tolv_interface::Pose2d> claim_start_spot();
    // Tells the floor where the vehicle stands now, when that changed.
    void publish_body();
    // Fills `neighbours` with the other vehicles on the current map within
    // `range` of `centre`.
    void others_near(Vec2 centre, double range);
    // Whether the vehicle's body at `centre` on map `map_id` keeps the gap
    // from every other vehicle.
    bool free_on_floor(const std::string& map_id, Vec2 centre) const;
    // Whether the step from the current pose to `next` brings the footprint
    // closer to another vehicle than a safety field lets it come.
    bool closing_in_on_vehicle(const tolv_interface::Pose2d& next);
    void set_mode(tolv_interface::RunningMode next);
    // Stops speed commands and any navigation: something else takes the vehicle.
    void halt_motion();
    bool moving() const;
    void log(LogLevel level, const char* file, int line, const std::string& text) {
        reporter.log(level, file, line, text);
    }

    // step() without its guard.
    void advance(double dt);
    // Per-area parts of step(), in controller_*.cpp.
    void step_vehicle(double dt);
    void step_charging(double dt);
    // The command behind the charging operations (controller_charging.cpp).
    int charging_command(const tolv_interface::AutoChargingCommand& command);

private:
    // Shared with the controllers on the same stored map (map_keyed_cache.hpp).
    std::shared_ptr<const WorldModel> world_ = std::make_shared<const WorldModel>();
    std::shared_ptr<const MapAllInfo> world_map_;  // the stored map world_ was built from
    std::shared_ptr<const PathNetwork> network_;
    std::shared_ptr<const MapAllInfo> network_map_;  // the stored map network_ was built from
    double network_radius_ = 0.0;
    uint64_t world_revision_ = std::numeric_limits<uint64_t>::max();
    // What publish_body() last told the floor.
    bool body_published_ = false;
    std::string published_map_;
    Disc published_body_;
};

}  // namespace tolv_sim
