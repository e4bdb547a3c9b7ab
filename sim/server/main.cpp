// tolv-sim: a simulated AGV controller that speaks the controller protocol
// (docs/protocol.md), for developing and testing against libtolv_sdk.
// The help text names the documentation by what it is, not by its path in
// a checkout: an installed tolv-sim has no checkout beside it.
#include <CLI/CLI.hpp>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>
#include <optional>
#include <pthread.h>
#include <string>

#include "controller/protocol_version.hpp"
#include "credentials.hpp"
#include "data_folder_lock.hpp"
#include "fleet.hpp"
#include "fleet/floor.hpp"
#include "fleet_layout.hpp"
#include "folder_checks.hpp"
#include "listen_address.hpp"
#include "plant.hpp"
#include "server_log.hpp"
#include "start_pose_option.hpp"
#include "user_data_dir.hpp"

namespace {

constexpr uint16_t kDefaultPort = 7766;

// "tolv-sim 0.1.0 (controller protocol 1)": the project's version, which the
// build passes in from project(VERSION ...), and the protocol it speaks.
std::string version_text() {
    // The leading std::string makes each + a concatenation; two string literals could not be
    // added.
    return std::string("tolv-sim ") + TOLV_SIM_VERSION + " (controller protocol " +
           std::to_string(tolv_sim::kControllerProtocolVersion) + ")";
}

const char* const kDescription =
    "tolv-sim: a simulated AGV controller for libtolv_sdk and pykest_tolv_sdk.\n"
    "\n"
    "Speaks the controller protocol (MessagePack-RPC over TCP; the protocol\n"
    "reference of the pykest_tolv_sdk documentation describes it) to any number\n"
    "of clients at once. Clients log in before any other request.\n"
    "\n"
    "Data: without options it serves the sample warehouse from the user's data\n"
    "folder (${XDG_DATA_HOME:-~/.local/share}/tolv-sim/warehouse), copied there\n"
    "on first start or when that folder is empty; --data-dir DIR serves DIR\n"
    "instead, --empty an empty controller that keeps nothing on disk. A data\n"
    "folder is served by one simulator at a time: a second one on the same\n"
    "folder refuses to start and names the first one's PID.\n"
    "\n"
    "Login: the user name and password come from the environment variables\n"
    "TOLV_SIM_USER and TOLV_SIM_PASSWORD, else from --credentials FILE (lines\n"
    "user=NAME and password=SECRET), else the development default admin / admin.\n"
    "\n"
    "The first line on standard output is 'listening on HOST:PORT'; with\n"
    "--test-control the second is 'test control on 127.0.0.1:PORT' (the\n"
    "test-control reference of the documentation describes that port).\n"
    "\n"
    "Fleet: --vehicles N serves N vehicles in one warehouse, each a controller\n"
    "of its own on ports PORT to PORT+N-1, with its data in the folder\n"
    "vehicle-K of the fleet's folder (--data-dir, else\n"
    "${XDG_DATA_HOME:-~/.local/share}/tolv-sim/fleet); a vehicle folder that is\n"
    "missing or empty is seeded with the sample warehouse. The first N lines are\n"
    "'listening on HOST:PORT', one per vehicle in order, then, with\n"
    "--test-control, N 'test control on' lines.\n"
    "\n"
    "Plant: --plant --vehicles N [--seed S] serves the vehicles in a plant made\n"
    "for their number, in memory: vehicle K starts on its own parking spot\n"
    "park-K, and a road network of stored paths joins the spots to racks along\n"
    "one-way aisles with pick stations, to charging boards and to drop stations\n"
    "(the plant section of the simulator reference of the documentation). The\n"
    "same N and S give the same plant.\n"
    "\n"
    "What stays on disk: the user's data folder\n"
    "${XDG_DATA_HOME:-~/.local/share}/tolv-sim keeps the warehouse and fleet\n"
    "folders across runs, about 0.5 MB per vehicle. To remove them, stop every\n"
    "tolv-sim and run: rm -rf \"${XDG_DATA_HOME:-$HOME/.local/share}/tolv-sim\".\n"
    "--empty and --plant keep nothing on disk.\n"
    "\n"
    "SIGINT or SIGTERM stops the simulator cleanly.";

// What the command line says, before it is laid out into vehicles.
struct CommandLine {
    tolv_sim::ServerOptions server;  // what every vehicle's server shares
    std::string data_dir;
    bool empty = false;
    std::size_t vehicles = 1;
    std::optional<std::string> start_pose;
    std::optional<std::string> start_poses_file;
    bool plant = false;
    uint64_t seed = tolv_sim::kDefaultPlantSeed;
    double tick_hz = 20.0;
    double time_scale = 1.0;
};

// The data folder of each vehicle: `folder` itself for one vehicle (served
// as it is), else its vehicle-K folders, each seeded with the sample
// warehouse when missing or empty, whether --data-dir or the user's data
// folder holds them: a fleet is there to drive in one warehouse, and an
// empty one is what --empty is for. None at all for an empty controller.
std::vector<std::string> vehicle_data_dirs(const std::string& folder, std::size_t vehicles) {
    std::vector<std::string> dirs(vehicles);
    if (folder.empty()) return dirs;
    if (vehicles == 1) return {folder};
    for (std::size_t i = 0; i < vehicles; ++i) {
        const auto dir = std::filesystem::path(folder) / tolv_sim::vehicle_folder(i + 1);
        tolv_sim::seed_with_sample(dir, tolv_sim::sample_warehouse_dir);
        dirs[i] = dir.string();
    }
    return dirs;
}

// One ServerOptions per vehicle. One vehicle alone is the plain tolv-sim:
// no floor, the default name and serial number. In a plant every vehicle
// starts on the one shared map, on its own parking spot.
tolv_sim::FleetOptions lay_out(const CommandLine& command, const std::vector<std::string>& data_dirs,
                               const std::optional<tolv_sim::Plant>& plant) {
    tolv_sim::FleetOptions fleet;
    fleet.tick_hz = command.tick_hz;
    fleet.time_scale = command.time_scale;
    std::vector<tolv_interface::Pose2d> poses;
    if (command.start_poses_file) poses = tolv_sim::read_start_poses(*command.start_poses_file, command.vehicles);
    if (command.start_pose) poses.push_back(tolv_sim::parse_start_pose(*command.start_pose));
    std::shared_ptr<const tolv_interface::MapAllInfo> plant_map;
    if (plant) {
        poses = plant->parking;
        plant_map = std::make_shared<const tolv_interface::MapAllInfo>(plant->map);
    }
    const auto floor = command.vehicles > 1 ? std::make_shared<tolv_sim::Floor>(command.vehicles) : nullptr;
    for (std::size_t i = 0; i < command.vehicles; ++i) {
        tolv_sim::ServerOptions vehicle = command.server;
        vehicle.port = tolv_sim::vehicle_port(command.server.port, i, "--port");
        vehicle.control_port = tolv_sim::vehicle_port(command.server.control_port, i, "--control-port");
        vehicle.controller.data_dir = data_dirs[i];
        vehicle.controller.start_map = plant_map;
        if (!poses.empty()) vehicle.controller.start_pose = poses[i];
        if (floor) {
            vehicle.controller.floor = floor;
            vehicle.controller.floor_place = i;
            vehicle.controller.name = tolv_sim::vehicle_name(i + 1);
            vehicle.controller.serial_number = tolv_sim::vehicle_serial_number(i + 1);
            vehicle.log_source = vehicle.controller.name;
        }
        fleet.vehicles.push_back(std::move(vehicle));
    }
    return fleet;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command;
    command.server.port = kDefaultPort;
    std::optional<std::string> credentials_file;

    CLI::App app(kDescription, "tolv-sim");
    app.set_version_flag("--version", version_text(), "Print the version and the controller protocol version, and exit");
    app.add_option("--host", command.server.host, "Address or host name to listen on (127.0.0.1, ::1, localhost, ...)")
        ->capture_default_str();
    app.add_option("--port", command.server.port,
                   "TCP port to listen on (of the first vehicle; the others on the ports after it); 0 picks a free "
                   "port")
        ->capture_default_str();
    app.add_option("--vehicles", command.vehicles,
                   "Vehicles to serve in one warehouse, each on a port and in a data folder of its own")
        ->check(CLI::Range(std::size_t(1), tolv_sim::kMaxVehicles))
        ->capture_default_str();
    auto* data_dir = app.add_option("--data-dir", command.data_dir,
                                    "Directory where maps, stations, paths, areas and parameters persist (of a fleet: "
                                    "the directory of its vehicle-K folders)");
    auto* empty =
        app.add_flag("--empty", command.empty, "Start an empty controller that keeps nothing on disk")->excludes(data_dir);
    auto* start_pose =
        app.add_option("--start-pose", command.start_pose,
                       "X,Y,THETA where the vehicle stands at start (m, m, rad); default: the current map's first "
                       "charging station, else its first station, else 0,0,0")
            ->check([](const std::string& text) {
                try {
                    tolv_sim::parse_start_pose(text);
                    return std::string();
                } catch (const std::invalid_argument& e) {
                    return std::string(e.what());
                }
            });
    auto* start_poses =
        app.add_option("--start-poses", command.start_poses_file,
                       "File of start poses, one X,Y,THETA a line, for the vehicles in order; default: the current "
                       "map's charging and parking stations, then its other stations, then free spots")
            ->check(CLI::ExistingFile)
            ->excludes(start_pose);
    auto* plant = app.add_flag("--plant", command.plant,
                               "Serve the vehicles in a plant made for their number: a parking spot for each, where "
                               "it starts, racks along one-way aisles, pick, drop and charging stations, and a road "
                               "network of stored paths. Kept in memory only")
                      ->excludes(data_dir)
                      ->excludes(empty)
                      ->excludes(start_pose)
                      ->excludes(start_poses);
    app.add_option("--seed", command.seed, "Seed of the plant's layout: where its pick and drop stations stand")
        ->needs(plant)
        ->capture_default_str();
    app.add_option("--credentials", credentials_file, "File with the accepted login (user=... and password=... lines)")
        ->check(CLI::ExistingFile);
    app.add_option("--tick-rate", command.tick_hz, "Simulation steps per second (real time)")
        ->check(CLI::Range(20.0, 1000.0))
        ->capture_default_str();
    app.add_option("--time-scale", command.time_scale,
                   "Simulated seconds per real second; above 1 runs faster than real time")
        ->check(CLI::Range(0.01, 1000.0))
        ->capture_default_str();
    app.add_flag("--verbose", command.server.verbose, "Also print the controller's log lines on standard error");
    app.add_flag("--test-control", command.server.test_control,
                 "Open the test-control port on 127.0.0.1: request journal, scripted responses, events and log "
                 "lines on demand. For tests only");
    app.add_flag("--journal-secrets", command.server.journal_secrets,
                 "Show the Wi-Fi and hotspot passwords in the test-control journal (masked otherwise)");
    app.add_option("--control-port", command.server.control_port,
                   "Port of the test-control port (of the first vehicle; the others on the ports after it); 0 picks "
                   "a free port")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    // SIGINT and SIGTERM are taken by sigwait() below, never by another thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        if (command.start_pose && command.vehicles > 1)
            throw std::runtime_error("--start-pose places one vehicle: give a fleet --start-poses FILE");
        command.server.host = tolv_sim::resolve_listen_address(command.server.host);
        const bool user_folder = !command.empty && !command.plant && command.data_dir.empty();
        if (user_folder) {
            command.data_dir = (command.vehicles == 1 ? tolv_sim::user_warehouse_dir() : tolv_sim::user_fleet_dir())
                                   .string();
        }
        // Held until the simulator has stopped; the kernel releases it if
        // the process dies first. A fleet holds its fleet folder.
        std::optional<tolv_sim::DataFolderLock> data_lock;
        std::optional<tolv_sim::Plant> plant_world;
        if (command.plant) {
            plant_world = tolv_sim::make_plant(command.vehicles, command.seed);
            tolv_sim::server_log("info", "a plant for " + std::to_string(command.vehicles) + " vehicle(s), seed " +
                                             std::to_string(command.seed) + ": " + tolv_sim::describe(*plant_world) +
                                             "; nothing kept on disk");
        } else if (command.data_dir.empty()) {
            tolv_sim::server_log("info", command.vehicles == 1 ? "empty controller, nothing kept on disk"
                                                               : "empty controllers, nothing kept on disk");
        } else {
            data_lock.emplace(command.data_dir);
            tolv_sim::server_log("info", "serving the data folder " + command.data_dir +
                                             (data_lock->locked() ? "" : " (read-only: not locked)"));
        }
        const auto data_dirs = vehicle_data_dirs(command.data_dir, command.vehicles);
        tolv_sim::Fleet fleet(lay_out(command, data_dirs, plant_world), tolv_sim::Credentials::load(credentials_file));
        plant_world.reset();  // the vehicles share the map now

        fleet.start();
        for (std::size_t i = 0; i < fleet.size(); ++i) {
            std::cout << "listening on " << fleet.endpoint(i).address().to_string() << ":" << fleet.endpoint(i).port()
                      << "\n";
        }
        for (std::size_t i = 0; i < fleet.size(); ++i) {
            if (const auto port = fleet.control_port(i)) std::cout << "test control on 127.0.0.1:" << *port << "\n";
        }
        std::cout << std::flush;

        int received = 0;
        sigwait(&stop_signals, &received);
        tolv_sim::server_log("info", received == SIGINT ? "SIGINT: stopping" : "SIGTERM: stopping");
        fleet.stop();
    } catch (const tolv_sim::NoStartSpot& e) {
        tolv_sim::server_log("error", std::string(e.what()) +
                                          " (--start-poses FILE; --plant makes a plant with a parking spot for every "
                                          "vehicle)");
        return 1;
    } catch (const std::exception& e) {
        tolv_sim::server_log("error", e.what());
        return 1;
    }
    return 0;
}
