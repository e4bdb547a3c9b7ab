"""Many vehicles at once: a snapshot of every vehicle, kept fresh at a fixed
rate by worker processes, and commands to any one of them.

    from tolvkit.fleet import Fleet

    with Fleet(["127.0.0.1:7766", "127.0.0.1:7767"], "admin", password) as fleet:
        fleet.wait_fresh(5.0)
        for vehicle, seen in fleet.snapshot().items():
            print(vehicle, seen.pose, seen.running.battery if seen.running else None)
        print(fleet.go_to_station("127.0.0.1:7767", "W1"))   # CommandOutcome(outcome='done', ...)

Why processes. Every RpcClient call holds the interpreter lock for its
whole duration, so one Python process polls its vehicles one call after
the other. A fleet starts as many worker processes as its vehicles need
(VEHICLES_PER_WORKER each, from bench/fleet.py), each polling its share
with clients of its own (tolvkit.fleet_worker), and one prober process
(tolvkit.fleet_prober) that tries the controllers whose link failed until
they answer, so that no worker waits on them. The processes are fresh
interpreters that run only tolvkit's code: a program needs no
`if __name__ == "__main__"` guard for them. The user's process makes no
controller call: it owns one thread of the fleet's, which takes in what
the processes send, whatever the number of vehicles.

Snapshots (tolvkit.fleet_records.VehicleSnapshot) are plain values: the
pose, running information and navigation state of one successful round of
reads, with the time they were taken. A read that fails never stands in for
state: the vehicle is marked unreachable with the reason, and a vehicle
whose link failed is tried again on its own, with a pause that grows from
0.5 to 8 s, while the others go on; a controller that stops answering costs
its worker one request time-out (1 s), once.

Commands (go to station, pause, resume, cancel, charge) go through the
vehicle's worker and are answered within COMMAND_LIMIT seconds: done,
refused by the controller, not sent (it never will be), or outcome unknown
(sent, no answer in time) (tolvkit.fleet_commands).

Shutdown: close() (or leaving the `with` block) asks every process of the
fleet to log out and end, waits fleet_messages.STOP_TIME at most, ends one
that is still there, then stops the fleet's thread. Each also ends by
itself when its pipe closes: when the owning process ends in any way,
killed included. One that ends unasked is started again after
RESTART_DELAY.
"""
import logging
import math
import multiprocessing.connection
import os
import socket
import subprocess
import sys
import threading
import time
from typing import Any, Callable, Dict, Iterable, List, Optional, Set, Tuple

from . import endpoints
from .names import Names, name_list
from .fleet_commands import CANCEL, CHARGE, COMMAND_LIMIT, GO_TO_STATION, PAUSE, RESUME, Command, CommandDesk, \
    CommandOutcome, NOT_SENT, check_command, outcome
from .fleet_messages import (ANSWERS, CLAIM, LAYOUT, LOST, MAP_KNOWN, NOTICE, PICTURE, PROBE, RECONNECT, RESULT,
                             SNAPSHOTS, STILL_DOWN, STOP, STOP_TIME, WATCH_LASER, vehicle_key)
from .fleet_records import Lines, MapKey, MapPicture, VehicleSnapshot, unseen
from .fleet_worker import WorkerOptions

DEFAULT_RATE = 10.0        # rounds of reads per second and vehicle
# Unpaced, one worker polls 950 to 2,500 vehicles a second on this
# project's 2-core machines (bench/README.md, "Fleets"): 95 at 10 Hz at the
# least; 64 leave most of each round's period to spare for slow answers.
VEHICLES_PER_WORKER = 64
MAX_WORKERS = 16
READER_WAKE = 0.25         # s between the reader's looks at its stop request and at workers to restart
RESTART_DELAY = 2.0        # s before a worker that ended unasked is started again
TERMINATE_WAIT = 2.0       # s for a worker to end after SIGTERM, then after SIGKILL
_LISTENING = "listening on "

WORKER_MODULE = "tolvkit.fleet_worker"
PROBER_MODULE = "tolvkit.fleet_prober"

fleet_log = logging.getLogger("tolv.fleet")
Listener = Callable[[List[str]], None]


def parse_address(text: str) -> Tuple[str, int]:
    """(host, port) of 'HOST:PORT' ('[ADDRESS]:PORT' for IPv6); ValueError
    if it is not one."""
    host, separator, port = text.strip().rpartition(":")
    host = host.strip("[]")
    if not separator or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise ValueError("expected HOST:PORT, got {!r}".format(text))
    return host, int(port)


def addresses_from_output(lines: Iterable[str]) -> List[str]:
    """The addresses of the 'listening on HOST:PORT' lines that
    `tolv-sim --vehicles N` prints, in order; other lines are skipped."""
    return [line.strip()[len(_LISTENING):] for line in lines if line.strip().startswith(_LISTENING)]


def workers_for(vehicles: int, per_worker: int = VEHICLES_PER_WORKER) -> int:
    """How many workers poll `vehicles` vehicles."""
    return max(1, min(MAX_WORKERS, math.ceil(vehicles / per_worker)))


def _start_process(module: str, first_message: Tuple[Any, ...]) -> Tuple[Any, Any]:
    """(Popen, pipe) of a new process of the fleet, which runs `module` and
    gets `first_message` first.

    A fresh interpreter that runs that module and nothing of the user's
    program (a forked copy would inherit the user's threads, sockets
    and locks; multiprocessing's spawn would import the user's main module
    again). It finds tolvkit and the binding where this process does. The
    login travels over the pipe, never on a command line or in the
    environment."""
    ours, theirs = socket.socketpair()
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    try:
        process = subprocess.Popen([sys.executable, "-m", module, str(theirs.fileno())],
                                   pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL, env=environment)
    except BaseException:
        ours.close()
        raise
    finally:
        theirs.close()  # so that the worker's end, when it goes, reads as the pipe's end here
    pipe = multiprocessing.connection.Connection(ours.detach())
    pipe.send(first_message)
    return process, pipe


class _Worker:
    """One process of the fleet (a worker, or the prober), its pipe and its
    commands; started, restarted and stopped by the fleet."""

    def __init__(self, name: str, module: str, vehicles: List[Tuple[str, str, int]],
                 first_message: Tuple[Any, ...]) -> None:
        """`vehicles`: (name in the fleet, numeric address, port) of each
        that it polls."""
        self.name = name
        self.module = module
        self.vehicles = vehicles
        self.keys = [key for key, _, _ in vehicles]
        self._first_message = first_message
        self._send_lock = threading.Lock()
        self.desk = CommandDesk(self.send)
        self.process = None  # type: Any
        self.pipe = None  # type: Any  # None while the worker is down
        self.restart_due = None  # type: Optional[float]
        self.stopping = False

    def start(self) -> None:
        process, pipe = _start_process(self.module, self._first_message)
        with self._send_lock:
            self.process, self.pipe = process, pipe
            self.restart_due = None
        if self.stopping:  # a restart that crossed stop()
            self.send(STOP)

    def send(self, *message: Any) -> bool:
        """False if the worker has gone; any thread."""
        with self._send_lock:
            if self.pipe is None:
                return False
            try:
                self.pipe.send(message)
            except OSError:
                return False
            return True

    def stop(self) -> None:
        self.stopping = True
        self.restart_due = None
        self.send(STOP)

    def join(self, timeout: float) -> bool:
        """Waits `timeout` s for the worker to end, then ends it; True if it
        ended by itself."""
        process = self.process
        if process is None:
            return True
        try:
            process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            pass
        process.terminate()
        try:
            process.wait(TERMINATE_WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(TERMINATE_WAIT)
        return False

    def ended(self) -> None:
        """Its pipe closed: the worker has gone."""
        with self._send_lock:
            if self.pipe is not None:
                self.pipe.close()
            self.pipe = None
        self.desk.worker_ended()
        try:
            self.process.wait(TERMINATE_WAIT)
        except subprocess.TimeoutExpired:
            pass  # its pipe closed first: the exit status is not known yet
        if not self.stopping:
            self.restart_due = time.monotonic() + RESTART_DELAY

    def close(self) -> None:
        with self._send_lock:
            if self.pipe is not None:
                self.pipe.close()
                self.pipe = None


class Fleet:
    """Sessions to many controllers, polled by worker processes.

    addresses  'HOST:PORT' of each controller (a host name is resolved once,
               at open); the vehicles are known by these texts
    user, password   the login of every controller
    rate       rounds of reads per second and vehicle; None: as fast as the
               workers go (to measure what they can do)
    maps       also follow each vehicle's map: snapshot.map, map_picture(),
               layout()
    events     also keep each vehicle's latest events and log lines
               (snapshot.events, snapshot.logs)
    workers    number of worker processes (default: workers_for(count))
    on_notice  called with a line when a vehicle becomes unreachable or is
               back (default: the 'tolv.fleet' logger); on the fleet's thread
    """

    def __init__(self, addresses: Names, user: str = "admin", password: str = "admin",
                 rate: Optional[float] = DEFAULT_RATE, maps: bool = False, events: bool = False,
                 workers: Optional[int] = None, on_notice: Optional[Callable[[str], None]] = None) -> None:
        if rate is not None and not rate > 0:
            raise ValueError("the rate must be above 0, not {}".format(rate))
        parsed = [parse_address(text) for text in name_list(addresses, "controllers ('HOST:PORT')")]
        if not parsed:
            raise ValueError("a fleet needs one vehicle at least")
        self.vehicles = [vehicle_key(host, port) for host, port in parsed]
        if len(set(self.vehicles)) != len(self.vehicles):
            raise ValueError("an address is given twice")
        self._parsed = parsed
        self._arguments = (user, password, WorkerOptions(rate, maps, events))
        self._worker_count = workers or workers_for(len(parsed))
        self._on_notice = on_notice or self._log_notice
        self._lock = threading.Condition()
        self._snapshots = {key: unseen(key) for key in self.vehicles}  # type: Dict[str, VehicleSnapshot]
        self._heard_of = set()  # type: Set[str]  # vehicles a worker has reported on
        self._pictures = {}  # type: Dict[MapKey, MapPicture]
        self._layouts = {}  # type: Dict[str, Dict[str, Any]]
        self._laser = frozenset()  # type: frozenset
        self._laser_lock = threading.Lock()
        self._listener = None  # type: Optional[Listener]
        self._workers = []  # type: List[_Worker]
        self._prober = None  # type: Any  # a _Worker, made at open
        self._processes = []  # type: List[_Worker]  # the workers and the prober
        self._by_vehicle = {}  # type: Dict[str, _Worker]
        self._lost = {}  # type: Dict[str, Tuple[str, int]]  # vehicles with the prober: (address, port)
        self._stopping = threading.Event()
        self._reader = None  # type: Optional[threading.Thread]

    @classmethod
    def from_simulator_output(cls, lines: Iterable[str], user: str = "admin", password: str = "admin",
                              **options: Any) -> "Fleet":
        """A fleet of the vehicles that `tolv-sim --vehicles N` lists on its
        standard output ('listening on HOST:PORT' lines)."""
        return cls(addresses_from_output(lines), user, password, **options)

    # -- opening and closing -----------------------------------------------------------

    def open(self) -> "Fleet":
        """Starts the workers and the fleet's thread; returns at once (see
        wait_fresh)."""
        if self._reader is not None:
            raise RuntimeError("the fleet is open already")
        resolved = [(key, endpoints.resolve(host, port)[0], port)
                    for key, (host, port) in zip(self.vehicles, self._parsed)]
        count = self._worker_count
        shares = [[] for _ in range(count)]  # type: List[List[Tuple[str, str, int]]]
        for index, vehicle in enumerate(resolved):
            shares[index * count // len(resolved)].append(vehicle)
        user, password, options = self._arguments
        self._workers = [_Worker("worker {}".format(index), WORKER_MODULE, share, (share, user, password, options))
                         for index, share in enumerate(shares) if share]
        self._by_vehicle = {key: worker for worker in self._workers for key in worker.keys}
        self._prober = _Worker("prober", PROBER_MODULE, [], (user, password))
        self._processes = self._workers + [self._prober]
        try:
            for process in self._processes:
                self._start(process)
        except BaseException:
            # Those started, when a later one could not be.
            self._end_processes()
            self._close_pipes()
            raise
        self._stopping.clear()
        self._reader = threading.Thread(target=self._read, name="tolv fleet", daemon=True)
        self._reader.start()
        return self

    def close(self) -> None:
        """Every worker logs out and ends (STOP_TIME at most), then the
        fleet's thread; safe to call twice."""
        if self._reader is None:
            return
        stuck = self._end_processes()
        # The reader stops after the processes, so that it takes in their last words.
        self._stopping.set()
        self._reader.join(READER_WAKE * 4)
        self._reader = None
        self._close_pipes()
        if stuck:
            fleet_log.error("the fleet's %s did not end within %s s and were ended", ", ".join(stuck), STOP_TIME)

    def _end_processes(self) -> List[str]:
        """Asks every process of the fleet to end and ends those that have
        not within STOP_TIME; returns their names."""
        for process in self._processes:
            process.stop()
        deadline = time.monotonic() + STOP_TIME
        return [process.name for process in self._processes
                if not process.join(max(0.0, deadline - time.monotonic()))]

    def _close_pipes(self) -> None:
        for process in self._processes:
            process.close()
            process.desk.worker_ended()

    def __enter__(self) -> "Fleet":
        return self.open()

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # -- what the fleet knows ------------------------------------------------------------

    def snapshot(self) -> Dict[str, VehicleSnapshot]:
        """Every vehicle's latest snapshot, by vehicle, in the order given."""
        with self._lock:
            return dict(self._snapshots)

    def unreachable(self) -> Dict[str, str]:
        """Why each vehicle that cannot be read now cannot, by vehicle (the
        ones not connected yet included)."""
        with self._lock:
            return {key: seen.reason for key, seen in self._snapshots.items() if not seen.reachable}

    def wait_fresh(self, timeout: float) -> bool:
        """Waits until every vehicle has been read since this call began,
        or has been found unreachable (then it is not waited for); False
        after `timeout` s."""
        since = time.time()
        deadline = time.monotonic() + timeout

        def fresh() -> bool:
            return all(seen.taken >= since or (not seen.reachable and key in self._heard_of)
                       for key, seen in self._snapshots.items())

        with self._lock:
            while not fresh():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._lock.wait(remaining)
            return True

    def map_picture(self, key: MapKey) -> Optional[MapPicture]:
        """The picture of map `key` (a snapshot's `map`), once a worker has
        fetched it; only with maps=True."""
        with self._lock:
            return self._pictures.get(key)

    def layout(self, vehicle: str) -> Optional[Dict[str, Any]]:
        """The stations, paths and areas of `vehicle`'s map
        (fleet_records.layout), once read; only with maps=True."""
        with self._lock:
            return self._layouts.get(vehicle)

    def worker_pids(self) -> List[int]:
        """The process ids of the fleet's running processes: its workers and
        its prober."""
        return [process.process.pid for process in self._processes if process.process is not None and process.pipe]

    def set_listener(self, listener: Optional[Listener]) -> None:
        """listener(vehicles) is called on the fleet's thread after each
        batch of new snapshots (their layouts, if they changed, and map
        pictures come first); it must be quick and must not block."""
        self._listener = listener

    def watch_laser(self, vehicles: Iterable[str]) -> None:
        """Also read the laser scans of these vehicles (snapshot.laser), and
        of no others."""
        watched = frozenset(vehicles) & frozenset(self.vehicles)
        # Callers on several threads: each worker ends with the latest set.
        with self._laser_lock:
            if watched == self._laser:
                return
            self._laser = watched
            for worker in self._workers:
                worker.send(WATCH_LASER, watched)

    # -- commands ------------------------------------------------------------------------

    def command(self, vehicle: str, command: Command, limit: float = COMMAND_LIMIT) -> CommandOutcome:
        """Sends `command` to `vehicle` through its worker; the outcome
        within `limit` s. KeyError for a vehicle not in the fleet,
        ValueError for a command that is not one."""
        check_command(command)
        worker = self._by_vehicle[vehicle]
        if self._reader is None:
            return outcome(NOT_SENT, None, "the fleet is not open")
        return worker.desk.submit(vehicle, command, limit)

    def go_to_station(self, vehicle: str, station: str) -> CommandOutcome:
        """Along the paths to `station`."""
        return self.command(vehicle, Command(GO_TO_STATION, station))

    def pause(self, vehicle: str) -> CommandOutcome:
        return self.command(vehicle, Command(PAUSE))

    def resume(self, vehicle: str) -> CommandOutcome:
        return self.command(vehicle, Command(RESUME))

    def cancel(self, vehicle: str) -> CommandOutcome:
        return self.command(vehicle, Command(CANCEL))

    def charge(self, vehicle: str) -> CommandOutcome:
        """To the charging board now, whatever the battery."""
        return self.command(vehicle, Command(CHARGE))

    # -- the fleet's thread ----------------------------------------------------------------

    @staticmethod
    def _log_notice(text: str) -> None:
        fleet_log.warning(text) if " unreachable: " in text else fleet_log.info(text)

    def _start(self, process: _Worker) -> None:
        """Starts a process of the fleet and tells it what the fleet knows:
        a worker the vehicles watched and the maps fetched, the prober the
        vehicles lost."""
        process.start()
        if process is self._prober:
            with self._lock:
                lost = list(self._lost.items())
            for key, (host, port) in lost:
                process.send(PROBE, key, host, port)
            return
        with self._laser_lock:
            process.send(WATCH_LASER, self._laser)
        with self._lock:
            known = list(self._pictures)
        for map_key in known:
            process.send(MAP_KNOWN, map_key)

    def _read(self) -> None:
        while not self._stopping.is_set():
            pipes = {process.pipe: process for process in self._processes if process.pipe is not None}
            for pipe in multiprocessing.connection.wait(list(pipes), READER_WAKE) if pipes else ():
                self._take(pipes[pipe])
            if not pipes:
                self._stopping.wait(READER_WAKE)
            now = time.monotonic()
            for process in self._processes:
                if process.restart_due is not None and now >= process.restart_due and not process.stopping:
                    self._start(process)

    def _take(self, worker: _Worker) -> None:
        try:
            message = worker.pipe.recv()
        except (EOFError, OSError):
            self._worker_ended(worker)
            return
        kind = message[0]
        if kind == SNAPSHOTS:
            self._take_snapshots(message[1], message[2])
        elif kind == PICTURE:
            picture = message[1]
            with self._lock:
                self._pictures[picture.key] = picture
            for other in self._workers:
                if other is not worker:
                    other.send(MAP_KNOWN, picture.key)
        elif kind == LAYOUT:
            with self._lock:
                self._layouts[message[1]] = message[2]
        elif kind == NOTICE:
            self._on_notice(message[1])
        elif kind == CLAIM:
            worker.desk.grant(message[1])
        elif kind == RESULT:
            worker.desk.finish(message[1], message[2])
        elif kind == LOST:
            with self._lock:
                self._lost[message[1]] = (message[2], message[3])
            self._prober.send(PROBE, message[1], message[2], message[3])
        elif kind == ANSWERS:
            with self._lock:
                self._lost.pop(message[1], None)
            self._by_vehicle[message[1]].send(RECONNECT, message[1])
        elif kind == STILL_DOWN:
            self._still_down(message[1], message[2])

    def _still_down(self, key: str, why: str) -> None:
        with self._lock:
            seen = self._snapshots[key]
            if seen.reachable:
                return  # connected again meanwhile: the prober's news is old
            self._snapshots[key] = seen._replace(reason=why)
            self._lock.notify_all()
        listener = self._listener
        if listener is not None:
            listener([key])

    def _take_snapshots(self, news: List[VehicleSnapshot], changed_lines: Dict[str, Lines]) -> None:
        with self._lock:
            for seen in news:
                lines = changed_lines.get(seen.vehicle)
                if lines is None:  # unchanged: kept from the last one
                    kept = self._snapshots[seen.vehicle]
                    lines = kept.events, kept.logs
                if lines[0] or lines[1]:
                    seen = seen._replace(events=lines[0], logs=lines[1])
                self._snapshots[seen.vehicle] = seen
                self._heard_of.add(seen.vehicle)
            self._lock.notify_all()
        listener = self._listener
        if listener is not None:
            listener([seen.vehicle for seen in news])

    def _worker_ended(self, worker: _Worker) -> None:
        worker.ended()
        if worker.stopping:
            return
        why = "the fleet's {} for it ended (exit status {}); starting it again".format(
            worker.name, worker.process.returncode)
        with self._lock:
            for key in worker.keys:
                self._snapshots[key] = self._snapshots[key]._replace(reachable=False, reason=why)
            self._lock.notify_all()
        self._on_notice("the fleet's {} ended unasked (exit status {}); starting it again".format(
            worker.name, worker.process.returncode))
        listener = self._listener
        if listener is not None:
            listener(list(worker.keys))
