#pragma once
// Navigation goals, the navigation state and charging commands.
#include <pybind11/pybind11.h>

namespace tolv_binding {

void register_adjust_param(pybind11::module_& m);
void register_nav_goal_type(pybind11::module_& m);
void register_nav_info(pybind11::module_& m);
void register_auto_charging_command(pybind11::module_& m);

}  // namespace tolv_binding
