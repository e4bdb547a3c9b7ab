"""Motion, navigation and charging operations end to end: running mode,
both forms of set_control_speed, navigation goals, relocation and the
charging-board commands with their default headers and station."""
import time
import unittest

from operations_fixture import (DEFAULT_COMMAND_HEADER, DEFAULT_FORCED_CHARGE_HEADER, Call, FloorTestCase,
                                OperationCallTests, OperationsTestCase, bytes_json, exact, header, header_json, make,
                                pose, station, to_json)
import pykest_tolv_sdk as sdk
from tolv_testing.polling import wait_until
from tolvkit.codes import Status

H = header("cmd-1", name="operator", stamp=7, map_id="m1", error_code=0)
H_JSON = header_json("cmd-1", "operator", 7, "m1", 0)
SPEED_JSON = {"v": 0.5, "w": 0.1}
POSE = pose(1.0, 2.0, 0.5)


def speed(v, w):
    return make(sdk.Speed, v=v, w=w)


GOAL = make(sdk.NavGoalType, header=H, type=sdk.NavType.PATH_TO_STATION, target_pose=POSE, stations_id=["P1", "P2"],
            forward_flag=True, goal_end_rotate=True, max_vel=speed(0.8, 0.5),
            secondary_adjustment=make(sdk.AdjustParam, enable=True, forward_flag=False, max_distance=0.2,
                                      max_angle=0.1))
COMMAND = make(sdk.AutoChargingCommand, header=H, auto_charging_type=sdk.AutoChargingType.FORCE_TO_BOARD,
               cp_station_id="charger", leave_to_station_id="W1", max_speed=speed(0.3, 0.2))


class MotionAndChargingCallsTest(OperationCallTests, OperationsTestCase):
    CALLS = [
        Call("change_running_mode, default header", lambda c: c.change_running_mode(sdk.RunningMode.NAVIGATE),
             "changeRunningMode", [3, DEFAULT_COMMAND_HEADER]),
        Call("change_running_mode, keywords",
             lambda c: c.change_running_mode(command_header=H, running_mode=sdk.RunningMode.MAINTAIN),
             "changeRunningMode", [5, H_JSON]),
        Call("set_control_speed(v, w)", lambda c: c.set_control_speed(0.5, 0.1), "setControlSpeed", [SPEED_JSON]),
        Call("set_control_speed(w=, v=)", lambda c: c.set_control_speed(w=0.1, v=0.5),
             "setControlSpeed", [SPEED_JSON]),
        Call("set_control_speed(Speed)", lambda c: c.set_control_speed(speed(0.5, 0.1)),
             "setControlSpeed", [SPEED_JSON]),
        Call("set_control_speed(speed=)", lambda c: c.set_control_speed(speed=speed(0.5, 0.1)),
             "setControlSpeed", [SPEED_JSON]),
        Call("set_control_speed with ints", lambda c: c.set_control_speed(1, 0),
             "setControlSpeed", [{"v": 1.0, "w": 0.0}]),
        Call("set_control_speed with nan and inf", lambda c: c.set_control_speed(float("nan"), float("inf")),
             "setControlSpeed", [{"v": {"$float": "nan"}, "w": {"$float": "inf"}}]),
        Call("set_control_speed(Speed) with -inf", lambda c: c.set_control_speed(speed(float("-inf"), -0.0)),
             "setControlSpeed", [{"v": {"$float": "-inf"}, "w": -0.0}]),
        Call("set_nav_goal", lambda c: c.set_nav_goal(GOAL), "setNavGoal", [to_json(GOAL)]),
        Call("get_nav_info", lambda c: c.get_nav_info(), "getNavInfo", []),
        Call("pause_agv_speed", lambda c: c.pause_agv_speed(), "pauseAgvSpeed", []),
        Call("resume_agv_speed", lambda c: c.resume_agv_speed(), "resumeAgvSpeed", []),
        Call("cancel_navigation", lambda c: c.cancel_navigation(), "cancelNavigation", []),
        Call("relocation, default header", lambda c: c.relocation(POSE), "relocation",
             [{"x": 1.0, "y": 2.0, "yaw": 0.5}, DEFAULT_COMMAND_HEADER]),
        Call("relocation, keywords", lambda c: c.relocation(command_header=H, init_pose=POSE), "relocation",
             [to_json(POSE), H_JSON]),
        Call("check_power_and_auto_charge, defaults", lambda c: c.check_power_and_auto_charge(),
             "checkPowerAndAutoCharge", [DEFAULT_COMMAND_HEADER, "99999"]),
        Call("check_power_and_auto_charge, station only",
             lambda c: c.check_power_and_auto_charge(nav_board_charge_station_id="charger"),
             "checkPowerAndAutoCharge", [DEFAULT_COMMAND_HEADER, "charger"]),
        Call("check_power_and_auto_charge, bytes station", lambda c: c.check_power_and_auto_charge(H, b"\xffcp"),
             "checkPowerAndAutoCharge", [H_JSON, bytes_json(b"\xffcp")]),
        Call("set_leave_board_target_station", lambda c: c.set_leave_board_target_station(H),
             "setLeaveBoardTargetStation", [H_JSON]),
        Call("get_leave_board_target_station", lambda c: c.get_leave_board_target_station(),
             "getLeaveBoardTargetStation", []),
        Call("forced_agv_to_charging_board, defaults", lambda c: c.forced_agv_to_charging_board(),
             "forcedAgvToChargingBoard", [DEFAULT_FORCED_CHARGE_HEADER, "99999"]),
        Call("forced_agv_to_charging_board, header only", lambda c: c.forced_agv_to_charging_board(H),
             "forcedAgvToChargingBoard", [H_JSON, "99999"]),
        Call("forced_agv_leave_charging_board, defaults", lambda c: c.forced_agv_leave_charging_board(),
             "forcedAgvLeaveChargingBoard", [DEFAULT_FORCED_CHARGE_HEADER, "99999"]),
        Call("forced_agv_leave_charging_board, both", lambda c: c.forced_agv_leave_charging_board(H, "dispatch"),
             "forcedAgvLeaveChargingBoard", [H_JSON, "dispatch"]),
        Call("forced_agv_leave_charging_board, station only",
             lambda c: c.forced_agv_leave_charging_board(leave_board_target_station_id="dispatch"),
             "forcedAgvLeaveChargingBoard", [DEFAULT_FORCED_CHARGE_HEADER, "dispatch"]),
        Call("send_auto_charging_command", lambda c: c.send_auto_charging_command(COMMAND),
             "sendAutoChargingCommand", [to_json(COMMAND)]),
    ]

    NOT_STATUS_RESULTS = {"getNavInfo", "getLeaveBoardTargetStation"}

    MISMATCHES = [
        ("change_running_mode(int)", lambda c: c.change_running_mode(3)),
        ("change_running_mode(None)", lambda c: c.change_running_mode(None)),
        ("change_running_mode, another enumeration", lambda c: c.change_running_mode(sdk.FeedbackStatus.RUNNING)),
        ("change_running_mode, None header", lambda c: c.change_running_mode(sdk.RunningMode.NAVIGATE, None)),
        ("change_running_mode, surplus argument", lambda c: c.change_running_mode(sdk.RunningMode.NAVIGATE, H, 1)),
        ("set_control_speed(float)", lambda c: c.set_control_speed(0.5)),
        ("set_control_speed(None)", lambda c: c.set_control_speed(None)),
        ("set_control_speed(v, None)", lambda c: c.set_control_speed(0.5, None)),
        ("set_control_speed(str, w)", lambda c: c.set_control_speed("0.5", 0.1)),
        ("set_control_speed, three numbers", lambda c: c.set_control_speed(0.5, 0.1, 0.0)),
        ("set_control_speed, speed= and v=", lambda c: c.set_control_speed(speed=speed(0.5, 0.1), v=0.5)),
        ("set_control_speed(v=) alone", lambda c: c.set_control_speed(v=0.5)),
        ("set_nav_goal(None)", lambda c: c.set_nav_goal(None)),
        ("set_nav_goal(NavInfo)", lambda c: c.set_nav_goal(sdk.NavInfo())),
        ("relocation(Speed)", lambda c: c.relocation(speed(0.5, 0.1))),
        ("relocation, str header", lambda c: c.relocation(POSE, "cmd-1")),
        ("check_power_and_auto_charge(None)", lambda c: c.check_power_and_auto_charge(None)),
        ("check_power_and_auto_charge, int station", lambda c: c.check_power_and_auto_charge(H, 99999)),
        ("check_power_and_auto_charge, None station",
         lambda c: c.check_power_and_auto_charge(nav_board_charge_station_id=None)),
        ("set_leave_board_target_station(str)", lambda c: c.set_leave_board_target_station("W1")),
        ("forced_agv_to_charging_board(StationMark)",
         lambda c: c.forced_agv_to_charging_board(forced_charge_header=sdk.StationMark())),
        ("forced_agv_leave_charging_board, int station", lambda c: c.forced_agv_leave_charging_board(H, 5)),
        ("send_auto_charging_command(enumeration)",
         lambda c: c.send_auto_charging_command(sdk.AutoChargingType.FORCE_TO_BOARD)),
        ("send_auto_charging_command, a list", lambda c: c.send_auto_charging_command([COMMAND])),
        ("get_nav_info, surplus argument", lambda c: c.get_nav_info(1)),
    ]

    INDEPENDENT_RESULTS = [
        ("leave-board target", "getLeaveBoardTargetStation", H_JSON, lambda c: c.get_leave_board_target_station(),
         lambda r: setattr(r, "id", "changed")),
    ]


class MotionAndChargingStateTest(FloorTestCase):
    """`client` commands the vehicle on the floor map, `reader` watches it."""

    def pose(self):
        p = self.reader.get_agv_current_pose()
        return p.x, p.y, p.yaw

    @staticmethod
    def stopped(speed):
        return speed.v == 0.0 and speed.w == 0.0

    def mode_becomes(self, mode):
        return wait_until(lambda: self.reader.get_running_info().running_mode == mode)

    def relocate_to_start(self):
        self.client.cancel_navigation()
        # Refused as busy until the vehicle has come to a stop.
        self.assertTrue(wait_until(lambda: self.client.relocation(pose(0.0, 0.0)) == 0))
        self.assertTrue(wait_until(lambda: self.pose() == (0.0, 0.0, 0.0)))

    def test_running_mode_and_its_command_header(self):
        mode = sdk.RunningMode
        self.assertEqual(self.client.change_running_mode(mode.MAINTAIN), 0)
        self.assertTrue(self.mode_becomes(mode.MAINTAIN))
        status = self.reader.get_async_interface_result_status().change_running_mode_status
        self.assertEqual(exact(to_json(status.header)), exact(DEFAULT_COMMAND_HEADER))
        self.assertEqual(self.client.change_running_mode(mode.NAVIGATE, H), 0)
        self.assertTrue(self.mode_becomes(mode.NAVIGATE))
        status = self.reader.get_async_interface_result_status().change_running_mode_status
        self.assertEqual((status.header.id, status.status), ("cmd-1", sdk.FeedbackStatus.FINISHED))

    def test_speed_commands_drive_and_turn_the_vehicle(self):
        self.addCleanup(self.relocate_to_start)
        # (command, least forward motion, least turn), each repeated within
        # the watchdog's half second.
        for label, command, forward, turn in [
                ("v and w", lambda: self.client.set_control_speed(0.4, 0.0), 0.05, None),
                ("Speed", lambda: self.client.set_control_speed(speed(0.0, 0.8)), None, 0.05)]:
            with self.subTest(label):
                before = self.pose()
                for _ in range(5):
                    self.assertEqual(command(), 0)
                    time.sleep(0.15)
                self.assertTrue(wait_until(lambda: self.stopped(self.reader.get_running_info().current_speed)))
                after = self.pose()
                moved, turned = after[0] - before[0], after[2] - before[2]
                if forward:
                    self.assertGreater(moved, forward)
                    self.assertAlmostEqual(turned, 0.0, delta=0.01)
                else:
                    self.assertGreater(turned, turn)
                    self.assertAlmostEqual(moved, 0.0, delta=0.01)

    def test_navigation_paused_resumed_and_cancelled(self):
        self.addCleanup(self.relocate_to_start)
        status = sdk.FeedbackStatus
        goal = make(sdk.NavGoalType, header=header("goal-1"), type=sdk.NavType.FREE_TO_POSE,
                    target_pose=pose(1.0, 0.0), forward_flag=True, max_vel=speed(0.2, 0.5))
        self.assertEqual(self.client.set_nav_goal(goal), 0)
        for command, expected in [(None, status.RUNNING), (self.client.pause_agv_speed, status.PAUSED),
                                  (self.client.resume_agv_speed, status.RUNNING),
                                  (self.client.cancel_navigation, status.CANCELED)]:
            if command:
                self.assertEqual(command(), 0)
            self.assertTrue(wait_until(lambda: self.reader.get_nav_info().status == expected), expected)
            info = self.reader.get_nav_info()
            self.assertEqual((info.header.id, info.nav_type), ("goal-1", sdk.NavType.FREE_TO_POSE))

    def test_leave_board_target_set_by_one_client_is_got_by_the_other(self):
        self.assertEqual(self.client.add_station(station("leave-1", 0.0, 0.5)), 0)
        target = header("leave-1", name="after charging", stamp=5, error_code=0)
        self.assertEqual(self.client.set_leave_board_target_station(target), 0)
        self.assertEqual(exact(to_json(self.reader.get_leave_board_target_station())), exact(to_json(target)))
        self.assertEqual(self.client.set_leave_board_target_station(header("no-such-station")), Status.NOT_FOUND)
        self.assertEqual(self.reader.get_leave_board_target_station().id, "leave-1")

    def test_default_charging_station_is_the_nearest_charging_station(self):
        self.addCleanup(self.relocate_to_start)
        self.assertEqual(self.client.add_cp_station_use_charging_board(header("board")), 0)
        self.assertEqual(self.client.forced_agv_to_charging_board(), 0)
        self.assertTrue(self.mode_becomes(sdk.RunningMode.CHARGING))
        self.assertGreater(self.pose()[0], 1.5)
        self.assertEqual(self.client.forced_agv_leave_charging_board(), 0)
        self.assertTrue(self.mode_becomes(sdk.RunningMode.NAVIGATE))
        self.assertTrue(wait_until(lambda: self.reader.get_nav_info().status == sdk.FeedbackStatus.FINISHED))
        self.assertAlmostEqual(self.pose()[0], 0.5, delta=0.1)


if __name__ == "__main__":
    unittest.main()
