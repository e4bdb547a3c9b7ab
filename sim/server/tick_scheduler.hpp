#pragma once
// The tick thread: advances the simulated time of every controller of the
// simulator, one after the other, at one fixed rate, with dt = real period x
// time scale. One thread for the whole fleet, however many vehicles: an
// idle controller's step is a few comparisons. Ticking the vehicles in turn
// also means that each one steps against where the others stand after
// their own steps (fleet/floor.hpp).
//
// Thread: start() starts it; stop() (also the destructor) wakes and joins
// it, after the step in progress.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "controller_host.hpp"

namespace tolv_sim {

class TickScheduler {
public:
    TickScheduler() = default;
    ~TickScheduler();
    TickScheduler(const TickScheduler&) = delete;
    TickScheduler& operator=(const TickScheduler&) = delete;

    // Before start(): `host` is stepped on every tick, in the order added,
    // until stop(); it must outlive that.
    void add(ControllerHost& host);
    void start(double rate_hz, double time_scale);
    // Idempotent.
    void stop();

private:
    void run(std::chrono::nanoseconds period, double time_scale);

    std::vector<ControllerHost*> hosts_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ticking_ = false;
    std::thread thread_;
};

}  // namespace tolv_sim
