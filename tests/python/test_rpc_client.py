"""RpcClient: its methods, their signatures and docstrings, and the native
calls they make. RecordingClient (tolv_native_probe) is an RpcClient whose
controller operations record their native arguments instead of sending them;
the module's methods accept it as `self`."""
import unittest
import warnings

import pykest_tolv_sdk as sdk
from tolv_native_probe import RecordingClient
from tolv_testing.operations import DEPRECATION, METHODS, OPERATIONS, SET_CONTROL_SPEED_DOC

SELF = "self: pykest_tolv_sdk.RpcClient"
COMMAND_HEADER = (b"", b"", 1, b"", -1)
FORCED_CHARGE_HEADER = (b"", b"", 99999, b"", -1)


def registered_methods():
    """The methods of RpcClient in registration order, __init__ included."""
    return [n for n in vars(sdk.RpcClient) if not n.startswith("__") or n == "__init__"]


def header(identifier):
    h = sdk.Header()
    h.id = identifier
    return h


def fields(recorded_header):
    """A recorded header without the address of its native object."""
    return recorded_header[:5]


def without_address(recorded_call):
    return tuple(fields(a) if isinstance(a, tuple) else a for a in recorded_call)


class RegistrationTest(unittest.TestCase):
    def test_methods_in_registration_order(self):
        self.assertEqual(registered_methods(), list(METHODS))

    def test_signature_lines(self):
        cases = [
            ("__init__", "({}) -> None".format(SELF)),
            ("setLogHandler", "({}, arg0: Callable[[int, str, int, str], None]) -> None".format(SELF)),
            ("connect", "({}, ip: str, port: int) -> int".format(SELF)),
            ("hasConnected", "({}) -> bool".format(SELF)),
            ("setRequestTimeout", "({}, arg0: int) -> int".format(SELF)),
            ("setEventHandler", "({}, arg0: object) -> None".format(SELF)),
            ("setExceptionFree", "({}, enable: bool) -> int".format(SELF)),
            ("get_laser_point_cloud", "({}) -> List[pykest_tolv_sdk.Point2d]".format(SELF)),
            ("add_stations", "({}, stations: List[pykest_tolv_sdk.StationMark]) -> int".format(SELF)),
            ("add_cp_station_use_charging_board",
             "({}, station_header: pykest_tolv_sdk.Header, dis_station_board: float = 1.5) -> int".format(SELF)),
            ("get_wifi_list", "({}) -> List[str]".format(SELF)),
            ("set_script_status", "({}, status: pykest_tolv_sdk.ScriptRuntimeState) -> int".format(SELF)),
            ("get_script_status", "({}) -> pykest_tolv_sdk.ScriptRuntimeState".format(SELF)),
            ("restart_agv", "({}) -> int".format(SELF)),
            ("forced_agv_leave_charging_board",
             "({}, forced_leave_charge_header: pykest_tolv_sdk.Header = <pykest_tolv_sdk.Header object at 0x"
             .format(SELF)),
        ]
        for name, signature in cases:
            with self.subTest(method=name):
                self.assertTrue(getattr(sdk.RpcClient, name).__doc__.startswith(name + signature),
                                getattr(sdk.RpcClient, name).__doc__)

    def test_docstrings_are_single_signature_lines_except_deprecated_ones(self):
        deprecated = [operation.name for operation in OPERATIONS if operation.deprecated]
        for name in registered_methods():
            if name == "set_control_speed":
                continue
            doc = getattr(sdk.RpcClient, name).__doc__
            with self.subTest(method=name):
                self.assertTrue(doc.startswith("{}({}".format(name, SELF)))
                self.assertNotIn("tolv_interface::", doc)
                if name in deprecated:
                    signature, text = doc.split("\n\n")
                    self.assertEqual(text, DEPRECATION + "\n")
                    self.assertNotIn("\n", signature)
                else:
                    self.assertEqual(doc.count("\n"), 1)
                    self.assertTrue(doc.endswith("\n"))

    def test_set_control_speed_has_two_overloads_in_order(self):
        self.assertEqual(sdk.RpcClient.set_control_speed.__doc__, SET_CONTROL_SPEED_DOC)


class NativeCallsTest(unittest.TestCase):
    def setUp(self):
        self.client = RecordingClient()

    def calls_of(self, *python_calls):
        """Makes each call on a fresh client; returns (results, recorded native calls)."""
        results, calls = [], []
        for make_call in python_calls:
            client = RecordingClient()
            results.append(make_call(client))
            calls.append(list(client.calls))
        return results, calls

    def assert_same_native_call(self, expected, *python_calls):
        results, calls = self.calls_of(*python_calls)
        self.assertEqual(results, [42] * len(python_calls))  # the member's status, unchanged
        for recorded in calls:
            self.assertEqual(recorded, [expected])

    def test_argument_order_and_keywords(self):
        self.assert_same_native_call(("setPriority", b"name", b"ip"),
                                     lambda c: c.set_priority("name", "ip"),
                                     lambda c: c.set_priority(ip="ip", name="name"))
        self.assert_same_native_call(("connectWifi", b"ssid", b"secret"),
                                     lambda c: c.connect_wifi("ssid", "secret"),
                                     lambda c: c.connect_wifi(password="secret", ssid="ssid"))

    def test_set_control_speed_overloads(self):
        speed = sdk.Speed()
        speed.v, speed.w = 0.5, 0.1
        self.assert_same_native_call(("setControlSpeed", 0.5, 0.1),
                                     lambda c: c.set_control_speed(0.5, 0.1),
                                     lambda c: c.set_control_speed(v=0.5, w=0.1),
                                     lambda c: c.set_control_speed(speed),
                                     lambda c: c.set_control_speed(speed=speed))
        self.assert_same_native_call(("setControlSpeed", 1.0, 0.0), lambda c: c.set_control_speed(1, 0))

    def test_default_headers_and_station_identifiers(self):
        pose = sdk.Pose2d()
        cases = [
            (lambda c: c.change_running_mode(sdk.RunningMode.NAVIGATE), ("changeRunningMode", 3, COMMAND_HEADER)),
            (lambda c: c.relocation(pose), ("relocation", 0.0, COMMAND_HEADER)),
            (lambda c: c.start_calibration(sdk.CalibrationType.LASER_ODOM), ("startCalibration", 1, COMMAND_HEADER)),
            (lambda c: c.set_grid_map_all_info(sdk.MapAllInfo()), ("setGridMapAllInfo", 0, COMMAND_HEADER)),
            (lambda c: c.check_power_and_auto_charge(), ("checkPowerAndAutoCharge", COMMAND_HEADER, b"99999")),
            (lambda c: c.forced_agv_to_charging_board(),
             ("forcedAgvToChargingBoard", FORCED_CHARGE_HEADER, b"99999")),
            (lambda c: c.forced_agv_leave_charging_board(leave_board_target_station_id="7"),
             ("forcedAgvLeaveChargingBoard", FORCED_CHARGE_HEADER, b"7")),
        ]
        for call, expected in cases:
            with self.subTest(member=expected[0]):
                client = RecordingClient()
                call(client)
                call(client)
                first, second = client.calls
                self.assertEqual(without_address(first), expected)
                self.assertEqual(first, second)  # the same default object, made once

    def test_given_header_is_passed_by_reference_byte_for_byte(self):
        given = header(b"\xff\x00z")
        self.client.change_running_mode(sdk.RunningMode.STOP, given)
        self.client.change_running_mode(running_mode=sdk.RunningMode.STOP, command_header=given)
        self.client.change_running_mode(sdk.RunningMode.STOP)
        (_, _, a), (_, _, b), (_, _, default) = self.client.calls
        self.assertEqual(fields(a), (b"\xff\x00z", b"", 0, b"", -1))
        self.assertEqual(a[5], b[5])  # the native Header inside `given`, not a copy
        self.assertNotEqual(a[5], default[5])

    def test_numbers_and_lists(self):
        h = header("h")
        self.client.add_cp_station_use_charging_board(h)
        self.client.add_cp_station_use_charging_board(h, 2)
        self.client.add_cp_station_use_charging_board(station_header=h, dis_station_board=0.5)
        self.client.delete_stations([])
        self.client.delete_stations((header("a"), header("b")))
        self.client.set_script_status(sdk.ScriptRuntimeState.PAUSED)
        self.client.set_script_status(status=sdk.RUNNING)
        self.client.error_code_decoder(-1)
        self.assertEqual([c[2] for c in self.client.calls[:3]], [1.5, 2.0, 0.5])
        self.assertEqual(self.client.calls[3:], [
            ("deleteStations", []), ("deleteStations", [b"a", b"b"]),
            ("setScriptStatus", 1), ("setScriptStatus", 0), ("errorCodeDecoder", -1)])

    def test_bytes_and_records_from_aliases(self):
        param = sdk.FirmwareUpdateParam()
        param.firmware_file_path = b"/fw/\xfe.bin"
        self.client.update_firmware(update_firmware=param)
        self.client.connect_wifi(b"\xffssid", bytearray(b"pw"))
        all_info = sdk.MapAllInfo()
        all_info.stations = [sdk.StationMark()]
        self.client.set_grid_map_all_info(all_info)
        self.assertEqual(self.client.calls[:2], [("updateFirmware", b"/fw/\xfe.bin"),
                                                 ("connectWifi", b"\xffssid", b"pw")])
        self.assertEqual((self.client.calls[2][1], fields(self.client.calls[2][2])), (1, COMMAND_HEADER))

    def test_deprecated_operations_work_and_do_not_warn(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            self.assertEqual(self.client.check_power_and_auto_charge(), 42)
        self.assertEqual(len(self.client.calls), 1)

    def test_argument_mismatches_never_reach_the_library(self):
        h = header("h")
        cases = [
            lambda c: c.set_script_status(1),
            lambda c: c.set_script_status(None),
            lambda c: c.set_script_status(sdk.FeedbackStatus.RUNNING),
            lambda c: c.set_control_speed(0.5),
            lambda c: c.set_control_speed(None),
            lambda c: c.set_control_speed(1, 2, 3),
            lambda c: c.set_control_speed("a", "b"),
            lambda c: c.set_control_speed(v=None, w=0.1),
            lambda c: c.change_running_mode(3),
            lambda c: c.change_running_mode(sdk.RunningMode.STOP, None),
            lambda c: c.error_code_decoder(2 ** 31),
            lambda c: c.error_code_decoder(1.0),
            lambda c: c.delete_stations([h, None]),
            lambda c: c.delete_stations(h),
            lambda c: c.delete_stations("ab"),
            lambda c: c.set_priority("name"),
            lambda c: c.set_priority("name", "ip", "extra"),
            lambda c: c.set_priority(nam="name", ip="ip"),
            lambda c: c.start_calibration(1),
            lambda c: c.start_calibration(None),
            lambda c: c.update_firmware(param=sdk.FirmwareUpdateParam()),
            lambda c: c.connect_wifi(None, "pw"),
            lambda c: c.add_cp_station_use_charging_board(h, "1.5"),
            lambda c: c.set_grid_map_all_info(sdk.MapAllInfo(), None),
            lambda c: c.set_grid_map_all_info(h),
            lambda c: c.forced_agv_leave_charging_board(h, None),
        ]
        for index, call in enumerate(cases):
            with self.subTest(case=index):
                client = RecordingClient()
                with self.assertRaisesRegex(TypeError, r"\(\): incompatible function arguments"):
                    call(client)
                self.assertEqual(client.calls, [])


class ResultsTest(unittest.TestCase):
    def test_native_exceptions_are_translated(self):
        cases = [(1, ValueError, "invalid argument"), (2, IndexError, "out of range"),
                 (3, OverflowError, "overflow"), (4, RuntimeError, "runtime error"), (5, MemoryError, ""),
                 (6, RuntimeError, "Caught an unknown exception!")]
        client = RecordingClient()
        for code, exception, message in cases:
            with self.subTest(code=code):
                with self.assertRaises(exception) as raised:
                    client.error_code_decoder(code)
                self.assertIn(message, str(raised.exception))
        self.assertEqual(client.error_code_decoder(7), "7")

    def test_list_of_text_that_is_not_utf8_fails_after_the_call(self):
        client = RecordingClient()
        with self.assertRaises(UnicodeDecodeError):
            client.get_wifi_list()
        self.assertEqual(client.calls, [("getWifiList",)])


class SessionTest(unittest.TestCase):
    """The session operations on a client that never connects."""

    def test_construction(self):
        client = sdk.RpcClient()
        with self.assertRaisesRegex(TypeError, "incompatible constructor arguments"):
            sdk.RpcClient(5)
        with self.assertRaises(AttributeError):
            client.anything = 1

    def test_state_queries_return_bools(self):
        client = sdk.RpcClient()
        self.assertIs(client.hasConnected(), False)
        self.assertIs(client.hasLogined(), False)

    def test_argument_conversion(self):
        client = sdk.RpcClient()
        for value in (True, 1, None, 0.0):
            with self.subTest(enable=value):
                self.assertIsInstance(client.setExceptionFree(value), int)
        client.setExceptionFree(False)
        mismatches = [
            lambda: client.setExceptionFree("yes"),
            lambda: client.connect("127.0.0.1", 1.0),
            lambda: client.connect(ip=None, port=1),
            lambda: client.setRequestTimeout(timeout_ms=5),
            lambda: client.setRequestTimeout(2 ** 31),
            lambda: client.setEventHandler(obj=print),
            lambda: client.setLogHandler(1),
            lambda: client.login("user"),
        ]
        for index, call in enumerate(mismatches):
            with self.subTest(case=index):
                with self.assertRaisesRegex(TypeError, "incompatible function arguments"):
                    call()

    def test_handlers_accept_any_object_or_callable(self):
        client = sdk.RpcClient()
        for event_handler in (print, None, 42, lambda code: None):
            self.assertIsNone(client.setEventHandler(event_handler))
        for log_handler in (print, None, lambda level, file, line, message: None):
            self.assertIsNone(client.setLogHandler(log_handler))


if __name__ == "__main__":
    unittest.main()
