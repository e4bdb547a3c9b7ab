"""Status and system operations end to end: identity and state, clock,
name, priority, script, errors, prompt and the parameters file."""
import json
import unittest

from operations_fixture import (Call, OperationCallTests, OperationsTestCase, bytes_json, header, make, point, pose,
                                to_json)
import pykest_tolv_sdk as sdk
from tolv_testing.polling import wait_until
from tolvkit.codes import Status

PARAMETERS = '{"vehicle": {"max_speed": 1.0}}'


def mutate_list(items):
    items[0].x = 9.0
    items.append(items[0])


def mutate_running_info(info):
    info.header.id = "changed"
    info.running_mode = sdk.RunningMode.STOP


class StatusAndSystemCallsTest(OperationCallTests, OperationsTestCase):
    CALLS = [
        Call("get_agv_details", lambda c: c.get_agv_details(), "getAgvDetails", []),
        Call("get_running_info", lambda c: c.get_running_info(), "getRunningInfo", []),
        Call("get_agv_current_pose", lambda c: c.get_agv_current_pose(), "getAgvCurrentPose", []),
        Call("get_laser_point_cloud", lambda c: c.get_laser_point_cloud(), "getLaserPointCloud", []),
        Call("get_async_interface_result_status", lambda c: c.get_async_interface_result_status(),
             "getAsyncInterfaceResultStatus", []),
        Call("get_agv_log_message", lambda c: c.get_agv_log_message(), "getAgvLogMessage", []),
        Call("set_system_clock", lambda c: c.set_system_clock("2026-03-01 12:00:00"),
             "setSystemClock", ["2026-03-01 12:00:00"]),
        Call("set_system_clock, bytes by keyword", lambda c: c.set_system_clock(stamp=b"1767225600"),
             "setSystemClock", ["1767225600"]),
        Call("restart_agv", lambda c: c.restart_agv(), "restartAgv", []),
        Call("set_agv_name, non-ASCII", lambda c: c.set_agv_name("Zürich-7"), "setAgvName", ["Zürich-7"]),
        Call("set_agv_name, bytes that are not UTF-8", lambda c: c.set_agv_name(agv_name=b"\xff\xfe-7"),
             "setAgvName", [bytes_json(b"\xff\xfe-7")]),
        Call("set_agv_name, bytearray with a NUL", lambda c: c.set_agv_name(bytearray(b"agv\x00-7")),
             "setAgvName", ["agv\x00-7"]),
        Call("set_priority by position", lambda c: c.set_priority("operator", "192.168.1.5"),
             "setPriority", ["operator", "192.168.1.5"]),
        Call("set_priority by keyword, ip first", lambda c: c.set_priority(ip="192.168.1.5", name="operator"),
             "setPriority", ["operator", "192.168.1.5"]),
        Call("release_priority", lambda c: c.release_priority(), "releasePriority", []),
        Call("script_paused", lambda c: c.script_paused(), "scriptPaused", []),
        Call("script_resume", lambda c: c.script_resume(), "scriptResume", []),
        Call("script_stop", lambda c: c.script_stop(), "scriptStop", []),
        Call("get_script_status", lambda c: c.get_script_status(), "getScriptStatus", []),
        Call("set_script_status", lambda c: c.set_script_status(sdk.ScriptRuntimeState.PAUSED), "setScriptStatus", [1]),
        Call("set_script_status, a value naming no member",
             lambda c: c.set_script_status(status=sdk.ScriptRuntimeState(42)), "setScriptStatus", [42]),
        Call("error_code_decoder -1", lambda c: c.error_code_decoder(-1), "errorCodeDecoder", [-1]),
        Call("error_code_decoder, largest int32", lambda c: c.error_code_decoder(error_code=2 ** 31 - 1),
             "errorCodeDecoder", [2 ** 31 - 1]),
        Call("error_code_decoder, smallest int32", lambda c: c.error_code_decoder(-2 ** 31),
             "errorCodeDecoder", [-2 ** 31]),
        Call("error_code_decoder, bool", lambda c: c.error_code_decoder(True), "errorCodeDecoder", [1]),
        Call("get_current_error_codes", lambda c: c.get_current_error_codes(), "getCurrentErrorCodes", []),
        Call("sound_light_prompt", lambda c: c.sound_light_prompt(), "soundLightPrompt", []),
        Call("get_agv_controller_parameters_file", lambda c: c.get_agv_controller_parameters_file(),
             "getAgvControllerParametersFile", []),
        Call("set_agv_controller_parameters_file", lambda c: c.set_agv_controller_parameters_file(PARAMETERS),
             "setAgvControllerParametersFile", [PARAMETERS]),
        Call("refresh_agv_controller_parameters_file", lambda c: c.refresh_agv_controller_parameters_file(),
             "refreshAgvControllerParametersFile", []),
        Call("reset_agv_controller_parameters_file", lambda c: c.reset_agv_controller_parameters_file(),
             "resetAgvControllerParametersFile", []),
    ]

    NOT_STATUS_RESULTS = {"getAgvDetails", "getRunningInfo", "getAgvCurrentPose", "getLaserPointCloud",
                          "getAsyncInterfaceResultStatus", "getAgvLogMessage", "getScriptStatus", "errorCodeDecoder",
                          "getCurrentErrorCodes", "getAgvControllerParametersFile"}

    MISMATCHES = [
        ("set_agv_name(None)", lambda c: c.set_agv_name(None)),
        ("set_agv_name(int)", lambda c: c.set_agv_name(7)),
        ("set_agv_name, str that UTF-8 cannot encode", lambda c: c.set_agv_name("agv-\ud800")),
        ("set_agv_name, missing argument", lambda c: c.set_agv_name()),
        ("set_agv_name, surplus argument", lambda c: c.set_agv_name("a", "b")),
        ("set_agv_name, unknown keyword", lambda c: c.set_agv_name(name="a")),
        ("set_priority, missing ip", lambda c: c.set_priority("operator")),
        ("set_priority, ip None", lambda c: c.set_priority("operator", None)),
        ("set_system_clock(int)", lambda c: c.set_system_clock(1767225600)),
        ("set_script_status(int)", lambda c: c.set_script_status(1)),
        ("set_script_status(None)", lambda c: c.set_script_status(None)),
        ("set_script_status, another enumeration", lambda c: c.set_script_status(sdk.FeedbackStatus.PAUSED)),
        ("error_code_decoder(2**31)", lambda c: c.error_code_decoder(2 ** 31)),
        ("error_code_decoder(-2**31 - 1)", lambda c: c.error_code_decoder(-2 ** 31 - 1)),
        ("error_code_decoder(float)", lambda c: c.error_code_decoder(1.0)),
        ("error_code_decoder(str)", lambda c: c.error_code_decoder("1")),
        ("error_code_decoder(None)", lambda c: c.error_code_decoder(None)),
        ("set_agv_controller_parameters_file(dict)", lambda c: c.set_agv_controller_parameters_file({"vehicle": {}})),
        ("restart_agv, surplus argument", lambda c: c.restart_agv(1)),
        ("get_agv_details, unknown keyword", lambda c: c.get_agv_details(header=sdk.Header())),
    ]

    INDEPENDENT_RESULTS = [
        ("details", "getAgvDetails", to_json(make(sdk.TolvDetails, name="agv-7", version="2.0.1", max_speed=1.25)),
         lambda c: c.get_agv_details(), lambda r: setattr(r, "name", "changed")),
        ("running info", "getRunningInfo",
         to_json(make(sdk.RunningInfo, header=header("ri", stamp=5), running_mode=sdk.RunningMode.NAVIGATE,
                      location_score=90, low_battery=True)),
         lambda c: c.get_running_info(), mutate_running_info),
        ("pose", "getAgvCurrentPose", to_json(pose(1.5, -2.0, 0.25)),
         lambda c: c.get_agv_current_pose(), lambda r: setattr(r, "x", 9.0)),
        ("laser points", "getLaserPointCloud", to_json([point(1.5, 0.25), point(-2.0, 3.0)]),
         lambda c: c.get_laser_point_cloud(), mutate_list),
        ("error codes", "getCurrentErrorCodes", to_json([header("2001", name="goal unreachable", error_code=2001)]),
         lambda c: c.get_current_error_codes(), lambda r: (setattr(r[0], "name", "changed"), r.clear())),
    ]

    def test_string_results_that_are_not_utf8_fail_after_the_call(self):
        for label, method, call in [
                ("log", "getAgvLogMessage", lambda c: c.get_agv_log_message()),
                ("decoder", "errorCodeDecoder", lambda c: c.error_code_decoder(2001)),
                ("parameters", "getAgvControllerParametersFile", lambda c: c.get_agv_controller_parameters_file())]:
            with self.subTest(label):
                self.sim.control.script(method, {"result": bytes_json(b"ok \xff")})
                with self.assertRaises(UnicodeDecodeError):
                    call(self.client)
                self.assertEqual([m for m, _ in self.requests()], [method])

    def test_record_results_fail_only_when_the_bad_field_is_read(self):
        bad = bytes_json(b"\xc3(")
        details = to_json(make(sdk.TolvDetails, version="2.0.1"))
        details["name"] = bad
        self.sim.control.script("getAgvDetails", {"result": details})
        result = self.client.get_agv_details()
        self.assertEqual(result.version, "2.0.1")
        with self.assertRaises(UnicodeDecodeError):
            result.name
        errors = [to_json(header("3001", error_code=3001))]
        errors[0]["name"] = bad
        self.sim.control.script("getCurrentErrorCodes", {"result": errors})
        (error,) = self.client.get_current_error_codes()
        self.assertEqual(error.error_code, 3001)
        with self.assertRaises(UnicodeDecodeError):
            error.name


class StatusAndSystemStateTest(OperationsTestCase):
    """What one client sets, the other reads from the controller."""

    def test_name_and_clock(self):
        self.assertEqual(self.client.set_agv_name("Zürich-7"), 0)
        self.assertEqual(self.reader.get_agv_details().name, "Zürich-7")
        self.assertEqual(self.client.set_system_clock("2030-01-02 03:04:05"), 0)
        last_line = self.reader.get_agv_log_message().splitlines()[-1]
        self.assertTrue(last_line.startswith("2030-01-02 03:04:05"), last_line)

    def test_parameters_file_set_refreshed_and_reset(self):
        factory = self.reader.get_agv_controller_parameters_file()
        changed = json.loads(factory)
        changed["vehicle"]["max_speed"] = 1.0
        self.assertEqual(self.client.set_agv_controller_parameters_file(json.dumps(changed)), 0)
        self.assertEqual(json.loads(self.reader.get_agv_controller_parameters_file()), changed)
        self.assertNotEqual(self.client.set_agv_controller_parameters_file("{not json"), 0)
        self.assertEqual(json.loads(self.reader.get_agv_controller_parameters_file()), changed)
        self.assertEqual(self.client.refresh_agv_controller_parameters_file(), 0)
        self.assertEqual(self.reader.get_agv_details().max_speed, 1.0)
        self.assertEqual(self.client.reset_agv_controller_parameters_file(), 0)
        self.assertEqual(json.loads(self.reader.get_agv_controller_parameters_file()), json.loads(factory))
        self.assertEqual(self.client.refresh_agv_controller_parameters_file(), 0)
        self.assertAlmostEqual(self.reader.get_agv_details().max_speed, 1.2, places=6)

    def test_priority_held_by_one_client_refuses_the_other(self):
        self.addCleanup(self.client.release_priority)
        self.assertEqual(self.client.set_priority("operator", "127.0.0.1"), 0)
        self.assertEqual(sorted(c["priority"] for c in self.sim.control.clients()), [False, True])
        self.assertEqual(self.reader.set_priority("other", "127.0.0.1"), Status.PRIORITY_HELD)
        self.assertEqual(self.reader.cancel_navigation(), Status.PRIORITY_HELD)
        self.assertEqual(self.reader.release_priority(), Status.PRIORITY_HELD)
        self.assertEqual(self.client.release_priority(), 0)
        self.assertNotEqual(self.reader.cancel_navigation(), Status.PRIORITY_HELD)

    def test_script_state_machine(self):
        state = sdk.ScriptRuntimeState
        self.assertEqual(self.reader.get_script_status(), state.STOPPED)
        for command, expected in [(lambda: self.client.set_script_status(state.RUNNING), state.RUNNING),
                                  (self.client.script_paused, state.PAUSED),
                                  (self.client.script_resume, state.RUNNING),
                                  (self.client.script_stop, state.ABORTING)]:
            self.assertEqual(command(), 0)
            self.assertEqual(self.reader.get_script_status(), expected)
        self.assertTrue(wait_until(lambda: self.reader.get_script_status() == state.STOPPED))

    def test_error_code_decoding(self):
        self.assertTrue(self.reader.error_code_decoder(2001).startswith("navigation goal unreachable"))
        self.assertEqual(self.reader.error_code_decoder(9999), "unknown error code 9999")
        self.assertEqual(self.reader.get_current_error_codes(), [])


if __name__ == "__main__":
    unittest.main()
