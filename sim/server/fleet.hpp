#pragma once
// The simulator as a whole: the servers of its vehicles (one for a plain
// tolv-sim, N for `--vehicles N`) on one ServerRuntime (server_runtime.hpp),
// and their test-control ports. However many vehicles, there is one I/O
// thread, one controller thread and one tick thread.
//
// Threads, all owned here: the controller thread and, with test control,
// the test-control workers (from construction), the I/O thread and the tick thread
// (start()), and with test control each vehicle's test-control listening
// thread (test_control.hpp). stop() (also the destructor) ends them in this
// order: the tick thread; the test-control ports, then their workers, after
// the requests in progress; every vehicle's sessions, closed on the I/O
// thread, which then ends; the controller thread, after the operation in
// progress (the ones not yet started are dropped).
#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "control_workers.hpp"
#include "credentials.hpp"
#include "server.hpp"
#include "server_runtime.hpp"
#include "test_control.hpp"

namespace tolv_sim {

struct FleetOptions {
    std::vector<ServerOptions> vehicles;  // at least one
    double tick_hz = 20.0;
    double time_scale = 1.0;
};

class Fleet {
public:
    // Binds every port and makes every controller, in the vehicles' order;
    // throws what they throw.
    Fleet(const FleetOptions& options, const Credentials& credentials);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    std::size_t size() const { return servers_.size(); }
    asio::ip::tcp::endpoint endpoint(std::size_t vehicle) const { return servers_.at(vehicle)->endpoint(); }
    // The vehicle's test-control port; none without test control.
    std::optional<uint16_t> control_port(std::size_t vehicle) const;

    void start();
    // Idempotent.
    void stop();

private:
    FleetOptions options_;
    ServerRuntime runtime_;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
    std::vector<std::unique_ptr<Server>> servers_;
    std::unique_ptr<ControlWorkers> control_workers_;  // with test control only; outlives the ports it serves
    std::vector<std::unique_ptr<TestControl>> controls_;  // null for a vehicle without test control
    std::thread io_thread_;
    bool stopped_ = false;
};

}  // namespace tolv_sim
