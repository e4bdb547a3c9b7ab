"""tolv-sim processes for the scenario tests, and logged-in clients to them.

CTest sets TOLV_SIM (the simulator) and TOLV_WAREHOUSE (a data directory
holding the sample warehouse); the module and the examples' helpers are on
PYTHONPATH.
"""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

import pykest_tolv_sdk as tolv

USER = PASSWORD = "admin"  # tolv-sim's development login
START_TIMEOUT = 20.0       # s for the simulator to say where it listens
STOP_TIMEOUT = 10.0


class Simulator:
    """`tolv-sim --port 0` with the given options; use as a context manager."""

    def __init__(self, data_dir=None, time_scale=1.0, tick_rate=50.0):
        command = [os.environ["TOLV_SIM"], "--host", "127.0.0.1", "--port", "0",
                   "--time-scale", str(time_scale), "--tick-rate", str(tick_rate)]
        if data_dir:
            command += ["--data-dir", data_dir]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        universal_newlines=True)
        self.clients = []
        try:
            self.port = self._listening_port()
        except Exception:
            self.kill()
            raise

    def _listening_port(self):
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT)
        line = self.process.stdout.readline().strip() if ready else ""
        prefix = "listening on 127.0.0.1:"
        if not line.startswith(prefix):
            raise RuntimeError("tolv-sim did not start: {!r}".format(line))
        return int(line[len(prefix):])

    def client(self, on_event=None):
        """A new client, connected and logged in; closed with the simulator."""
        client = tolv.RpcClient()
        if on_event is not None:
            client.setEventHandler(on_event)
        status = client.connect("127.0.0.1", self.port)
        if status == 0:
            status = client.login(USER, PASSWORD)
        if status != 0:
            raise RuntimeError("cannot log in to tolv-sim: status {}".format(status))
        self.clients.append(client)
        return client

    def _close_clients(self):
        for client in self.clients:
            client.disconnect()
        self.clients = []

    def kill(self):
        """SIGKILL, in the middle of whatever the simulator is doing; then
        the clients are closed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(STOP_TIMEOUT)
        self.process.stdout.close()
        self._close_clients()

    def stop(self):
        self._close_clients()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(STOP_TIMEOUT)
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class WarehouseCopy(tempfile.TemporaryDirectory):
    """A temporary directory whose `data` is a fresh sample warehouse."""

    def __init__(self):
        super().__init__(prefix="tolv-scenario-")
        self.data = os.path.join(self.name, "data")
        shutil.copytree(os.environ["TOLV_WAREHOUSE"], self.data)


def wait_until(predicate, timeout, interval=0.02):
    """Polls predicate() until it is true or `timeout` wall seconds pass;
    returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)
