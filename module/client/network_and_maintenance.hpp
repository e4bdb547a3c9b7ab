#pragma once
// The controller's network, software versions, board firmware and sensor
// calibration. Registered in two runs.
#include "client/client_class.hpp"
#include "client/default_arguments.hpp"

namespace tolv_binding {

void register_network_operations(ClientClass& cls);
void register_software_firmware_calibration_operations(ClientClass& cls, const DefaultArguments& defaults);

}  // namespace tolv_binding
