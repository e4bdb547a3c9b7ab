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

A task that has not ended is cancelled when the ``Session`` of its client
closes (before the session logs out) or the program ends: at normal exit,
on an uncaught exception, on Ctrl-C, and on SIGTERM or SIGHUP (which raise
``tolvkit.signals.Terminated`` in the main thread while a task is active).
``cancel()`` returns once the cancel is sent; ``result()`` then waits for
the vehicle to stand. A failed read raises ``TolvError`` (``ConnectionLost`` when the
link is gone) from the call that made it, after the task has tried to
cancel the navigation.
"""
import time
from typing import Any, Callable, List, NamedTuple, Optional

import pykest_tolv_sdk as sdk

from . import signals, underway
from .motion import (POLL_INTERVAL, NavigationTimeout, Progress, TimeLimit, cancel_quietly, describe_goal,
                     send_goal, top_speed, wait_for_standstill)
from .names import Names, name_list
from .records import station_goal


class Feedback:
    """The latest poll of a task: ``status`` (``FeedbackStatus``),
    ``distance_left`` (m along the planned trajectory of the leg under way),
    ``time_left`` (s to drive that at the vehicle's top speed, a lower
    bound; ``None`` when the top speed is not known), ``elapsed`` (wall s
    since the leg started), ``pose`` (``Pose2d``), ``nav`` (``NavInfo``),
    ``index`` (the leg's place in its tour, from 0; 0 for a single
    navigation) and ``count`` (the tour's number of legs; 1).

    A plain record rather than a named tuple: a tuple's own ``index`` and
    ``count`` methods would hide those two fields."""

    __slots__ = ("status", "distance_left", "time_left", "elapsed", "pose", "nav", "index", "count")

    def __init__(self, progress: Progress, index: int = 0, count: int = 1) -> None:
        self.status = progress.status  # type: Any
        self.distance_left = progress.distance_left  # type: float
        self.time_left = progress.time_left  # type: Optional[float]
        self.elapsed = progress.elapsed  # type: float
        self.pose = progress.pose  # type: Any
        self.nav = progress.nav  # type: Any
        self.index = index
        self.count = count

    def __repr__(self) -> str:
        time_left = "None" if self.time_left is None else "{:.1f}".format(self.time_left)
        return "Feedback(status={}, distance_left={:.2f}, time_left={}, elapsed={:.1f}, index={}, count={})".format(
            getattr(self.status, "name", self.status), self.distance_left, time_left, self.elapsed, self.index,
            self.count)


class WaypointResult(NamedTuple):
    """How one leg of a tour ended: ``station``, ``status``
    (``FeedbackStatus``: FINISHED, FAILED or CANCELED; ``NONE`` for a leg
    never started) and ``elapsed`` wall seconds of the leg."""

    station: str
    status: Any
    elapsed: float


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
        self._cancelled = False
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
        # Held strongly there: a task that its program dropped is still
        # cancelled when its session closes or the program ends.
        underway.add(client, self, self.cancel)

    def _finish(self) -> None:
        self._done = True
        underway.discard(self.client, self)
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

    def feedback(self, index: int = 0, count: int = 1) -> Feedback:
        """The latest poll as ``Feedback``; polls first if there was none.
        ``index`` and ``count`` place it in a tour."""
        progress = self._latest if self._latest is not None else self._poll()
        return Feedback(progress, index, count)

    def cancel(self) -> None:
        """Sends the cancel if the navigation has not ended, and returns at
        once (the vehicle still brakes: ``result()`` waits for it to
        stand); never raises (a failure is logged on ``tolv.motion``)."""
        if not self._done:
            cancel_quietly(self.client)
            self._cancelled = True
            self._finish()

    @property
    def elapsed(self) -> float:
        """Wall seconds since the goal was sent."""
        return time.monotonic() - self._started

    def result(self, timeout: Optional[float] = None, interval: float = POLL_INTERVAL) -> Any:
        """Waits until the navigation ends and returns its last ``NavInfo``.
        After ``timeout`` wall seconds of waiting (``None``: the task's own
        bound) the navigation is cancelled and ``NavigationTimeout``
        raised; Ctrl-C, SIGTERM and SIGHUP cancel it too. After
        ``cancel()`` it also waits, up to ``motion.STANDSTILL_TIMEOUT``, for
        the vehicle to stand, and returns the ``NavInfo`` read then."""
        _wait_until_complete(self.is_complete, self.cancel, timeout, interval, self.what)
        if self._cancelled:
            self._latest = wait_for_standstill(self.client, interval=interval)
            self._cancelled = False  # the standstill is seen: a second call returns at once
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
        # Before the first leg, which then stops after the tour: the tour
        # records the cancel when its session closes or the program ends.
        underway.add(client, self, self.cancel)
        try:
            self._leg = self._start_leg()
        except BaseException:
            underway.discard(client, self)
            raise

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
        self._end_leg(progress.status, progress.elapsed)
        if len(self._results) == len(self.stations):
            return True
        self._leg = self._start_leg()
        return False

    def _end_leg(self, status: Any, elapsed: float) -> None:
        """Records the leg under way; one that did not finish ends the tour."""
        self._results.append(WaypointResult(self.stations[len(self._results)], status, elapsed))
        if status != sdk.FeedbackStatus.FINISHED:
            for station in self.stations[len(self._results):]:
                self._results.append(WaypointResult(station, sdk.FeedbackStatus.NONE, 0.0))
        if len(self._results) == len(self.stations):
            underway.discard(self.client, self)

    def feedback(self) -> Feedback:
        """The current leg's latest poll, with its ``index`` in the tour and
        the tour's ``count`` of legs."""
        return self._leg.feedback(self.waypoint, len(self.stations))

    def cancel(self) -> None:
        """Cancels the leg under way and ends the tour, at once (see
        ``NavigationTask.cancel``); never raises."""
        if len(self._results) < len(self.stations):
            self._leg.cancel()
            self._end_leg(sdk.FeedbackStatus.CANCELED, self._leg.elapsed)

    def results(self) -> List[WaypointResult]:
        """The waypoints' results so far, in tour order."""
        return list(self._results)

    def result(self, timeout: Optional[float] = None, interval: float = POLL_INTERVAL) -> List[WaypointResult]:
        """Waits until the tour ends and returns a result per waypoint; a
        ``timeout`` (wall seconds of waiting), Ctrl-C, SIGTERM or SIGHUP
        cancels it as ``NavigationTask.result`` does, and after ``cancel()``
        it waits for the vehicle to stand as that does."""
        _wait_until_complete(self.is_complete, self.cancel, timeout, interval, "tour")
        self._leg.result(interval=interval)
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
