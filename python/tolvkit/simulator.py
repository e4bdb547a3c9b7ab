"""Start tolv-sim, the simulated controller, from Python: for programs and
tests that need a controller to talk to.

    from tolvkit.simulator import Simulator

    with Simulator(warehouse=True, time_scale=10.0) as sim:
        client = sim.client()          # connected and logged in
        print(client.get_agv_current_pose().x)

The simulator listens on 127.0.0.1 (or the `host` given: an address or a
name such as localhost) on a free port (`sim.port`), or on the port given,
e.g. to restart a controller where its clients reconnect. Without
`data_dir` or `warehouse` it starts an empty controller that keeps nothing
on disk, so every run starts from the same state. With `test_control=True`
its test-control port is open too (`sim.control`, a SimulatorControl): the
journal of the requests it received, scripted answers, and events and log
lines on demand (docs/test-control.md).

With `vehicles=N` (N > 1) one tolv-sim hosts a fleet of N simulated
controllers, each on a port of its own: `sim.ports` lists them in order
(`sim.port` is the first), `sim.client(vehicle=i)` logs in to the i-th, and
with test control `sim.controls` holds one SimulatorControl per vehicle
(`sim.control` is the first). For N = 1 no fleet option is passed, so any
tolv-sim serves; `fleet_supported()` says whether this one takes the option.
A fleet drives in the sample warehouse with `warehouse=True` (the user's
fleet folder) or a `data_dir` (each new or empty vehicle folder there is
seeded with it); without either its controllers are empty:

    with Simulator(vehicles=5, warehouse=True) as sim:
        print(sim.addresses)           # what tolvkit.fleet.Fleet takes

With `plant=True` the vehicles drive in a plant that tolv-sim makes for
their number (`--plant`, docs/simulator.md "Plant"): vehicle K starts on
its parking spot park-K; racks along one-way aisles, pick, drop and
charging stations, and stored paths between them all. `seed` chooses where
the pick and drop stations stand. Nothing is kept on disk.

Which tolv-sim runs: the `executable` argument, else the environment
variable TOLV_SIM, else the `tolv-sim` beside the running Python (a virtual
environment's bin/, which need not be on PATH), else `tolv-sim` on PATH.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
from typing import IO, TYPE_CHECKING, Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

if TYPE_CHECKING:  # only for the annotations: the simulator starts without the binding
    import pykest_tolv_sdk

DEFAULT_USER = "admin"      # tolv-sim's development login, unless
DEFAULT_PASSWORD = "admin"  # TOLV_SIM_USER / TOLV_SIM_PASSWORD say otherwise
LOOPBACK = "127.0.0.1"
START_TIMEOUT = 20.0    # s for tolv-sim to say where it listens
STOP_TIMEOUT = 10.0     # s for tolv-sim to end after SIGTERM or SIGKILL
CONTROL_TIMEOUT = 10.0  # s for one test-control request

HELP_TIMEOUT = 10.0      # s for tolv-sim --help

_EXECUTABLE_NAME = "tolv-sim"
_VEHICLES_OPTION = "--vehicles"
_LISTENING = "listening on "
_TEST_CONTROL = "test control on "
_READ_SIZE = 4096


class SimulatorError(RuntimeError):
    """tolv-sim could not be found or started, or refused the login."""


def _beside_python() -> Optional[str]:
    """The tolv-sim installed with the running Python, e.g. in the same
    virtual environment's bin/, if there is one."""
    if not sys.executable:
        return None
    # Not resolved through links: a virtual environment's python is a link
    # to the base interpreter, and tolv-sim sits beside the link.
    return shutil.which(_EXECUTABLE_NAME, path=os.path.dirname(sys.executable))


def find_executable(executable: Optional[str] = None) -> str:
    """The path of tolv-sim: `executable`, else $TOLV_SIM, else the tolv-sim
    beside sys.executable, else tolv-sim on PATH; SimulatorError if none is
    given or found."""
    path = executable or os.environ.get("TOLV_SIM") or _beside_python() or shutil.which(_EXECUTABLE_NAME)
    if not path:
        raise SimulatorError("tolv-sim not found: pass its path, set TOLV_SIM, install it beside {} or put it on "
                             "PATH".format(sys.executable or "Python"))
    return path


def fleet_supported(executable: Optional[str] = None) -> bool:
    """Whether the tolv-sim that would run (find_executable's) hosts fleets:
    its help names the --vehicles option."""
    try:
        finished = subprocess.run([find_executable(executable), "--help"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=HELP_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return _VEHICLES_OPTION.encode() in finished.stdout


def _endpoint(line: str, prefix: str) -> Tuple[str, int]:
    """(host, port) of a line 'PREFIX HOST:PORT'."""
    host, _, port = line[len(prefix):].rpartition(":")
    return host, int(port)


class Simulator:
    """One tolv-sim process; a context manager that stops it on exit.

    executable   tolv-sim to run (default: find_executable()'s)
    data_dir     folder where the controller keeps its maps and settings
                 (a fleet's: its vehicle-K folders, each seeded with the
                 sample warehouse when new or empty)
    warehouse    True: tolv-sim's own copy of the sample warehouse (in the
                 user's data folder, made on first start); only without
                 data_dir
    plant        True: a plant made for the vehicles, in memory; only
                 without data_dir and warehouse
    seed         the plant's seed (default: tolv-sim's); only with plant
    time_scale   simulated seconds per wall second
    tick_rate    simulation steps per wall second (default: tolv-sim's)
    start_pose   (x, y, theta) where the vehicle stands at start
    test_control True: also open the test-control port (`control`)
    extra_args   further command-line options for tolv-sim
    env          environment variables to set for tolv-sim
    start_timeout  seconds to wait for tolv-sim to listen
    port         port to listen on; 0 picks a free one
    host         address or host name to listen on
    vehicles     number of simulated controllers in this one process

    Attributes: `host` (the address it listens on), `ports` (one per
    vehicle, in order), `port` (the first), `controls` (one SimulatorControl
    per vehicle; empty without test control), `control` and `control_port`
    (the first vehicle's, None without test control), `process` (the Popen).
    Raises SimulatorError if tolv-sim does not start; the message holds
    what it wrote on standard error.
    """

    def __init__(self, executable: Optional[str] = None, data_dir: Optional[Union[str, "os.PathLike[str]"]] = None,
                 warehouse: bool = False, time_scale: float = 1.0, tick_rate: Optional[float] = None,
                 start_pose: Optional[Sequence[float]] = None, test_control: bool = False,
                 extra_args: Sequence[str] = (), env: Optional[Mapping[str, str]] = None,
                 start_timeout: float = START_TIMEOUT, port: int = 0, host: str = LOOPBACK,
                 vehicles: int = 1, plant: bool = False, seed: Optional[int] = None) -> None:
        if sum(map(bool, (data_dir, warehouse, plant))) > 1:
            raise ValueError("data_dir, warehouse and plant exclude each other")
        if seed is not None and not plant:
            raise ValueError("a seed is the plant's: give plant=True")
        if vehicles < 1:
            raise ValueError("a simulator hosts one vehicle at least, not {}".format(vehicles))
        command = [find_executable(executable), "--host", host, "--port", str(port), "--time-scale",
                   repr(time_scale)]
        if data_dir:
            command += ["--data-dir", str(data_dir)]
        elif plant:
            command.append("--plant")
            if seed is not None:
                command += ["--seed", str(seed)]
        elif not warehouse:
            command.append("--empty")
        if tick_rate is not None:
            command += ["--tick-rate", repr(tick_rate)]
        if start_pose is not None:
            command += ["--start-pose", ",".join(repr(float(value)) for value in start_pose)]
        if test_control:
            command.append("--test-control")
        if vehicles > 1:
            command += [_VEHICLES_OPTION, str(vehicles)]
        command += list(extra_args)

        self._clients = []  # type: List[pykest_tolv_sdk.RpcClient]
        self.ports = []  # type: List[int]
        self.controls = []  # type: List[SimulatorControl]
        self.control = None  # type: Optional[SimulatorControl]
        self.control_port = None  # type: Optional[int]
        # Standard error goes to a file, not a pipe: nobody needs to drain it,
        # and its text explains a failed start.
        self._error_file = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self._error_file, bufsize=0,
                                            env=dict(os.environ, **(env or {})))
        except OSError as error:
            self._error_file.close()
            raise SimulatorError("cannot run {}: {}".format(command[0], error))
        self._output: IO[bytes] = self.process.stdout  # type: ignore[assignment]  # a pipe: stdout=PIPE
        try:
            # One listening line per vehicle, then one test-control line per vehicle.
            prefixes = [_LISTENING] * vehicles + ([_TEST_CONTROL] * vehicles if test_control else [])
            lines = self._first_lines(prefixes, start_timeout)
            endpoints = [_endpoint(line, _LISTENING) for line in lines[:vehicles]]
            self.host = endpoints[0][0]
            self.ports = [port for _, port in endpoints]
            self.port = self.ports[0]
            if test_control:
                control_ports = [_endpoint(line, _TEST_CONTROL)[1] for line in lines[vehicles:]]
                self.controls = [SimulatorControl(control_port) for control_port in control_ports]
                self.control, self.control_port = self.controls[0], control_ports[0]
        except Exception:
            self.kill()
            raise

    def _first_lines(self, prefixes: Sequence[str], timeout: float) -> List[str]:
        """The first lines of standard output, one per prefix and each
        checked for its prefix; SimulatorError if they do not come within
        `timeout` s."""
        count = len(prefixes)
        deadline = time.monotonic() + timeout
        output = b""
        stdout = self._output.fileno()
        while output.count(b"\n") < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise self._start_error("did not say where it listens within {} s".format(timeout))
            ready, _, _ = select.select([stdout], [], [], remaining)
            if ready:
                chunk = os.read(stdout, _READ_SIZE)
                if not chunk:
                    raise self._start_error("ended before it listened")
                output += chunk
        lines = output.decode(errors="replace").splitlines()[:count]
        for line, prefix in zip(lines, prefixes):
            if not line.startswith(prefix):
                raise self._start_error("said {!r}".format(line))
        return lines

    def _start_error(self, what: str) -> SimulatorError:
        return SimulatorError("tolv-sim {}; its standard error:\n{}".format(what, self.error_output()))

    def error_output(self) -> str:
        """What tolv-sim has written on standard error so far."""
        if self._error_file.closed:
            return ""
        self._error_file.flush()
        self._error_file.seek(0)
        return self._error_file.read().decode(errors="replace")

    @property
    def running(self) -> bool:
        return self.process.poll() is None

    @property
    def addresses(self) -> List[str]:
        """'HOST:PORT' of every vehicle, in order (what tolvkit.fleet.Fleet
        takes)."""
        form = "[{}]:{}" if ":" in self.host else "{}:{}"
        return [form.format(self.host, port) for port in self.ports]

    def client(self, on_event: Optional[Callable[[int], None]] = None, user: str = DEFAULT_USER,
               password: str = DEFAULT_PASSWORD, vehicle: int = 0) -> "pykest_tolv_sdk.RpcClient":
        """A new pykest_tolv_sdk.RpcClient of vehicle number `vehicle`
        (0 the first), connected and logged in, with `on_event` as its event
        handler; disconnected when the simulator stops. SimulatorError if it
        cannot log in."""
        # Imported here so that the simulator can be started without the
        # module, e.g. by a tool that only needs the process.
        import pykest_tolv_sdk

        client = pykest_tolv_sdk.RpcClient()
        if on_event is not None:
            client.setEventHandler(on_event)
        status = client.connect(self.host, self.ports[vehicle])
        if status == 0:
            status = client.login(user, password)
        if status != 0:
            client.disconnect()
            raise SimulatorError("cannot log in to tolv-sim: status {}".format(status))
        self._clients.append(client)
        return client

    def _disconnect_clients(self) -> None:
        for client in self._clients:
            client.disconnect()
        self._clients = []

    def _release(self) -> None:
        """Closes the output pipe and the standard-error file of the ended
        process."""
        self._output.close()
        self._error_file.close()

    def stop(self) -> int:
        """Disconnects the clients, stops tolv-sim with SIGTERM (SIGKILL if
        it has not ended after STOP_TIMEOUT s) and returns its exit status,
        negative for a signal. Calling it again returns the same status."""
        self._disconnect_clients()
        if self.running:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(STOP_TIMEOUT)
        self._release()
        return self.process.returncode

    def kill(self) -> int:
        """SIGKILL, in the middle of whatever tolv-sim is doing (as a power
        cut would); the clients are disconnected afterwards, having seen the
        connection drop. Returns the exit status."""
        if self.running:
            self.process.kill()
        self.process.wait(STOP_TIMEOUT)
        self._disconnect_clients()
        self._release()
        return self.process.returncode

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()


class SimulatorControl:
    """A client of tolv-sim's test-control port (docs/test-control.md).
    Values travel in that port's JSON forms: records as objects of their
    fields, strings that are not UTF-8 as {"$bytes": Base64}."""

    def __init__(self, port: int, host: str = LOOPBACK, timeout: float = CONTROL_TIMEOUT) -> None:
        self.url = "http://{}:{}".format(host, port)
        self.timeout = timeout

    def _call(self, method: str, path: str, body: Optional[Any] = None) -> Any:
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=self.timeout) as response:
            return json.loads(response.read().decode())

    def journal(self, clear: bool = False) -> List[Dict[str, Any]]:
        """The requests received since start or the last clearing, oldest
        first: [{"seq", "client", "method", "params"}]; `clear` empties the
        journal in the same step."""
        entries: List[Dict[str, Any]] = self._call("GET", "/journal?clear=1" if clear else "/journal")["entries"]
        return entries

    def script(self, method: str, *responses: Dict[str, Any]) -> None:
        """The next requests of `method` get these answers in turn, one each,
        e.g. {"status": -10}, {"result": value}, {"delay_ms": 2000} or
        {"fault": "drop"} (docs/test-control.md)."""
        self._call("POST", "/script", {"method": method, "responses": list(responses)})

    def clear_scripts(self) -> None:
        """Forgets every scripted answer not yet used."""
        self._call("DELETE", "/script")

    def clients(self) -> List[Dict[str, Any]]:
        """The connected clients: [{"id", "logged_in", "priority"}]."""
        clients: List[Dict[str, Any]] = self._call("GET", "/clients")
        return clients

    def emit_events(self, code: int, count: int = 1, interval_ms: int = 0) -> None:
        """Pushes the events `code`, `code + 1`, ... (`count` of them,
        `interval_ms` apart) to every logged-in client."""
        self._call("POST", "/emit/event", {"code": code, "count": count, "interval_ms": interval_ms})

    def emit_log(self, text: str, level: int = 1, file: Optional[str] = None, line: int = 0, count: int = 1,
                 interval_ms: int = 0) -> None:
        """Pushes a log line to every logged-in client; with `count` above 1
        each text gets the suffix ' #<i>'."""
        self._call("POST", "/emit/log", {"level": level, "file": file, "line": line, "text": text,
                                         "count": count, "interval_ms": interval_ms})
