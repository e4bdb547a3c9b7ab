"""tolvkit at its edges, against a running tolv-sim: a controller that dies
mid-drive, a program stopped by a signal, a Ctrl-C while the goal is in
flight, a tour driven through the task handle, host names, and a
controller that speaks another protocol version.

Whatever happens, the vehicle ends stopped, as a second client sees it, or
the program says why it could not tell.
"""
import _thread
import logging
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

import pykest_tolv_sdk as tolv
from tolv_testing.polling import wait_until
from tolv_testing.scenario import WarehouseCopy
from tolvkit import PROTOCOL_VERSION, ConnectionLost, Status, motion, tasks, values
from tolvkit.records import station_goal
from tolvkit.session import Session
from tolvkit.simulator import DEFAULT_PASSWORD as PASSWORD, DEFAULT_USER as USER, Simulator

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples")
FAR_STATION = "P4"  # several metres of path from the vehicle's start at the charger
NEAR_TOUR = ["P1", "P2"]
WAIT = 10.0  # wall seconds for anything the tests wait for
FeedbackStatus = tolv.FeedbackStatus


class Edges(unittest.TestCase):
    def setUp(self):
        self.warehouse = WarehouseCopy()
        self.addCleanup(self.warehouse.cleanup)
        self.sim = Simulator(data_dir=self.warehouse.data, test_control=True)
        self.addCleanup(self.sim.stop)
        self.observer = self.sim.client()  # the second client that checks what the vehicle does

    def session(self, host="127.0.0.1"):
        session = Session(host, self.sim.port, USER, PASSWORD).open()
        self.addCleanup(session.close)
        return session

    def assert_vehicle_stopped(self):
        def idle():
            return (self.observer.get_nav_info().status not in motion.ACTIVE
                    and self.observer.get_running_info().current_speed.v == 0.0)
        self.assertTrue(wait_until(idle, WAIT), "the vehicle is still driving")

    def test_a_controller_killed_mid_drive_raises_within_the_time_out(self):
        session = self.session()
        threading.Timer(0.5, self.sim.kill).start()
        started = time.monotonic()
        with self.assertLogs("tolv.motion") as logs, self.assertRaises(ConnectionLost):
            motion.navigate(session.client, station_goal(FAR_STATION), timeout=30.0)
        self.assertLess(time.monotonic() - started, 30.0)
        # The cancel could not reach the controller, and says so.
        self.assertTrue(any("finishes it on its own" in line for line in logs.output), logs.output)
        # Later calls find no connection: the error names the link that was lost.
        with self.assertRaises(ConnectionLost) as later:
            session.checked.get_nav_info()
        self.assertEqual(later.exception.status, Status.NOT_CONNECTED)
        self.assertRegex(str(later.exception), r"^get_nav_info failed: NOT_CONNECTED \(.*\): the link to "
                         r"127\.0\.0\.1:{} was lost [0-9.]+ s ago$".format(self.sim.port))

    def test_sigterm_during_a_navigation_stops_the_vehicle(self):
        program = subprocess.Popen(
            [sys.executable, os.path.join(EXAMPLES, "navigate_to_station.py"), FAR_STATION, "--port",
             str(self.sim.port)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(program.kill)
        self.assertTrue(wait_until(lambda: self.observer.get_running_info().current_speed.v > 0.1, WAIT),
                        "the vehicle never started")
        program.send_signal(signal.SIGTERM)
        _, error = program.communicate(timeout=WAIT)
        self.assertEqual(program.returncode, 143, error)
        self.assertIn(b"terminated by SIGTERM", error)
        self.assertEqual(self.observer.get_nav_info().status, FeedbackStatus.CANCELED)
        self.assert_vehicle_stopped()

    def test_ctrl_c_while_the_goal_is_in_flight_cancels(self):
        client = self.session().client
        self.sim.control.script("setNavGoal", {"delay_ms": 800})
        timer = threading.Timer(0.3, _thread.interrupt_main)
        timer.start()
        with self.assertRaises(KeyboardInterrupt):
            motion.navigate(client, station_goal(FAR_STATION), timeout=30.0)
        timer.join()
        self.assertEqual(self.observer.get_nav_info().status, FeedbackStatus.CANCELED)
        self.assert_vehicle_stopped()

    def test_a_tour_through_the_task_handle(self):
        client = self.session("localhost").client  # a host name, resolved by the session
        tour = tasks.TourTask(client, NEAR_TOUR)
        distances = []
        while not tour.is_complete():
            distances.append(tour.feedback().distance_left)
            time.sleep(0.1)
        self.assertEqual([(r.station, r.status) for r in tour.results()],
                         [(station, FeedbackStatus.FINISHED) for station in NEAR_TOUR])
        self.assertGreater(max(distances), 0.5)
        self.assertTrue(all(r.elapsed > 0 for r in tour.results()))

        tour = tasks.TourTask(client, [FAR_STATION, NEAR_TOUR[0]])

        def driving():
            self.assertFalse(tour.is_complete())
            return self.observer.get_running_info().current_speed.v > 0.1
        self.assertTrue(wait_until(driving, WAIT))
        feedback = tour.feedback()
        self.assertEqual(feedback.status, FeedbackStatus.RUNNING)
        self.assertGreater(feedback.time_left, 0.0)
        tour.cancel()
        self.assertEqual([r.status for r in tour.results()], [FeedbackStatus.CANCELED, FeedbackStatus.NONE])
        self.assert_vehicle_stopped()

    def test_another_protocol_version_is_reported(self):
        details = values.as_dict(self.observer.get_agv_details())
        details["communication_version"] = PROTOCOL_VERSION + 1
        self.sim.control.script("getAgvDetails", {"result": details})
        with self.assertLogs("tolv.session", logging.WARNING) as logs:
            session = self.session("localhost")
        self.assertEqual(session.details.communication_version, PROTOCOL_VERSION + 1)
        self.assertIn("speaks protocol version {}; this tolvkit speaks version {}".format(
            PROTOCOL_VERSION + 1, PROTOCOL_VERSION), logs.output[0])


if __name__ == "__main__":
    unittest.main()
