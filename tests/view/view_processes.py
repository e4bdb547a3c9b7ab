"""The live view, and a tolv-sim that can come back on its port, as child
processes for the view's tests and its load bench.

TOLV_SIM names the simulator (CTest sets it); tolvkit and the module are
found on PYTHONPATH.
"""
import http.client
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time

import pykest_tolv_sdk as tolv

from tolvkit.simulator import DEFAULT_PASSWORD, DEFAULT_USER, Simulator

START_TIMEOUT = 20.0  # s for a process to say where it listens
STOP_TIMEOUT = 30.0   # the view's own bound is fleet.messages.STOP_TIME and its server's
HTTP_TIMEOUT = 10.0
READ_SIZE = 4096


def children(pid):
    """The pids of the processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/{}/stat".format(entry)) as stat:
                    # The parent is the second field after the name, which
                    # is in parentheses and may hold spaces.
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue  # ended meanwhile
            if parent == pid:
                found.append(int(entry))
    return found


def _read_line(process, timeout):
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return process.stdout.readline().strip() if ready else ""


def _stop(process, timeout=STOP_TIMEOUT):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(STOP_TIMEOUT)
    process.stdout.close()


class RestartableSimulator:
    """tolv-sim on `data_dir` that can be killed and started again on the
    same port and data folder, as a controller that was switched off and on."""

    def __init__(self, data_dir, time_scale):
        self.data_dir, self.time_scale = data_dir, time_scale
        self.port = 0
        self.start()

    def start(self):
        self.simulator = Simulator(data_dir=self.data_dir, time_scale=self.time_scale, port=self.port,
                                   start_timeout=START_TIMEOUT)
        self.port = self.simulator.port

    def kill(self):
        """SIGKILL: the controller vanishes without a word."""
        self.simulator.kill()

    def stop(self):
        self.simulator.stop()


def seeded_fleet_folder(root, vehicles):
    """A fleet's data folder in `root` for `tolv-sim --vehicles N --data-dir`:
    the sample warehouse (TOLV_WAREHOUSE) in each vehicle-K folder. One
    private copy of the maps is hard-linked into every folder, a few
    hundred KB for the fleet rather than for each vehicle; the small files
    a vehicle rewrites are its own."""
    source = os.path.join(root, "warehouse")
    shutil.copytree(os.environ["TOLV_WAREHOUSE"], source)
    fleet = os.path.join(root, "fleet")
    for number in range(1, vehicles + 1):
        folder = os.path.join(fleet, "vehicle-{}".format(number))
        shutil.copytree(source, folder, copy_function=lambda src, dst: (
            os.link if os.sep + "maps" + os.sep in src else shutil.copy2)(src, dst))
    return fleet


def free_goal(station):
    """A goal to drive to `station` freely, forwards."""
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.FREE_TO_STATION
    goal.stations_id = [station]
    goal.forward_flag = True
    return goal


def path_goal(station):
    """A goal to drive to `station` along the stored paths, as a fleet's
    go-to-station sends it."""
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.PATH_TO_STATION
    goal.stations_id = [station]
    goal.forward_flag = True
    goal.goal_end_rotate = True
    return goal


def plant_drivers(simulator, share):
    """Sends one vehicle of every `share` of a plant's (tolv-sim --plant)
    to a pick station of its own along the paths; the clients that sent
    them, to cancel and disconnect. The plant has a pick station for every
    ten vehicles."""
    clients = []
    for number, index in enumerate(range(0, len(simulator.ports), share), 1):
        client = simulator.client(vehicle=index)
        clients.append(client)
        client.set_nav_goal(path_goal("pick-{}".format(number)))
    return clients


def logged_in_client(test, port):
    """A client logged in to the controller on `port`, closed when `test` ends."""
    client = tolv.RpcClient()
    test.assertEqual(client.connect("127.0.0.1", port), 0)
    test.assertEqual(client.login(DEFAULT_USER, DEFAULT_PASSWORD), 0)
    test.addCleanup(client.disconnect)
    return client


class View:
    """`python -m tolvkit.view` for the given controller ports."""

    def __init__(self, controller_ports, *options):
        command = [sys.executable, "-B", "-m", "tolvkit.view"]
        for port in controller_ports:
            command += ["--controller", "127.0.0.1:{}".format(port)]
        self.process = subprocess.Popen(command + list(options), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, universal_newlines=True)
        line = _read_line(self.process, START_TIMEOUT)
        if not line.startswith("view on "):
            self.process.kill()
            raise RuntimeError("the view did not start: {!r} {}".format(line, self.process.stderr.read()))
        self.url = line[len("view on "):]
        self.base = self.url.split("?")[0].rstrip("/")
        self.host, port = self.base[len("http://"):].rsplit(":", 1)
        self.port = int(port)
        self._error_text = ""

    def error_lines(self, wait=0.0):
        """The lines the view has written on stderr so far, waiting up to
        `wait` s for more."""
        deadline = time.monotonic() + wait
        stderr = self.process.stderr.fileno()
        while True:
            ready, _, _ = select.select([stderr], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return self._error_text.splitlines()
            chunk = os.read(stderr, READ_SIZE)
            if not chunk:
                return self._error_text.splitlines()
            self._error_text += chunk.decode(errors="replace")

    def poller_pids(self):
        """The view's child processes: its fleet's workers and prober."""
        return children(self.process.pid)

    def stop(self):
        """SIGTERM; returns the exit status and what it wrote on stderr
        (since error_lines() last read it)."""
        _stop(self.process)
        errors = self._error_text + self.process.stderr.read()
        self.process.stderr.close()
        return self.process.returncode, errors

    def request(self, method, path, body=None, headers=None):
        """(status, decoded JSON or None) of one request to the view."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=HTTP_TIMEOUT)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            data = response.read()
            is_json = response.getheader("Content-Type", "").startswith("application/json")
            return response.status, json.loads(data.decode()) if is_json else None
        finally:
            connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

