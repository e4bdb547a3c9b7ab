/*
 * Steps the added controllers in turn from one thread at a fixed real rate. start() launches
 * run(), which sleeps on the condition variable until the next deadline; stop() clears the shared
 * flag under the mutex, wakes the thread and joins it. The host list is read without the mutex, so
 * it has to be complete before start().
 */
#include "tick_scheduler.hpp"

namespace tolv_sim {

TickScheduler::~TickScheduler() { stop(); }

void TickScheduler::add(ControllerHost& host) { hosts_.push_back(&host); }

void TickScheduler::start(double rate_hz, double time_scale) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ticking_) return;
        ticking_ = true;
    }
    const auto period =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate_hz));
    thread_ = std::thread([this, period, time_scale] { run(period, time_scale); });
}

void TickScheduler::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ticking_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TickScheduler::run(std::chrono::nanoseconds period, double time_scale) {
    // At 50 Hz and a time scale of 2, the period is 20 ms and each step advances 0.04 s of
    // simulated time.
    const double dt = std::chrono::duration<double>(period).count() * time_scale;
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(mutex_);
    while (ticking_) {
        if (wake_.wait_until(lock, next, [this] { return !ticking_; })) break;
        // Released while stepping, so stop() can clear the flag during a slow tick; the loop
        // condition then sees it.
        lock.unlock();
        for (ControllerHost* host : hosts_) host->run([dt](Controller& controller) { controller.step(dt); });
        lock.lock();
        // A fixed rate: a late tick does not shift the ones after it, but a
        // long stall is not made up with a burst either.
        next += period;
        const auto now = std::chrono::steady_clock::now();
        // With a 20 ms period, a tick that ends 5 ms late keeps the old schedule, but after a 500
        // ms stall the next tick comes 20 ms from now.
        if (next < now) next = now + period;
    }
}

}  // namespace tolv_sim
