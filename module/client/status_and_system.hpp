#pragma once
// Reading the controller's identity and state, and acting on the controller
// as a whole: clock, restart, name, priority, script, errors, prompt and the
// parameters file. Registered in four runs among the other areas' runs.
#include "client/client_class.hpp"

namespace tolv_binding {

void register_status_operations(ClientClass& cls);
void register_parameters_file_operations(ClientClass& cls);
void register_log_message_operation(ClientClass& cls);
void register_system_operations(ClientClass& cls);

}  // namespace tolv_binding
