/*
 * Binds TolvInterface members that concern the controller as a whole directly to Python methods.
 * All four functions extend the same class object and keep no state of their own, so they can be
 * called at separate points of the registration.
 */
#include "client/status_and_system.hpp"

#include <pybind11/stl.h>

namespace tolv_binding {

namespace py = pybind11;
using tolv_interface::TolvInterface;

// Record types need not be registered before these bindings: conversion looks them up at call
// time. A type still unknown here only shows its native name in the method's signature line.
void register_status_operations(ClientClass& cls) {
    cls.def("set_system_clock", &TolvInterface::setSystemClock, py::arg("stamp"))
        .def("get_agv_details", &TolvInterface::getAgvDetails)
        .def("get_running_info", &TolvInterface::getRunningInfo)
        .def("get_agv_current_pose", &TolvInterface::getAgvCurrentPose)
        .def("get_laser_point_cloud", &TolvInterface::getLaserPointCloud)
        .def("get_async_interface_result_status", &TolvInterface::getAsyncInterfaceResultStatus);
}

// A Python name and its member pointer are tied only by standing side by side; swapping refresh
// and reset would still compile.
void register_parameters_file_operations(ClientClass& cls) {
    cls.def("get_agv_controller_parameters_file", &TolvInterface::getAgvControllerParametersFile)
        .def("set_agv_controller_parameters_file", &TolvInterface::setAgvControllerParametersFile,
             py::arg("agv_parameters"))
        .def("refresh_agv_controller_parameters_file", &TolvInterface::refreshAgvControllerParametersFile)
        .def("reset_agv_controller_parameters_file", &TolvInterface::resetAgvControllerParametersFile);
}

void register_log_message_operation(ClientClass& cls) {
    cls.def("get_agv_log_message", &TolvInterface::getAgvLogMessage);
}

// Argument names are matched to native parameters by position, so name must stay before ip in
// set_priority, or keyword calls would deliver each value to the other parameter.
void register_system_operations(ClientClass& cls) {
    cls.def("restart_agv", &TolvInterface::restartAgv)
        .def("set_agv_name", &TolvInterface::setAgvName, py::arg("agv_name"))
        .def("set_priority", &TolvInterface::setPriority, py::arg("name"), py::arg("ip"))
        .def("release_priority", &TolvInterface::releasePriority)
        .def("script_paused", &TolvInterface::scriptPaused)
        .def("script_resume", &TolvInterface::scriptResume)
        .def("script_stop", &TolvInterface::scriptStop)
        .def("get_script_status", &TolvInterface::getScriptStatus)
        .def("set_script_status", &TolvInterface::setScriptStatus, py::arg("status"))
        .def("error_code_decoder", &TolvInterface::errorCodeDecoder, py::arg("error_code"))
        .def("get_current_error_codes", &TolvInterface::getCurrentErrorCodes)
        .def("sound_light_prompt", &TolvInterface::soundLightPrompt);
}

}  // namespace tolv_binding
