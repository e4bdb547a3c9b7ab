// Entry point of pykest_tolv_sdk: pybind11's module macro checks that the
// interpreter is the 3.6 the module was built for, then the sequence below
// creates everything the module holds, once, in a fixed order.
//
// The order is observable and load-bearing:
// - member names exported by enumerations share the module namespace, and a
//   later export replaces an earlier one (NONE ends as CalibrationType.NONE,
//   RUNNING and PAUSED as ScriptRuntimeState's, LINE and ARC as
//   MapVirtualAreaShape's);
// - an alias binds the object its target name holds at that moment;
// - pybind11 refuses a class whose name the namespace already holds, so no
//   exported name or alias may be the name of a later type;
// - default arguments are converted when an operation is registered, so their
//   types come first;
// - the namespace keeps insertion order, which programs listing it see.
#include <pybind11/pybind11.h>

#include "client/default_arguments.hpp"
#include "client/motion_and_charging.hpp"
#include "client/network_and_maintenance.hpp"
#include "client/session.hpp"
#include "client/stations_and_maps.hpp"
#include "client/status_and_system.hpp"
#include "data_model/device_status.hpp"
#include "data_model/enumerations.hpp"
#include "data_model/identity.hpp"
#include "data_model/maps.hpp"
#include "data_model/navigation.hpp"
#include "data_model/working_status.hpp"
#include "tolv_interface/working_status.hpp"

PYBIND11_MODULE(pykest_tolv_sdk, m) {
    using namespace tolv_binding;
    using namespace tolv_interface;

    register_tolv_details(m);                    // 1
    register_speed(m);                           // 2
    register_header(m);                          // 3
    register_running_mode(m);                    // 4
    register_running_info(m);                    // 5
    register_pose2d(m);                          // 6
    register_point2d(m);                         // 7
    register_feedback_status(m);                 // 8
    register_feedback_status_aliases(m);         // 9 to 22
    register_map_format(m);                      // 23
    register_map_info(m);                        // 24
    register_map_info_aliases(m);                // 25, 26
    register_map_all_info(m);                    // 27
    register_working_status<SaveMapWorkingStatus>(m, "SaveMapWorkingStatus");                      // 28
    register_working_status<SwitchMapWorkingStatus>(m, "SwitchMapWorkingStatus");                  // 29
    register_working_status<ChangeModeWorkingStatus>(m, "ChangeModeWorkingStatus");                // 30
    register_working_status<RelocationWorkingStatus>(m, "RelocationWorkingStatus");                // 31
    register_working_status<GetGridMapWorkingStatus>(m, "GetGridMapWorkingStatus");                // 32
    register_working_status<SendGridMapWorkingStatus>(m, "SendGridMapWorkingStatus");              // 33
    register_working_status<GetPngMapWorkingStatus>(m, "GetPngMapWorkingStatus");                  // 34
    register_working_status<SendPngMapWorkingStatus>(m, "SendPngMapWorkingStatus");                // 35
    register_working_status<SetPngMapAllInfoWorkingStatus>(m, "SetPngMapAllInfoWorkingStatus");    // 36
    register_working_status<GetPngMapAllInfoWorkingStatus>(m, "GetPngMapAllInfoWorkingStatus");    // 37
    register_working_status_without_constructor<SetGridMapAllInfoWorkingStatus>(m, "SetGridMapAllInfoWorkingStatus");  // 38
    register_working_status_without_constructor<GetGridMapAllInfoWorkingStatus>(m, "GetGridMapAllInfoWorkingStatus");  // 39
    register_async_interface_result_status(m);   // 40
    register_station_mark(m);                    // 41
    register_path_shape(m);                      // 42
    register_path_station(m);                    // 43
    register_map_virtual_area_type(m);           // 44
    register_map_virtual_area_shape(m);          // 45
    register_map_virtual_area(m);                // 46
    register_ip_address_info(m);                 // 47
    register_nav_type(m);                        // 48
    register_adjust_param(m);                    // 49
    register_nav_goal_type(m);                   // 50
    register_auto_charging_type(m);              // 51
    register_nav_info(m);                        // 52
    register_auto_charging_command(m);           // 53
    register_firmware_update_mode(m);            // 54
    register_firmware_update_param(m);           // 55
    register_firmware_update_process_info(m);    // 56
    register_calibration_type(m);                // 57
    register_calibration_process_info(m);        // 58
    register_script_runtime_state(m);            // 59

    auto client = register_rpc_client_class(m);  // 60, then its operations in ten runs
    const DefaultArguments defaults = make_default_arguments();
    register_session_operations(client);
    register_status_operations(client);
    register_station_path_map_operations(client, defaults);
    register_network_operations(client);
    register_motion_operations(client, defaults);
    register_parameters_file_operations(client);
    register_charging_operations(client, defaults);
    register_log_message_operation(client);
    register_software_firmware_calibration_operations(client, defaults);
    register_system_operations(client);
}
