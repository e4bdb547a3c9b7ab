"""The base of the scenario tests: one tolv-sim per test class, a logged-in
client with its events recorded, and the steps the scenarios share."""
import itertools
import json
import math
import threading
import unittest

import pykest_tolv_sdk as tolv
from tolv_testing.polling import POLL_INTERVAL, wait_until
from tolv_testing.scenario import WarehouseCopy, scenario_simulator
from tolvkit import motion, records
from tolvkit.geometry import angle_between, polyline_length

FeedbackStatus = tolv.FeedbackStatus
_relocations = itertools.count(1)


class Trace:
    """What the vehicle did while a navigation ran: a pose and a running
    information per poll."""

    def __init__(self):
        self.poses = []
        self.infos = []

    def length(self):
        return polyline_length([(p.x, p.y) for p in self.poses])


class ScenarioCase(unittest.TestCase):
    TIME_SCALE = 10.0    # simulated seconds per wall second
    WAREHOUSE = False    # start on a copy of the sample warehouse, else on no map
    NAV_TIMEOUT = 60.0   # wall seconds for one navigation

    @classmethod
    def setUpClass(cls):
        cls.warehouse = WarehouseCopy() if cls.WAREHOUSE else None
        cls.sim = scenario_simulator(cls.warehouse.data if cls.warehouse else None, cls.TIME_SCALE)
        cls.events = []
        cls.events_lock = threading.Lock()
        cls.client = cls.sim.client(on_event=cls._record_event)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        if cls.warehouse:
            cls.warehouse.cleanup()

    @classmethod
    def _record_event(cls, code):
        with cls.events_lock:
            cls.events.append(code)

    def wait_for(self, predicate, timeout=20.0):
        return wait_until(predicate, timeout)

    def saw_event(self, code, timeout=10.0):
        def seen():
            with self.events_lock:
                return code in self.events
        return wait_until(seen, timeout)

    def clear_events(self):
        with self.events_lock:
            del self.events[:]

    def wall(self, simulated_seconds):
        """Wall seconds in which `simulated_seconds` pass."""
        return simulated_seconds / self.TIME_SCALE

    def pose(self):
        return self.client.get_agv_current_pose()

    def follow(self, timeout=None):
        """Follows the running navigation to its end: (NavInfo, Trace). Polls
        at POLL_INTERVAL, finer than motion's default, for the checks on the
        trace."""
        trace = Trace()

        def record(progress):
            trace.poses.append(progress.pose)
            trace.infos.append(progress.info)
        ended = motion.wait_for(self.client, lambda progress: not progress.active, timeout or self.NAV_TIMEOUT,
                                record, interval=POLL_INTERVAL, with_running_info=True)
        return ended.nav, trace

    def drive(self, goal, timeout=None):
        self.assertEqual(self.client.set_nav_goal(goal), 0)
        return self.follow(timeout)

    def wait_standstill(self):
        def stopped():
            speed = self.client.get_running_info().current_speed
            return speed.v == 0.0 and speed.w == 0.0
        self.assertTrue(wait_until(stopped, 10.0), "the vehicle did not come to a stop")

    def place(self, x, y, yaw):
        """Stops any motion and relocates the vehicle to the pose."""
        self.client.cancel_navigation()
        self.wait_standstill()
        command = tolv.Header()
        command.id = "place-{}".format(next(_relocations))
        self.assertEqual(self.client.relocation(records.pose(x, y, yaw), command), 0)

        def finished():
            status = self.client.get_async_interface_result_status().relocation_status
            return status.header.id == command.id and status.status != FeedbackStatus.RUNNING and status
        status = wait_until(finished, 10.0)
        self.assertTrue(status and status.status == FeedbackStatus.FINISHED, "relocation did not finish")

    def set_parameters(self, **sections):
        """Puts the parameters file in force with these settings changed,
        e.g. battery={"idle_drain": 0.0}."""
        parameters = json.loads(self.client.get_agv_controller_parameters_file())
        for section, values in sections.items():
            parameters.setdefault(section, {}).update(values)
        self.assertEqual(self.client.set_agv_controller_parameters_file(json.dumps(parameters)), 0)
        self.assertEqual(self.client.refresh_agv_controller_parameters_file(), 0)

    def assertPoseNear(self, pose, x, y, yaw=None, distance=0.05, angle=0.02):
        self.assertLessEqual(math.hypot(pose.x - x, pose.y - y), distance,
                             "at ({:.3f}, {:.3f}), wanted ({}, {})".format(pose.x, pose.y, x, y))
        if yaw is not None:
            self.assertLessEqual(abs(angle_between(pose.yaw, yaw)), angle,
                                 "heading {:.4f}, wanted {}".format(pose.yaw, yaw))

