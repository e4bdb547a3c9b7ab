/*
 * Defines the Python classes for six native records that describe the controller. Each property
 * reads and writes the native member directly, with type conversion but no range check or other
 * logic. Assigning to a property therefore changes only that object in memory and sends nothing to
 * the controller. Only RunningInfo and CalibrationProcessInfo expose a header, so code that
 * handles these records alike cannot count on one.
 */
#include "data_model/device_status.hpp"

#include "exposure.hpp"
#include "tolv_interface/device_status.hpp"

namespace tolv_binding {

using namespace tolv_interface;

// Python knows the native AgvDetails as TolvDetails. error_code_version is
// registered after max_angular, where programs written for this class find it
// in the class namespace.
void register_tolv_details(py::module_& m) {
    // pybind11 finds the Python class by the C++ type, so a native AgvDetails converted to Python
    // arrives as TolvDetails without further mapping. Assigning name here edits the record only;
    // the client method set_agv_name is the call that goes to the controller interface.
    record_class<AgvDetails>(m, "TolvDetails")
        .def_readwrite("name", &AgvDetails::name)
        .def_readwrite("version", &AgvDetails::version)
        .def_readwrite("MFD", &AgvDetails::MFD)
        .def_readwrite("SN", &AgvDetails::SN)
        .def_readwrite("communication_version", &AgvDetails::communication_version)
        .def_readwrite("battery_version", &AgvDetails::battery_version)
        .def_readwrite("loop_times", &AgvDetails::loop_times)
        .def_readwrite("surplus_capacity", &AgvDetails::surplus_capacity)
        .def_readwrite("left_motor_firmware_version", &AgvDetails::left_motor_firmware_version)
        .def_readwrite("right_motor_firmware_version", &AgvDetails::right_motor_firmware_version)
        .def_readwrite("master_board_firmware_version", &AgvDetails::master_board_firmware_version)
        .def_readwrite("hardware_abstraction_version", &AgvDetails::hardware_abstraction_version)
        .def_readwrite("max_speed", &AgvDetails::max_speed)
        .def_readwrite("max_angular", &AgvDetails::max_angular)
        .def_readwrite("error_code_version", &AgvDetails::error_code_version);
}

// For a member of a registered class, such as header, the getter returns a view into this record
// and keeps the record alive. Changing a field through info.header thus changes info itself.
// Writing pause or emergency_stop, by contrast with a client call, has no effect beyond this
// object.
void register_running_info(py::module_& m) {
    record_class<RunningInfo>(m, "RunningInfo")
        .def_readwrite("header", &RunningInfo::header)
        .def_readwrite("running_mode", &RunningInfo::running_mode)
        .def_readwrite("current_speed", &RunningInfo::current_speed)
        .def_readwrite("location_score", &RunningInfo::location_score)
        .def_readwrite("total_dist", &RunningInfo::total_dist)
        .def_readwrite("current_dist", &RunningInfo::current_dist)
        .def_readwrite("total_running_time", &RunningInfo::total_running_time)
        .def_readwrite("current_running_time", &RunningInfo::current_running_time)
        .def_readwrite("battery_voltage", &RunningInfo::battery_voltage)
        .def_readwrite("battery_current", &RunningInfo::battery_current)
        .def_readwrite("remaining_voltage", &RunningInfo::remaining_voltage)
        .def_readwrite("battery_status", &RunningInfo::battery_status)
        .def_readwrite("safety_edge_status", &RunningInfo::safety_edge_status)
        .def_readwrite("low_battery", &RunningInfo::low_battery)
        .def_readwrite("pause", &RunningInfo::pause)
        .def_readwrite("emergency_stop", &RunningInfo::emergency_stop)
        .def_readwrite("blocked", &RunningInfo::blocked)
        .def_readwrite("localization_loss", &RunningInfo::localization_loss)
        .def_readwrite("fault_alarm", &RunningInfo::fault_alarm);
}

// The two address families are not symmetric: IPv4 has an address, gateway, method and DNS entry,
// while IPv6 has only an address and gateway. A new property needs a native member of that name to
// point to.
void register_ip_address_info(py::module_& m) {
    record_class<IpAddressInfo>(m, "IpAddressInfo")
        .def_readwrite("name", &IpAddressInfo::name)
        .def_readwrite("type", &IpAddressInfo::type)
        .def_readwrite("device", &IpAddressInfo::device)
        .def_readwrite("ipv4_ip", &IpAddressInfo::ipv4_ip)
        .def_readwrite("ipv4_gateway", &IpAddressInfo::ipv4_gateway)
        .def_readwrite("ipv4_method", &IpAddressInfo::ipv4_method)
        .def_readwrite("ipv4_dns", &IpAddressInfo::ipv4_dns)
        .def_readwrite("ipv6_ip", &IpAddressInfo::ipv6_ip)
        .def_readwrite("ipv6_gateway", &IpAddressInfo::ipv6_gateway);
}

// A property whose native type is one of the bound enumerations accepts only members of that
// enumeration; assigning a plain integer such as 1 raises a TypeError, because those types are not
// convertible.
void register_firmware_update_param(py::module_& m) {
    record_class<FirmwareUpdateParam>(m, "FirmwareUpdateParam")
        .def_readwrite("left_motor", &FirmwareUpdateParam::left_motor)
        .def_readwrite("right_motor", &FirmwareUpdateParam::right_motor)
        .def_readwrite("master_board", &FirmwareUpdateParam::master_board)
        .def_readwrite("firmware_file_path", &FirmwareUpdateParam::firmware_file_path);
}

// Reading update_progress again returns what this object already holds; following an update takes
// a newly obtained record.
void register_firmware_update_process_info(py::module_& m) {
    record_class<FirmwareUpdateProcessInfo>(m, "FirmwareUpdateProcessInfo")
        .def_readwrite("update_info", &FirmwareUpdateProcessInfo::update_info)
        .def_readwrite("update_progress", &FirmwareUpdateProcessInfo::update_progress);
}

// Unlike NavInfo.type, which is read-only and issues a deprecation warning, type is an ordinary
// writable field here.
void register_calibration_process_info(py::module_& m) {
    record_class<CalibrationProcessInfo>(m, "CalibrationProcessInfo")
        .def_readwrite("header", &CalibrationProcessInfo::header)
        .def_readwrite("type", &CalibrationProcessInfo::type)
        .def_readwrite("status", &CalibrationProcessInfo::status)
        .def_readwrite("collected_data_count", &CalibrationProcessInfo::collected_data_count);
}

}  // namespace tolv_binding
