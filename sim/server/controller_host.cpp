/*
 * Builds the controller in place, moving both arguments, without taking the lock.
 */
#include "controller_host.hpp"

namespace tolv_sim {

ControllerHost::ControllerHost(ControllerOptions options, ControllerSinks sinks)
    : controller_(std::move(options), std::move(sinks)) {}

}  // namespace tolv_sim
