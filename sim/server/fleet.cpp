/*
 * Creates the servers and optional test controls of all vehicles on one shared runtime_, then
 * starts and stops them in a fixed order. servers_ and controls_ run in parallel: the same index
 * means the same vehicle in both, which is why a vehicle without test control still gets a null
 * entry.
 */
#include "fleet.hpp"

namespace tolv_sim {

// The work guard keeps io.run() from returning whenever no handler happens to be pending.
Fleet::Fleet(const FleetOptions& options, const Credentials& credentials)
    : options_(options), keep_running_(asio::make_work_guard(runtime_.io)) {
    for (const auto& vehicle : options_.vehicles) {
        if (vehicle.test_control && !control_workers_) control_workers_ = std::make_unique<ControlWorkers>();
        servers_.push_back(std::make_unique<Server>(runtime_, vehicle, credentials));
        controls_.push_back(vehicle.test_control
                                ? std::make_unique<TestControl>(*servers_.back(), vehicle.control_port, *control_workers_)
                                : nullptr);
    }
}

Fleet::~Fleet() { stop(); }

std::optional<uint16_t> Fleet::control_port(std::size_t vehicle) const {
    const auto& control = controls_.at(vehicle);
    return control ? std::optional<uint16_t>(control->port()) : std::nullopt;
}

void Fleet::start() {
    for (auto& server : servers_) server->start();
    io_thread_ = std::thread([this] { runtime_.io.run(); });
    runtime_.ticks.start(options_.tick_hz, options_.time_scale);
    for (auto& control : controls_)
        if (control) control->start();
}

void Fleet::stop() {
    if (stopped_) return;
    stopped_ = true;
    runtime_.ticks.stop();
    for (auto& control : controls_)
        if (control) control->stop();
    if (control_workers_) control_workers_->shutdown();
    // Closing is posted so that it runs on the thread that runs the other handlers. io.stop()
    // comes after it in the same handler, and is needed because the work guard would otherwise
    // keep run() going and the join below waiting.
    asio::post(runtime_.io, [this] {
        for (auto& server : servers_) server->close();
        runtime_.io.stop();
    });
    if (io_thread_.joinable()) io_thread_.join();
    runtime_.controller.stop();
}

}  // namespace tolv_sim
