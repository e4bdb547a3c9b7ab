"""Polling a fleet from one Python program: N simulated vehicles, polled
through tolvkit.fleet.Fleet at 10 Hz each, idle and with a tenth of them
driving (or --drivers of them).

The vehicles run in one `tolv-sim --vehicles N` on a copy of the sample
warehouse, or, where that tolv-sim does not take --vehicles, in N tolv-sim
processes with a copy each. For each size and load it measures, over
--rounds windows of --seconds:

- the polling rate reached (snapshots per vehicle per second), the time one
  vehicle's round of reads took (p50, p99: snapshot.duration), and the share
  of late polls (a snapshot that came more than 1.5 periods after the last
  one of its vehicle);
- the unpaced capacity (the fleet with rate=None: snapshots per second of
  all workers, and per worker);
- the client's threads (of this process, the user's: the workers are
  processes), and the CPU and resident memory of this process and the
  fleet's processes together, and that CPU per snapshot taken in (a poll's
  cost through the fleet: its reads, their conversion to values, the
  hand-over between the processes);
- the simulator's CPU (cores, over the window) and resident memory per
  vehicle.

Driving vehicles get a new goal, through the fleet, whenever their last one
ended. With --idle-rate R the fleet polls the vehicles that stand at R Hz
(as the live view does for those out of view). Nothing in this process calls a controller itself, so its thread
count is the fleet's.

    PYTHONPATH=build/python python3.6 -B bench/fleet.py [--sizes 1,16,64,128,256,500] [--build-dir build]
"""
import argparse
import collections
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(ROOT, "python")]

QUICK_SIZES = "1,16,64"
RATE = 10.0
LATE_PERIODS = 1.5          # a snapshot this many periods after the last one of its vehicle is late
DRIVING_SHARE = 10          # one vehicle in this many drives
SETTLE = 2.0                # s after the fleet is fresh (and goals went out) before measuring
FRESH_TIMEOUT = 120.0       # s for the first snapshots of every vehicle
UNPACED_SECONDS = 3.0
VEHICLE_FOLDER = "vehicle-{}"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
STATIONS = ["W1", "W2", "W3", "W4", "P1", "P2", "P3", "P4", "E1", "E2", "E3", "E4"]
GOALS = {
    "threads": 8, "poll_p99_ms": 20.0, "sim_idle_cores_500": 0.2, "sim_driving_cores_100": 1.0, "sim_mb_per_vehicle": 2.0,
}


def proc_status(pid, field):
    with open("/proc/{}/status".format(pid)) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_mb(pids):
    return sum(proc_status(pid, "VmRSS") for pid in pids) / 1024.0


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        with open("/proc/{}/stat".format(pid)) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])   # utime, stime
    return total / CLOCK_TICKS


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))] if ordered else float("nan")


class Vehicles:
    """N simulated vehicles on copies of the sample warehouse: one fleet
    process when tolv-sim takes --vehicles, else one process each."""

    def __init__(self, count, warehouse):
        from tolvkit.simulator import Simulator, fleet_supported

        self.one_process = count == 1 or fleet_supported()
        self._folders, self.simulators = [], []
        try:
            for _ in range(1 if self.one_process else count):
                folder = tempfile.mkdtemp(prefix="tolv-fleet-bench-")
                self._folders.append(folder)
                data = os.path.join(folder, "data")
                if self.one_process and count > 1:
                    # A fleet keeps vehicle K's data in vehicle-K of its folder.
                    for number in range(1, count + 1):
                        shutil.copytree(warehouse, os.path.join(data, VEHICLE_FOLDER.format(number)))
                else:
                    shutil.copytree(warehouse, data)
                self.simulators.append(Simulator(data_dir=data, vehicles=count if self.one_process else 1))
        except Exception:
            self.stop()
            raise
        self.addresses = [address for simulator in self.simulators for address in simulator.addresses]

    @property
    def pids(self):
        return [simulator.process.pid for simulator in self.simulators]

    def stop(self):
        for simulator in self.simulators:
            simulator.stop()
        for folder in self._folders:
            shutil.rmtree(folder, ignore_errors=True)


class Recorder:
    """Every snapshot the fleet takes in while recording, by vehicle."""

    def __init__(self, fleet):
        self._fleet = fleet
        self._lock = threading.Lock()
        self.recording = False
        self.seen = collections.defaultdict(list)   # vehicle -> [(taken, duration)]
        fleet.set_listener(self._take)

    def _take(self, keys):
        if not self.recording:
            return
        snapshots = self._fleet.snapshot()
        with self._lock:
            for key in keys:
                seen = snapshots[key]
                if seen.reachable:
                    self.seen[key].append((seen.taken, seen.duration))

    def window(self, seconds, during=None):
        """The snapshots of a window of `seconds`; during() is called
        meanwhile, repeatedly."""
        with self._lock:
            self.seen.clear()
        self.recording = True
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if during is not None:
                during()
            time.sleep(0.1)
        self.recording = False
        with self._lock:
            return {key: list(values) for key, values in self.seen.items()}


def keep_driving(fleet, drivers):
    """Sends a driving vehicle whose goal ended to the next station."""
    snapshots = fleet.snapshot()
    for index, key in enumerate(drivers):
        navigation = snapshots[key].navigation
        if navigation is None or navigation.status not in ("RUNNING", "PAUSED"):
            station = STATIONS[(index + int(time.time())) % len(STATIONS)]
            if navigation is not None and navigation.goal_id == station:
                station = STATIONS[(STATIONS.index(station) + 1) % len(STATIONS)]
            fleet.go_to_station(key, station)


def summarise(seen, seconds, vehicles):
    rates = [len(seen.get(key, ())) / seconds for key in vehicles]
    durations = [duration for values in seen.values() for _, duration in values]
    intervals = [b[0] - a[0] for values in seen.values() for a, b in zip(values, values[1:])]
    late = sum(1 for interval in intervals if interval > LATE_PERIODS / RATE)
    return {"rate": statistics.mean(rates), "rate_min": min(rates),
            "p50_ms": 1000 * percentile(durations, 0.5), "p99_ms": 1000 * percentile(durations, 0.99),
            "late": late / len(intervals) if intervals else float("nan")}


def measure(count, load, args):
    from tolvkit.fleet import Fleet

    vehicles = Vehicles(count, args.warehouse)
    try:
        rounds = []
        with Fleet(vehicles.addresses, rate=RATE, workers=args.workers, idle_rate=args.idle_rate) as fleet:
            recorder = Recorder(fleet)
            if not fleet.wait_fresh(FRESH_TIMEOUT):
                raise RuntimeError("not every vehicle was read within {} s: {}".format(
                    FRESH_TIMEOUT, list(fleet.unreachable().items())[:3]))
            share = fleet.vehicles[::DRIVING_SHARE] if args.drivers is None else \
                fleet.vehicles[::max(1, count // args.drivers)][:args.drivers]
            drivers = share if load == "driving" else []
            during = (lambda: keep_driving(fleet, drivers)) if drivers else None
            if during:
                during()
            time.sleep(SETTLE)
            for _ in range(args.rounds):
                client_pids = [os.getpid()] + fleet.worker_pids()
                sim_cpu, client_cpu = cpu_seconds(vehicles.pids), cpu_seconds(client_pids)
                started = time.monotonic()
                seen = recorder.window(args.seconds, during)
                elapsed = time.monotonic() - started
                result = summarise(seen, elapsed, fleet.vehicles)
                result["sim_cores"] = (cpu_seconds(vehicles.pids) - sim_cpu) / elapsed
                result["client_cores"] = (cpu_seconds(client_pids) - client_cpu) / elapsed
                polls = sum(len(values) for values in seen.values())
                result["us_per_poll"] = 1e6 * result["client_cores"] * elapsed / polls if polls else float("nan")
                result["threads"] = proc_status(os.getpid(), "Threads")
                result["client_mb"] = rss_mb([os.getpid()] + fleet.worker_pids())
                result["processes"] = len(fleet.worker_pids())
                result["sim_mb_per_vehicle"] = rss_mb(vehicles.pids) / count
                rounds.append(result)
        with Fleet(vehicles.addresses, rate=None, workers=args.workers) as fleet:
            recorder = Recorder(fleet)
            fleet.wait_fresh(FRESH_TIMEOUT)
            seen = recorder.window(UNPACED_SECONDS)
            workers = len(fleet.worker_pids()) - 1   # less the prober
            capacity = sum(len(values) for values in seen.values()) / UNPACED_SECONDS
        return rounds, capacity, workers, vehicles.one_process
    finally:
        vehicles.stop()


def spread(rounds, name, fmt):
    values = [r[name] for r in rounds]
    middle = statistics.median(values)
    return (fmt + " [" + fmt + "-" + fmt + "]").format(middle, min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", default=QUICK_SIZES,
                        help="vehicle counts (default %(default)s; the full set: 1,16,64,128,256,500)")
    parser.add_argument("--loads", default="idle,driving", help="idle, driving or both (default %(default)s)")
    parser.add_argument("--seconds", type=float, default=5.0, help="length of a window (default %(default)s)")
    parser.add_argument("--rounds", type=int, default=3, help="windows per size and load (default %(default)s)")
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes of the fleet (default: tolvkit.fleet's, one per 64 vehicles)")
    parser.add_argument("--drivers", type=int, default=None,
                        help="vehicles that drive under the driving load (default: a tenth)")
    parser.add_argument("--idle-rate", type=float, default=None,
                        help="polls per second of the vehicles that stand (default: every vehicle at the rate)")
    args = parser.parse_args()
    os.environ.setdefault("TOLV_SIM", os.path.join(args.build_dir, "sim", "server", "tolv-sim"))
    args.warehouse = os.environ.get("TOLV_WAREHOUSE", os.path.join(args.build_dir, "warehouse"))

    print("{} rounds of {:.0f} s per row; median [lowest-highest round]".format(args.rounds, args.seconds))
    header = ("{:>5} {:>8} {:>5} {:>18} {:>18} {:>20} {:>12} {:>11} {:>7} {:>9} {:>8} {:>16} {:>16} {:>16} {:>14}"
              .format("N", "load", "sims", "rate/vehicle Hz", "poll p50 ms", "poll p99 ms", "late %", "unpaced/s",
                      "threads", "processes", "client MB", "client cores", "client us/poll", "sim cores",
                      "sim MB/vehicle"))
    print(header, flush=True)
    for count in (int(n) for n in args.sizes.split(",")):
        for load in args.loads.split(","):
            rounds, capacity, workers, one_process = measure(count, load, args)
            for r in rounds:
                r["late"] *= 100
            print("{:>5} {:>8} {:>5} {:>18} {:>18} {:>20} {:>12} {:>11} {:>7} {:>9} {:>8} {:>16} {:>16} {:>16} {:>14}".format(
                count, load, "1" if one_process else str(count), spread(rounds, "rate", "{:.1f}"),
                spread(rounds, "p50_ms", "{:.2f}"), spread(rounds, "p99_ms", "{:.1f}"),
                spread(rounds, "late", "{:.1f}"), "{:.0f} ({:.0f}/w)".format(capacity, capacity / workers),
                max(r["threads"] for r in rounds), "{}+1".format(workers), "{:.0f}".format(
                    statistics.median(r["client_mb"] for r in rounds)),
                spread(rounds, "client_cores", "{:.2f}"), spread(rounds, "us_per_poll", "{:.0f}"),
                spread(rounds, "sim_cores", "{:.2f}"), spread(rounds, "sim_mb_per_vehicle", "{:.1f}")),
                flush=True)
    print("goals: 500 vehicles at {:.0f} Hz with poll p99 <= {} ms; client threads <= {}; simulator <= {} core "
          "for 500 idle, <= {} core with 100 driving; <= {} MB per vehicle".format(
              RATE, GOALS["poll_p99_ms"], GOALS["threads"], GOALS["sim_idle_cores_500"],
              GOALS["sim_driving_cores_100"], GOALS["sim_mb_per_vehicle"]))


if __name__ == "__main__":
    main()
