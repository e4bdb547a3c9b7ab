/*
 * Stops the shared pool once; the destructor's call after that returns early.
 */
#include "control_workers.hpp"

namespace tolv_sim {

void ControlWorkers::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    pool_.shutdown();
}

}  // namespace tolv_sim
