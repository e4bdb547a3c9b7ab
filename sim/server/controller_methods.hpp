#pragma once
// The controller operations that the server dispatches to the engine, by
// wire method name (the TolvInterface member names). setPriority and
// releasePriority are not among them: the server handles those itself.
#include <map>
#include <string>
#include <string_view>

#include "controller/controller.hpp"
#include "tolv_wire/method_binding.hpp"

namespace tolv_sim {

using ControllerMethod = tolv_wire::BoundMethod<Controller>;

const std::map<std::string, ControllerMethod, std::less<>>& controller_methods();

// The operations that change the controller's state (kNeedsPriority in
// tolv_operations/operations.hpp): refused with status::kPriorityHeld while
// another client holds the control priority.
bool needs_priority(std::string_view method);

// Reads of a little state, cheap enough for the server's I/O thread to run
// itself while the controller is idle: their round trip then wakes no other
// thread (ControllerQueue::run_if_idle).
bool is_quick_read(std::string_view method);

}  // namespace tolv_sim
