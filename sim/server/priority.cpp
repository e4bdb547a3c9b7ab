/*
 * Keeps one optional holder id. take and release both ask allows first, which passes when nobody
 * holds it, so either call can be repeated by the same client.
 */
#include "priority.hpp"

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

int ControlPriority::take(uint64_t client) {
    if (!allows(client)) return status::kPriorityHeld;
    holder_ = client;
    return status::kOk;
}

int ControlPriority::release(uint64_t client) {
    if (!allows(client)) return status::kPriorityHeld;
    forget(client);
    return status::kOk;
}

void ControlPriority::forget(uint64_t client) {
    if (holder_ && *holder_ == client) holder_.reset();
}

}  // namespace tolv_sim
