"""Moving the vehicle from Python without leaving it driving.

``navigate`` sends a goal and waits for it to end, reporting progress; if
the wait ends any other way (time-out, ``KeyboardInterrupt``, an exception
from the progress callback) the navigation is cancelled before the
exception goes on. ``SpeedControl`` drives by speed commands, repeating
them from a thread of its own faster than the controller's watchdog, and
stops the vehicle when it ends.

    info = navigate(client, station_goal("P2"), timeout=60,
                    on_progress=lambda p: print(p.status.name, p.distance_left))
"""
import logging
import math
import threading
import time

import pykest_tolv_sdk as sdk

from .errors import TolvError, check
from .records import pose_goal, station_goal

ACTIVE = (sdk.FeedbackStatus.RUNNING, sdk.FeedbackStatus.PAUSED)
POLL_INTERVAL = 0.05   # s between polls of a navigation
WATCHDOG = 0.5         # s: the controller stops a vehicle whose speed commands stop arriving
SPEED_PERIOD = 0.1     # s between repeated speed commands, well inside the watchdog
SPEED_JOIN_TIMEOUT = 5.0  # s for the speed thread to end: one period and one call

motion_log = logging.getLogger("tolv.motion")


class NavigationTimeout(TimeoutError):
    """The navigation did not end in time; it has been cancelled."""


class NavigationFailed(RuntimeError):
    """The vehicle cannot reach its goal (the controller says why, or the
    caller's checks found out); raise it from a progress callback to cancel
    the navigation."""


class Progress:
    """One poll of a navigation: ``nav`` (``NavInfo``), ``pose``
    (``Pose2d``), ``info`` (``RunningInfo``, when asked for) and
    ``elapsed`` wall seconds since the wait began."""

    def __init__(self, client, elapsed, with_running_info):
        self.nav = client.get_nav_info()
        self.pose = client.get_agv_current_pose()
        self.info = client.get_running_info() if with_running_info else None
        self.elapsed = elapsed

    @property
    def status(self):
        return self.nav.status

    @property
    def active(self):
        return self.nav.status in ACTIVE

    @property
    def distance_left(self):
        return distance_left(self.nav, self.pose)


def distance_left(nav_info, pose):
    """Metres along the rest of the planned trajectory, from the pose."""
    points = [(pose.x, pose.y)] + [(p.x, p.y) for p in nav_info.current_trajectory]
    return sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))


def cancel_quietly(client):
    """Cancels the navigation; reports, but does not raise, a failure, so
    that the exception that led here is the one the caller sees."""
    try:
        status = client.cancel_navigation()
        if status != 0:
            motion_log.error("cancel_navigation answered %s: the vehicle may still be moving", status)
    except Exception:  # noqa: BLE001 - see the docstring
        motion_log.exception("cancel_navigation failed: the vehicle may still be moving")


def wait_for(client, done, timeout, on_progress=None, interval=POLL_INTERVAL, with_running_info=False,
             what="navigation"):
    """Polls until ``done(progress)`` is true and returns that ``Progress``.

    ``on_progress(progress)`` sees every poll first. After ``timeout`` wall
    seconds, on ``KeyboardInterrupt`` or on any exception from the
    callbacks, the navigation is cancelled and the exception raised
    (``NavigationTimeout`` for the time-out).
    """
    started = time.monotonic()
    try:
        while True:
            progress = Progress(client, time.monotonic() - started, with_running_info)
            if on_progress is not None:
                on_progress(progress)
            if done(progress):
                return progress
            if progress.elapsed >= timeout:
                raise NavigationTimeout("the {} did not end within {} s".format(what, timeout))
            time.sleep(interval)
    except BaseException:
        cancel_quietly(client)
        raise


def navigate(client, goal, timeout, on_progress=None, interval=POLL_INTERVAL):
    """Sends the ``NavGoalType`` and waits until the navigation ends; returns
    the last ``NavInfo`` (check its ``status``: ``FINISHED``, ``FAILED`` or
    ``CANCELED``). Raises ``TolvError`` if the goal is refused."""
    check(client.set_nav_goal(goal), "set_nav_goal", client)
    return wait_for(client, lambda p: not p.active, timeout, on_progress, interval).nav


def go_to_station(client, station_id, timeout, along_paths=True, on_progress=None):
    """Navigates to one station, along the stored paths or by a free route."""
    return navigate(client, station_goal([station_id], along_paths), timeout, on_progress)


def follow_stations(client, station_ids, timeout, on_progress=None):
    """Navigates along the stored paths through the stations in turn."""
    return navigate(client, station_goal(station_ids), timeout, on_progress)


def go_to_pose(client, x, y, yaw, timeout, on_progress=None):
    """Navigates to a free pose by a free route."""
    return navigate(client, pose_goal(x, y, yaw), timeout, on_progress)


class SpeedControl:
    """Drives by speed commands, as a context manager:

        with SpeedControl(client) as drive:
            drive.set(0.2, 0.5)
            time.sleep(3)

    A thread of its own (started on entering, ended and joined on leaving)
    repeats the latest speed every ``period`` seconds so the controller's
    0.5 s watchdog never stops the vehicle; on leaving, a zero speed is
    sent at once. ``failure`` holds the ``TolvError`` of the last refused
    command, ``check()`` raises it.
    """

    def __init__(self, client, period=SPEED_PERIOD):
        if not 0 < period < WATCHDOG:
            raise ValueError("the period must be shorter than the controller's {} s watchdog".format(WATCHDOG))
        self.client, self.period = client, period
        self.failure = None
        self._speed = (0.0, 0.0)
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None

    def set(self, v, w=0.0):
        """Linear speed ``v`` (m/s) and angular speed ``w`` (rad/s) from the next command on."""
        with self._lock:
            self._speed = (float(v), float(w))

    def check(self):
        if self.failure is not None:
            raise self.failure

    def start(self):
        if self._thread is not None:
            raise RuntimeError("the speed control runs already")
        self._stop.clear()
        self._thread = threading.Thread(target=self._repeat, name="tolv-speed", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Ends the thread and stops the vehicle; raises nothing."""
        if self._thread is None:
            return
        self._stop.set()
        self._thread.join(SPEED_JOIN_TIMEOUT)
        if self._thread.is_alive():
            motion_log.error("the speed thread did not end within %s s", SPEED_JOIN_TIMEOUT)
        self._thread = None
        self.set(0.0, 0.0)
        try:
            status = self.client.set_control_speed(0.0, 0.0)
        except Exception:  # noqa: BLE001 - the watchdog stops the vehicle anyway
            status = None
        if status != 0:
            motion_log.warning("the stop command failed (%s); the watchdog stops the vehicle within %s s",
                               status, WATCHDOG)

    def _repeat(self):
        while True:
            with self._lock:
                v, w = self._speed
            # The lock is released before the call: the binding holds the
            # interpreter lock for the whole call.
            try:
                status = self.client.set_control_speed(v, w)
                if status != 0:
                    self.failure = TolvError(status, "set_control_speed")
            except Exception as error:  # noqa: BLE001 - kept for check(); the thread goes on
                self.failure = error
            if self._stop.wait(self.period):
                return

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
