#pragma once
// Running mode, direct speed control, navigation, relocalisation and the
// charging-board commands. Registered in two runs.
#include "client/client_class.hpp"
#include "client/default_arguments.hpp"

namespace tolv_binding {

void register_motion_operations(ClientClass& cls, const DefaultArguments& defaults);
void register_charging_operations(ClientClass& cls, const DefaultArguments& defaults);

}  // namespace tolv_binding
