/*
 * Declares one registration step per enumeration, each adding to the module it is given.
 */
#pragma once
// The controller's enumerations as Python enumeration types, and the module
// aliases of FeedbackStatus.
#include <pybind11/pybind11.h>

namespace tolv_binding {

void register_running_mode(pybind11::module_& m);
void register_feedback_status(pybind11::module_& m);
// Call after register_feedback_status: the aliases are read from the module's FeedbackStatus
// attribute, and looking it up before it exists raises an AttributeError.
void register_feedback_status_aliases(pybind11::module_& m);
void register_map_format(pybind11::module_& m);
void register_path_shape(pybind11::module_& m);
void register_map_virtual_area_type(pybind11::module_& m);
void register_map_virtual_area_shape(pybind11::module_& m);
void register_nav_type(pybind11::module_& m);
void register_auto_charging_type(pybind11::module_& m);
void register_firmware_update_mode(pybind11::module_& m);
void register_calibration_type(pybind11::module_& m);
void register_script_runtime_state(pybind11::module_& m);

}  // namespace tolv_binding
