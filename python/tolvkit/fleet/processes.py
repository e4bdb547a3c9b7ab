"""Process supervision for a fleet: its worker processes and its prober,
each a fresh interpreter on a pipe, started, restarted when they end unasked
and stopped; and the fleet's one thread, which takes in what they send.

The fleet's thread (Supervisor) waits on every pipe at once and hands each
message to the fleet (`take`); when a pipe closes it marks the process gone
and, unless it was asked to end, starts it again after RESTART_DELAY,
telling the fleet (`started`) so that it can say again what the process
must know.
"""
import math
import multiprocessing.connection
import os
import socket
import subprocess
import sys
import threading
import time
from typing import Any, Callable, List, Optional, Tuple

from .commands import CommandDesk
from .messages import STOP, STOP_TIME

# Unpaced, one worker polls 950 to 2,500 vehicles a second on this
# project's 2-core machines (bench/README.md, "Fleets"): 95 at 10 Hz at the
# least; 64 leave most of each round's period to spare for slow answers.
VEHICLES_PER_WORKER = 64
MAX_WORKERS = 16
READER_WAKE = 0.25         # s between the reader's looks at its stop request and at workers to restart
RESTART_DELAY = 2.0        # s before a worker that ended unasked is started again
TERMINATE_WAIT = 2.0       # s for a worker to end after SIGTERM, then after SIGKILL

WORKER_MODULE = "tolvkit.fleet.worker"
PROBER_MODULE = "tolvkit.fleet.prober"

Message = Tuple[Any, ...]


def workers_for(vehicles: int, per_worker: int = VEHICLES_PER_WORKER) -> int:
    """How many workers poll `vehicles` vehicles."""
    return max(1, min(MAX_WORKERS, math.ceil(vehicles / per_worker)))


def start_process(module: str, first_message: Message) -> Tuple[Any, Any]:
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


class FleetProcess:
    """One process of the fleet (a worker, or the prober), its pipe and its
    commands; started, restarted and stopped by the Supervisor."""

    def __init__(self, name: str, module: str, vehicles: List[Tuple[str, str, int]], first_message: Message) -> None:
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
        self.pipe = None  # type: Any  # None while the process is down
        self.restart_due = None  # type: Optional[float]
        self.stopping = False

    def start(self) -> None:
        process, pipe = start_process(self.module, self._first_message)
        with self._send_lock:
            self.process, self.pipe = process, pipe
            self.restart_due = None
        if self.stopping:  # a restart that crossed stop()
            self.send(STOP)

    def send(self, *message: Any) -> bool:
        """False if the process has gone; any thread."""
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
        """Waits `timeout` s for the process to end, then ends it; True if
        it ended by itself."""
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
        """Its pipe closed: the process has gone."""
        self.close()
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
        self.desk.worker_ended()


class Supervisor:
    """The processes of one fleet and the fleet's thread.

    take(process, message) is called on that thread for each message;
    started(process) after each start, on the opening thread first and on
    that thread for a restart; ended(process) when one ended unasked."""

    def __init__(self, take: Callable[[FleetProcess, Message], None], started: Callable[[FleetProcess], None],
                 ended: Callable[[FleetProcess], None]) -> None:
        self._take, self._started, self._ended = take, started, ended
        self.processes = []  # type: List[FleetProcess]
        self._stopping = threading.Event()
        self._reader = None  # type: Optional[threading.Thread]

    @property
    def running(self) -> bool:
        return self._reader is not None

    def open(self, processes: List[FleetProcess]) -> None:
        if self._reader is not None:
            raise RuntimeError("the fleet is open already")
        self.processes = processes
        try:
            for process in processes:
                self._start(process)
        except BaseException:
            # Those started, when a later one could not be.
            self._end_processes()
            self._close_pipes()
            raise
        self._stopping.clear()
        self._reader = threading.Thread(target=self._read, name="tolv fleet", daemon=True)
        self._reader.start()

    def close(self) -> List[str]:
        """Every process logs out and ends (STOP_TIME at most), then the
        fleet's thread; the names of those that had to be ended."""
        if self._reader is None:
            return []
        stuck = self._end_processes()
        # The reader stops after the processes, so that it takes in their last words.
        self._stopping.set()
        self._reader.join(READER_WAKE * 4)
        self._reader = None
        self._close_pipes()
        return stuck

    def pids(self) -> List[int]:
        return [process.process.pid for process in self.processes if process.process is not None and process.pipe]

    def _start(self, process: FleetProcess) -> None:
        process.start()
        self._started(process)

    def _end_processes(self) -> List[str]:
        for process in self.processes:
            process.stop()
        deadline = time.monotonic() + STOP_TIME
        return [process.name for process in self.processes
                if not process.join(max(0.0, deadline - time.monotonic()))]

    def _close_pipes(self) -> None:
        for process in self.processes:
            process.close()

    def _read(self) -> None:
        while not self._stopping.is_set():
            pipes = {process.pipe: process for process in self.processes if process.pipe is not None}
            for pipe in multiprocessing.connection.wait(list(pipes), READER_WAKE) if pipes else ():
                self._receive(pipes[pipe])
            if not pipes:
                self._stopping.wait(READER_WAKE)
            now = time.monotonic()
            for process in self.processes:
                if process.restart_due is not None and now >= process.restart_due and not process.stopping:
                    self._start(process)

    def _receive(self, process: FleetProcess) -> None:
        try:
            message = process.pipe.recv()
        except (EOFError, OSError):
            process.ended()
            if not process.stopping:
                self._ended(process)
            return
        self._take(process, message)
