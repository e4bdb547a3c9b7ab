"""The __doc__ of every controller operation: the signature line that
pybind11 generates from the parameter names, types and defaults, the
deprecation text of the older charging operations, and the overloaded form
of set_control_speed."""
import re
import unittest

import pykest_tolv_sdk as sdk

DEPRECATED = "自 0.7.0 起废弃，请使用新的 sendAutoChargingCommand(const AutoChargingCommand&) 接口。"
CMD = "command_header: Header = <command header>"
STATION = "'99999'"

# (operation, parameters after self, result, deprecated). Bare names of the
# module's types stand for their qualified names; <command header> and
# <forced header> stand for the representation of the shared default objects.
OPERATIONS = [
    ("set_system_clock", "stamp: str", "int", False),
    ("get_agv_details", "", "TolvDetails", False),
    ("get_running_info", "", "RunningInfo", False),
    ("get_agv_current_pose", "", "Pose2d", False),
    ("get_laser_point_cloud", "", "List[Point2d]", False),
    ("get_async_interface_result_status", "", "AsyncInterfaceResultStatus", False),
    ("get_all_stations", "", "List[StationMark]", False),
    ("add_station", "station: StationMark", "int", False),
    ("add_stations", "stations: List[StationMark]", "int", False),
    ("add_cp_station_use_charging_board", "station_header: Header, dis_station_board: float = 1.5", "int", False),
    ("delete_station", "station_header: Header", "int", False),
    ("delete_stations", "station_headers: List[Header]", "int", False),
    ("get_all_paths", "", "List[PathStation]", False),
    ("get_current_path", "", "PathStation", False),
    ("generate_path", "path_station: PathStation", "int", False),
    ("generate_paths", "paths_station: List[PathStation]", "int", False),
    ("delete_path", "path_header: Header", "int", False),
    ("delete_paths", "paths_header: List[Header]", "int", False),
    ("get_map_list", "", "List[Header]", False),
    ("get_current_map_header", "", "Header", False),
    ("get_grid_map_from_agv", "map_header: Header", "MapInfo", False),
    ("get_base64_png_map_from_agv", "map_header: Header", "MapInfo", False),
    ("send_grid_map_to_agv", "map: MapInfo", "int", False),
    ("send_base64_png_map_to_agv", "map: MapInfo", "int", False),
    ("save_map", "map_header: Header", "int", False),
    ("switch_map", "map_header: Header", "int", False),
    ("delete_map", "map_header: Header", "int", False),
    ("get_all_map_virtual_area", "", "List[MapVirtualArea]", False),
    ("add_map_virtual_area", "map_virtual_area: MapVirtualArea", "int", False),
    ("add_map_virtual_areas", "map_virtual_areas: List[MapVirtualArea]", "int", False),
    ("delete_map_virtual_area", "virtual_area_header: Header", "int", False),
    ("delete_map_virtual_areas", "virtual_areas_header: List[Header]", "int", False),
    ("get_grid_map_all_info", "map_header: Header", "MapAllInfo", False),
    ("get_png_map_all_info", "map_header: Header", "MapAllInfo", False),
    ("set_grid_map_all_info", "map_all_info: MapAllInfo, " + CMD, "int", False),
    ("set_png_map_all_info", "map_all_info: MapAllInfo, " + CMD, "int", False),
    ("delete_map_all_info", "map_header: Header", "int", False),
    ("get_wifi_list", "", "List[str]", False),
    ("connect_wifi", "ssid: str, password: str", "int", False),
    ("enable_hotspot", "password: str", "int", False),
    ("get_ip_address_list", "", "List[IpAddressInfo]", False),
    ("change_running_mode", "running_mode: RunningMode, " + CMD, "int", False),
    ("set_nav_goal", "target: NavGoalType", "int", False),
    ("get_nav_info", "", "NavInfo", False),
    ("pause_agv_speed", "", "int", False),
    ("resume_agv_speed", "", "int", False),
    ("cancel_navigation", "", "int", False),
    ("relocation", "init_pose: Pose2d, " + CMD, "int", False),
    ("get_agv_controller_parameters_file", "", "str", False),
    ("set_agv_controller_parameters_file", "agv_parameters: str", "int", False),
    ("refresh_agv_controller_parameters_file", "", "int", False),
    ("reset_agv_controller_parameters_file", "", "int", False),
    ("check_power_and_auto_charge",
     "cheader_power_header: Header = <command header>, nav_board_charge_station_id: str = " + STATION, "int", True),
    ("set_leave_board_target_station", "leave_board_target_station_header: Header", "int", True),
    ("get_leave_board_target_station", "", "Header", True),
    ("forced_agv_to_charging_board",
     "forced_charge_header: Header = <forced header>, nav_board_charge_station_id: str = " + STATION, "int", True),
    ("forced_agv_leave_charging_board",
     "forced_leave_charge_header: Header = <forced header>, leave_board_target_station_id: str = " + STATION,
     "int", False),
    ("send_auto_charging_command", "auto_charging_command: AutoChargingCommand", "int", False),
    ("get_agv_log_message", "", "str", False),
    ("update_software", "upgrade_pack_path: str", "int", False),
    ("get_software_version_list", "", "List[str]", False),
    ("switch_software_version", "software_version: str", "int", False),
    ("uninstall_software", "software_version: str", "int", False),
    ("update_firmware", "update_firmware: FirmwareUpdateParam", "int", False),
    ("get_update_firmware_process", "", "FirmwareUpdateProcessInfo", False),
    ("start_collect_calibration_data", "type: CalibrationType, " + CMD, "int", False),
    ("cancel_collect_calibration_data", "type: CalibrationType, " + CMD, "int", False),
    ("start_calibration", "type: CalibrationType, " + CMD, "int", False),
    ("get_calibration_process_info", "type: CalibrationType", "CalibrationProcessInfo", False),
    ("restart_agv", "", "int", False),
    ("set_agv_name", "agv_name: str", "int", False),
    ("set_priority", "name: str, ip: str", "int", False),
    ("release_priority", "", "int", False),
    ("script_paused", "", "int", False),
    ("script_resume", "", "int", False),
    ("script_stop", "", "int", False),
    ("get_script_status", "", "ScriptRuntimeState", False),
    ("set_script_status", "status: ScriptRuntimeState", "int", False),
    ("error_code_decoder", "error_code: int", "str", False),
    ("get_current_error_codes", "", "List[Header]", False),
    ("sound_light_prompt", "", "int", False),
]

SET_CONTROL_SPEED = (
    "set_control_speed(*args, **kwargs)\n"
    "Overloaded function.\n"
    "\n"
    "1. set_control_speed(self: pykest_tolv_sdk.RpcClient, speed: pykest_tolv_sdk.Speed) -> int\n"
    "\n"
    "2. set_control_speed(self: pykest_tolv_sdk.RpcClient, v: float, w: float) -> int\n")

SESSION = {"setLogHandler", "connect", "disconnect", "hasConnected", "login", "logout", "hasLogined",
           "setRequestTimeout", "setEventHandler", "setExceptionFree", "errorCode"}
DEFAULT_HEADER = r"(<pykest_tolv_sdk\.Header object at 0x[0-9a-f]+>)"


def qualified(text):
    """Prefixes every name of one of the module's types with the module."""
    return re.sub(r"\b[A-Z]\w*\b",
                  lambda m: "pykest_tolv_sdk." + m.group() if isinstance(getattr(sdk, m.group(), None), type)
                  else m.group(), text)


def expected_pattern(name, parameters, result, deprecated):
    line = "{}(self: pykest_tolv_sdk.RpcClient{}) -> {}\n".format(
        name, ", " + qualified(parameters) if parameters else "", qualified(result))
    text = line + ("\n" + DEPRECATED + "\n" if deprecated else "")
    pattern = re.escape(text)
    for placeholder in ("<command header>", "<forced header>"):
        pattern = pattern.replace(re.escape(placeholder), DEFAULT_HEADER)
    return pattern, [p for p in re.findall(r"<(?:command|forced) header>", text)]


class DocstringTest(unittest.TestCase):
    def test_table_names_every_controller_operation(self):
        operations = {name for name in vars(sdk.RpcClient) if not name.startswith("__")} - SESSION
        self.assertEqual(operations, {row[0] for row in OPERATIONS} | {"set_control_speed"})

    def test_each_operation_docstring(self):
        defaults = {"<command header>": set(), "<forced header>": set()}
        for name, parameters, result, deprecated in OPERATIONS:
            with self.subTest(name):
                pattern, placeholders = expected_pattern(name, parameters, result, deprecated)
                doc = getattr(sdk.RpcClient, name).__doc__
                match = re.fullmatch(pattern, doc)
                self.assertIsNotNone(match, "%r does not match %r" % (doc, pattern))
                for placeholder, shown in zip(placeholders, match.groups()):
                    defaults[placeholder].add(shown)
        # One shared object per kind of default header, made once at import.
        self.assertEqual(len(defaults["<command header>"]), 1, defaults)
        self.assertEqual(len(defaults["<forced header>"]), 1, defaults)
        self.assertNotEqual(defaults["<command header>"], defaults["<forced header>"])

    def test_set_control_speed_shows_both_overloads(self):
        self.assertEqual(sdk.RpcClient.set_control_speed.__doc__, SET_CONTROL_SPEED)


if __name__ == "__main__":
    unittest.main()
