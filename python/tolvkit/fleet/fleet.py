"""The Fleet: its vehicles' snapshots (tolvkit.fleet.snapshots), its
processes (tolvkit.fleet.processes) and its commands
(tolvkit.fleet.commands) put together; see the package's documentation."""
import logging
import threading
import time
from typing import Any, Callable, Dict, FrozenSet, Iterable, List, Optional, Tuple

from .. import endpoints
from ..names import Names, name_list
from .addresses import addresses_from_output, parse_address
from .commands import ANSWER_MARGIN, CANCEL, CHARGE, COMMAND_LIMIT, GO_TO_STATION, NOT_SENT, PAUSE, RESUME, \
    Command, CommandOutcome, check_command, outcome
from .messages import (ANSWERS, CLAIM, INTEREST, LAYOUT, LOST, MAP_KNOWN, NOTICE, PICTURE, PROBE, RECONNECT,
                       RESULT, SNAPSHOTS, STILL_DOWN, STOP_TIME, WATCH_LASER, WorkerOptions, vehicle_key)
from .processes import PROBER_MODULE, WORKER_MODULE, FleetProcess, Message, Supervisor, workers_for
from .records import MapKey, MapPicture, VehicleSnapshot
from .snapshots import SnapshotBook

DEFAULT_RATE = 10.0        # rounds of reads per second and vehicle

fleet_log = logging.getLogger("tolv.fleet")
Listener = Callable[[List[str]], None]
# What every worker is told again when it starts: the vehicles of each kind.
REMEMBERED_SETS = (WATCH_LASER, INTEREST)


class Fleet:
    """Sessions to many controllers, polled by worker processes.

    addresses  'HOST:PORT' of each controller (a host name is resolved once,
               at open); the vehicles are known by these texts
    user, password   the login of every controller
    rate       rounds of reads per second and vehicle; None: as fast as the
               workers go (to measure what they can do)
    idle_rate  polls per second of a vehicle that stands (no navigation
               running, no speed) and is not of interest (set_interest);
               None: the rate, for every vehicle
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
                 workers: Optional[int] = None, on_notice: Optional[Callable[[str], None]] = None,
                 idle_rate: Optional[float] = None) -> None:
        for name, value in (("rate", rate), ("idle rate", idle_rate)):
            if value is not None and not value > 0:
                raise ValueError("the {} must be above 0, not {}".format(name, value))
        parsed = [parse_address(text) for text in name_list(addresses, "controllers ('HOST:PORT')")]
        if not parsed:
            raise ValueError("a fleet needs one vehicle at least")
        self.vehicles = [vehicle_key(host, port) for host, port in parsed]
        if len(set(self.vehicles)) != len(self.vehicles):
            raise ValueError("an address is given twice")
        self._known = frozenset(self.vehicles)
        self._parsed = parsed
        self._arguments = (user, password, WorkerOptions(rate, idle_rate, maps, events))
        self._worker_count = workers or workers_for(len(parsed))
        self._on_notice = on_notice or self._log_notice
        self._book = SnapshotBook(self.vehicles)
        self._supervisor = Supervisor(self._take, self._started, self._worker_ended)
        self._sets = {kind: frozenset() for kind in REMEMBERED_SETS}  # type: Dict[str, FrozenSet[str]]
        self._sets_lock = threading.Lock()
        self._listener = None  # type: Optional[Listener]
        self._workers = []  # type: List[FleetProcess]
        self._prober = None  # type: Optional[FleetProcess]
        self._by_vehicle = {}  # type: Dict[str, FleetProcess]
        self._lost = {}  # type: Dict[str, Tuple[str, int]]  # vehicles with the prober: (address, port)
        self._lost_lock = threading.Lock()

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
        if self._supervisor.running:
            raise RuntimeError("the fleet is open already")
        resolved = [(key, endpoints.resolve(host, port)[0], port)
                    for key, (host, port) in zip(self.vehicles, self._parsed)]
        count = self._worker_count
        shares = [[] for _ in range(count)]  # type: List[List[Tuple[str, str, int]]]
        for index, vehicle in enumerate(resolved):
            shares[index * count // len(resolved)].append(vehicle)
        user, password, options = self._arguments
        self._workers = [FleetProcess("worker {}".format(index), WORKER_MODULE, share,
                                      (share, user, password, options))
                         for index, share in enumerate(shares) if share]
        self._by_vehicle = {key: worker for worker in self._workers for key in worker.keys}
        self._prober = FleetProcess("prober", PROBER_MODULE, [], (user, password))
        self._supervisor.open(self._workers + [self._prober])
        return self

    def close(self) -> None:
        """Every worker logs out and ends (STOP_TIME at most), then the
        fleet's thread; safe to call twice."""
        stuck = self._supervisor.close()
        if stuck:
            fleet_log.error("the fleet's %s did not end within %s s and were ended", ", ".join(stuck), STOP_TIME)

    def __enter__(self) -> "Fleet":
        return self.open()

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # -- what the fleet knows ------------------------------------------------------------

    def snapshot(self) -> Dict[str, VehicleSnapshot]:
        """Every vehicle's latest snapshot, by vehicle, in the order given."""
        return self._book.snapshot()

    def unreachable(self) -> Dict[str, str]:
        """Why each vehicle that cannot be read now cannot, by vehicle (the
        ones not connected yet included)."""
        return self._book.unreachable()

    def wait_fresh(self, timeout: float) -> bool:
        """Waits until every vehicle has been read since this call began,
        or has been found unreachable (then it is not waited for); False
        after `timeout` s."""
        return self._book.wait_fresh(timeout)

    def map_picture(self, key: MapKey) -> Optional[MapPicture]:
        """The picture of map `key` (a snapshot's `map`), once a worker has
        fetched it; only with maps=True."""
        return self._book.map_picture(key)

    def layout(self, vehicle: str) -> Optional[Dict[str, Any]]:
        """The stations, paths and areas of `vehicle`'s map
        (records.layout), once read; only with maps=True. Read once per
        map version (MapKey) for the whole fleet, and the same object for
        every vehicle on it: a station added to a loaded map without
        storing it again is not seen."""
        return self._book.layout(vehicle)

    def worker_pids(self) -> List[int]:
        """The process ids of the fleet's running processes: its workers and
        its prober."""
        return self._supervisor.pids()

    def set_listener(self, listener: Optional[Listener]) -> None:
        """listener(vehicles) is called on the fleet's thread after each
        batch of new snapshots (their layouts, if they changed, and map
        pictures come first); it must be quick and must not block."""
        self._listener = listener

    def watch_laser(self, vehicles: Iterable[str]) -> None:
        """Also read the laser scans of these vehicles (snapshot.laser), and
        of no others."""
        self._tell_workers(WATCH_LASER, vehicles)

    def set_interest(self, vehicles: Iterable[str]) -> None:
        """Poll these vehicles at the full rate whatever they do (the ones
        in view, the selected one), and no others: those are polled at the
        full rate while they drive and at idle_rate while they stand.
        Replaces the last set; without idle_rate every vehicle is polled at
        the full rate anyway."""
        self._tell_workers(INTEREST, vehicles)

    def _tell_workers(self, kind: str, vehicles: Iterable[str]) -> None:
        chosen = frozenset(vehicles) & self._known
        # Callers on several threads: each worker ends with the latest set.
        with self._sets_lock:
            if chosen == self._sets[kind]:
                return
            self._sets[kind] = chosen
            for worker in self._workers:
                worker.send(kind, chosen & frozenset(worker.keys))

    # -- commands ------------------------------------------------------------------------

    def command(self, vehicle: str, command: Command, limit: float = COMMAND_LIMIT) -> CommandOutcome:
        """Sends `command` to `vehicle` through its worker; the outcome
        within `limit` s. Once it is done, snapshot() shows the vehicle as
        read after the command. KeyError for a vehicle not in the fleet,
        ValueError for a command that is not one."""
        check_command(command)
        if vehicle not in self._known:
            raise KeyError(vehicle)
        worker = self._by_vehicle.get(vehicle)
        if worker is None or not self._supervisor.running:
            return outcome(NOT_SENT, None, "the fleet is not open")
        deadline = time.monotonic() + limit - ANSWER_MARGIN
        result, ended_at = worker.desk.submit(vehicle, command, deadline)
        if ended_at is not None:
            self._book.wait_read_since(vehicle, ended_at, deadline)
        return result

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

    def _started(self, process: FleetProcess) -> None:
        """Tells a process of the fleet that (re)started what the fleet
        knows: a worker the sets of vehicles and the maps fetched, the
        prober the vehicles lost."""
        if process is self._prober:
            with self._lost_lock:
                lost = list(self._lost.items())
            for key, (host, port) in lost:
                process.send(PROBE, key, host, port)
            return
        with self._sets_lock:
            for kind, chosen in self._sets.items():
                process.send(kind, chosen & frozenset(process.keys))
        for map_key in self._book.known_maps():
            process.send(MAP_KNOWN, map_key)

    def _take(self, worker: FleetProcess, message: Message) -> None:
        kind = message[0]
        if kind == SNAPSHOTS:
            self._book.take(message[1], message[2], message[3], message[4])
            self._tell_listener([seen.vehicle for seen in message[1]] + [key for key, _, _ in message[3]])
        elif kind == PICTURE:
            self._book.add_picture(message[1])
        elif kind == LAYOUT:
            # After its picture: the map is complete, and the other workers
            # need read neither.
            self._book.set_layout(message[1], message[2])
            for other in self._workers:
                if other is not worker:
                    other.send(MAP_KNOWN, message[1])
        elif kind == NOTICE:
            self._on_notice(message[1])
        elif kind == CLAIM:
            worker.desk.grant(message[1])
        elif kind == RESULT:
            worker.desk.finish(message[1], message[2], message[3])
        elif kind == LOST:
            with self._lost_lock:
                self._lost[message[1]] = (message[2], message[3])
            if self._prober is not None:
                self._prober.send(PROBE, message[1], message[2], message[3])
        elif kind == ANSWERS:
            with self._lost_lock:
                self._lost.pop(message[1], None)
            self._by_vehicle[message[1]].send(RECONNECT, message[1])
        elif kind == STILL_DOWN:
            if self._book.still_down(message[1], message[2]):
                self._tell_listener([message[1]])

    def _tell_listener(self, vehicles: List[str]) -> None:
        listener = self._listener
        if listener is not None:
            listener(vehicles)

    def _worker_ended(self, worker: FleetProcess) -> None:
        why = "the fleet's {} for it ended (exit status {}); starting it again".format(
            worker.name, worker.process.returncode)
        self._book.mark_down(worker.keys, why)
        self._on_notice("the fleet's {} ended unasked (exit status {}); starting it again".format(
            worker.name, worker.process.returncode))
        self._tell_listener(list(worker.keys))
