#pragma once
// Owns one simulated controller and the lock that serialises every call into
// it: the operations of its clients (on the controller or the I/O thread)
// and its steps in simulated time (on the tick thread, tick_scheduler.hpp).
#include <mutex>
#include <utility>

#include "controller/controller.hpp"

namespace tolv_sim {

class ControllerHost {
public:
    // Throws what the controller's constructor throws (a start pose taken
    // by another vehicle of the fleet).
    ControllerHost(ControllerOptions options, ControllerSinks sinks);
    ControllerHost(const ControllerHost&) = delete;
    ControllerHost& operator=(const ControllerHost&) = delete;

    // Runs `work` with the controller, under the controller lock. The
    // controller's sinks may be called inside; they must not call back here.
    template <class Work>
    decltype(auto) run(Work&& work) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<Work>(work)(controller_);
    }

private:
    std::mutex mutex_;
    Controller controller_;
};

}  // namespace tolv_sim
