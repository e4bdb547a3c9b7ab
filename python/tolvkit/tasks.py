"""Navigations that run while the program does other work.

    task = NavigationTask(client, station_goal("P2"))
    while not task.is_complete():
        feedback = task.feedback()
        print(feedback.status.name, feedback.distance_left, feedback.time_left)
        do_other_work()
    info = task.result()

A task has no thread of its own: each call makes at most one poll of the
controller (a few calls, each bounded by the request time-out), so the
program decides when to look. ``TourTask`` drives a tour of stations one
leg at a time, with a result per waypoint.

A task that has not ended is cancelled when the program ends: at normal
exit, on an uncaught exception, on Ctrl-C, and on SIGTERM or SIGHUP (which
raise ``tolvkit.signals.Terminated`` in the main thread while a task is
active). A failed read raises ``TolvError`` (``ConnectionLost`` when the
link is gone) from the call that made it, after the task has tried to
cancel the navigation.
"""
import atexit
import time
from typing import Any, Callable, List, NamedTuple, Optional, Set

import pykest_tolv_sdk as sdk

from . import signals
from .motion import (POLL_INTERVAL, NavigationTimeout, Progress, TimeLimit, cancel_quietly, describe_goal,
                     send_goal, top_speed)
from .names import Names, name_list
from .records import station_goal


class Feedback(NamedTuple):
    """The latest poll of a task: ``status`` (``FeedbackStatus``),
    ``distance_left`` (m along the planned trajectory), ``time_left`` (s at
    the vehicle's top speed, a lower bound; ``None`` if unknown),
    ``elapsed`` (wall s since the task started), ``pose`` (``Pose2d``) and
    ``nav`` (``NavInfo``)."""

    status: Any
    distance_left: float
    time_left: Optional[float]
    elapsed: float
    pose: Any
    nav: Any


class WaypointResult(NamedTuple):
    """How one leg of a tour ended: ``station``, ``status``
    (``FeedbackStatus``: FINISHED, FAILED or CANCELED; ``NONE`` for a leg
    never started) and ``elapsed`` wall seconds of the leg."""

    station: str
    status: Any
    elapsed: float


# Tasks not ended yet, held strongly: a task that its program dropped is
# still cancelled at exit.
_active = set()  # type: Set[NavigationTask]


def _cancel_active_tasks() -> None:
    for task in list(_active):
        task.cancel()


atexit.register(_cancel_active_tasks)


class NavigationTask:
    """One navigation, started at once: the goal is sent by the constructor
    (``TolvError`` naming the goal if refused; nothing is left running).

    ``timeout`` bounds the navigation in wall seconds; ``None`` allows the
    time the planned distance needs (``motion.TimeLimit``). The bound
    is checked by every call: a task past it is cancelled and raises
    ``NavigationTimeout``.
    """

    def __init__(self, client: Any, goal: Any, timeout: Optional[float] = None) -> None:
        self.client = client
        self.goal = goal
        self.what = describe_goal(goal)
        self._started = time.monotonic()
        self._latest = None  # type: Optional[Progress]
        self._done = False
        signals.acquire()
        self._holds_signals = True
        try:
            send_goal(client, goal)
            self._speed = top_speed(client)
            self._limit = TimeLimit(timeout, self._speed)
        except BaseException:
            cancel_quietly(client)
            self._finish()
            raise
        _active.add(self)

    def _finish(self) -> None:
        self._done = True
        _active.discard(self)
        if self._holds_signals:
            self._holds_signals = False
            signals.release()

    def _poll(self) -> Progress:
        """One poll; on a failed read or the time-out, cancels and raises."""
        try:
            progress = Progress(self.client, time.monotonic() - self._started, top_speed=self._speed)
            self._latest = progress
            if not progress.active:
                self._finish()
            elif self._limit.passed(progress):
                raise NavigationTimeout("the {} did not end within {}".format(self.what, self._limit.describe()))
        except BaseException:
            self.cancel()
            raise
        return progress

    def is_complete(self) -> bool:
        """Polls once (unless the task has ended); True once the navigation
        is no longer RUNNING or PAUSED."""
        if not self._done:
            self._poll()
        return self._done

    def feedback(self) -> Feedback:
        """The latest poll as ``Feedback``; polls first if there was none."""
        progress = self._latest if self._latest is not None else self._poll()
        return Feedback(progress.status, progress.distance_left, progress.time_left, progress.elapsed,
                        progress.pose, progress.nav)

    def cancel(self) -> None:
        """Cancels the navigation if it has not ended; never raises (a
        failure is logged on ``tolv.motion``)."""
        if not self._done:
            cancel_quietly(self.client)
            self._finish()

    @property
    def elapsed(self) -> float:
        """Wall seconds since the goal was sent."""
        return time.monotonic() - self._started

    def result(self, timeout: Optional[float] = None, interval: float = POLL_INTERVAL) -> Any:
        """Waits until the navigation ends and returns its last ``NavInfo``.
        After ``timeout`` wall seconds of waiting (``None``: the task's own
        bound) the navigation is cancelled and ``NavigationTimeout``
        raised; Ctrl-C, SIGTERM and SIGHUP cancel it too."""
        _wait_until_complete(self.is_complete, self.cancel, timeout, interval, self.what)
        assert self._latest is not None
        return self._latest.nav


class TourTask:
    """Drives to the stations in turn, one navigation per leg, along the
    stored paths (or by free routes). Each call polls the current leg and
    starts the next one when it has FINISHED; a leg that FAILED or was
    CANCELED ends the tour (the rest are reported with status ``NONE``).

    ``leg_timeout`` bounds each leg as ``NavigationTask``'s ``timeout``.
    """

    def __init__(self, client: Any, station_ids: Names, along_paths: bool = True,
                 leg_timeout: Optional[float] = None) -> None:
        stations = name_list(station_ids, "stations")
        if not stations:
            raise ValueError("a tour needs at least one station")
        self.client = client
        self.stations = stations
        self._along_paths = along_paths
        self._leg_timeout = leg_timeout
        self._results = []  # type: List[WaypointResult]
        self._leg = self._start_leg()

    def _start_leg(self) -> NavigationTask:
        station = self.stations[len(self._results)]
        return NavigationTask(self.client, station_goal([station], self._along_paths), self._leg_timeout)

    @property
    def waypoint(self) -> int:
        """The index in ``stations`` of the leg under way (or the last one)."""
        return min(len(self._results), len(self.stations) - 1)

    def is_complete(self) -> bool:
        """Polls the current leg once; True once every leg has ended or one
        did not finish."""
        if len(self._results) == len(self.stations):
            return True
        if not self._leg.is_complete():
            return False
        progress = self._leg.feedback()
        self._results.append(WaypointResult(self.stations[len(self._results)], progress.status, progress.elapsed))
        if progress.status != sdk.FeedbackStatus.FINISHED:
            self._skip_the_rest()
            return True
        if len(self._results) == len(self.stations):
            return True
        self._leg = self._start_leg()
        return False

    def _skip_the_rest(self) -> None:
        for station in self.stations[len(self._results):]:
            self._results.append(WaypointResult(station, sdk.FeedbackStatus.NONE, 0.0))

    def feedback(self) -> Feedback:
        """The current leg's latest poll."""
        return self._leg.feedback()

    def cancel(self) -> None:
        """Cancels the leg under way and ends the tour; never raises."""
        if len(self._results) < len(self.stations):
            self._leg.cancel()
            self._results.append(WaypointResult(self.stations[len(self._results)], sdk.FeedbackStatus.CANCELED,
                                                self._leg.elapsed))
            self._skip_the_rest()

    def results(self) -> List[WaypointResult]:
        """The waypoints' results so far, in tour order."""
        return list(self._results)

    def result(self, timeout: Optional[float] = None, interval: float = POLL_INTERVAL) -> List[WaypointResult]:
        """Waits until the tour ends and returns a result per waypoint; a
        ``timeout`` (wall seconds of waiting), Ctrl-C, SIGTERM or SIGHUP
        cancels it as ``NavigationTask.result`` does."""
        _wait_until_complete(self.is_complete, self.cancel, timeout, interval, "tour")
        return self.results()


def _wait_until_complete(is_complete: Callable[[], bool], cancel: Callable[[], None], timeout: Optional[float],
                         interval: float, what: str) -> None:
    """Polls ``is_complete()`` every ``interval`` s; after ``timeout`` s of
    waiting, or on any exception or signal, calls ``cancel()`` and raises."""
    waited = time.monotonic()
    try:
        while not is_complete():
            if timeout is not None and time.monotonic() - waited >= timeout:
                raise NavigationTimeout("the {} did not end within {:.1f} s of waiting".format(what, timeout))
            time.sleep(interval)
    except BaseException:
        cancel()
        raise
