#pragma once
// The simulated controller: the state a real controller keeps (maps,
// stations, paths, virtual areas, parameters, software, ...) and a vehicle
// that moves in simulated time. It answers the controller operations with
// exactly the client's signatures (checked in the server's build); status
// codes are those of tolv_interface/codes.hpp. Control priority is per
// client and lives in the server, not here.
//
// Not thread-safe: the server serialises every call (operations and step())
// under one lock.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller_clock.hpp"
#include "fleet/floor.hpp"
#include "services/network.hpp"
#include "tolv_interface/tolv_interface.hpp"
#include "tolv_operations/operations.hpp"

namespace tolv_sim {

constexpr const char* kDefaultVehicleName = "tolv-sim";
constexpr const char* kDefaultSerialNumber = "TOLV-SIM-0001";

struct ControllerOptions {
    std::string data_dir;  // where maps, stations, paths, areas and parameters persist; empty: memory only
    // Without a data_dir: a map the controller starts with, current.
    // Controllers given the same one hold it once (a change makes the
    // changing controller a copy of its own), so thousands of vehicles can
    // start on one large map.
    std::shared_ptr<const tolv_interface::MapAllInfo> start_map;
    // The controller's clock at simulated time 0, ns since the Unix epoch
    // (the server may pass the wall clock; tests keep the default).
    int64_t clock_start_ns = kDefaultClockStartNs;
    // The Wi-Fi networks around the vehicle, with the passwords they accept.
    // Empty: the simulator's default networks (docs/simulator.md).
    std::vector<WifiNetwork> wifi_networks;
    // Where the vehicle stands at start; default: the first station of type
    // "charging" of the current map, else its first station, else (0, 0)
    // facing along x.
    std::optional<tolv_interface::Pose2d> start_pose;
    // The vehicle's name (a name stored in the data directory takes its
    // place) and serial number.
    std::string name = kDefaultVehicleName;
    std::string serial_number = kDefaultSerialNumber;
    // The floor this vehicle shares with the other vehicles of a fleet
    // (fleet/floor.hpp) and its place there; null: a vehicle alone. On a
    // floor, a vehicle without start_pose takes the first free start spot
    // of its map (fleet/start_spots.hpp), and a start pose that another
    // vehicle's body takes is refused (the constructor throws
    // std::runtime_error; NoStartSpot when no start spot is left).
    std::shared_ptr<Floor> floor;
    std::size_t floor_place = 0;
};

// Where the controller reports what happens: event codes of codes.hpp and log
// lines (level, source file, source line, text).
struct ControllerSinks {
    std::function<void(int event)> event;
    std::function<void(int level, const std::string& file, int line, const std::string& text)> log;
};

class Controller {
public:
    Controller(ControllerOptions options, ControllerSinks sinks);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Advances simulated time by dt seconds (any dt >= 0: it is cut into
    // steps of at most kMaxStepSeconds).
    void step(double dt);
    static constexpr double kMaxStepSeconds = 0.02;

    // The controller operations, declared from the operations table with
    // the signatures of TolvInterface's members; controller_*.cpp define
    // them, one file per area.
#define TOLV_SIM_DECLARE_OPERATION(name, result, parameters, arguments, access) result name parameters;
    TOLV_ENGINE_OPERATIONS(TOLV_SIM_DECLARE_OPERATION)
#undef TOLV_SIM_DECLARE_OPERATION

    // Map transfers for the server, the same operations as getGridMapFromAgv,
    // getGridMapAllInfo, sendGridMapToAgv and setGridMapAllInfo without
    // copying the map: a get shares the stored map (it stays valid after
    // later changes), a send moves the received map in.
    std::shared_ptr<const tolv_interface::MapInfo> share_grid_map(const tolv_interface::Header& map_header);
    std::shared_ptr<const tolv_interface::MapAllInfo> share_grid_map_all_info(const tolv_interface::Header& map_header);
    int take_grid_map(tolv_interface::MapInfo map);
    int take_grid_map_all_info(tolv_interface::MapAllInfo map_all_info, tolv_interface::Header command_header);

    // Everything the controller holds; defined in controller_state.hpp for
    // the files that implement the operations.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tolv_sim
