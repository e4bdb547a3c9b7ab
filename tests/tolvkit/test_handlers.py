"""The parts of sessions and motion that run without a controller: handlers
that must never fail the library's thread, waits that cancel on every way
out, and speed control that ends stopped. A fake client stands in for
RpcClient."""
import contextlib
import logging
import threading
import time
import unittest
from types import SimpleNamespace as Record

import pykest_tolv_sdk as tolv
from tolvkit import Event, Status, TolvError, motion
from tolvkit.session import Session, log_line_to_logging

RUNNING = tolv.FeedbackStatus.RUNNING


class FakeClient:
    """Answers polls with a navigation that runs for ever; records commands."""

    def __init__(self, cancel_fails=False, speed_status=0):
        self.cancels = 0
        self.speeds = []
        self.cancel_fails = cancel_fails
        self.speed_status = speed_status

    def get_nav_info(self):
        return Record(status=RUNNING, current_trajectory=[Record(x=3.0, y=4.0)])

    def get_agv_current_pose(self):
        return Record(x=0.0, y=0.0, yaw=0.0)

    def cancel_navigation(self):
        self.cancels += 1
        if self.cancel_fails:
            raise RuntimeError("connection gone")
        return 0

    def set_control_speed(self, v, w):
        self.speeds.append((v, w))
        return self.speed_status


class LogBridge(unittest.TestCase):
    def test_levels_and_sources(self):
        cases = ((0, "sdk/src/link.cpp", 79, logging.DEBUG, "sdk/src/link.cpp"),
                 (2, None, 0, logging.WARNING, "(controller)"),
                 (3, "x.cpp", 1, logging.ERROR, "x.cpp"),
                 (9, "x.cpp", 1, logging.ERROR, "x.cpp"))   # an unknown level is not lost
        for level, source, line, python_level, pathname in cases:
            with self.subTest(level=level), self.assertLogs("tolv.controller", logging.DEBUG) as logs:
                log_line_to_logging(level, source, line, "text 100%")
            record = logs.records[0]
            self.assertEqual((record.levelno, record.pathname, record.lineno, record.getMessage()),
                             (python_level, pathname, line, "text 100%"))

    def test_a_failing_logging_handler_stays_off_the_library_thread(self):
        class Broken(logging.Handler):
            def emit(self, record):
                raise RuntimeError("disk full")

            def handleError(self, record):
                raise RuntimeError("still broken")

        logger = logging.getLogger("tolv.controller")
        broken = Broken()
        logger.addHandler(broken)
        self.addCleanup(logger.removeHandler, broken)
        log_line_to_logging(3, None, 0, "boom")  # returns normally


class EventHandling(unittest.TestCase):
    def test_events_are_queued_even_when_the_callers_handler_fails(self):
        def on_event(code):
            raise ValueError("bad handler")

        session = Session(on_event=on_event, event_queue=True)
        with self.assertLogs("tolv", logging.INFO) as logs:
            session._handle_event(121)
            session._handle_event(777)
        self.assertEqual(session.pending_events(), [Event.BLOCKED, 777])
        self.assertTrue(any("the event handler failed" in line for line in logs.output))
        self.assertIn("WARNING:tolv.events:event BLOCKED (an obstacle stopped the vehicle)", logs.output)

    def test_connection_lost_wakes_the_reconnector(self):
        session = Session()
        session._up.set()
        with self.assertLogs("tolv.events", logging.WARNING):
            session._handle_event(int(Event.CONNECTION_LOST))
        self.assertTrue(session._lost.is_set())
        self.assertFalse(session.wait_connected(0))

    def test_next_event_needs_the_queue(self):
        with self.assertRaises(RuntimeError):
            Session().next_event(0)


class WaitsCancel(unittest.TestCase):
    def test_every_way_out_cancels_once_and_raises(self):
        def interrupt(progress):
            raise KeyboardInterrupt

        def failure(progress):
            raise motion.NavigationFailed("battery empty")

        cases = (("Ctrl-C", interrupt, 5.0, KeyboardInterrupt, False),
                 ("callback failure", failure, 5.0, motion.NavigationFailed, False),
                 ("time-out", None, 0.05, motion.NavigationTimeout, False),
                 ("cancel fails too", interrupt, 5.0, KeyboardInterrupt, True))
        for name, on_progress, timeout, expected, cancel_fails in cases:
            client = FakeClient(cancel_fails=cancel_fails)
            with self.subTest(name), self.assertLogs("tolv", logging.ERROR) if cancel_fails else contextlib.ExitStack():
                with self.assertRaises(expected):
                    motion.wait_for(client, lambda p: False, timeout, on_progress, interval=0.01)
            self.assertEqual(client.cancels, 1, name)

    def test_progress_reports_distance_left(self):
        seen = []
        progress = motion.wait_for(FakeClient(), lambda p: True, 1.0, seen.append)
        self.assertEqual(seen, [progress])
        self.assertAlmostEqual(progress.distance_left, 5.0)
        self.assertTrue(progress.active)


class SpeedControlStops(unittest.TestCase):
    def test_repeats_the_speed_and_ends_with_a_stop(self):
        client = FakeClient()
        with motion.SpeedControl(client, period=0.02) as drive:
            drive.set(0.3, 0.1)
            time.sleep(0.2)
        self.assertGreater(client.speeds.count((0.3, 0.1)), 3)
        self.assertEqual(client.speeds[-1], (0.0, 0.0))
        self.assertFalse([t for t in threading.enumerate() if t.name == "tolv-speed"])

    def test_stops_on_an_exception_in_the_block(self):
        client = FakeClient()
        with self.assertRaises(KeyboardInterrupt):
            with motion.SpeedControl(client, period=0.02) as drive:
                drive.set(0.5)
                raise KeyboardInterrupt
        self.assertEqual(client.speeds[-1], (0.0, 0.0))

    def test_refusals_are_kept_for_check(self):
        client = FakeClient(speed_status=Status.NOT_ALLOWED)
        with self.assertLogs("tolv.motion", logging.WARNING):
            with motion.SpeedControl(client, period=0.02) as drive:
                time.sleep(0.05)
        with self.assertRaises(TolvError) as caught:
            drive.check()
        self.assertEqual(caught.exception.operation, "set_control_speed")

    def test_period_must_beat_the_watchdog(self):
        for period in (0.0, motion.WATCHDOG, 1.0):
            with self.subTest(period=period), self.assertRaises(ValueError):
                motion.SpeedControl(FakeClient(), period=period)


if __name__ == "__main__":
    unittest.main()
