/*
 * Generates one for_each_field overload per record struct from macro-written field lists, then
 * supplies a trait that tells at compile time whether a type has such an overload. A caller passes
 * a record and a callable; overload resolution picks the matching list, and the callable gets each
 * listed name with a reference to the live member. The walk goes one level deep: a nested record
 * such as a header arrives whole, and a visitor that wants its fields must call for_each_field on
 * it again. The trait lets generic code tell such records from plain values. The macros are
 * undefined once the last record is listed, so none of them reaches an including file.
 */
#pragma once
// Field reflection for every controller record: for_each_field(record, visit)
// calls visit("field_name", member) for each field in declaration order. The
// wire codec and the simulator's persistence both walk records this way, so
// a field added to a record is added here once and travels everywhere.
//
// Deliberately independent of any serialisation library.
#include <type_traits>

#include "tolv_interface/device_status.hpp"
#include "tolv_interface/identity.hpp"
#include "tolv_interface/maps.hpp"
#include "tolv_interface/navigation.hpp"
#include "tolv_interface/working_status.hpp"

namespace tolv_wire {

namespace ti = tolv_interface;

// Each record's field list is written once; the template serves both const
// and non-const records.
#define TOLV_WIRE_FIELD(name) visit(#name, r.name)
// Defines the overload for one record type. The field entries become operands of the comma
// operator, which runs them left to right: ti::Speed gets the body visit("v", r.v), visit("w",
// r.w). The order of the list is therefore the order of the calls, and renaming a member changes
// the string that visitors see. A member left out of the list is skipped without a compile error.
// For a const record, Record deduces as const, so the visitor receives const references. The
// enable_if condition differs per Type, which keeps the many templates distinct, and it demands
// the exact type: a struct derived from a record does not match its base's overload.
#define TOLV_WIRE_RECORD(Type, ...)                                                 \
    template <class Record, class Visitor,                                        \
              std::enable_if_t<std::is_same_v<std::remove_const_t<Record>, Type>, int> = 0> \
    void for_each_field(Record& r, Visitor&& visit) {                             \
        __VA_ARGS__;                                                              \
    }

// Identity and kinematics
TOLV_WIRE_RECORD(ti::Header, TOLV_WIRE_FIELD(id), TOLV_WIRE_FIELD(name), TOLV_WIRE_FIELD(stamp),
                 TOLV_WIRE_FIELD(map_id), TOLV_WIRE_FIELD(error_code))
TOLV_WIRE_RECORD(ti::Pose2d, TOLV_WIRE_FIELD(x), TOLV_WIRE_FIELD(y), TOLV_WIRE_FIELD(yaw))
TOLV_WIRE_RECORD(ti::Point2d, TOLV_WIRE_FIELD(x), TOLV_WIRE_FIELD(y))
TOLV_WIRE_RECORD(ti::Speed, TOLV_WIRE_FIELD(v), TOLV_WIRE_FIELD(w))

// Device status
TOLV_WIRE_RECORD(ti::AgvDetails, TOLV_WIRE_FIELD(name), TOLV_WIRE_FIELD(version), TOLV_WIRE_FIELD(MFD),
                 TOLV_WIRE_FIELD(SN), TOLV_WIRE_FIELD(communication_version),
                 TOLV_WIRE_FIELD(battery_version), TOLV_WIRE_FIELD(loop_times),
                 TOLV_WIRE_FIELD(surplus_capacity), TOLV_WIRE_FIELD(left_motor_firmware_version),
                 TOLV_WIRE_FIELD(right_motor_firmware_version),
                 TOLV_WIRE_FIELD(master_board_firmware_version),
                 TOLV_WIRE_FIELD(hardware_abstraction_version), TOLV_WIRE_FIELD(error_code_version),
                 TOLV_WIRE_FIELD(max_speed), TOLV_WIRE_FIELD(max_angular))
TOLV_WIRE_RECORD(ti::RunningInfo, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(running_mode),
                 TOLV_WIRE_FIELD(current_speed), TOLV_WIRE_FIELD(location_score),
                 TOLV_WIRE_FIELD(total_dist), TOLV_WIRE_FIELD(current_dist),
                 TOLV_WIRE_FIELD(total_running_time), TOLV_WIRE_FIELD(current_running_time),
                 TOLV_WIRE_FIELD(battery_voltage), TOLV_WIRE_FIELD(battery_current),
                 TOLV_WIRE_FIELD(remaining_voltage), TOLV_WIRE_FIELD(battery_status),
                 TOLV_WIRE_FIELD(safety_edge_status), TOLV_WIRE_FIELD(low_battery),
                 TOLV_WIRE_FIELD(pause), TOLV_WIRE_FIELD(emergency_stop), TOLV_WIRE_FIELD(blocked),
                 TOLV_WIRE_FIELD(localization_loss), TOLV_WIRE_FIELD(fault_alarm))
TOLV_WIRE_RECORD(ti::IpAddressInfo, TOLV_WIRE_FIELD(name), TOLV_WIRE_FIELD(type), TOLV_WIRE_FIELD(device),
                 TOLV_WIRE_FIELD(ipv4_ip), TOLV_WIRE_FIELD(ipv4_gateway), TOLV_WIRE_FIELD(ipv4_method),
                 TOLV_WIRE_FIELD(ipv4_dns), TOLV_WIRE_FIELD(ipv6_ip), TOLV_WIRE_FIELD(ipv6_gateway))
TOLV_WIRE_RECORD(ti::FirmwareUpdateParam, TOLV_WIRE_FIELD(left_motor), TOLV_WIRE_FIELD(right_motor),
                 TOLV_WIRE_FIELD(master_board), TOLV_WIRE_FIELD(firmware_file_path))
TOLV_WIRE_RECORD(ti::FirmwareUpdateProcessInfo, TOLV_WIRE_FIELD(update_info),
                 TOLV_WIRE_FIELD(update_progress))
TOLV_WIRE_RECORD(ti::CalibrationProcessInfo, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(type),
                 TOLV_WIRE_FIELD(status), TOLV_WIRE_FIELD(collected_data_count))

// Maps
TOLV_WIRE_RECORD(ti::MapInfo, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(resolution), TOLV_WIRE_FIELD(width),
                 TOLV_WIRE_FIELD(height), TOLV_WIRE_FIELD(origin), TOLV_WIRE_FIELD(format),
                 TOLV_WIRE_FIELD(data))
TOLV_WIRE_RECORD(ti::StationMark, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(type), TOLV_WIRE_FIELD(pose))
TOLV_WIRE_RECORD(ti::PathStation, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(shape),
                 TOLV_WIRE_FIELD(use_direction), TOLV_WIRE_FIELD(max_speed),
                 TOLV_WIRE_FIELD(start_station_id), TOLV_WIRE_FIELD(end_station_id),
                 TOLV_WIRE_FIELD(control_points))
TOLV_WIRE_RECORD(ti::MapVirtualArea, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(type), TOLV_WIRE_FIELD(shape),
                 TOLV_WIRE_FIELD(width_speed), TOLV_WIRE_FIELD(vertex))
TOLV_WIRE_RECORD(ti::MapAllInfo, TOLV_WIRE_FIELD(map), TOLV_WIRE_FIELD(stations), TOLV_WIRE_FIELD(paths),
                 TOLV_WIRE_FIELD(virtual_areas))

// Navigation and charging
TOLV_WIRE_RECORD(ti::AdjustParam, TOLV_WIRE_FIELD(enable), TOLV_WIRE_FIELD(forward_flag),
                 TOLV_WIRE_FIELD(max_distance), TOLV_WIRE_FIELD(max_angle))
TOLV_WIRE_RECORD(ti::NavGoalType, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(type),
                 TOLV_WIRE_FIELD(target_pose), TOLV_WIRE_FIELD(stations_id),
                 TOLV_WIRE_FIELD(forward_flag), TOLV_WIRE_FIELD(goal_end_rotate),
                 TOLV_WIRE_FIELD(secondary_adjustment), TOLV_WIRE_FIELD(max_vel))
TOLV_WIRE_RECORD(ti::NavInfo, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(status), TOLV_WIRE_FIELD(legacy_type),
                 TOLV_WIRE_FIELD(nav_type), TOLV_WIRE_FIELD(auto_charging_type),
                 TOLV_WIRE_FIELD(goal_station), TOLV_WIRE_FIELD(current_trajectory))
TOLV_WIRE_RECORD(ti::AutoChargingCommand, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(auto_charging_type),
                 TOLV_WIRE_FIELD(cp_station_id), TOLV_WIRE_FIELD(leave_to_station_id),
                 TOLV_WIRE_FIELD(max_speed))

// Asynchronous working status: twelve records of the same shape
#define TOLV_WIRE_WORKING_STATUS(Type) \
    TOLV_WIRE_RECORD(ti::Type, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(status))
TOLV_WIRE_WORKING_STATUS(SaveMapWorkingStatus)
TOLV_WIRE_WORKING_STATUS(SwitchMapWorkingStatus)
TOLV_WIRE_WORKING_STATUS(ChangeModeWorkingStatus)
TOLV_WIRE_WORKING_STATUS(RelocationWorkingStatus)
TOLV_WIRE_WORKING_STATUS(GetGridMapWorkingStatus)
TOLV_WIRE_WORKING_STATUS(SendGridMapWorkingStatus)
TOLV_WIRE_WORKING_STATUS(GetPngMapWorkingStatus)
TOLV_WIRE_WORKING_STATUS(SendPngMapWorkingStatus)
TOLV_WIRE_WORKING_STATUS(SetPngMapAllInfoWorkingStatus)
TOLV_WIRE_WORKING_STATUS(GetPngMapAllInfoWorkingStatus)
TOLV_WIRE_WORKING_STATUS(SetGridMapAllInfoWorkingStatus)
TOLV_WIRE_WORKING_STATUS(GetGridMapAllInfoWorkingStatus)
#undef TOLV_WIRE_WORKING_STATUS

TOLV_WIRE_RECORD(ti::AsyncInterfaceResultStatus, TOLV_WIRE_FIELD(header), TOLV_WIRE_FIELD(save_map_status),
                 TOLV_WIRE_FIELD(switch_map_status), TOLV_WIRE_FIELD(change_running_mode_status),
                 TOLV_WIRE_FIELD(relocation_status), TOLV_WIRE_FIELD(get_grid_map_status),
                 TOLV_WIRE_FIELD(send_grid_map_status), TOLV_WIRE_FIELD(get_png_map_status),
                 TOLV_WIRE_FIELD(send_png_map_status), TOLV_WIRE_FIELD(set_png_all_status),
                 TOLV_WIRE_FIELD(get_png_all_status), TOLV_WIRE_FIELD(set_grid_all_status),
                 TOLV_WIRE_FIELD(get_grid_all_status))

#undef TOLV_WIRE_RECORD
#undef TOLV_WIRE_FIELD

namespace detail {
struct IgnoreField {
    // Field& also binds to const members, since Field then deduces as const, so the one template
    // accepts the fields of const and non-const records alike. The call does nothing with either
    // argument.
    template <class Field>
    void operator()(const char*, Field&) const {}
};
}  // namespace detail

// True for the record types above: those that for_each_field can walk.
template <class T, class = void>
struct is_record : std::false_type {};
// Chosen when a for_each_field call on a T lvalue is well formed; otherwise substitution fails
// quietly and the primary template answers false, as it does for int or void. The call is never
// evaluated, and because the overloads return void their bodies are not instantiated, so a
// misspelt field name shows up only when a record is really walked. Keep this below the record
// lists: ordinary lookup finds only overloads already declared here, and argument-dependent lookup
// searches the namespaces of the record and of IgnoreField, not tolv_wire itself.
template <class T>
struct is_record<T, std::void_t<decltype(for_each_field(std::declval<T&>(), detail::IgnoreField{}))>>
    : std::true_type {};
// Shorthand usable in if constexpr to choose between walking a value's fields and treating it as a
// single value. It is true for ti::Pose2d, const ti::Pose2d and ti::Pose2d&, because the check
// forms T& and the overloads strip const. It is false for a pointer to a record or a std::vector
// of records, so generic code has to handle the container first and then ask again about its
// elements.
template <class T>
constexpr bool is_record_v = is_record<T>::value;

}  // namespace tolv_wire
