"""A fleet's worker process: polls its share of the vehicles, each with a
client of its own, at the fleet's rate, and runs their commands. Started
and owned by tolvkit.fleet.Fleet, which it talks to over one pipe
(tolvkit.fleet.messages).

A process, not a thread, because every RpcClient call holds the
interpreter lock for its whole duration: the vehicles of one worker are
polled one after the other, and the workers side by side.

The process has one thread. Each round it reads the running information,
pose and navigation state of every vehicle that is due (its laser scan too
when watched, which map it is on now and then when the fleet follows maps:
a map's picture and layout once per map version, for the whole fleet) and sends
the round's snapshots in one message. A vehicle is due every round, or,
with an idle rate, less often while it stands and is of no interest to
the fleet (messages.INTEREST). After each vehicle it reads its pipe:
commands, which it sends with the fleet's grant, and the request to stop;
a command that was done is followed by a round of reads of its vehicle,
sent before the command's result.
A vehicle whose link fails is marked unreachable with the reason and left
to the fleet's prober (tolvkit.fleet.prober), which tries it with a growing
pause until it answers; then the worker connects it again. So a controller
that stops answering costs its worker's round one request time-out, once,
and the others go on.

It ends, after logging out, when asked to or when the pipe closes because
the fleet's process has gone (also when it was killed), within
messages.STOP_TIME.
"""
import collections
import multiprocessing.connection
import select
import signal
import sys
import time
from typing import Any, Deque, Dict, FrozenSet, List, Optional, Sequence, Set, Tuple

import pykest_tolv_sdk as tolv

from ..codes import Status
from ..errors import ConnectionLost, error_for, failure_text
from . import records
from .commands import NOT_SENT, Command, CommandOutcome, call_for, outcome, outcome_of_status
from .failures import SessionLost, connect_failed, describe, login_failed
from .messages import (BACKOFF_FIRST, CLAIM, COMMAND, COMMAND_TIMEOUT_MS, FIRST_MESSAGE_WAIT, GRANT, GRID_TIMEOUT_MS,
                       INTEREST, LAYOUT, LOST, MAP_KNOWN, NOTICE, PICTURE, RECONNECT, REQUEST_TIMEOUT_MS, RESULT,
                       SNAPSHOTS, STOP, WATCH_LASER, WorkerOptions)

MAP_PERIOD = 2.0           # s between looks at a vehicle's map: its version, stations, paths and areas
GRANT_WAIT = 1.0           # s for the fleet to grant a claimed command
MILLISECONDS = 1000.0      # per second, for select.poll
IDLE_WAIT = 0.1            # s between rounds of an unpaced worker none of whose vehicles is connected
RECENT_LINES = 30          # events and log lines kept per vehicle
DRIVING_STATUS = "RUNNING"  # the navigation state of a vehicle under way


def main(argv: Sequence[str]) -> None:
    """`python -m tolvkit.fleet.worker FD`: the worker process, on the pipe
    whose descriptor is FD; its first message is (vehicles, user, password,
    WorkerOptions). Runs until the fleet stops it or goes."""
    # Ctrl-C reaches the whole process group; the fleet decides when its
    # workers end.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    pipe = Pipe(multiprocessing.connection.Connection(int(argv[1])))
    try:
        first = pipe.receive(FIRST_MESSAGE_WAIT)  # type: Any
        if first is not None:
            vehicles, user, password, options = first
            FleetWorker(pipe, vehicles, user, password, options).run()
    except Stop:
        pass  # the fleet went before it said what to do


class Stop(Exception):
    """The fleet asked the process to end, or has gone."""


class ReadRefused(Exception):
    """A read the controller refused, the link still up; str() says why."""


def checked(client: Any, operation: str, result: Any) -> Any:
    """`result` of the call `operation` that `client` has just made;
    ReadRefused if the controller refused it, SessionLost if the link is
    gone.

    errors.call_checked without its lock and its look-up by name, which
    cost a quarter of a read: a process of the fleet calls its clients from
    its one thread, so no call slips in between a call and its errorCode()."""
    status = client.errorCode()
    if status == Status.OK:
        return result
    error = error_for(status, operation, failure_text(client, status))
    if isinstance(error, ConnectionLost):
        raise SessionLost(describe(error))
    raise ReadRefused("cannot read: {}".format(describe(error)))


def read(client: Any, operation: str, *args: Any) -> Any:
    """What the client's `operation` returns, as checked() has it."""
    return checked(client, operation, getattr(client, operation)(*args))


def log_in(client: Any, host: str, port: int, user: str, password: str) -> Any:
    """Connects `client` and logs in; returns the controller's details.
    SessionLost or ReadRefused say why it failed."""
    client.disconnect()  # whatever is left of the last session
    client.setRequestTimeout(REQUEST_TIMEOUT_MS)
    timeout = REQUEST_TIMEOUT_MS / 1000.0
    status = client.connect(host, port)
    if status != Status.OK:
        raise connect_failed(host, port, status, timeout)
    status = client.login(user, password)
    if status != Status.OK:
        raise login_failed(host, port, status, timeout)
    return read(client, "get_agv_details")


class Pipe:
    """The process's end of its pipe to the fleet: a send or receive that
    finds the fleet gone raises Stop.

    Looked at between any two controller calls, so the look must be cheap:
    Connection.poll() makes a selector each time (some 50 us), a poll
    object registered once answers in one system call."""

    def __init__(self, connection: Any) -> None:
        self.connection = connection
        self._readable = select.poll()
        self._readable.register(connection.fileno(), select.POLLIN)

    def send(self, message: Tuple[Any, ...]) -> None:
        try:
            self.connection.send(message)
        except OSError:
            raise Stop()

    def receive(self, wait: float) -> Optional[Tuple[Any, ...]]:
        """The fleet's next message within `wait` s, or None."""
        try:
            # Readable also when the fleet's end closed: recv() then says so.
            if not self._readable.poll(max(0.0, wait) * MILLISECONDS):
                return None
            message = self.connection.recv()  # type: Tuple[Any, ...]
            return message
        except (EOFError, OSError):
            raise Stop()


class _Inbox:
    """Receives one client's events and log lines on the library's thread.

    Kept apart from the vehicle so that the handlers, which the library
    keeps alive, hold no reference back to the client."""

    def __init__(self) -> None:
        self.events = collections.deque(maxlen=RECENT_LINES)  # type: Deque[records.Event]
        self.logs = collections.deque(maxlen=RECENT_LINES)  # type: Deque[records.LogLine]
        self.changed = False

    def on_event(self, code: int) -> None:
        self.events.append((time.time(), code))
        self.changed = True

    def on_log(self, level: int, file: str, line: int, text: str) -> None:
        self.logs.append((time.time(), level, text))
        self.changed = True

    def news(self) -> Optional[records.Lines]:
        """(events, logs) when either changed since the last call, else
        None: the fleet keeps what it has."""
        if not self.changed:
            return None
        self.changed = False  # first: a line that comes meanwhile is news next time
        return tuple(self.events), tuple(self.logs)


class _Vehicle:
    """One vehicle of the worker: its client and where its link stands."""

    def __init__(self, key: str, host: str, port: int, keep_events: bool) -> None:
        self.key, self.host, self.port = key, host, port
        self.inbox = _Inbox() if keep_events else None
        self.client = None  # type: Any
        self.online = False
        self.away = False          # with the prober until it answers again
        self.noticed_down = False  # the fleet was told it is unreachable, and not yet that it is back
        self.snapshot = records.unseen(self.key)
        self.reported_reason = None  # type: Optional[str]  # the unreachable reason last sent
        self.next_poll = 0.0       # monotonic time it is due again
        self.next_map_look = 0.0
        self.map_offset = 0.0      # added to the pause after its first look at its map

    def make_client(self) -> Any:
        if self.client is None:
            self.client = tolv.RpcClient()
            if self.inbox is not None:
                self.client.setEventHandler(self.inbox.on_event)
                self.client.setLogHandler(self.inbox.on_log)
        return self.client


class FleetWorker:
    def __init__(self, pipe: Pipe, vehicles: Sequence[Tuple[str, str, int]], user: str, password: str,
                 options: WorkerOptions) -> None:
        """`vehicles`: (name in the fleet, numeric address, port) of each."""
        self._pipe = pipe
        self._user, self._password = user, password
        self._options = options
        self._vehicles = [_Vehicle(key, host, port, options.events) for key, host, port in vehicles]
        self._by_key = {vehicle.key: vehicle for vehicle in self._vehicles}
        self._backlog = collections.deque()  # type: Deque[Tuple[Any, ...]]  # read while waiting for a grant
        self._watched = frozenset()  # type: FrozenSet[str]
        self._interest = frozenset()  # type: FrozenSet[str]
        self._known_maps = set()  # type: Set[records.MapKey]
        self._news = []  # type: List[records.VehicleSnapshot]
        self._news_lines = {}  # type: Dict[str, records.Lines]  # by vehicle, those whose lines changed
        self._news_unchanged = []  # type: List[Tuple[str, float, float]]  # read again alike: (vehicle, taken, duration)
        self._news_suffixes = {}  # type: Dict[str, records.Suffix]  # by vehicle, trajectories sent as the end of the last
        for index, vehicle in enumerate(self._vehicles):
            # The first look at once; the later ones spread over the period,
            # so that no round does every vehicle's look.
            vehicle.map_offset = MAP_PERIOD * index / len(self._vehicles)

    def run(self) -> None:
        try:
            self._rounds()
        except Stop:
            pass
        finally:
            self._log_out()

    def _rounds(self) -> None:
        period = 1.0 / self._options.rate if self._options.rate else 0.0
        idle_period = 1.0 / self._options.idle_rate if self._options.idle_rate else period
        next_round = time.monotonic()
        while True:
            started = time.monotonic()
            for vehicle in self._vehicles:
                if started < vehicle.next_poll:
                    continue
                if vehicle.online or (not vehicle.away and self._connect(vehicle)):
                    self._poll(vehicle)
                # Half a period early: due again in the round that follows
                # its period, not the one after.
                vehicle.next_poll = started + (period if self._busy(vehicle) else idle_period) - period / 2
                self._serve_fleet()
            self._send_news()
            # Behind (a slow grid, a silent controller): start again from
            # now, do not catch up. Unpaced with nothing to read: no spinning.
            next_round = max(next_round + max(period, 0.0 if self._any_online() else IDLE_WAIT), time.monotonic())
            self._serve_fleet(until=next_round)

    def _busy(self, vehicle: _Vehicle) -> bool:
        """Polled at the full rate: of interest to the fleet, or driving."""
        if vehicle.key in self._interest:
            return True
        seen = vehicle.snapshot
        return (seen.navigation is not None and seen.navigation.status == DRIVING_STATUS) or \
            (seen.running is not None and (seen.running.v != 0.0 or seen.running.w != 0.0))

    def _send_news(self) -> None:
        if self._news or self._news_unchanged:
            self._pipe.send((SNAPSHOTS, self._news, self._news_lines, self._news_unchanged, self._news_suffixes))
            self._news, self._news_lines, self._news_unchanged, self._news_suffixes = [], {}, [], {}

    def _any_online(self) -> bool:
        return any(vehicle.online for vehicle in self._vehicles)

    # -- the pipe to the fleet -----------------------------------------------------

    def _serve_fleet(self, until: float = 0.0) -> None:
        """Handles every message from the fleet, waiting for more until the
        monotonic time `until` (by default, not at all)."""
        while True:
            message = self._backlog.popleft() if self._backlog else self._pipe.receive(until - time.monotonic())
            if message is None:
                return
            kind = message[0]
            if kind == STOP:
                raise Stop()
            if kind == COMMAND:
                self._run_command(message[1], message[2], message[3])
            elif kind == WATCH_LASER:
                self._watched = message[1]
            elif kind == INTEREST:
                for key in message[1] - self._interest:
                    self._by_key[key].next_poll = 0.0  # now: the fleet looks at it
                self._interest = message[1]
            elif kind == MAP_KNOWN:
                self._known_maps.add(message[1])
            elif kind == RECONNECT and message[1] in self._by_key:
                self._by_key[message[1]].away = False  # connected in the next round
            # A grant that comes after its claim was given up: the command
            # was answered 'not sent' already and stays unsent.

    def _granted(self, command_id: int) -> bool:
        self._pipe.send((CLAIM, command_id))
        deadline = time.monotonic() + GRANT_WAIT
        while True:
            message = self._pipe.receive(deadline - time.monotonic())
            if message is None:
                return False
            if message[0] == GRANT and message[1] == command_id:
                return bool(message[2])
            self._backlog.append(message)

    def _answer(self, command_id: int, result: CommandOutcome) -> None:
        self._pipe.send((RESULT, command_id, result, time.time()))

    def _run_command(self, command_id: int, key: str, command: Command) -> None:
        vehicle = self._by_key.get(key)
        if vehicle is None or not vehicle.online:
            self._answer(command_id, outcome(NOT_SENT, None, "the controller is not connected"))
            return
        if not self._granted(command_id):
            # The caller has been answered meanwhile: dropped, unsent.
            self._answer(command_id, outcome(NOT_SENT, None, "too late"))
            return
        operation, call = call_for(command)
        vehicle.client.setRequestTimeout(COMMAND_TIMEOUT_MS)
        status = call(vehicle.client)
        vehicle.client.setRequestTimeout(REQUEST_TIMEOUT_MS)
        self._answer(command_id, outcome_of_status(status, operation))
        error = error_for(status, operation)
        if isinstance(error, ConnectionLost):
            self._lose(vehicle, describe(error))
        elif status == Status.OK:
            # What the command did, for its caller, who waits for it.
            vehicle.reported_reason = None  # a failed read is news now, whatever the last one was
            self._poll(vehicle)
            self._send_news()

    # -- links -------------------------------------------------------------------------

    def _connect(self, vehicle: _Vehicle) -> bool:
        try:
            details = log_in(vehicle.make_client(), vehicle.host, vehicle.port, self._user, self._password)
        except (SessionLost, ReadRefused) as failure:
            self._lose(vehicle, str(failure))
            return False
        vehicle.online = True
        vehicle.snapshot = vehicle.snapshot._replace(name=details.name or vehicle.key, serial=details.SN)
        if vehicle.noticed_down:
            vehicle.noticed_down = False
            self._pipe.send((NOTICE, "{} is back: {} online".format(vehicle.key, vehicle.snapshot.name)))
        return True

    def _lose(self, vehicle: _Vehicle, why: str) -> None:
        """The link failed: unreachable, and handed to the prober."""
        vehicle.online = False
        vehicle.away = True
        vehicle.client.disconnect()
        self._mark_unreachable(vehicle, "{}; retrying in {:.1f} s".format(why, BACKOFF_FIRST))
        self._pipe.send((LOST, vehicle.key, vehicle.host, vehicle.port))
        if not vehicle.noticed_down:
            vehicle.noticed_down = True
            self._pipe.send((NOTICE, "{} unreachable: {}".format(vehicle.key, why)))

    def _mark_unreachable(self, vehicle: _Vehicle, why: str) -> None:
        """Sent once per reason: a vehicle that keeps failing alike is not
        news."""
        vehicle.snapshot = vehicle.snapshot._replace(reachable=False, reason=why)
        if why != vehicle.reported_reason:
            vehicle.reported_reason = why
            self._news.append(vehicle.snapshot)

    def _log_out(self) -> None:
        for vehicle in self._vehicles:
            if vehicle.client is not None:
                if vehicle.client.hasLogined():
                    vehicle.client.logout()
                vehicle.client.disconnect()

    # -- reads -------------------------------------------------------------------------

    def _poll(self, vehicle: _Vehicle) -> None:
        """One round of reads of `vehicle`, or the reason it failed."""
        taken, started = time.time(), time.monotonic()
        client, last = vehicle.client, vehicle.snapshot
        try:
            running = records.running(checked(client, "get_running_info", client.get_running_info()))
            pose = records.pose(checked(client, "get_agv_current_pose", client.get_agv_current_pose()))
            navigation = records.navigation(checked(client, "get_nav_info", client.get_nav_info()), last.navigation)
            laser = records.points(checked(client, "get_laser_point_cloud", client.get_laser_point_cloud())) \
                if vehicle.key in self._watched else None
            map_key = vehicle.snapshot.map
            if self._options.maps and started >= vehicle.next_map_look:
                vehicle.next_map_look = started + MAP_PERIOD + vehicle.map_offset
                vehicle.map_offset = 0.0
                map_key = self._look_at_map(vehicle)
        except SessionLost as lost:
            self._lose(vehicle, str(lost))
            return
        except ReadRefused as refused:
            self._mark_unreachable(vehicle, str(refused))
            return
        except Stop:
            raise  # the fleet's word, read between two calls
        except Exception as failure:  # noqa: BLE001 - such as a station name that is not UTF-8
            self._mark_unreachable(vehicle, "cannot read the controller: {!r}".format(failure))
            return
        lines = vehicle.inbox.news() if vehicle.inbox is not None else None
        if lines is not None:
            self._news_lines[vehicle.key] = lines
        vehicle.reported_reason = None
        duration = time.monotonic() - started
        if last.reachable and (pose, running, navigation, laser, map_key) == records.read_state(last):
            # Most vehicles stand: their news is only when they were read.
            vehicle.snapshot = records.read_again(last, taken, duration)
            self._news_unchanged.append((vehicle.key, taken, duration))
            return
        # Without its lines, which only the fleet keeps: they go apart, when changed.
        vehicle.snapshot = records.VehicleSnapshot(
            vehicle.key, last.name, taken, duration, True, "", pose, running, navigation, laser, map_key, (), (),
            last.serial)
        suffix = records.suffix_of(navigation.trajectory, last.navigation.trajectory if last.navigation else ())
        if suffix is None:
            self._news.append(vehicle.snapshot)
            return
        # A driving vehicle's trajectory of hundreds of points, ten times a
        # second: the fleet has all but its first point already.
        self._news_suffixes[vehicle.key] = suffix
        self._news.append(vehicle.snapshot._replace(navigation=navigation._replace(trajectory=())))

    def _look_at_map(self, vehicle: _Vehicle) -> Optional[records.MapKey]:
        """The vehicle's current map. Its picture and its layout go to the
        fleet once per map version, whoever reads it first: a plant's
        layout of thousands of stations and paths takes a tenth of a second
        to read and convert, and every vehicle on the map has the same."""
        header = read(vehicle.client, "get_current_map_header")
        if not header.id:
            return None
        # The map list's stamp moves when a map is stored again under the
        # same id; the current map's header may keep the one it was loaded with.
        listed = {h.id: h.stamp for h in read(vehicle.client, "get_map_list")}.get(header.id)
        key = records.MapKey(header.id, header.stamp if listed is None else listed)
        if key in self._known_maps:
            return key
        vehicle.client.setRequestTimeout(GRID_TIMEOUT_MS)
        try:
            grid = read(vehicle.client, "get_grid_map_from_agv", header)
        finally:
            vehicle.client.setRequestTimeout(REQUEST_TIMEOUT_MS)
        if not grid.width:
            return key  # no cells yet: asked for again at the next look
        picture = records.map_picture(key, grid)
        layout = records.layout(read(vehicle.client, "get_all_stations"), read(vehicle.client, "get_all_paths"),
                                read(vehicle.client, "get_all_map_virtual_area"))
        self._known_maps.add(key)
        self._pipe.send((PICTURE, picture))
        self._pipe.send((LAYOUT, key, layout))
        return key

if __name__ == "__main__":
    main(sys.argv)
