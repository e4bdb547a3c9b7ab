"""Moving the vehicle from Python without leaving it driving.

``navigate`` sends a goal and waits for it to end, reporting progress. The
goal is sent inside the guarded wait: if the wait ends any other way than
the navigation ending (time-out, Ctrl-C, SIGTERM or SIGHUP, a failed read,
an exception from the progress callback) the navigation is cancelled before
the exception goes on. Every read is checked: a read that fails raises
``TolvError`` (``ConnectionLost`` when the link is gone) and never passes
for the vehicle's state. ``SpeedControl`` drives by speed commands,
repeating them from a thread of its own faster than the controller's
watchdog, and stops the vehicle when it ends. ``tolvkit.tasks`` offers the
same navigations without blocking.

    info = navigate(client, station_goal("P2"),
                    on_progress=lambda p: print(p.status.name, p.distance_left))

What the controller does when the program can no longer tell it anything
(the program is killed with SIGKILL, crashes in native code, or loses the
link): it finishes a navigation on its own; speed control stops at its
watchdog, 0.5 s after the last speed command.
"""
import logging
import math
import threading
import time
from typing import Any, Callable, Optional, Sequence

import pykest_tolv_sdk as sdk

from . import signals, underway
from .codes import Status
from .errors import LINK_STATUSES, call_checked
from .records import pose_goal, station_goal

ACTIVE = (sdk.FeedbackStatus.RUNNING, sdk.FeedbackStatus.PAUSED)
POLL_INTERVAL = 0.1    # s between polls of a navigation (each poll is two or three calls)
WATCHDOG = 0.5         # s: the controller stops a vehicle whose speed commands stop arriving
SPEED_PERIOD = 0.1     # s between repeated speed commands, well inside the watchdog
SPEED_JOIN_TIMEOUT = 5.0  # s for the speed thread to end: one period and one call
# A cancelled vehicle brakes to a stop (from 1.2 m/s, about 2 m and a few
# seconds); waiting for that standstill is bounded by this.
STANDSTILL_TIMEOUT = 15.0  # s
# The time a navigation is given when the caller gives none: the planned
# distance at the vehicle's top speed, TIME_SLACK times over (curves and
# path speed limits slow it), plus TIME_MARGIN for turning on the spot,
# accelerating and braking.
TIME_SLACK = 2.0
TIME_MARGIN = 20.0     # s

motion_log = logging.getLogger("tolv.motion")

ProgressCallback = Callable[["Progress"], None]


class NavigationTimeout(TimeoutError):
    """The navigation did not end in time; it has been cancelled."""


class NavigationFailed(RuntimeError):
    """The vehicle cannot reach its goal (the controller says why, or the
    caller's checks found out); raise it from a progress callback to cancel
    the navigation."""


class Progress:
    """One poll of a navigation: ``nav`` (``NavInfo``), ``pose``
    (``Pose2d``), ``info`` (``RunningInfo``, when asked for) and
    ``elapsed`` wall seconds since the wait began. Every read is checked:
    building one raises ``TolvError`` if any read fails."""

    def __init__(self, client: Any, elapsed: float, with_running_info: bool = False,
                 top_speed: float = 0.0) -> None:
        # The running information first: a controller changes its mode in
        # the same step as it starts the navigation that comes with it (off
        # the charging board, say), so a navigation read after a mode sees
        # that navigation. Read the other way round, a poll could pair the
        # new mode with the navigation before it.
        self.info = call_checked(client, "get_running_info") if with_running_info else None
        self.nav = call_checked(client, "get_nav_info")
        self.pose = call_checked(client, "get_agv_current_pose")
        self.elapsed = elapsed
        self.top_speed = top_speed

    @property
    def status(self) -> Any:
        return self.nav.status

    @property
    def active(self) -> bool:
        return self.nav.status in ACTIVE

    @property
    def distance_left(self) -> float:
        return distance_left(self.nav, self.pose)

    @property
    def time_left(self) -> Optional[float]:
        """Seconds to drive the rest at the vehicle's top speed (a lower
        bound); ``None`` when the top speed is not known."""
        return self.distance_left / self.top_speed if self.top_speed > 0 else None


def distance_left(nav_info: Any, pose: Any) -> float:
    """Metres along the rest of the planned trajectory, from the pose."""
    points = [(pose.x, pose.y)] + [(p.x, p.y) for p in nav_info.current_trajectory]
    return sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))


def top_speed(client: Any) -> float:
    """The vehicle's top speed in m/s, as its details report it."""
    return float(call_checked(client, "get_agv_details").max_speed)


def time_allowance(distance: float, speed: float) -> float:
    """Wall seconds to allow for driving ``distance`` metres on a vehicle
    whose top speed is ``speed`` m/s (see TIME_SLACK)."""
    return TIME_SLACK * distance / speed + TIME_MARGIN if speed > 0 else math.inf


class TimeLimit:
    """The wall-clock bound of a wait: the caller's ``timeout``, or, for
    ``None``, the time that the planned distance needs at ``speed``
    (``time_allowance``), fixed at the first poll that shows a planned
    trajectory. Until one does, ``TIME_MARGIN`` seconds."""

    def __init__(self, timeout: Optional[float], speed: float) -> None:
        self.seconds = timeout
        self.speed = speed

    def passed(self, progress: "Progress") -> bool:
        """True once ``progress.elapsed`` is past the bound."""
        if self.seconds is None and progress.distance_left > 0:
            self.seconds = progress.elapsed + time_allowance(progress.distance_left, self.speed)
        return progress.elapsed >= (TIME_MARGIN if self.seconds is None else self.seconds)

    def describe(self) -> str:
        return "{:.1f} s".format(TIME_MARGIN if self.seconds is None else self.seconds)


def describe_goal(goal: Any) -> str:
    """What a ``NavGoalType`` asks, for messages: ``navigate to station 'P2'``."""
    if goal.type == sdk.NavType.FREE_TO_POSE:
        target = goal.target_pose
        return "navigate to pose ({:.2f}, {:.2f}, {:.2f})".format(target.x, target.y, target.yaw)
    stations = ", ".join("'{}'".format(s) for s in goal.stations_id)
    noun = "station" if len(goal.stations_id) == 1 else "stations"
    route = "along the paths" if goal.type == sdk.NavType.PATH_TO_STATION else "by a free route"
    return "navigate {} to {} {}".format(route, noun, stations)


def cancel_quietly(client: Any) -> None:
    """Cancels the navigation; reports, but does not raise, a failure, so
    that the exception that led here is the one the caller sees."""
    try:
        status = client.cancel_navigation()
    except Exception:  # noqa: BLE001 - see the docstring
        motion_log.exception("cancel_navigation failed: the vehicle may still be moving")
        return
    if status in LINK_STATUSES:
        motion_log.error("cannot cancel the navigation, the link to the controller is down (%s): the "
                         "controller finishes it on its own", Status(status).name)
    elif status != Status.OK:
        motion_log.error("cancel_navigation answered %s: the vehicle may still be moving", status)


def wait_for(client: Any, done: Callable[[Progress], bool], timeout: Optional[float],
             on_progress: Optional[ProgressCallback] = None, interval: float = POLL_INTERVAL,
             with_running_info: bool = False, what: str = "navigation",
             start: Optional[Callable[[], Any]] = None) -> Progress:
    """Polls until ``done(progress)`` is true and returns that ``Progress``.

    ``start()``, when given, runs first inside the same guard (it sends the
    goal). ``on_progress(progress)`` sees every poll. ``timeout`` is in wall
    seconds; ``None`` allows the time that the planned distance needs
    (``TimeLimit``). After the time-out, on ``KeyboardInterrupt``,
    SIGTERM or SIGHUP (``signals.Terminated``), on a failed read or on any
    exception from the callbacks, the navigation is cancelled and the
    exception raised (``NavigationTimeout`` for the time-out).
    """
    started = time.monotonic()
    with signals.terminate_as_exception():
        try:
            if start is not None:
                start()
            speed = top_speed(client)
            limit = TimeLimit(timeout, speed)
            while True:
                progress = Progress(client, time.monotonic() - started, with_running_info, speed)
                if on_progress is not None:
                    on_progress(progress)
                if done(progress):
                    return progress
                if limit.passed(progress):
                    raise NavigationTimeout("the {} did not end within {}".format(what, limit.describe()))
                time.sleep(interval)
        except BaseException:
            cancel_quietly(client)
            raise


def standing(progress: Progress) -> bool:
    """For ``wait_for`` with ``with_running_info``: no navigation under way
    and the vehicle at rest."""
    speed = progress.info.current_speed
    return not progress.active and speed.v == 0.0 and speed.w == 0.0


def wait_for_standstill(client: Any, timeout: float = STANDSTILL_TIMEOUT, interval: float = POLL_INTERVAL) -> Progress:
    """Polls until no navigation is under way and the vehicle stands (a
    cancelled one still brakes for a few seconds); returns that poll.
    Raises ``NavigationTimeout`` after ``timeout`` seconds."""
    return wait_for(client, standing, timeout, interval=interval, with_running_info=True,
                    what="wait for the vehicle to stand still")


def send_goal(client: Any, goal: Any) -> None:
    """Sends a ``NavGoalType``; ``TolvError`` names the goal if it is refused."""
    call_checked(client, "set_nav_goal", goal, what=describe_goal(goal))


def navigate(client: Any, goal: Any, timeout: Optional[float] = None,
             on_progress: Optional[ProgressCallback] = None, interval: float = POLL_INTERVAL) -> Any:
    """Sends the ``NavGoalType`` and waits until the navigation ends; returns
    the last ``NavInfo`` (check its ``status``: ``FINISHED``, ``FAILED`` or
    ``CANCELED``). Raises ``TolvError`` if the goal is refused or a read
    fails (``ConnectionLost`` when the link is gone): it never returns a
    navigation whose end it has not seen."""
    return wait_for(client, lambda p: not p.active, timeout, on_progress, interval, what=describe_goal(goal),
                    start=lambda: send_goal(client, goal)).nav


def go_to_station(client: Any, station_id: str, timeout: Optional[float] = None, along_paths: bool = True,
                  on_progress: Optional[ProgressCallback] = None) -> Any:
    """Navigates to one station, along the stored paths or by a free route."""
    return navigate(client, station_goal([station_id], along_paths), timeout, on_progress)


def follow_stations(client: Any, station_ids: Sequence[str], timeout: Optional[float] = None,
                    on_progress: Optional[ProgressCallback] = None) -> Any:
    """Navigates along the stored paths through the stations in turn."""
    return navigate(client, station_goal(list(station_ids)), timeout, on_progress)


def go_to_pose(client: Any, x: float, y: float, yaw: float, timeout: Optional[float] = None,
               on_progress: Optional[ProgressCallback] = None) -> Any:
    """Navigates to a free pose by a free route."""
    return navigate(client, pose_goal(x, y, yaw), timeout, on_progress)


class SpeedControl:
    """Drives by speed commands, as a context manager:

        with SpeedControl(client) as drive:
            drive.set(0.2, 0.5)
            time.sleep(3)

    A thread of its own (started on entering, ended and joined on leaving)
    repeats the latest speed every ``period`` seconds so the controller's
    0.5 s watchdog never stops the vehicle; on leaving (Ctrl-C, SIGTERM and
    SIGHUP included) a zero speed is sent at once, as it is when the
    client's session closes or the program ends first. ``failure`` holds the
    ``TolvError`` of the last refused command, ``check()`` raises it.
    """

    def __init__(self, client: Any, period: float = SPEED_PERIOD) -> None:
        if not 0 < period < WATCHDOG:
            raise ValueError("the period must be shorter than the controller's {} s watchdog".format(WATCHDOG))
        self.client, self.period = client, period
        self.failure = None  # type: Optional[BaseException]
        self._speed = (0.0, 0.0)
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None  # type: Optional[threading.Thread]

    def set(self, v: float, w: float = 0.0) -> None:
        """Linear speed ``v`` (m/s) and angular speed ``w`` (rad/s) from the next command on."""
        with self._lock:
            self._speed = (float(v), float(w))

    def check(self) -> None:
        if self.failure is not None:
            raise self.failure

    def start(self) -> "SpeedControl":
        if self._thread is not None:
            raise RuntimeError("the speed control runs already")
        signals.acquire()
        self._stop.clear()
        self._thread = threading.Thread(target=self._repeat, name="tolv-speed", daemon=True)
        self._thread.start()
        underway.add(self.client, self, self.stop)
        return self

    def stop(self) -> None:
        """Ends the thread and stops the vehicle; raises nothing."""
        if self._thread is None:
            return
        underway.discard(self.client, self)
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
        signals.release()

    def _repeat(self) -> None:
        while True:
            with self._lock:
                v, w = self._speed
            # The lock is released before the call: the binding holds the
            # interpreter lock for the whole call.
            try:
                call_checked(self.client, "set_control_speed", v, w)
            except Exception as error:  # noqa: BLE001 - kept for check(); the thread goes on
                self.failure = error
            if self._stop.wait(self.period):
                return

    def __enter__(self) -> "SpeedControl":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()
