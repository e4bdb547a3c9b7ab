"""tolvkit against a running tolv-sim on the sample warehouse: maps and
pictures the controller writes and reads, sessions that log, queue and
reconnect, and motion that never leaves the vehicle driving.

CTest names the simulator in TOLV_SIM and a data directory holding the
sample warehouse in TOLV_WAREHOUSE.
"""
import _thread
import logging
import threading
import time
import unittest

import pykest_tolv_sdk as tolv
from tolv_testing.polling import wait_until
from tolv_testing.scenario import WarehouseCopy
from tolvkit import Event, Status, TolvError, maps, motion, png
from tolvkit.records import header, station_goal
from tolvkit.session import Session
from tolvkit.simulator import DEFAULT_PASSWORD as PASSWORD, DEFAULT_USER as USER, Simulator

# Real time: the controller's 0.5 s watchdog runs on its own clock, so
# SpeedControl's period is chosen for a controller at this scale.
TIME_SCALE = 1.0
WAIT = 10.0  # wall seconds for anything the tests wait for
FAR_STATION = "P4"  # several metres of path from the vehicle's start at the charger


class LiveCase(unittest.TestCase):
    """One simulator and one open session per test class."""

    @classmethod
    def setUpClass(cls):
        cls.warehouse = WarehouseCopy()
        cls.sim = Simulator(data_dir=cls.warehouse.data, time_scale=TIME_SCALE)
        cls.session = Session("127.0.0.1", cls.sim.port, USER, PASSWORD, event_queue=True).open()
        cls.client = cls.session.client

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.sim.kill()
        cls.warehouse.cleanup()


class MapsWithTheController(LiveCase):
    def test_controller_png_decodes_to_its_grid(self):
        current = self.client.get_current_map_header()
        grid = self.client.get_grid_map_from_agv(current)
        picture = maps.png_of_base64_map(self.client.get_base64_png_map_from_agv(current))
        image = png.decode(picture)
        self.assertEqual((image.width, image.height, image.channels), (grid.width, grid.height, 1))
        self.assertEqual(maps.png_to_cells(picture), (grid.width, grid.height, grid.data))
        # Our encoding of the grid is the picture the controller draws, pixel for pixel.
        self.assertEqual(bytes(png.decode(maps.grid_to_png(grid)).pixels), bytes(image.pixels))

    def test_controller_reads_our_base64_png(self):
        grid = self.client.get_grid_map_from_agv(self.client.get_current_map_header())
        copy = maps.to_base64_png_map(grid)
        copy.header = header("tolvkit-copy")
        self.assertEqual(self.client.send_base64_png_map_to_agv(copy), Status.OK)
        stored = wait_until(lambda: self.client.get_grid_map_from_agv(header("tolvkit-copy")).width)
        self.assertTrue(stored)
        back = self.client.get_grid_map_from_agv(header("tolvkit-copy"))
        self.assertEqual((back.width, back.height, back.data), (grid.width, grid.height, grid.data))
        self.assertEqual(maps.to_grid_map(copy).data, grid.data)


class SessionsAndLogging(LiveCase):
    def test_refused_login_raises_and_leaves_nothing_open(self):
        with self.assertRaises(TolvError) as caught:
            Session("127.0.0.1", self.sim.port, USER, "wrong").open()
        self.assertEqual((caught.exception.status, caught.exception.operation),
                         (Status.LOGIN_REFUSED, "login as admin at 127.0.0.1:{}".format(self.sim.port)))

    def test_log_lines_and_events_reach_logging_and_the_queue(self):
        with self.assertLogs("tolv", level=logging.DEBUG) as logs:
            with Session("127.0.0.1", self.sim.port, USER, PASSWORD, event_queue=True) as session:
                self.assertEqual(session.next_event(WAIT), Event.CONNECTED)
                wait_until(lambda: any("logged in" in line for line in logs.output))
        self.assertIn("INFO:tolv.events:event CONNECTED (the connection to the controller is up)", logs.output)
        self.assertIn("INFO:tolv.controller:logged in", logs.output)


class MotionStops(LiveCase):
    def assert_vehicle_stopped(self):
        def idle():
            return (self.client.get_nav_info().status not in motion.ACTIVE
                    and self.client.get_running_info().current_speed.v == 0.0)
        self.assertTrue(wait_until(idle), "the vehicle is still driving")
        before = self.client.get_agv_current_pose()
        time.sleep(0.3)
        after = self.client.get_agv_current_pose()
        self.assertAlmostEqual(before.x, after.x, places=3)
        self.assertAlmostEqual(before.y, after.y, places=3)

    def test_interrupted_or_timed_out_navigation_is_cancelled(self):
        def raise_interrupt(progress):
            if progress.status == tolv.FeedbackStatus.RUNNING and progress.elapsed > 0.3:
                raise KeyboardInterrupt

        def ctrl_c_from_another_thread(progress):
            if not hasattr(ctrl_c_from_another_thread, "timer"):
                ctrl_c_from_another_thread.timer = threading.Timer(0.3, _thread.interrupt_main)
                ctrl_c_from_another_thread.timer.start()

        cases = (("callback raises KeyboardInterrupt", raise_interrupt, 30.0, KeyboardInterrupt),
                 ("Ctrl-C in the main thread", ctrl_c_from_another_thread, 30.0, KeyboardInterrupt),
                 ("time-out", None, 0.5, motion.NavigationTimeout))
        for name, on_progress, timeout, expected in cases:
            with self.subTest(name):
                with self.assertRaises(expected):
                    motion.navigate(self.client, station_goal(FAR_STATION), timeout, on_progress)
                self.assertEqual(self.client.get_nav_info().status, tolv.FeedbackStatus.CANCELED)
                self.assert_vehicle_stopped()

    def test_speed_control_outlasts_the_watchdog_and_stops(self):
        start = self.client.get_agv_current_pose()
        self.session.pending_events()
        with motion.SpeedControl(self.client) as drive:
            drive.set(0.0, 0.5)  # turning on the spot: no wall in the way
            time.sleep(1.5)      # three watchdog periods
            drive.check()
        self.assertNotIn(Event.WATCHDOG_STOP, self.session.pending_events())
        self.assertNotAlmostEqual(self.client.get_agv_current_pose().yaw, start.yaw, places=1)
        self.assert_vehicle_stopped()
        self.assertTrue(wait_until(lambda: self.client.get_running_info().current_speed.w == 0.0))


class Reconnection(unittest.TestCase):
    OUTAGE = 7.0  # s: longer than the five attempts a second that sessions used to give up after

    def test_session_comes_back_after_the_controller_restarts(self):
        warehouse = WarehouseCopy()
        self.addCleanup(warehouse.cleanup)
        simulators = [Simulator(data_dir=warehouse.data, time_scale=TIME_SCALE)]
        self.addCleanup(lambda: [sim.kill() for sim in simulators])
        with Session("127.0.0.1", simulators[0].port, USER, PASSWORD, event_queue=True, reconnect=True) as session:
            simulators[0].kill()
            self.assertTrue(wait_until(lambda: Event.CONNECTION_LOST in session.pending_events()))
            time.sleep(self.OUTAGE)
            # Still trying, and the attempts say the port refused, not that time ran out.
            self.assertIsNotNone(session.reconnect_error)
            self.assertIn("connection refused", str(session.reconnect_error))
            with self.assertLogs("tolv.session", level=logging.INFO) as logs:
                simulators.append(Simulator(data_dir=warehouse.data, time_scale=TIME_SCALE, port=session.port))
                self.assertTrue(wait_until(lambda: session.reconnections == 1))
            self.assertTrue(session.wait_connected(WAIT))
            self.assertIn("INFO:tolv.session:reconnected to 127.0.0.1:{}".format(session.port), logs.output)
            # The session is usable again, logged in, with no help from the caller.
            self.assertTrue(session.client.hasLogined())
            self.assertTrue(session.client.get_current_map_header().id)


if __name__ == "__main__":
    unittest.main()
