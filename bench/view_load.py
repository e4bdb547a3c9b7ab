"""The live view under load: its own load on a controller with 0, 1 and 8
browsers, the page's latency during and after a flood of half-open
connections, the other vehicle's update rate while one controller is
stopped, and what a browser receives of a fleet.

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
3. Starts a second tolv-sim, shows both in one view, has the second one
   drive, stops the first with SIGSTOP and counts how often the second
   vehicle's pose is renewed on the event stream, against the rate with both
   running.
4. Shows a fleet of --fleet tolv-sims (one process each, on copies of the
   warehouse; a tenth of them driving) in one view and measures one
   browser's stream: the full frame, the frames of changes after it (bytes
   and rate), and the view's threads and CPU; then, where Chromium and
   chromedriver are installed, the page in headless Chromium: its first
   complete picture (the page's own timing mark from navigation start) and
   its animation frames while the vehicles move (rate, and the longest gap
   between two).

    PYTHONPATH=build/python python3.6 -B bench/view_load.py [--build-dir build] [--fleet 100]
"""
import argparse
import collections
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
    """One browser's event stream; counts the frames it receives, their
    bytes, and per vehicle the renewed poses."""

    def __init__(self, host, port):
        super().__init__(daemon=True)
        self.host, self.port = host, port
        self.reader = None
        self.messages = 0
        self.renewals = collections.Counter()
        self.stopping = threading.Event()
        self.started = threading.Event()

    def run(self):
        from frames import StreamReader

        try:
            self.reader = StreamReader(self.host, self.port, timeout=STREAM_TIMEOUT)
            self.started.set()
            while not self.stopping.is_set():
                poses = {key: vehicle.get("pose") for key, vehicle in self.reader.vehicles.items()}
                self.reader.next_frame()
                self.messages += 1
                for key, vehicle in self.reader.vehicles.items():
                    if vehicle.get("pose") != poses.get(key):
                        self.renewals[key] += 1
        except (OSError, AssertionError):
            return  # closed by stop()
        finally:
            self.started.set()

    def frame_sizes(self):
        """Bytes of each frame so far: the full one first."""
        return [len(data) for data, _ in self.reader.frames] if self.reader else []

    def stop(self):
        self.stopping.set()
        if self.reader is not None:
            self.reader.close()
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


def drive(simulator, station):
    import pykest_tolv_sdk as tolv

    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.FREE_TO_STATION
    goal.stations_id = [station]
    client = simulator.client()
    status = client.set_nav_goal(goal)
    if status != 0:
        raise RuntimeError("the goal {} was refused: {}".format(station, status))
    return client


def measure_stopped_controller(stopped, running, running_key, view, seconds):
    """Renewed poses per second of the vehicle `running_key`, driving, with
    `stopped` running and then stopped by SIGSTOP."""
    stream = Stream(view.host, view.port)
    stream.start()
    client = drive(running, "E4")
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
        client.cancel_navigation()
        stream.stop()
    return rates


def cpu_seconds(pid):
    with open("/proc/{}/stat".format(pid)) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_count(pid):
    with open("/proc/{}/status".format(pid)) as status:
        return int(next(line for line in status if line.startswith("Threads:")).split()[1])


# Counts the page's animation frames for arguments[0] ms: [frames per
# second, longest gap between two frames in ms].
ANIMATION_FRAMES = """
return new Promise(resolve => {
  const times = [];
  const step = now => {
    times.push(now);
    if (now - times[0] < arguments[0]) requestAnimationFrame(step);
    else resolve([1000 * (times.length - 1) / (now - times[0]),
                  Math.max(...times.slice(1).map((t, i) => t - times[i]))]);
  };
  requestAnimationFrame(step);
});
"""
FIRST_PICTURE = """
const mark = performance.getEntriesByName("tolv-first-picture")[0];
return mark ? mark.startTime : null;
"""
PICTURE_TIMEOUT = 20.0


def measure_page(view, seconds):
    """(first picture ms, animation frames per second, longest frame gap
    ms) of the page in headless Chromium, or None without it."""
    from tolv_testing.polling import wait_until
    from webdriver import Browser, find_browser

    found = find_browser()
    if found is None:
        return None
    with Browser(*found) as browser:
        browser.open(view.url)
        first = wait_until(lambda: browser.run(FIRST_PICTURE), PICTURE_TIMEOUT, 0.1)
        rate, longest = browser.run(ANIMATION_FRAMES, 1000 * seconds)
    return first, rate, longest


def measure_fleet(count, seconds):
    """One browser's stream of a view of `count` vehicles, a tenth driving:
    (full frame bytes, frames of changes per second, their mean bytes, the
    view's threads, the view's CPU in cores, measure_page's figures)."""
    from tolv_testing.scenario import WarehouseCopy
    from tolvkit.simulator import Simulator
    from view_processes import View

    warehouses, simulators, clients = [], [], []
    try:
        for _ in range(count):
            warehouses.append(WarehouseCopy())
            simulators.append(Simulator(data_dir=warehouses[-1].data, time_scale=4.0))
        with View([simulator.port for simulator in simulators]) as view:
            stations = ["W1", "W4", "E1", "E4", "P1", "P4", "dispatch"]
            for index, simulator in enumerate(simulators[::10]):
                clients.append(drive(simulator, stations[index % len(stations)]))
            stream = Stream(view.host, view.port)
            stream.start()
            stream.started.wait(STREAM_TIMEOUT)
            time.sleep(WARM_UP)
            cpu, frames, started = cpu_seconds(view.process.pid), len(stream.frame_sizes()), time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - started
            cores = (cpu_seconds(view.process.pid) - cpu) / elapsed
            sizes = stream.frame_sizes()
            threads = thread_count(view.process.pid)
            stream.stop()
            changes = sizes[frames:]
            return (sizes[0], len(changes) / elapsed, sum(changes) / max(1, len(changes)), threads, cores,
                    measure_page(view, seconds))
    finally:
        for client in clients:
            client.cancel_navigation()
        for simulator in simulators:
            simulator.stop()
        for warehouse in warehouses:
            warehouse.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=10.0, help="length of each window (default %(default)s)")
    parser.add_argument("--browsers", default="0,1,8", help="stream counts to try (default %(default)s)")
    parser.add_argument("--flood", type=int, default=3000,
                        help="half-open connections of the flood (default %(default)s)")
    parser.add_argument("--fleet", type=int, default=100,
                        help="vehicles of the fleet a browser watches, 0: none (default %(default)s)")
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
                print("{:>8}  {:>13}  {:>15}  {}".format("browsers", "requests/s", "frames/s each", "by method"))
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
                print("\nthe other vehicle's renewed poses per second (driving), one controller stopped (SIGSTOP):")
                print("{:>14}  {:>10}  {:>13}  {:>13}".format("first", "poses/s", "page p50 ms", "page p99 ms"))
                for state, (rate, times) in zip(("running", "stopped"),
                                                measure_stopped_controller(simulator, other, other_key, view,
                                                                           args.seconds)):
                    print("{:>14}  {:>10.1f}  {:>13.1f}  {:>13.1f}".format(
                        state, rate, 1000 * percentile(times, 0.5), 1000 * percentile(times, 0.99)), flush=True)
    finally:
        for warehouse in warehouses:
            warehouse.cleanup()

    if args.fleet:
        full, rate, mean, threads, cores, page = measure_fleet(args.fleet, args.seconds)
        print("\na browser's stream of {} vehicles, a tenth driving:".format(args.fleet))
        print("{:>16}  {:>16}  {:>18}  {:>12}  {:>10}".format("full frame KB", "frames/s after", "bytes per frame",
                                                               "view threads", "view cores"))
        print("{:>16.1f}  {:>16.1f}  {:>18.0f}  {:>12}  {:>10.2f}".format(full / 1024.0, rate, mean, threads, cores),
              flush=True)
        if page is None:
            print("(no chromium and chromedriver: the page was not timed)")
        else:
            print("the page in headless Chromium: first complete picture {:.0f} ms after navigation start; "
                  "{:.0f} animation frames a second, the longest gap {:.0f} ms".format(*page), flush=True)


if __name__ == "__main__":
    main()
