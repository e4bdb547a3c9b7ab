"""The battery in the sample warehouse: motion and time drain it, the low
flag and its error follow the threshold, and the charging board restores it."""
import math
import time
import unittest

import pykest_tolv_sdk as tolv
from tolvkit import motion
from tolvkit.codes import Event
from tolvkit.records import station_goal

from scenario_case import ScenarioCase

RunningMode = tolv.RunningMode
BATTERY_LOW = 3001
CHARGER = (1.6, 12.0, math.pi)
EMPTY_VOLTS, FULL_VOLTS = 44.0, 54.0


def charge_percent(info):
    """The charge to better than the whole percent of remaining_voltage."""
    return (info.battery_voltage - EMPTY_VOLTS) / (FULL_VOLTS - EMPTY_VOLTS) * 100.0


def charging_command(kind):
    command = tolv.AutoChargingCommand()
    command.auto_charging_type = kind  # empty station identifiers: the nearest charging station
    return command


class BatteryTest(ScenarioCase):
    WAREHOUSE = True
    TIME_SCALE = 20.0

    def setUp(self):
        self.place(*CHARGER)
        self.clear_events()

    def test_motion_and_time_drain_the_battery(self):
        self.set_parameters(battery={"idle_drain": 0.0, "motion_drain": 2.0})
        before = self.client.get_running_info()
        info, _ = self.drive(station_goal(["W3"]))
        self.assertEqual(info.status, tolv.FeedbackStatus.FINISHED)
        after = self.client.get_running_info()
        driven = after.total_dist - before.total_dist
        self.assertGreater(driven, 2.0)
        self.assertAlmostEqual(charge_percent(before) - charge_percent(after), 2.0 * driven, delta=0.05)

        self.set_parameters(battery={"idle_drain": 1.0, "motion_drain": 0.0})
        before = self.client.get_running_info()
        time.sleep(self.wall(3.0))
        after = self.client.get_running_info()
        elapsed = after.total_running_time - before.total_running_time
        self.assertGreater(elapsed, 0.0)
        self.assertAlmostEqual(charge_percent(before) - charge_percent(after), 1.0 * elapsed, delta=0.05)

    def test_low_battery_is_flagged_and_charging_restores_it(self):
        self.set_parameters(battery={"idle_drain": 5.0, "motion_drain": 0.0, "low_threshold": 50.0,
                                     "high_threshold": 90.0, "charge_rate": 10.0})
        self.assertTrue(self.wait_for(lambda: self.client.get_running_info().low_battery), "the battery never ran low")
        self.assertTrue(self.saw_event(Event.LOW_BATTERY))
        self.assertIn(BATTERY_LOW, [e.error_code for e in self.client.get_current_error_codes()])
        self.set_parameters(battery={"idle_drain": 0.0})

        self.assertEqual(self.client.send_auto_charging_command(
            charging_command(tolv.AutoChargingType.FORCE_TO_BOARD)), 0)
        self.assertTrue(self.wait_for(lambda: self.client.get_running_info().running_mode == RunningMode.CHARGING))
        self.assertTrue(self.saw_event(Event.CHARGING_STARTED))
        on_board = self.client.get_running_info()
        self.assertEqual(on_board.battery_status, 1)  # charging
        self.assertTrue(self.wait_for(lambda: charge_percent(self.client.get_running_info())
                                      > charge_percent(on_board) + 5.0))

        self.assertEqual(self.client.send_auto_charging_command(
            charging_command(tolv.AutoChargingType.HIGH_POWER_LEAVE_BOARD)), 0)

        def left_the_board():
            return (self.client.get_running_info().running_mode == RunningMode.NAVIGATE
                    and self.client.get_nav_info().status not in motion.ACTIVE)
        self.assertTrue(self.wait_for(left_the_board), "the vehicle did not leave the board")
        self.assertTrue(self.saw_event(Event.CHARGING_LEFT))
        after = self.client.get_running_info()
        self.assertGreaterEqual(charge_percent(after), 89.9)
        self.assertFalse(after.low_battery)
        self.assertNotIn(BATTERY_LOW, [e.error_code for e in self.client.get_current_error_codes()])
        self.assertPoseNear(self.pose(), *CHARGER[:2])


if __name__ == "__main__":
    unittest.main()
