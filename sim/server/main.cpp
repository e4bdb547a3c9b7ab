// tolv-sim: a simulated AGV controller that speaks the controller protocol
// (docs/protocol.md), for developing and testing against libtolv_sdk.
// The help text names the documentation by what it is, not by its path in
// a checkout: an installed tolv-sim has no checkout beside it.
#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>

#include "controller/protocol_version.hpp"
#include "credentials.hpp"
#include "data_folder_lock.hpp"
#include "listen_address.hpp"
#include "server.hpp"
#include "server_log.hpp"
#include "start_pose_option.hpp"
#include "test_control.hpp"
#include "user_data_dir.hpp"

namespace {

constexpr uint16_t kDefaultPort = 7766;

// "tolv-sim 0.1.0 (controller protocol 1)": the project's version, which the
// build passes in from project(VERSION ...), and the protocol it speaks.
std::string version_text() {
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
    "SIGINT or SIGTERM stops the simulator cleanly.";

}  // namespace

int main(int argc, char** argv) {
    tolv_sim::ServerOptions options;
    options.port = kDefaultPort;
    std::optional<std::string> credentials_file;
    uint16_t control_port = 0;
    bool empty = false;
    std::optional<std::string> start_pose;

    CLI::App app(kDescription, "tolv-sim");
    app.set_version_flag("--version", version_text(), "Print the version and the controller protocol version, and exit");
    app.add_option("--host", options.host, "Address or host name to listen on (127.0.0.1, ::1, localhost, ...)")
        ->capture_default_str();
    app.add_option("--port", options.port, "TCP port to listen on; 0 picks a free port")->capture_default_str();
    auto* data_dir = app.add_option("--data-dir", options.data_dir,
                                    "Directory where maps, stations, paths, areas and parameters persist");
    app.add_flag("--empty", empty, "Start an empty controller that keeps nothing on disk")->excludes(data_dir);
    app.add_option("--start-pose", start_pose,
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
    app.add_option("--credentials", credentials_file, "File with the accepted login (user=... and password=... lines)")
        ->check(CLI::ExistingFile);
    app.add_option("--tick-rate", options.tick_hz, "Simulation steps per second (real time)")
        ->check(CLI::Range(20.0, 1000.0))
        ->capture_default_str();
    app.add_option("--time-scale", options.time_scale,
                   "Simulated seconds per real second; above 1 runs faster than real time")
        ->check(CLI::Range(0.01, 1000.0))
        ->capture_default_str();
    app.add_flag("--verbose", options.verbose, "Also print the controller's log lines on standard error");
    app.add_flag("--test-control", options.test_control,
                 "Open the test-control port on 127.0.0.1: request journal, scripted responses, events and log "
                 "lines on demand. For tests only");
    app.add_flag("--journal-secrets", options.journal_secrets,
                 "Show the Wi-Fi and hotspot passwords in the test-control journal (masked otherwise)");
    app.add_option("--control-port", control_port, "Port of the test-control port; 0 picks a free port")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    // SIGINT and SIGTERM are taken by sigwait() below, never by another thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        if (start_pose) options.start_pose = tolv_sim::parse_start_pose(*start_pose);
        options.host = tolv_sim::resolve_listen_address(options.host);
        if (!empty && options.data_dir.empty()) options.data_dir = tolv_sim::user_warehouse_dir().string();
        // Held until the simulator has stopped; the kernel releases it if
        // the process dies first.
        std::optional<tolv_sim::DataFolderLock> data_lock;
        if (options.data_dir.empty()) {
            tolv_sim::server_log("info", "empty controller, nothing kept on disk");
        } else {
            data_lock.emplace(options.data_dir);
            tolv_sim::server_log("info", "serving the data folder " + options.data_dir +
                                             (data_lock->locked() ? "" : " (read-only: not locked)"));
        }
        tolv_sim::Server server(options, tolv_sim::Credentials::load(credentials_file));
        std::optional<tolv_sim::TestControl> control;
        if (options.test_control) control.emplace(server, control_port);

        server.start();
        std::cout << "listening on " << server.endpoint().address().to_string() << ":" << server.endpoint().port()
                  << std::endl;
        if (control) {
            control->start();
            std::cout << "test control on 127.0.0.1:" << control->port() << std::endl;
        }

        int received = 0;
        sigwait(&stop_signals, &received);
        tolv_sim::server_log("info", received == SIGINT ? "SIGINT: stopping" : "SIGTERM: stopping");
        if (control) control->stop();
        server.stop();
    } catch (const std::exception& e) {
        tolv_sim::server_log("error", e.what());
        return 1;
    }
    return 0;
}
