"""Holding, resuming and cancelling a navigation; the speed-command watchdog;
motion commands the running mode or a running navigation refuses."""
import time
import unittest

import pykest_tolv_sdk as tolv
from tolvkit.codes import Event, Status
from tolvkit.records import station_goal

import scenario_maps as maps
from scenario_case import ScenarioCase

FeedbackStatus = tolv.FeedbackStatus
START = (2.0, 5.0, 0.0)
END = (18.0, 5.0, 0.0)
WATCHDOG = 2.0        # simulated s; generous, so that a loaded machine keeps up
COMMAND_EVERY = 0.1   # wall s between speed commands


class MotionControlTest(ScenarioCase):
    TIME_SCALE = 2.0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        room = maps.room(stations=[maps.station("A", *START), maps.station("B", *END)],
                         paths=[maps.line_path("A", "B")])
        assert cls.client.set_grid_map_all_info(room) == 0

    def setUp(self):
        self.set_parameters(vehicle={"watchdog_timeout": WATCHDOG})
        self.place(*START)
        self.clear_events()

    def start_driving(self):
        self.assertEqual(self.client.set_nav_goal(station_goal(["B"])), 0)
        self.assertTrue(self.wait_for(lambda: self.pose().x > START[0] + 1.0), "the vehicle did not set off")

    def assertHeld(self):
        """The vehicle stands and stays where it stands."""
        self.wait_standstill()
        before = self.pose()
        time.sleep(self.wall(1.0))
        self.assertPoseNear(self.pose(), before.x, before.y, before.yaw, 1e-6, 1e-6)

    def test_pause_holds_the_vehicle_and_resume_carries_on_to_the_goal(self):
        self.start_driving()
        self.assertEqual(self.client.pause_agv_speed(), 0)
        self.assertEqual(self.client.get_nav_info().status, FeedbackStatus.PAUSED)
        self.assertTrue(self.client.get_running_info().pause)
        self.assertTrue(self.saw_event(Event.NAVIGATION_PAUSED))
        self.assertHeld()
        held_at = self.pose().x

        self.assertEqual(self.client.resume_agv_speed(), 0)
        self.assertTrue(self.saw_event(Event.NAVIGATION_RESUMED))
        self.assertFalse(self.client.get_running_info().pause)
        info, trace = self.follow()
        self.assertEqual(info.status, FeedbackStatus.FINISHED)
        self.assertGreater(trace.poses[-1].x, held_at)
        self.assertPoseNear(self.pose(), *END)

    def test_cancel_stops_the_vehicle_short_of_the_goal(self):
        self.start_driving()
        self.assertEqual(self.client.cancel_navigation(), 0)
        self.assertEqual(self.client.get_nav_info().status, FeedbackStatus.CANCELED)
        self.assertTrue(self.saw_event(Event.NAVIGATION_CANCELED))
        self.assertHeld()
        self.assertLess(self.pose().x, END[0] - 1.0)

    def test_watchdog_stops_a_vehicle_whose_speed_commands_stop(self):
        deadline = time.monotonic() + self.wall(2 * WATCHDOG)
        while time.monotonic() < deadline:
            self.assertEqual(self.client.set_control_speed(0.4, 0.0), 0)
            time.sleep(COMMAND_EVERY)
        # Commands kept coming for twice the watchdog's time: still driving.
        self.assertGreater(self.client.get_running_info().current_speed.v, 0.0)
        self.assertFalse(self.saw_event(Event.WATCHDOG_STOP, timeout=0))

        self.assertTrue(self.saw_event(Event.WATCHDOG_STOP, timeout=10.0 + self.wall(WATCHDOG)))
        self.assertHeld()

    def test_motion_commands_refused_by_mode_or_a_running_navigation(self):
        self.start_driving()
        self.assertEqual(self.client.set_control_speed(0.2, 0.0), Status.BUSY)
        self.assertEqual(self.client.cancel_navigation(), 0)
        self.wait_standstill()

        self.assertEqual(self.client.change_running_mode(tolv.RunningMode.STOP), 0)
        self.assertTrue(self.wait_for(lambda: self.client.get_running_info().running_mode == tolv.RunningMode.STOP))
        try:
            self.assertEqual(self.client.set_control_speed(0.2, 0.0), Status.NOT_ALLOWED)
            self.assertEqual(self.client.set_nav_goal(station_goal(["B"])), Status.NOT_ALLOWED)
        finally:
            self.client.change_running_mode(tolv.RunningMode.NAVIGATE)
            self.wait_for(lambda: self.client.get_running_info().running_mode == tolv.RunningMode.NAVIGATE)


if __name__ == "__main__":
    unittest.main()
