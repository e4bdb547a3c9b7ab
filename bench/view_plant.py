"""The live view at plant size: what one browser receives, what the view
and its pollers cost, and the page's own work per frame.

For each fleet size (--sizes, default 500 and 2000) it starts the plant
world of one tolv-sim (--plant, a parking spot for every vehicle, racks,
aisles and a road network of stored paths), then the view for all of its
vehicles (listed by the simulator's own 'listening on' lines,
--controllers), and sends a tenth of the vehicles along the paths to a pick
station each. Over a window of --seconds it reads one browser's event stream
(tests/view/frames.py) and the CPU time of the view and its worker
processes; then, where Chromium and chromedriver are installed, the page
in headless Chromium: its main-thread work per animation frame (drawing)
and per stream frame (taking it in), from the page's own counters.

    PYTHONPATH=build/python:python python3.6 -B bench/view_plant.py [--build-dir build] [--sizes 500 2000]
"""
import argparse
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "tests", "view"), os.path.join(ROOT, "tests", "support"),
                os.path.join(ROOT, "python")]

DRIVING_SHARE = 10          # one vehicle in this many drives
SETTLE = 3.0                # s after the goals went out before measuring
START_TIMEOUT = 60.0
STREAM_TIMEOUT = 10.0


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            with open("/proc/{}/stat".format(pid)) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


class StreamWatch(threading.Thread):
    """One browser's stream: bytes received, and how many vehicles drive."""

    def __init__(self, view):
        super().__init__(daemon=True)
        from frames import StreamReader
        self.reader = StreamReader(view.host, view.port, timeout=STREAM_TIMEOUT)
        self.reader.next_frame()   # the full one
        self.full_bytes = len(self.reader.frames[0][0])
        self.bytes = 0
        self.stopping = threading.Event()

    def run(self):
        try:
            while not self.stopping.is_set():
                self.reader.next_frame()
                self.bytes += len(self.reader.frames[-1][0])
                del self.reader.frames[:]
        except (OSError, AssertionError):
            return   # closed

    def states(self):
        counts = {}
        for vehicle in list(self.reader.vehicles.values()):
            counts[vehicle.get("state")] = counts.get(vehicle.get("state"), 0) + 1
        return counts

    def driving(self):
        return self.states().get("driving", 0)

    def stop(self):
        self.stopping.set()
        self.reader.close()


def measure(size, seconds, folder):
    from tolvkit.simulator import Simulator
    from view_processes import View, plant_drivers

    simulator, clients, view, watch = None, [], None, None
    try:
        simulator = Simulator(plant=True, vehicles=size, start_timeout=START_TIMEOUT)
        listing = os.path.join(folder, "controllers-{}.txt".format(size))
        with open(listing, "w") as handle:
            handle.writelines("listening on {}\n".format(a) for a in simulator.addresses)
        view = View([], "--controllers", listing)
        clients = plant_drivers(simulator, DRIVING_SHARE)
        time.sleep(SETTLE)
        watch = StreamWatch(view)
        watch.start()
        pids = [view.process.pid] + view.poller_pids()
        cpu, started = cpu_seconds(pids), time.monotonic()
        driving = []
        while time.monotonic() - started < seconds:
            time.sleep(1.0)
            driving.append(watch.driving())
        elapsed = time.monotonic() - started
        rate = watch.bytes / elapsed
        cores = (cpu_seconds(pids) - cpu) / elapsed
        mean_driving = sum(driving) / len(driving)
        print("  states at the end:", watch.states(), flush=True)
        page = measure_page(view, seconds)
        return {"vehicles": size, "sent": len(clients), "driving": mean_driving, "full_kb": watch.full_bytes / 1000,
                "kb_s": rate / 1000, "per_driving": rate / max(1.0, mean_driving), "cores": cores, "page": page}
    finally:
        if watch is not None:
            watch.stop()
        for client in clients:
            client.cancel_navigation()
            client.disconnect()
        if view is not None:
            view.stop()
        if simulator is not None:
            simulator.stop()


def measure_page(view, seconds):
    """The page's main-thread work (frameStats) over `seconds`, or None
    without a browser."""
    from webdriver import Browser, find_browser

    found = find_browser()
    if found is None:
        return None
    with Browser(*found) as browser:
        browser.open(view.url)
        time.sleep(seconds)
        return browser.run("return window.tolvView.frameStats();")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", type=int, nargs="+", default=[500, 2000])
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    os.environ.setdefault("TOLV_SIM", os.path.join(build, "sim", "server", "tolv-sim"))
    print("{:>8} {:>8} {:>12} {:>9} {:>15} {:>10} {:>28}".format(
        "vehicles", "driving", "full frame KB", "KB/s", "B/s per driving", "cores", "page ms/frame p50 p95 max"))
    with tempfile.TemporaryDirectory(prefix="tolv-view-plant-") as folder:
        for size in args.sizes:
            row = measure(size, args.seconds, folder)
            page = row["page"]
            shown = "{p50:.1f} {p95:.1f} {max:.1f} (stream {messageP95:.1f})".format(**page) if page else "no browser"
            print("{vehicles:>8} {driving:>8.0f} {full_kb:>12.1f} {kb_s:>9.1f} {per_driving:>15.0f} {cores:>10.2f} ".format(
                **row) + "{:>28}".format(shown), flush=True)


if __name__ == "__main__":
    main()
