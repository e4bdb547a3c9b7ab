#include "controller_host.hpp"

namespace tolv_sim {

ControllerHost::ControllerHost(ControllerOptions options, ControllerSinks sinks)
    : controller_(std::move(options), std::move(sinks)) {}

ControllerHost::~ControllerHost() { stop_ticking(); }

void ControllerHost::start_ticking(double rate_hz, double time_scale) {
    {
        std::lock_guard<std::mutex> lock(tick_mutex_);
        if (ticking_) return;
        ticking_ = true;
    }
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate_hz));
    ticker_ = std::thread([this, period, time_scale] { tick_loop(period, time_scale); });
}

void ControllerHost::stop_ticking() {
    {
        std::lock_guard<std::mutex> lock(tick_mutex_);
        ticking_ = false;
    }
    tick_wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

void ControllerHost::tick_loop(std::chrono::nanoseconds period, double time_scale) {
    const double dt = std::chrono::duration<double>(period).count() * time_scale;
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(tick_mutex_);
    while (ticking_) {
        if (tick_wake_.wait_until(lock, next, [this] { return !ticking_; })) break;
        lock.unlock();
        run([dt](Controller& controller) { controller.step(dt); });
        lock.lock();
        // A fixed rate: a late tick does not shift the ones after it, but a
        // long stall is not made up with a burst either.
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + period;
    }
}

}  // namespace tolv_sim
