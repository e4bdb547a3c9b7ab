// tolv-vda5050: serves Tolv vehicles to a fleet manager over VDA 5050 2.x
// (JSON over MQTT), one MQTT connection per vehicle, the controllers through
// libtolv_sdk. docs/vda5050.md describes the configuration file.
#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <sys/resource.h>

#include "config.hpp"
#include "fleet.hpp"
#include "log.hpp"

namespace {

// How long the OFFLINE messages may take to be acknowledged at a stop.
constexpr std::chrono::milliseconds kOfflineGrace{5000};
// sigtimedwait's bound: the wait for a stop signal is never unbounded.
constexpr long kSignalWaitSeconds = 1;

const char* const kUsage =
    "usage: tolv-vda5050 --config FILE\n"
    "       tolv-vda5050 --check-config FILE   check the file and exit\n"
    "       tolv-vda5050 --version\n"
    "\n"
    "Serves the Tolv controllers listed in FILE to a fleet manager over VDA 5050\n"
    "(2.0.0 or 2.1.0, JSON over MQTT). SIGINT or SIGTERM says OFFLINE for every\n"
    "vehicle and stops. The configuration reference is in the documentation\n"
    "(VDA 5050 adapter).\n";

// Each vehicle holds two sockets (broker and controller): a fleet of
// hundreds needs more descriptors than the usual soft limit of 1024.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolv_vda5050;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "tolv-vda5050 " << TOLV_VDA5050_VERSION << " (VDA 5050 2.0.0, 2.1.0)\n";
        return 0;
    }
    const bool check_only = argc == 3 && std::strcmp(argv[1], "--check-config") == 0;
    if (!(argc == 3 && (check_only || std::strcmp(argv[1], "--config") == 0))) {
        std::cerr << kUsage;
        return 2;
    }
    Config config;
    try {
        config = load_config(argv[2]);
    } catch (const ConfigError& error) {
        std::cerr << "tolv-vda5050: error: " << argv[2] << ": " << error.what() << "\n";
        return 1;
    }
    if (check_only) {
        std::cout << argv[2] << ": " << config.vehicles.size() << " vehicles, good\n";
        return 0;
    }
    raise_descriptor_limit();
    // The stop signals are taken by this thread alone, with sigtimedwait:
    // every thread started after this inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<Fleet> fleet;
    try {
        fleet = std::make_unique<Fleet>(config);
    } catch (const std::exception& error) {
        std::cerr << "tolv-vda5050: error: " << error.what() << "\n";
        return 1;
    }
    fleet->start();
    std::string brokers;
    for (const auto& node : config.broker.nodes) {
        brokers += (brokers.empty() ? "" : ", ") + node.host + ":" + std::to_string(node.port);
    }
    log_line("", "serving " + std::to_string(config.vehicles.size()) + " vehicles through " + brokers +
                     " (VDA 5050 " + config.protocol.version + ")");
    const timespec bound{kSignalWaitSeconds, 0};
    int signal_number = -1;
    while (signal_number < 0) signal_number = sigtimedwait(&stop_signals, nullptr, &bound);
    log_line("", std::string("stopping on ") + strsignal(signal_number) + ": every vehicle goes OFFLINE");
    fleet->stop(kOfflineGrace);
    return 0;
}
