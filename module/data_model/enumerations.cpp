// Every enumeration is a plain py::enum_ (neither arithmetic nor convertible):
// members compare equal only to members of the same type. All but MapFormat
// also bind their member names in the module; a later export of the same name
// replaces an earlier one, so the order of registration decides which member
// a shared name such as NONE ends up with.
#include "data_model/enumerations.hpp"

#include "tolv_interface/enums.hpp"

namespace tolv_binding {

namespace py = pybind11;
using namespace tolv_interface;

void register_running_mode(py::module_& m) {
    py::enum_<RunningMode>(m, "RunningMode")
        .value("NONE", RunningMode::NONE)
        .value("START", RunningMode::START)
        .value("MAPPING", RunningMode::MAPPING)
        .value("NAVIGATE", RunningMode::NAVIGATE)
        .value("CHARGING", RunningMode::CHARGING)
        .value("MAINTAIN", RunningMode::MAINTAIN)
        .value("STOP", RunningMode::STOP)
        .export_values();
}

void register_feedback_status(py::module_& m) {
    py::enum_<FeedbackStatus>(m, "FeedbackStatus")
        .value("NONE", FeedbackStatus::NONE)
        .value("FINISHED", FeedbackStatus::FINISHED)
        .value("FAILED", FeedbackStatus::FAILED)
        .value("RUNNING", FeedbackStatus::RUNNING)
        .value("PAUSED", FeedbackStatus::PAUSED)
        .value("CANCELED", FeedbackStatus::CANCELED)
        .export_values();
}

// Names under which programs refer to the progress of particular commands;
// each is the FeedbackStatus type itself, not a copy or a subclass.
void register_feedback_status_aliases(py::module_& m) {
    for (const char* alias : {"NavStatus", "SaveMapStatus", "SwitchMapStatus", "ChangeRunningModeStatus",
                              "RelocationStatus", "SetPngMapAllInfoStatus", "GetPngMapAllInfoStatus",
                              "GetGridMapStatus", "SendGridMapStatus", "GetPngMapStatus", "SendPngMapStatus",
                              "SetGridMapAllInfoStatus", "GetGridMapAllInfoStatus", "CalibrationStatus"}) {
        m.attr(alias) = m.attr("FeedbackStatus");
    }
}

// Not exported: its members are reached only through the type.
void register_map_format(py::module_& m) {
    py::enum_<MapFormat>(m, "MapFormat")
        .value("NONE", MapFormat::NONE)
        .value("OCCUPANCY_GRID", MapFormat::OCCUPANCY_GRID)
        .value("BASE64_PNG", MapFormat::BASE64_PNG);
}

void register_path_shape(py::module_& m) {
    py::enum_<PathShape>(m, "PathShape")
        .value("NONE", PathShape::NONE)
        .value("LINE", PathShape::LINE)
        .value("ARC", PathShape::ARC)
        .value("BEZIER", PathShape::BEZIER)
        .export_values();
}

void register_map_virtual_area_type(py::module_& m) {
    py::enum_<MapVirtualAreaType>(m, "MapVirtualAreaType")
        .value("NONE", MapVirtualAreaType::NONE)
        .value("OBSTACLE", MapVirtualAreaType::OBSTACLE)
        .value("SLOW_DOWN", MapVirtualAreaType::SLOW_DOWN)
        .value("INFLATE", MapVirtualAreaType::INFLATE)
        .export_values();
}

void register_map_virtual_area_shape(py::module_& m) {
    py::enum_<MapVirtualAreaShape>(m, "MapVirtualAreaShape")
        .value("NONE", MapVirtualAreaShape::NONE)
        .value("LINE", MapVirtualAreaShape::LINE)
        .value("ARC", MapVirtualAreaShape::ARC)
        .value("CIRCLE", MapVirtualAreaShape::CIRCLE)
        .value("POLYGON", MapVirtualAreaShape::POLYGON)
        .export_values();
}

void register_nav_type(py::module_& m) {
    py::enum_<NavType>(m, "NavType")
        .value("NONE", NavType::NONE)
        .value("FREE_TO_POSE", NavType::FREE_TO_POSE)
        .value("FREE_TO_STATION", NavType::FREE_TO_STATION)
        .value("PATH_TO_STATION", NavType::PATH_TO_STATION)
        .export_values();
}

void register_auto_charging_type(py::module_& m) {
    py::enum_<AutoChargingType>(m, "AutoChargingType")
        .value("NONE", AutoChargingType::NONE)
        .value("LOW_POWER_TO_BOARD", AutoChargingType::LOW_POWER_TO_BOARD)
        .value("HIGH_POWER_LEAVE_BOARD", AutoChargingType::HIGH_POWER_LEAVE_BOARD)
        .value("FORCE_TO_BOARD", AutoChargingType::FORCE_TO_BOARD)
        .value("FORCE_LEAVE_BOARD", AutoChargingType::FORCE_LEAVE_BOARD)
        .export_values();
}

void register_firmware_update_mode(py::module_& m) {
    py::enum_<FirmwareUpdateMode>(m, "FirmwareUpdateMode")
        .value("NONE", FirmwareUpdateMode::NONE)
        .value("UPDATE", FirmwareUpdateMode::UPDATE)
        .value("FORCED_UPDATE", FirmwareUpdateMode::FORCED_UPDATE)
        .value("NOT_UPDATE", FirmwareUpdateMode::NOT_UPDATE)
        .export_values();
}

void register_calibration_type(py::module_& m) {
    py::enum_<CalibrationType>(m, "CalibrationType")
        .value("NONE", CalibrationType::NONE)
        .value("LASER_ODOM", CalibrationType::LASER_ODOM)
        .export_values();
}

void register_script_runtime_state(py::module_& m) {
    py::enum_<ScriptRuntimeState>(m, "ScriptRuntimeState")
        .value("RUNNING", ScriptRuntimeState::RUNNING)
        .value("PAUSED", ScriptRuntimeState::PAUSED)
        .value("STOPPED", ScriptRuntimeState::STOPPED)
        .value("ABORTING", ScriptRuntimeState::ABORTING)
        .export_values();
}

}  // namespace tolv_binding
