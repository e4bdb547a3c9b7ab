#pragma once
// Owns the simulated controller, the lock that serialises every call into it,
// and the tick thread that advances its simulated time.
//
// Tick thread: started by start_ticking(), it calls Controller::step(dt) at a
// fixed rate, with dt = real period x time scale; stop_ticking() (also run by
// the destructor) wakes and joins it.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "controller/controller.hpp"

namespace tolv_sim {

class ControllerHost {
public:
    ControllerHost(ControllerOptions options, ControllerSinks sinks);
    ~ControllerHost();
    ControllerHost(const ControllerHost&) = delete;
    ControllerHost& operator=(const ControllerHost&) = delete;

    // Runs `work` with the controller, under the controller lock. The
    // controller's sinks may be called inside; they must not call back here.
    template <class Work>
    decltype(auto) run(Work&& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<Work>(work)(controller_);
    }

    void start_ticking(double rate_hz, double time_scale);
    void stop_ticking();

private:
    void tick_loop(std::chrono::nanoseconds period, double time_scale);

    std::mutex mutex_;
    Controller controller_;

    std::mutex tick_mutex_;
    std::condition_variable tick_wake_;
    bool ticking_ = false;
    std::thread ticker_;
};

}  // namespace tolv_sim
