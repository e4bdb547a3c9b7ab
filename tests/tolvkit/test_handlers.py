"""The parts of sessions and motion that run without a controller: handlers
that must never fail the library's thread, waits that cancel on every way
out (signals and failed reads included), navigation tasks, and speed
control that ends stopped. A fake client stands in for RpcClient."""
import contextlib
import logging
import os
import signal
import threading
import time
import unittest
import unittest.mock
from types import SimpleNamespace as Record

import pykest_tolv_sdk as tolv
from tolvkit import ConnectionLost, Event, Status, TolvError, motion, signals, tasks, underway
from tolvkit.records import station_goal
from tolvkit.session import Session, log_line_to_logging

RUNNING = tolv.FeedbackStatus.RUNNING
FINISHED = tolv.FeedbackStatus.FINISHED
CANCELED = tolv.FeedbackStatus.CANCELED


class FakeClient:
    """Answers polls with a navigation that runs for ever (or for
    ``polls_per_goal`` polls of each goal); records commands. Its reads
    fail with ``read_status`` from poll ``fail_after`` on, as a real client's
    do: a default record, and the status in errorCode()."""

    def __init__(self, cancel_fails=False, speed_status=0, polls_per_goal=None, fail_after=None,
                 read_status=Status.CONNECTION_LOST, goal_interrupts=False, braking_polls=0):
        self.cancels = 0
        self.braking_polls = braking_polls  # running-info polls after a cancel that still show the vehicle rolling
        self.speed_polls = 0
        self.speeds = []
        self.goals = []
        self.polls = 0
        self.cancel_fails = cancel_fails
        self.speed_status = speed_status
        self.polls_per_goal = polls_per_goal
        self.fail_after = fail_after
        self.read_status = read_status
        self.goal_interrupts = goal_interrupts
        self.last = 0

    def errorCode(self):
        return self.last

    def _read(self, value, default):
        failing = self.fail_after is not None and self.polls >= self.fail_after
        self.last = self.read_status if failing else 0
        return default if failing else value

    def get_agv_details(self):
        return self._read(Record(max_speed=1.0), Record(max_speed=0.0))

    def get_nav_info(self):
        self.polls += 1
        ended = self.polls_per_goal is not None and self.polls % self.polls_per_goal == 0
        status = CANCELED if self.cancels else FINISHED if ended else RUNNING
        info = Record(status=status, current_trajectory=[Record(x=3.0, y=4.0)])
        return self._read(info, Record(status=tolv.FeedbackStatus.NONE, current_trajectory=[]))

    def get_running_info(self):
        self.speed_polls += 1
        rolling = self.braking_polls > 0
        self.braking_polls -= 1
        return self._read(Record(current_speed=Record(v=0.2 if rolling else 0.0, w=0.0)), None)

    def get_agv_current_pose(self):
        return self._read(Record(x=0.0, y=0.0, yaw=0.0), Record(x=0.0, y=0.0, yaw=0.0))

    def set_nav_goal(self, goal):
        self.goals.append(list(goal.stations_id))
        if self.goal_interrupts:
            raise KeyboardInterrupt  # Ctrl-C while the goal was in flight
        self.last = 0
        return 0

    def cancel_navigation(self):
        self.cancels += 1
        if self.cancel_fails:
            raise RuntimeError("connection gone")
        return 0

    def set_control_speed(self, v, w):
        self.speeds.append((v, w))
        self.last = self.speed_status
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

    def test_progress_reports_distance_and_time_left(self):
        seen = []
        progress = motion.wait_for(FakeClient(), lambda p: True, 1.0, seen.append)
        self.assertEqual(seen, [progress])
        self.assertAlmostEqual(progress.distance_left, 5.0)
        self.assertAlmostEqual(progress.time_left, 5.0)  # at the fake's 1 m/s
        self.assertTrue(progress.active)

    def test_a_failed_read_raises_and_cancels_never_returns(self):
        # The fake's first failed poll reads (0, 0, 0) and status NONE, which
        # looked like an ended navigation before reads were checked.
        for status, raised in ((Status.CONNECTION_LOST, ConnectionLost), (Status.TIMEOUT, ConnectionLost),
                               (Status.INTERNAL_ERROR, TolvError)):
            client = FakeClient(fail_after=3, read_status=status)
            with self.subTest(status.name), self.assertRaises(raised) as caught:
                motion.navigate(client, station_goal("P2"), 5.0, interval=0.001)
            self.assertEqual((caught.exception.status, caught.exception.operation, client.cancels),
                             (status, "get_nav_info", 1))

    def test_an_interruption_while_the_goal_is_in_flight_cancels(self):
        client = FakeClient(goal_interrupts=True)
        with self.assertRaises(KeyboardInterrupt):
            motion.navigate(client, station_goal("P2"), 5.0)
        self.assertEqual((client.goals, client.cancels), ([["P2"]], 1))

    def test_sigterm_and_sighup_cancel_and_exit_with_the_shells_status(self):
        for number, status in ((signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            client = FakeClient()
            timer = threading.Timer(0.05, os.kill, (os.getpid(), number))
            timer.start()
            with self.subTest(signal.Signals(number).name), self.assertRaises(signals.Terminated) as caught:
                motion.navigate(client, station_goal("P2"), 5.0, interval=0.01)
            timer.join()
            self.assertEqual((caught.exception.code, client.cancels), (status, 1))
            # Outside any wait the default handler is back.
            self.assertEqual(signal.getsignal(number), signal.SIG_DFL)

    def test_a_handler_of_the_programs_own_is_left_alone(self):
        seen = []
        previous = signal.signal(signal.SIGTERM, lambda number, frame: seen.append(number))
        self.addCleanup(signal.signal, signal.SIGTERM, previous)
        client = FakeClient(polls_per_goal=20)
        threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGTERM)).start()
        motion.navigate(client, station_goal("P2"), 5.0, interval=0.005)
        self.assertEqual((seen, client.cancels), ([signal.SIGTERM], 0))

    def test_no_time_out_given_allows_what_the_distance_needs(self):
        # 5 m at 1 m/s: TIME_SLACK * 5 s + TIME_MARGIN, not for ever.
        client = FakeClient()
        clock = [0.0]
        with unittest.mock.patch.object(motion.time, "monotonic", lambda: clock[0]), \
                unittest.mock.patch.object(motion.time, "sleep", lambda s: clock.__setitem__(0, clock[0] + 1.0)):
            with self.assertRaises(motion.NavigationTimeout) as caught:
                motion.navigate(client, station_goal("P2"))
        self.assertIn("within {:.1f} s".format(motion.TIME_SLACK * 5 + motion.TIME_MARGIN), str(caught.exception))
        self.assertEqual(client.cancels, 1)


class Tasks(unittest.TestCase):
    def test_navigation_task_polls_only_when_asked(self):
        client = FakeClient(polls_per_goal=3)
        task = tasks.NavigationTask(client, station_goal("P2"), timeout=5.0)
        self.assertEqual(client.polls, 0)
        self.assertFalse(task.is_complete())
        feedback = task.feedback()
        self.assertEqual((feedback.status, feedback.distance_left, feedback.time_left), (RUNNING, 5.0, 5.0))
        self.assertEqual(task.result(interval=0.001).status, FINISHED)
        self.assertEqual((client.polls, client.cancels), (3, 0))

    def test_tour_reports_every_waypoint_and_cancel_ends_it(self):
        client = FakeClient(polls_per_goal=2)
        tour = tasks.TourTask(client, ["A", "B", "C"])
        results = tour.result(interval=0.001)
        self.assertEqual([(r.station, r.status) for r in results], [("A", FINISHED), ("B", FINISHED),
                                                                     ("C", FINISHED)])
        self.assertEqual(client.goals, [["A"], ["B"], ["C"]])

        client = FakeClient(polls_per_goal=4)
        tour = tasks.TourTask(client, ["A", "B", "C"])
        while tour.waypoint == 0:
            tour.is_complete()
        tour.cancel()
        self.assertTrue(tour.is_complete())
        self.assertEqual([r.status for r in tour.results()], [FINISHED, CANCELED, tolv.FeedbackStatus.NONE])
        self.assertEqual(client.cancels, 1)

    def test_feedback_places_the_leg_in_its_tour(self):
        client = FakeClient(polls_per_goal=2)
        tour = tasks.TourTask(client, ["A", "B", "C"])
        legs = set()
        while not tour.is_complete():
            feedback = tour.feedback()
            legs.add((feedback.index, feedback.count))
        self.assertEqual(legs, {(0, 3), (1, 3), (2, 3)})
        task = tasks.NavigationTask(FakeClient(), station_goal("P2"))
        self.addCleanup(task.cancel)
        single = task.feedback()
        self.assertEqual((single.index, single.count), (0, 1))
        self.assertIn("index=0, count=1", repr(single))

    def test_result_after_a_cancel_waits_for_the_vehicle_to_stand(self):
        for name, make in (("task", lambda c: tasks.NavigationTask(c, station_goal("P2"))),
                           ("tour", lambda c: tasks.TourTask(c, ["A", "B"]))):
            with self.subTest(name):
                client = FakeClient(braking_polls=3)
                task = make(client)
                task.cancel()
                self.assertEqual(client.speed_polls, 0)  # cancel() itself returns at once
                result = task.result(interval=0.001)
                self.assertEqual(client.speed_polls, 4)  # three polls rolling, then standing
                if name == "task":
                    self.assertEqual(result.status, CANCELED)
                else:
                    self.assertEqual([r.status for r in result], [CANCELED, tolv.FeedbackStatus.NONE])

    def test_a_failed_read_or_the_time_out_cancels_the_task(self):
        cases = (("failed read", FakeClient(fail_after=1), None, ConnectionLost),
                 ("time-out", FakeClient(), 0.0, motion.NavigationTimeout))
        for name, client, timeout, raised in cases:
            with self.subTest(name):
                task = tasks.NavigationTask(client, station_goal("P2"), timeout=timeout)
                with self.assertRaises(raised):
                    task.is_complete()
                self.assertEqual(client.cancels, 1)
                task.cancel()  # once is enough
                self.assertEqual(client.cancels, 1)

    def test_unfinished_tasks_are_cancelled_at_exit(self):
        client = FakeClient()
        tasks.NavigationTask(client, station_goal("P2"))  # dropped at once
        motion.SpeedControl(client, period=0.02).start()
        underway.stop_everything()  # what atexit runs
        self.assertEqual((client.cancels, client.speeds[-1]), (1, (0.0, 0.0)))
        self.assertEqual(signal.getsignal(signal.SIGTERM), signal.SIG_DFL)

    def test_stopping_what_is_under_way_is_bounded_in_time(self):
        clock = [0.0]
        stopped = []

        def slow_stop(name):
            def stop():
                stopped.append(name)
                clock[0] += underway.STOP_BUDGET  # a cancel that waited for its whole time-out
            return stop

        client = object()
        for name in ("first", "second"):
            underway.add(client, name, slow_stop(name))
        with unittest.mock.patch.object(underway.time, "monotonic", lambda: clock[0]), \
                self.assertLogs("tolv.motion", logging.ERROR) as logs:
            underway.stop_all(client)
        self.assertEqual(stopped, ["first"])
        self.assertIn("1 navigations or speed controls were not stopped", logs.output[0])
        underway.stop_all(client)  # forgotten: nothing is stopped twice
        self.assertEqual(stopped, ["first"])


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
