#include "data_model/navigation.hpp"

#include "exposure.hpp"
#include "tolv_interface/navigation.hpp"

namespace tolv_binding {

using namespace tolv_interface;

namespace {

// NavInfo.type predates nav_type (interface 0.7.0) and is kept for older
// programs. Stack level 1 makes the warning name the Python line that reads
// the property; a filter that turns the warning into an error fails the read.
NavType deprecated_nav_type(const NavInfo& info) {
    if (PyErr_WarnEx(PyExc_DeprecationWarning, "NavInfo.type 已弃用，请使用 nav_type 替代", 1) < 0) {
        throw py::error_already_set();
    }
    return info.nav_type;  // a copy, not a view: later changes of nav_type do not show through it
}

}  // namespace

void register_adjust_param(py::module_& m) {
    record_class<AdjustParam>(m, "AdjustParam")
        .def_readwrite("enable", &AdjustParam::enable)
        .def_readwrite("forward_flag", &AdjustParam::forward_flag)
        .def_readwrite("max_distance", &AdjustParam::max_distance)
        .def_readwrite("max_angle", &AdjustParam::max_angle);
}

void register_nav_goal_type(py::module_& m) {
    record_class<NavGoalType>(m, "NavGoalType")
        .def_readwrite("header", &NavGoalType::header)
        .def_readwrite("type", &NavGoalType::type)
        .def_readwrite("target_pose", &NavGoalType::target_pose)
        .def_readwrite("stations_id", &NavGoalType::stations_id)
        .def_readwrite("forward_flag", &NavGoalType::forward_flag)
        .def_readwrite("goal_end_rotate", &NavGoalType::goal_end_rotate)
        .def_readwrite("secondary_adjustment", &NavGoalType::secondary_adjustment)
        .def_readwrite("max_vel", &NavGoalType::max_vel);
}

// The native member between status and nav_type (legacy_type) stays hidden.
void register_nav_info(py::module_& m) {
    auto cls = record_class<NavInfo>(m, "NavInfo");
    cls.def_readwrite("header", &NavInfo::header)
        .def_readwrite("status", &NavInfo::status)
        .def_readwrite("nav_type", &NavInfo::nav_type, "当前导航类型")
        .def_readwrite("auto_charging_type", &NavInfo::auto_charging_type)
        .def_readwrite("goal_station", &NavInfo::goal_station);
    def_record_list(cls, "current_trajectory", &NavInfo::current_trajectory);
    cls.def_property_readonly("type", &deprecated_nav_type,
                              "Deprecated since 0.7.0: 请使用 `nav_type` 替代。此属性返回 nav_type 的值。");
}

void register_auto_charging_command(py::module_& m) {
    record_class<AutoChargingCommand>(m, "AutoChargingCommand")
        .def_readwrite("header", &AutoChargingCommand::header)
        .def_readwrite("auto_charging_type", &AutoChargingCommand::auto_charging_type)
        .def_readwrite("cp_station_id", &AutoChargingCommand::cp_station_id)
        .def_readwrite("leave_to_station_id", &AutoChargingCommand::leave_to_station_id)
        .def_readwrite("max_speed", &AutoChargingCommand::max_speed);
}

}  // namespace tolv_binding
