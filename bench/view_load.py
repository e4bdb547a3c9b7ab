"""The live view's own load on a controller, with 0, 1 and 8 browsers.

Starts tolv-sim with its test-control port on a copy of the sample warehouse
and `python -m tolvkit.view` for it, opens N server-sent-event streams (what
a browser tab holds open), and counts the controller requests of a window
in the simulator's journal (docs/test-control.md). The view polls at a
fixed rate whatever the number of watchers, so the requests per second
should not move with N; the message rate shows each browser is served.

    PYTHONPATH=build/python python3.6 -B bench/view_load.py [--build-dir build]
"""
import argparse
import collections
import http.client
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "tests", "view"), os.path.join(ROOT, "tests", "support"),
                os.path.join(ROOT, "python")]

WARM_UP = 2.0      # s for streams to open and the poller to settle
STREAM_TIMEOUT = 5.0


class Stream(threading.Thread):
    """One browser's event stream; counts the state messages it receives."""

    def __init__(self, host, port):
        super().__init__(daemon=True)
        self.connection = http.client.HTTPConnection(host, port, timeout=STREAM_TIMEOUT)
        self.messages = 0
        self.stopping = threading.Event()

    def run(self):
        try:
            self.connection.request("GET", "/events")
            response = self.connection.getresponse()
            while not self.stopping.is_set():
                line = response.fp.readline()
                if not line:
                    return
                if line.startswith(b"data: "):
                    self.messages += 1
        except OSError:
            return  # closed by stop()

    def stop(self):
        self.stopping.set()
        self.connection.close()
        self.join(STREAM_TIMEOUT)


def measure(simulator, view, browsers, seconds):
    host, port = view.base[len("http://"):].split(":")
    streams = [Stream(host, int(port)) for _ in range(browsers)]
    for stream in streams:
        stream.start()
    time.sleep(WARM_UP)
    simulator.control.journal(clear=True)
    counts_before = [s.messages for s in streams]
    started = time.monotonic()
    time.sleep(seconds)
    entries = simulator.control.journal(clear=True)
    elapsed = time.monotonic() - started
    messages = [s.messages - before for s, before in zip(streams, counts_before)]
    for stream in streams:
        stream.stop()
    methods = collections.Counter(e["method"] for e in entries)
    per_browser = sum(messages) / len(messages) / elapsed if messages else 0.0
    return len(entries) / elapsed, {m: n / elapsed for m, n in methods.items()}, per_browser


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each window (default %(default)s)")
    parser.add_argument("--browsers", default="0,1,8", help="stream counts to try (default %(default)s)")
    args = parser.parse_args()
    os.environ.setdefault("TOLV_SIM", os.path.join(args.build_dir, "sim", "server", "tolv-sim"))
    os.environ.setdefault("TOLV_WAREHOUSE", os.path.join(args.build_dir, "warehouse"))
    # The view runs as a child: it needs the module and tolvkit too.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(args.build_dir, "python"), os.path.join(ROOT, "python"), os.environ.get("PYTHONPATH", "")])

    from tolv_testing.scenario import WarehouseCopy
    from tolvkit.simulator import Simulator
    from view_processes import View

    warehouse = WarehouseCopy()
    try:
        with Simulator(data_dir=warehouse.data, test_control=True) as simulator, \
                View([simulator.port]) as view:
            print("{:>8}  {:>13}  {:>15}  {}".format("browsers", "requests/s", "messages/s each", "by method"))
            for browsers in (int(n) for n in args.browsers.split(",")):
                total, methods, per_browser = measure(simulator, view, browsers, args.seconds)
                detail = ", ".join("{} {:.1f}".format(m, r) for m, r in sorted(methods.items()))
                print("{:>8}  {:>13.1f}  {:>15.1f}  {}".format(browsers, total, per_browser, detail), flush=True)
    finally:
        warehouse.cleanup()


if __name__ == "__main__":
    main()
