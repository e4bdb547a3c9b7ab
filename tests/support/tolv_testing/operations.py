"""The methods of pykest_tolv_sdk.RpcClient as its users know them: their
order, and for each controller operation the signature its docstring
shows. The oracle of the suites that check the module's registrations."""
import collections

# The session methods, first in the class, in their order.
SESSION_METHODS = ("__init__", "setLogHandler", "connect", "disconnect", "hasConnected", "login", "logout",
                   "hasLogined", "setRequestTimeout", "setEventHandler", "setExceptionFree", "errorCode")

# The note that follows the signature of the older charging operations.
DEPRECATION = "自 0.7.0 起废弃，请使用新的 sendAutoChargingCommand(const AutoChargingCommand&) 接口。"
CMD = "command_header: Header = <command header>"
STATION = "'99999'"
# set_control_speed has two overloads; SET_CONTROL_SPEED_DOC is its docstring.
OVERLOADED = None

Operation = collections.namedtuple("Operation", "name parameters result deprecated")

# The controller operations in registration order: (name, parameters after
# self, result, deprecated). Bare names of the module's types stand for their
# qualified names; <command header> and <forced header> stand for the
# representation of the shared default objects.
OPERATIONS = [
    Operation("set_system_clock", "stamp: str", "int", False),
    Operation("get_agv_details", "", "TolvDetails", False),
    Operation("get_running_info", "", "RunningInfo", False),
    Operation("get_agv_current_pose", "", "Pose2d", False),
    Operation("get_laser_point_cloud", "", "List[Point2d]", False),
    Operation("get_async_interface_result_status", "", "AsyncInterfaceResultStatus", False),
    Operation("get_all_stations", "", "List[StationMark]", False),
    Operation("add_station", "station: StationMark", "int", False),
    Operation("add_stations", "stations: List[StationMark]", "int", False),
    Operation("add_cp_station_use_charging_board", "station_header: Header, dis_station_board: float = 1.5", "int",
              False),
    Operation("delete_station", "station_header: Header", "int", False),
    Operation("delete_stations", "station_headers: List[Header]", "int", False),
    Operation("get_all_paths", "", "List[PathStation]", False),
    Operation("get_current_path", "", "PathStation", False),
    Operation("generate_path", "path_station: PathStation", "int", False),
    Operation("generate_paths", "paths_station: List[PathStation]", "int", False),
    Operation("delete_path", "path_header: Header", "int", False),
    Operation("delete_paths", "paths_header: List[Header]", "int", False),
    Operation("get_map_list", "", "List[Header]", False),
    Operation("get_current_map_header", "", "Header", False),
    Operation("get_grid_map_from_agv", "map_header: Header", "MapInfo", False),
    Operation("get_base64_png_map_from_agv", "map_header: Header", "MapInfo", False),
    Operation("send_grid_map_to_agv", "map: MapInfo", "int", False),
    Operation("send_base64_png_map_to_agv", "map: MapInfo", "int", False),
    Operation("save_map", "map_header: Header", "int", False),
    Operation("switch_map", "map_header: Header", "int", False),
    Operation("delete_map", "map_header: Header", "int", False),
    Operation("get_all_map_virtual_area", "", "List[MapVirtualArea]", False),
    Operation("add_map_virtual_area", "map_virtual_area: MapVirtualArea", "int", False),
    Operation("add_map_virtual_areas", "map_virtual_areas: List[MapVirtualArea]", "int", False),
    Operation("delete_map_virtual_area", "virtual_area_header: Header", "int", False),
    Operation("delete_map_virtual_areas", "virtual_areas_header: List[Header]", "int", False),
    Operation("get_grid_map_all_info", "map_header: Header", "MapAllInfo", False),
    Operation("get_png_map_all_info", "map_header: Header", "MapAllInfo", False),
    Operation("set_grid_map_all_info", "map_all_info: MapAllInfo, " + CMD, "int", False),
    Operation("set_png_map_all_info", "map_all_info: MapAllInfo, " + CMD, "int", False),
    Operation("delete_map_all_info", "map_header: Header", "int", False),
    Operation("get_wifi_list", "", "List[str]", False),
    Operation("connect_wifi", "ssid: str, password: str", "int", False),
    Operation("enable_hotspot", "password: str", "int", False),
    Operation("get_ip_address_list", "", "List[IpAddressInfo]", False),
    Operation("change_running_mode", "running_mode: RunningMode, " + CMD, "int", False),
    Operation("set_control_speed", OVERLOADED, OVERLOADED, False),
    Operation("set_nav_goal", "target: NavGoalType", "int", False),
    Operation("get_nav_info", "", "NavInfo", False),
    Operation("pause_agv_speed", "", "int", False),
    Operation("resume_agv_speed", "", "int", False),
    Operation("cancel_navigation", "", "int", False),
    Operation("relocation", "init_pose: Pose2d, " + CMD, "int", False),
    Operation("get_agv_controller_parameters_file", "", "str", False),
    Operation("set_agv_controller_parameters_file", "agv_parameters: str", "int", False),
    Operation("refresh_agv_controller_parameters_file", "", "int", False),
    Operation("reset_agv_controller_parameters_file", "", "int", False),
    Operation("check_power_and_auto_charge",
              "cheader_power_header: Header = <command header>, nav_board_charge_station_id: str = " + STATION,
              "int", True),
    Operation("set_leave_board_target_station", "leave_board_target_station_header: Header", "int", True),
    Operation("get_leave_board_target_station", "", "Header", True),
    Operation("forced_agv_to_charging_board",
              "forced_charge_header: Header = <forced header>, nav_board_charge_station_id: str = " + STATION,
              "int", True),
    Operation("forced_agv_leave_charging_board",
              "forced_leave_charge_header: Header = <forced header>, leave_board_target_station_id: str = " + STATION,
              "int", False),
    Operation("send_auto_charging_command", "auto_charging_command: AutoChargingCommand", "int", False),
    Operation("get_agv_log_message", "", "str", False),
    Operation("update_software", "upgrade_pack_path: str", "int", False),
    Operation("get_software_version_list", "", "List[str]", False),
    Operation("switch_software_version", "software_version: str", "int", False),
    Operation("uninstall_software", "software_version: str", "int", False),
    Operation("update_firmware", "update_firmware: FirmwareUpdateParam", "int", False),
    Operation("get_update_firmware_process", "", "FirmwareUpdateProcessInfo", False),
    Operation("start_collect_calibration_data", "type: CalibrationType, " + CMD, "int", False),
    Operation("cancel_collect_calibration_data", "type: CalibrationType, " + CMD, "int", False),
    Operation("start_calibration", "type: CalibrationType, " + CMD, "int", False),
    Operation("get_calibration_process_info", "type: CalibrationType", "CalibrationProcessInfo", False),
    Operation("restart_agv", "", "int", False),
    Operation("set_agv_name", "agv_name: str", "int", False),
    Operation("set_priority", "name: str, ip: str", "int", False),
    Operation("release_priority", "", "int", False),
    Operation("script_paused", "", "int", False),
    Operation("script_resume", "", "int", False),
    Operation("script_stop", "", "int", False),
    Operation("get_script_status", "", "ScriptRuntimeState", False),
    Operation("set_script_status", "status: ScriptRuntimeState", "int", False),
    Operation("error_code_decoder", "error_code: int", "str", False),
    Operation("get_current_error_codes", "", "List[Header]", False),
    Operation("sound_light_prompt", "", "int", False),
]

SET_CONTROL_SPEED_DOC = (
    "set_control_speed(*args, **kwargs)\n"
    "Overloaded function.\n"
    "\n"
    "1. set_control_speed(self: pykest_tolv_sdk.RpcClient, speed: pykest_tolv_sdk.Speed) -> int\n"
    "\n"
    "2. set_control_speed(self: pykest_tolv_sdk.RpcClient, v: float, w: float) -> int\n")

# Every method of RpcClient, in registration order.
METHODS = SESSION_METHODS + tuple(operation.name for operation in OPERATIONS)
