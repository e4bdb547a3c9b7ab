/*
 * Attaches the driving and charging operations to the Python class, mostly as plain member
 * pointers, so a Python call goes straight to the SDK method. The pointers name TolvInterface, and
 * pybind11 rebinds them to RpcClient, which works only while RpcClient derives from it. Default
 * values are converted and stored when def runs, so the headers in DefaultArguments must exist
 * before either function is called.
 */
#include "client/motion_and_charging.hpp"

namespace tolv_binding {

namespace py = pybind11;
using tolv_interface::RpcClient;
using tolv_interface::TolvInterface;

namespace {

// The older charging operations stay fully working; only their docstring
// points to the command that replaces them.
constexpr const char* kReplacedBySendAutoChargingCommand =
    "自 0.7.0 起废弃，请使用新的 sendAutoChargingCommand(const AutoChargingCommand&) 接口。";

// The controller's station identifier that stands for "the charging board's
// own station" when a caller names none.
constexpr const char* kChargingBoardStation = "99999";

// Lets Python give the two speeds directly instead of building a Speed.
int set_control_speed_from_components(RpcClient& client, double v, double w) {
    return client.setControlSpeed(tolv_interface::Speed{v, w});
}

}  // namespace

// Both set_control_speed entries form one overload set, tried in registration order. A call with
// (0.5, 0.1) has too many arguments for the Speed form and falls through to the adapter, which
// builds Speed{0.5, 0.1}.
void register_motion_operations(ClientClass& cls, const DefaultArguments& defaults) {
    cls.def("change_running_mode", &TolvInterface::changeRunningMode, py::arg("running_mode"),
            py::arg("command_header") = defaults.command_header)
        .def("set_control_speed", &TolvInterface::setControlSpeed, py::arg("speed"))
        .def("set_control_speed", &set_control_speed_from_components, py::arg("v"), py::arg("w"))
        .def("set_nav_goal", &TolvInterface::setNavGoal, py::arg("target"))
        .def("get_nav_info", &TolvInterface::getNavInfo)
        .def("pause_agv_speed", &TolvInterface::pauseAgvSpeed)
        .def("resume_agv_speed", &TolvInterface::resumeAgvSpeed)
        .def("cancel_navigation", &TolvInterface::cancelNavigation)
        .def("relocation", &TolvInterface::relocation, py::arg("init_pose"),
             py::arg("command_header") = defaults.command_header);
}

// An omitted header means stamp 1 for check_power_and_auto_charge but stamp 99999 for the two
// forced operations, so the two defaults are not interchangeable. The bare string that ends some
// entries becomes the Python docstring. The py::arg names are the keywords callers may use, so
// renaming one breaks them.
void register_charging_operations(ClientClass& cls, const DefaultArguments& defaults) {
    cls.def("check_power_and_auto_charge", &TolvInterface::checkPowerAndAutoCharge,
            py::arg("cheader_power_header") = defaults.command_header,
            py::arg("nav_board_charge_station_id") = kChargingBoardStation, kReplacedBySendAutoChargingCommand)
        .def("set_leave_board_target_station", &TolvInterface::setLeaveBoardTargetStation,
             py::arg("leave_board_target_station_header"), kReplacedBySendAutoChargingCommand)
        .def("get_leave_board_target_station", &TolvInterface::getLeaveBoardTargetStation,
             kReplacedBySendAutoChargingCommand)
        .def("forced_agv_to_charging_board", &TolvInterface::forcedAgvToChargingBoard,
             py::arg("forced_charge_header") = defaults.forced_charge_header,
             py::arg("nav_board_charge_station_id") = kChargingBoardStation, kReplacedBySendAutoChargingCommand)
        .def("forced_agv_leave_charging_board", &TolvInterface::forcedAgvLeaveChargingBoard,
             py::arg("forced_leave_charge_header") = defaults.forced_charge_header,
             py::arg("leave_board_target_station_id") = kChargingBoardStation)
        .def("send_auto_charging_command", &TolvInterface::sendAutoChargingCommand,
             py::arg("auto_charging_command"));
}

}  // namespace tolv_binding
