"""The live view under load: its own load on a controller with 0, 1 and 8
browsers, the page's latency during and after a flood of half-open
connections, and the other vehicles' update rate while one controller is
stopped.

1. Starts tolv-sim with its test-control port on a copy of the sample
   warehouse and `python -m tolvkit.view` for it, opens N server-sent-event
   streams (what a browser tab holds open), and counts the controller
   requests of a window in the simulator's journal (docs/test-control.md).
   The view polls at a fixed rate whatever the number of watchers, so the
   requests per second should not move with N; the message rate shows each
   browser is served.
2. Times page requests (GET /static/view.js) before, during and after a
   flood of half-open connections from the same address (each sends part
   of a request head, then nothing; one the view closes is opened again).
3. Starts a second tolv-sim, shows both in one view, stops the first with
   SIGSTOP and counts how often the second vehicle's state is renewed on
   the event stream, against the rate with both running.

    PYTHONPATH=build/python python3.6 -B bench/view_load.py [--build-dir build]
"""
import argparse
import collections
import http.client
import json
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "tests", "view"), os.path.join(ROOT, "tests", "support"),
                os.path.join(ROOT, "python")]

WARM_UP = 2.0      # s for streams to open and the poller to settle
STREAM_TIMEOUT = 5.0
FLOOD_OPEN_TIMEOUT = 60.0
FLOOD_LONGEST = 300.0  # s: the flood thread's own bound
PAGE_PATH = "/static/view.js"
PAGE_INTERVAL = 0.02   # s between timed page requests
STOPPED_SETTLE = 3.0   # s after SIGSTOP before counting: the stopped poller's calls time out


class Stream(threading.Thread):
    """One browser's event stream; counts the state messages it receives
    and, per vehicle, the renewed states (a new poll time)."""

    def __init__(self, host, port):
        super().__init__(daemon=True)
        self.connection = http.client.HTTPConnection(host, port, timeout=STREAM_TIMEOUT)
        self.messages = 0
        self.renewals = collections.Counter()
        self._last_poll = {}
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
                    self._count_renewals(json.loads(line[len(b"data: "):].decode())["vehicles"])
        except OSError:
            return  # closed by stop()

    def _count_renewals(self, vehicles):
        for vehicle in vehicles:
            polled = vehicle.get("updated")
            if polled is not None and polled != self._last_poll.get(vehicle["key"]):
                self._last_poll[vehicle["key"]] = polled
                self.renewals[vehicle["key"]] += 1

    def stop(self):
        self.stopping.set()
        self.connection.close()
        self.join(STREAM_TIMEOUT)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def measure_browsers(simulator, view, browsers, seconds):
    streams = [Stream(view.host, view.port) for _ in range(browsers)]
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


def page_latencies(view, seconds):
    """Seconds of each page request made during `seconds`."""
    times = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        started = time.monotonic()
        status, _ = view.request("GET", PAGE_PATH)
        times.append(time.monotonic() - started)
        if status != 200:
            raise RuntimeError("the page answered {}".format(status))
        time.sleep(PAGE_INTERVAL)
    return times


def measure_flood(view, connections, seconds):
    from half_open_flood import HalfOpenFlood

    phases = [("before", page_latencies(view, seconds))]
    flood = HalfOpenFlood(view.port, connections, FLOOD_LONGEST)
    flood.start()
    try:
        if not flood.reached.wait(FLOOD_OPEN_TIMEOUT):
            raise RuntimeError("the flood opened only {} connections".format(flood.opened))
        opened_before = flood.opened
        started = time.monotonic()
        phases.append(("during", page_latencies(view, seconds)))
        reopened_per_second = (flood.opened - opened_before) / (time.monotonic() - started)
    finally:
        flood.stop()
    phases.append(("after", page_latencies(view, seconds)))
    return phases, reopened_per_second


def measure_stopped_controller(stopped, running_key, view, seconds):
    """Renewed states per second of the vehicle `running_key`, with
    `stopped` running and then stopped by SIGSTOP."""
    stream = Stream(view.host, view.port)
    stream.start()
    try:
        time.sleep(WARM_UP)
        rates = []
        for stop in (False, True):
            if stop:
                stopped.process.send_signal(signal.SIGSTOP)
                time.sleep(STOPPED_SETTLE)
            before = stream.renewals[running_key]
            started = time.monotonic()
            latencies = page_latencies(view, seconds)
            rates.append(((stream.renewals[running_key] - before) / (time.monotonic() - started), latencies))
    finally:
        stopped.process.send_signal(signal.SIGCONT)
        stream.stop()
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each window (default %(default)s)")
    parser.add_argument("--browsers", default="0,1,8", help="stream counts to try (default %(default)s)")
    parser.add_argument("--flood", type=int, default=3000,
                        help="half-open connections of the flood (default %(default)s)")
    args = parser.parse_args()
    os.environ.setdefault("TOLV_SIM", os.path.join(args.build_dir, "sim", "server", "tolv-sim"))
    os.environ.setdefault("TOLV_WAREHOUSE", os.path.join(args.build_dir, "warehouse"))
    # The view runs as a child: it needs the module and tolvkit too.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(args.build_dir, "python"), os.path.join(ROOT, "python"), os.environ.get("PYTHONPATH", "")])

    from tolv_testing.scenario import WarehouseCopy
    from tolvkit.simulator import Simulator
    from view_processes import View

    warehouses = [WarehouseCopy(), WarehouseCopy()]
    try:
        with Simulator(data_dir=warehouses[0].data, test_control=True) as simulator, \
                Simulator(data_dir=warehouses[1].data) as other:
            with View([simulator.port]) as view:
                print("{:>8}  {:>13}  {:>15}  {}".format("browsers", "requests/s", "messages/s each", "by method"))
                for browsers in (int(n) for n in args.browsers.split(",")):
                    total, methods, per_browser = measure_browsers(simulator, view, browsers, args.seconds)
                    detail = ", ".join("{} {:.1f}".format(m, r) for m, r in sorted(methods.items()))
                    print("{:>8}  {:>13.1f}  {:>15.1f}  {}".format(browsers, total, per_browser, detail), flush=True)

                print("\npage latency (GET {}), {} half-open connections from the same address:".format(
                    PAGE_PATH, args.flood))
                phases, reopened = measure_flood(view, args.flood, args.seconds)
                print("{:>8}  {:>8}  {:>8}  {:>8}  {:>8}".format("phase", "requests", "p50 ms", "p99 ms", "max ms"))
                for phase, times in phases:
                    print("{:>8}  {:>8}  {:>8.1f}  {:>8.1f}  {:>8.1f}".format(
                        phase, len(times), 1000 * percentile(times, 0.5), 1000 * percentile(times, 0.99),
                        1000 * max(times)))
                print("(the view closed, and the flood opened again, {:.0f} connections a second)".format(reopened),
                      flush=True)

            with View([simulator.port, other.port]) as view:
                other_key = "127.0.0.1:{}".format(other.port)
                print("\nthe other vehicle's renewed states per second, one controller stopped (SIGSTOP):")
                print("{:>14}  {:>10}  {:>13}  {:>13}".format("first", "states/s", "page p50 ms", "page p99 ms"))
                for state, (rate, times) in zip(("running", "stopped"),
                                                measure_stopped_controller(simulator, other_key, view, args.seconds)):
                    print("{:>14}  {:>10.1f}  {:>13.1f}  {:>13.1f}".format(
                        state, rate, 1000 * percentile(times, 0.5), 1000 * percentile(times, 0.99)), flush=True)
    finally:
        for warehouse in warehouses:
            warehouse.cleanup()


if __name__ == "__main__":
    main()
