#pragma once
// Records that describe the controller itself: identity and versions, running
// state, network addresses, firmware updates and calibration.
#include <pybind11/pybind11.h>

namespace tolv_binding {

void register_tolv_details(pybind11::module_& m);
void register_running_info(pybind11::module_& m);
void register_ip_address_info(pybind11::module_& m);
void register_firmware_update_param(pybind11::module_& m);
void register_firmware_update_process_info(pybind11::module_& m);
void register_calibration_process_info(pybind11::module_& m);

}  // namespace tolv_binding
