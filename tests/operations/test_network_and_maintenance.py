"""Network, software, firmware and calibration operations end to end."""
import unittest

from operations_fixture import (DEFAULT_COMMAND_HEADER, Call, OperationCallTests, OperationsTestCase, bytes_json,
                                exact, header, header_json, make, to_json)
import pykest_tolv_sdk as sdk
from tolv_testing.polling import wait_until
from tolvkit.codes import Status

H = header("cal-1", name="operator", stamp=7, map_id="m1", error_code=0)
H_JSON = header_json("cal-1", "operator", 7, "m1", 0)
LASER_ODOM = sdk.CalibrationType.LASER_ODOM
FIRMWARE = make(sdk.FirmwareUpdateParam, left_motor=sdk.FirmwareUpdateMode.UPDATE,
                right_motor=sdk.FirmwareUpdateMode.FORCED_UPDATE, master_board=sdk.FirmwareUpdateMode.NOT_UPDATE,
                firmware_file_path="/firmware/motor-7.bin")
ADDRESS = make(sdk.IpAddressInfo, name="Wired connection 1", type="ethernet", device="eth0",
               ipv4_ip="192.168.10.10/24", ipv6_ip="fe80::10/64")


class NetworkAndMaintenanceCallsTest(OperationCallTests, OperationsTestCase):
    CALLS = [
        Call("get_wifi_list", lambda c: c.get_wifi_list(), "getWifiList", []),
        Call("connect_wifi by position", lambda c: c.connect_wifi("office", "tolv-office-2026"),
             "connectWifi", ["office", "tolv-office-2026"]),
        Call("connect_wifi by keyword, password first",
             lambda c: c.connect_wifi(password="tolv-office-2026", ssid="office"),
             "connectWifi", ["office", "tolv-office-2026"]),
        Call("connect_wifi, bytes that are not UTF-8", lambda c: c.connect_wifi(b"\xffnet", bytearray(b"pw\xfe")),
             "connectWifi", [bytes_json(b"\xffnet"), bytes_json(b"pw\xfe")]),
        Call("enable_hotspot", lambda c: c.enable_hotspot(password="hotspot-pass"), "enableHotspot", ["hotspot-pass"]),
        Call("get_ip_address_list", lambda c: c.get_ip_address_list(), "getIpAddressList", []),
        Call("update_software", lambda c: c.update_software("/packs/tolv-2.1.0.tpk"),
             "updateSoftware", ["/packs/tolv-2.1.0.tpk"]),
        Call("get_software_version_list", lambda c: c.get_software_version_list(), "getSoftwareVersionList", []),
        Call("switch_software_version", lambda c: c.switch_software_version("2.1.0"),
             "switchSoftwareVersion", ["2.1.0"]),
        Call("uninstall_software", lambda c: c.uninstall_software(software_version="2.0.0"),
             "uninstallSoftware", ["2.0.0"]),
        Call("update_firmware", lambda c: c.update_firmware(FIRMWARE), "updateFirmware",
             [{"left_motor": 1, "right_motor": 2, "master_board": 3, "firmware_file_path": "/firmware/motor-7.bin"}]),
        Call("update_firmware by keyword", lambda c: c.update_firmware(update_firmware=FIRMWARE),
             "updateFirmware", [to_json(FIRMWARE)]),
        Call("get_update_firmware_process", lambda c: c.get_update_firmware_process(), "getUpdateFirmwareProcess", []),
        Call("start_collect_calibration_data, default header", lambda c: c.start_collect_calibration_data(LASER_ODOM),
             "startCollectCalibrationData", [1, DEFAULT_COMMAND_HEADER]),
        Call("cancel_collect_calibration_data, header", lambda c: c.cancel_collect_calibration_data(LASER_ODOM, H),
             "cancelCollectCalibrationData", [1, H_JSON]),
        Call("start_calibration, default header", lambda c: c.start_calibration(LASER_ODOM),
             "startCalibration", [1, DEFAULT_COMMAND_HEADER]),
        Call("start_calibration, keywords",
             lambda c: c.start_calibration(command_header=H, type=sdk.CalibrationType.NONE),
             "startCalibration", [0, H_JSON]),
        Call("get_calibration_process_info", lambda c: c.get_calibration_process_info(type=LASER_ODOM),
             "getCalibrationProcessInfo", [1]),
    ]

    NOT_STATUS_RESULTS = {"getWifiList", "getIpAddressList", "getSoftwareVersionList", "getUpdateFirmwareProcess",
                          "getCalibrationProcessInfo"}

    MISMATCHES = [
        ("connect_wifi, missing password", lambda c: c.connect_wifi("office")),
        ("connect_wifi, None ssid", lambda c: c.connect_wifi(ssid=None, password="x")),
        ("connect_wifi, list ssid", lambda c: c.connect_wifi(["office"], "x")),
        ("enable_hotspot(None)", lambda c: c.enable_hotspot(None)),
        ("update_software(int)", lambda c: c.update_software(21)),
        ("uninstall_software(None)", lambda c: c.uninstall_software(None)),
        ("update_firmware, keyword param", lambda c: c.update_firmware(param=FIRMWARE)),
        ("update_firmware(None)", lambda c: c.update_firmware(None)),
        ("update_firmware, another record", lambda c: c.update_firmware(sdk.FirmwareUpdateProcessInfo())),
        ("start_calibration(int)", lambda c: c.start_calibration(1)),
        ("start_calibration(None)", lambda c: c.start_calibration(None)),
        ("start_calibration, None header", lambda c: c.start_calibration(LASER_ODOM, None)),
        ("start_collect_calibration_data, another enumeration",
         lambda c: c.start_collect_calibration_data(sdk.FeedbackStatus.RUNNING)),
        ("cancel_collect_calibration_data, str header", lambda c: c.cancel_collect_calibration_data(LASER_ODOM, "h")),
        ("get_calibration_process_info(int)", lambda c: c.get_calibration_process_info(1)),
        ("get_wifi_list, surplus argument", lambda c: c.get_wifi_list("office")),
    ]

    INDEPENDENT_RESULTS = [
        ("Wi-Fi list", "getWifiList", ["warehouse-ap", "office"], lambda c: c.get_wifi_list(),
         lambda r: (r.append("x"), r.remove("office"))),
        ("addresses", "getIpAddressList", to_json([ADDRESS]), lambda c: c.get_ip_address_list(),
         lambda r: (setattr(r[0], "ipv4_ip", "changed"), r.clear())),
        ("firmware progress", "getUpdateFirmwareProcess",
         to_json(make(sdk.FirmwareUpdateProcessInfo, update_info="writing", update_progress=42.5)),
         lambda c: c.get_update_firmware_process(), lambda r: setattr(r, "update_progress", 0.0)),
        ("calibration progress", "getCalibrationProcessInfo",
         to_json(make(sdk.CalibrationProcessInfo, header=H, type=LASER_ODOM, status=sdk.FeedbackStatus.RUNNING,
                      collected_data_count=12)),
         lambda c: c.get_calibration_process_info(LASER_ODOM),
         lambda r: (setattr(r.header, "id", "changed"), setattr(r, "status", sdk.FeedbackStatus.FAILED))),
    ]

    def test_string_list_results_that_are_not_utf8_fail_after_the_call(self):
        for method, call in [("getWifiList", lambda c: c.get_wifi_list()),
                             ("getSoftwareVersionList", lambda c: c.get_software_version_list())]:
            with self.subTest(method):
                self.sim.control.script(method, {"result": ["ok", bytes_json(b"\xe2\x82")]})
                with self.assertRaises(UnicodeDecodeError):
                    call(self.client)
                self.assertEqual([m for m, _ in self.requests()], [method])

    def test_address_fails_only_when_the_bad_field_is_read(self):
        address = to_json(ADDRESS)
        address["name"] = bytes_json(b"wlan\xff")
        self.sim.control.script("getIpAddressList", {"result": [address]})
        (result,) = self.client.get_ip_address_list()
        self.assertEqual(result.device, "eth0")
        with self.assertRaises(UnicodeDecodeError):
            result.name


class NetworkAndMaintenanceStateTest(OperationsTestCase):
    """`client` changes the controller, `reader` sees the change."""

    def interfaces(self):
        return {a.name: a.device for a in self.reader.get_ip_address_list()}

    def test_wifi_joined_and_hotspot_enabled(self):
        self.assertIn("office", self.reader.get_wifi_list())
        self.assertEqual(self.client.connect_wifi("office", "not-the-password"), Status.WRONG_PASSWORD)
        self.assertNotIn("office", self.interfaces())
        self.assertEqual(self.client.connect_wifi(password="tolv-office-2026", ssid="office"), 0)
        self.assertEqual(self.interfaces().get("office"), "wlan0")
        self.assertEqual(self.client.enable_hotspot("hotspot-pass"), 0)
        self.assertEqual(self.interfaces(), {"Wired connection 1": "eth0", "Hotspot": "wlan0"})

    def test_software_installed_is_listed_and_uninstalled_is_gone(self):
        current = self.reader.get_agv_details().version
        self.assertEqual(self.client.update_software("/packs/tolv-9.1.tpk"), 0)
        self.assertIn("9.1", self.reader.get_software_version_list())
        self.assertEqual(self.client.uninstall_software("9.1"), 0)
        self.assertNotIn("9.1", self.reader.get_software_version_list())
        self.assertNotEqual(self.client.uninstall_software(current), 0)
        self.assertIn(current, self.reader.get_software_version_list())

    def test_firmware_update_and_calibration_in_maintain_mode(self):
        mode = sdk.RunningMode
        self.assertEqual(self.client.change_running_mode(mode.MAINTAIN), 0)
        self.addCleanup(self.client.change_running_mode, mode.NAVIGATE)
        self.assertTrue(wait_until(lambda: self.reader.get_running_info().running_mode == mode.MAINTAIN))

        only_left = make(sdk.FirmwareUpdateParam, left_motor=sdk.FirmwareUpdateMode.FORCED_UPDATE,
                         right_motor=sdk.FirmwareUpdateMode.NOT_UPDATE, master_board=sdk.FirmwareUpdateMode.NOT_UPDATE,
                         firmware_file_path="/firmware/left_motor-7.bin")
        self.assertEqual(self.client.update_firmware(only_left), 0)
        self.assertTrue(wait_until(lambda: self.reader.get_update_firmware_process().update_info == "finished",
                                   timeout=30))
        self.assertEqual(self.reader.get_update_firmware_process().update_progress, 100.0)
        self.assertEqual(self.reader.get_agv_details().left_motor_firmware_version, 7)

        self.assertEqual(self.client.start_collect_calibration_data(LASER_ODOM, H), 0)
        info = self.reader.get_calibration_process_info(LASER_ODOM)
        self.assertEqual((exact(to_json(info.header)), info.type, info.status),
                         (exact(H_JSON), LASER_ODOM, sdk.FeedbackStatus.RUNNING))
        self.assertEqual(self.client.cancel_collect_calibration_data(LASER_ODOM), 0)
        info = self.reader.get_calibration_process_info(LASER_ODOM)
        self.assertEqual((exact(to_json(info.header)), info.status),
                         (exact(DEFAULT_COMMAND_HEADER), sdk.FeedbackStatus.CANCELED))
        self.assertEqual(self.client.start_calibration(LASER_ODOM), Status.WRONG_STATE)


if __name__ == "__main__":
    unittest.main()
