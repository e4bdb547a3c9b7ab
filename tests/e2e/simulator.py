"""A tolv-sim process for end-to-end tests, and its test-control port.

The path of tolv-sim comes from the environment variable TOLV_SIM (CTest sets
it); the module is found on PYTHONPATH.
"""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

USER = "admin"
PASSWORD = "admin"


class Simulator:
    """Starts `tolv-sim --port 0 --test-control` and any `extra_args`; use as
    a context manager."""

    def __init__(self, extra_args=()):
        self.process = subprocess.Popen(
            [os.environ["TOLV_SIM"], "--port", "0", "--test-control"] + list(extra_args),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, universal_newlines=True)
        self.port = self._port_after("listening on ")
        self.control_port = self._port_after("test control on ")

    def _port_after(self, prefix):
        line = self.process.stdout.readline().strip()
        if not line.startswith(prefix):
            self.kill()
            raise RuntimeError("tolv-sim said: %r" % line)
        return int(line.rsplit(":", 1)[1])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(10)
        self.process.stdout.close()

    def stop(self):
        """SIGTERM; returns the exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(10)

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.control_port, path), data=data, method=method,
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as response:
            return json.loads(response.read().decode())

    def journal(self, clear=False):
        return self._call("GET", "/journal?clear=1" if clear else "/journal")["entries"]

    def script(self, method, *responses):
        self._call("POST", "/script", {"method": method, "responses": list(responses)})

    def clear_scripts(self):
        """Forgets every scripted response not yet used."""
        self._call("DELETE", "/script")

    def clients(self):
        """The connected clients: [{"id", "logged_in", "priority"}]."""
        return self._call("GET", "/clients")

    def emit_events(self, code, count=1, interval_ms=0):
        self._call("POST", "/emit/event", {"code": code, "count": count, "interval_ms": interval_ms})

    def emit_log(self, text, level=1, file=None, line=0, count=1, interval_ms=0):
        self._call("POST", "/emit/log", {"level": level, "file": file, "line": line, "text": text,
                                         "count": count, "interval_ms": interval_ms})


def wait_until(predicate, timeout=10.0):
    """True once predicate() is true, False after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def run_python(source, timeout=60):
    """Runs `source` in a fresh Python 3.6 with the same environment; returns
    the finished process (returncode, stdout, stderr as text)."""
    return subprocess.run([sys.executable, "-B", "-c", source], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)
