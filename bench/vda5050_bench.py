"""The VDA 5050 adapter at fleet sizes: one tolv-vda5050 process serving N
vehicles of one `tolv-sim --vehicles N` through a mosquitto of its own.

    /usr/bin/python3 bench/vda5050_bench.py [--sizes 1,50,200,500] [--build build]

For each size it measures, in real time (time scale 1):
- order-to-motion: from an order's publication to the controller's
  "navigation started" event (tolv-sim's event, received by
  bench/vda5050_events.py under Python 3.6), p50 / p99; orders go out
  ORDER_SPACING apart, each to a pose 1 m ahead of the vehicle; an order
  whose goal is blocked is counted as refused, once the adapter has
  answered it with a noRouteError, and any other order that never started
  as lost;
- startPause-to-stop: from the instant action's publication to the
  controller's "motion paused" event, for the vehicles then driving;
- the visualization and state rates the master control receives while the
  fleet idles, against 1/s and the 30 s floor;
- the adapter's CPU (of one core), threads and resident memory, per vehicle.
Prints one table row per size (markdown) and the goals met."""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "python"), os.path.join(SOURCE, "tests", "vda5050"),
                os.path.join(SOURCE, "examples", "fleet")]

from tolvkit.simulator import Simulator  # noqa: E402
from vda_testing import Adapter, Broker, MasterControl, stop_process  # noqa: E402

ORDER_SPACING = 0.004     # s between two orders of the burst (250 orders/s)
IDLE_WINDOW = 10.0        # s over which rates, CPU and memory are measured
PAUSE_AFTER = 0.3         # s after its navigation started that a vehicle is paused
START_TIMEOUT = 180.0     # s for the fleet to be up
EVENT_WAIT = 10.0         # s for the last event of a step
NAVIGATION_STARTED, MOTION_PAUSED = 110, 114
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
GOALS = {"order p99 (ms)": 100.0, "pause p99 (ms)": 50.0, "memory per vehicle (MB)": 1.0}
# The adapter's own threads (main, MQTT loop, the workers) and the client
# library's (a reactor, at most 4 delivery threads): none per vehicle.
THREAD_BOUND = 1 + 1 + 1 + 4  # and the workers


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(math.ceil(share * len(ordered))) - 1)]


class Events:
    """bench/vda5050_events.py under Python 3.6: the controllers' events."""

    def __init__(self, python36, module_dir, addresses):
        env = dict(os.environ, PYTHONPATH=module_dir)
        self.process = subprocess.Popen([python36, "-B", os.path.join(HERE, "vda5050_events.py")] + addresses,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                         universal_newlines=True)
        self.times = {}  # (vehicle, code) -> [seconds]
        self.lock = threading.Lock()
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(START_TIMEOUT):
            raise RuntimeError("the event listener did not log in")

    def _read(self):
        for line in self.process.stdout:
            if line.strip() == "ready":
                self.ready.set()
                continue
            vehicle, code, stamp = line.split()
            with self.lock:
                self.times.setdefault((int(vehicle), int(code)), []).append(float(stamp))

    def first_after(self, vehicle, code, since):
        with self.lock:
            later = [t for t in self.times.get((vehicle, code), []) if t >= since]
        return min(later) if later else None

    def stop(self):
        self.process.stdin.close()
        stop_process(self.process)


def process_figures(pid):
    with open("/proc/{}/stat".format(pid)) as file:
        fields = file.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime
    status = {}
    with open("/proc/{}/status".format(pid)) as file:
        for line in file:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return cpu, int(status["Threads"]), int(status["VmRSS"].split()[0]) / 1024.0


def order_ahead(order_id, position, step):
    x, y, theta = position["x"], position["y"], position["theta"]
    here = {"nodeId": "here", "sequenceId": 0, "released": True, "actions": [],
            "nodePosition": {"x": x, "y": y, "mapId": position["mapId"], "allowedDeviationXY": 0.5}}
    ahead = {"nodeId": "ahead", "sequenceId": 2, "released": True, "actions": [],
             "nodePosition": {"x": x + step * math.cos(theta), "y": y + step * math.sin(theta),
                              "mapId": position["mapId"], "theta": theta}}
    edge = {"edgeId": "here-ahead", "sequenceId": 1, "released": True, "startNodeId": "here",
            "endNodeId": "ahead", "actions": []}
    return {"orderId": order_id, "orderUpdateId": 0, "nodes": [here, ahead], "edges": [edge]}


def refused_as_blocked(state, order_id):
    """Whether the adapter answered order `order_id` with a noRouteError:
    its goal, 1 m ahead, lies in a wall, a shelf or another vehicle."""
    return state["orderId"] == order_id and any(error["errorType"] == "noRouteError" for error in state["errors"])


def run_size(size, build, python36, module_dir, folder, workers):
    broker = Broker(folder)
    simulator = events = adapter = master = None
    try:
        simulator = Simulator(executable=os.path.join(build, "sim", "server", "tolv-sim"), warehouse=True,
                              vehicles=size, env={"XDG_DATA_HOME": folder}, start_timeout=START_TIMEOUT)
        addresses = simulator.addresses
        events = Events(python36, module_dir, addresses)
        serials = ["tolv-{}".format(i + 1) for i in range(size)]
        master = MasterControl(broker.port, check=False)
        adapter = Adapter(folder, broker.port, dict(zip(serials, simulator.ports)),
                          extra={"intervals": {"visualization": 1.0}, "workerThreads": workers})
        for serial in serials:
            master.state(serial, lambda s: True, timeout=START_TIMEOUT, what="first state")
        time.sleep(2.0)  # past the start's burst

        marks = {serial: (master.mark(serial, "visualization"), master.mark(serial, "state")) for serial in serials}
        cpu_before, _, _ = process_figures(adapter.process.pid)
        time.sleep(IDLE_WINDOW)
        cpu_after, threads, rss = process_figures(adapter.process.pid)
        visualizations = sum(master.mark(s, "visualization") - marks[s][0] for s in serials)
        states = sum(master.mark(s, "state") - marks[s][1] for s in serials)

        published = {}
        for i, serial in enumerate(serials):
            position = master.messages(serial, "state")[-1]["agvPosition"]
            published[i] = time.monotonic()
            master.send_order(serial, order_ahead("bench-{}".format(i), position, 1.0))
            time.sleep(ORDER_SPACING)
        time.sleep(EVENT_WAIT / 2)
        order_ms = []
        refused = 0
        pause_published = {}
        for i, serial in enumerate(serials):
            started = events.first_after(i, NAVIGATION_STARTED, published[i])
            if started is not None:
                order_ms.append((started - published[i]) * 1000.0)
            elif refused_as_blocked(master.messages(serial, "state")[-1], "bench-{}".format(i)):
                refused += 1  # a vehicle facing a wall or a shelf: no motion to time
        # Pause the vehicles whose navigation has just started: a second
        # round of orders, each vehicle paused PAUSE_AFTER after it moves.
        for i, serial in enumerate(serials):
            position = master.messages(serial, "state")[-1]["agvPosition"]
            published[i] = time.monotonic()
            master.send_order(serial, order_ahead("bench-back-{}".format(i), position, -1.0))
            time.sleep(ORDER_SPACING)
        pending = set(range(size))
        deadline = time.monotonic() + EVENT_WAIT
        while pending and time.monotonic() < deadline:
            for i in sorted(pending):
                started = events.first_after(i, NAVIGATION_STARTED, published[i])
                if started is not None and time.monotonic() >= started + PAUSE_AFTER:
                    pause_published[i] = time.monotonic()
                    master.send_actions(serials[i], {"actionType": "startPause", "actionId": "pause-{}".format(i),
                                                     "blockingType": "HARD", "actionParameters": []})
                    pending.discard(i)
            time.sleep(0.005)
        time.sleep(EVENT_WAIT / 2)
        pause_ms = []
        for i, sent in pause_published.items():
            paused = events.first_after(i, MOTION_PAUSED, sent)
            if paused is not None:
                pause_ms.append((paused - sent) * 1000.0)
        for serial in serials:
            master.send_actions(serial, {"actionType": "stopPause", "actionId": "resume", "blockingType": "HARD",
                                         "actionParameters": []})
        return {
            "vehicles": size,
            "order p50 (ms)": percentile(order_ms, 0.5), "order p99 (ms)": percentile(order_ms, 0.99),
            "orders timed": len(order_ms),
            "orders refused (goal blocked)": refused,
            "orders lost": size - len(order_ms) - refused,
            "pause p50 (ms)": percentile(pause_ms, 0.5), "pause p99 (ms)": percentile(pause_ms, 0.99),
            "pauses sent": len(pause_published),
            "pauses timed": len(pause_ms),
            "visualization (/s per vehicle)": visualizations / IDLE_WINDOW / size,
            "state (/s per vehicle)": states / IDLE_WINDOW / size,
            "adapter CPU (% of a core)": 100.0 * (cpu_after - cpu_before) / IDLE_WINDOW,
            "threads": threads,
            "RSS (MB)": rss,
            "memory per vehicle (MB)": rss / size,
        }
    finally:
        if master:
            master.close()
        if adapter:
            adapter.stop()
        if events:
            events.stop()
        if simulator:
            simulator.stop()
        broker.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1,50,200,500")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--workers", type=int, default=8, help="the adapter's workerThreads")
    parser.add_argument("--module-dir", help="folder of the built pykest_tolv_sdk (default: BUILD/python)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    module_dir = os.path.abspath(args.module_dir or os.path.join(build, "python"))
    os.environ["TOLV_VDA5050"] = os.path.join(build, "vda5050", "tolv-vda5050")
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        root = [line.split("=", 1)[1].strip() for line in cache if line.startswith("PYTHON36_ROOT:")][0]
    python36 = os.path.join(root, "bin", "python3.6")
    rows = []
    for size in [int(text) for text in args.sizes.split(",")]:
        with tempfile.TemporaryDirectory(prefix="tolv-vda-bench-") as folder:
            row = run_size(size, build, python36, module_dir, folder, args.workers)
        rows.append(row)
        print(json.dumps(row), flush=True)
    columns = list(rows[0])
    print("\n| " + " | ".join(columns) + " |")
    print("|" + "---|" * len(columns))
    for row in rows:
        print("| " + " | ".join("{:.1f}".format(v) if isinstance(v, float) else str(v) for v in row.values()) + " |")
    # Memory per vehicle at the largest fleet: at one vehicle the process's
    # own few megabytes are all there is.
    largest = max(rows, key=lambda row: row["vehicles"])
    for goal, limit in GOALS.items():
        worst = largest[goal] if goal.startswith("memory") else max(row[goal] for row in rows)
        print("{}: {:.2f}, goal <= {} -> {}".format(goal, worst, limit, "met" if worst <= limit else "NOT met"))
    if len(rows) > 1:
        smallest = min(rows, key=lambda row: row["vehicles"])
        print("memory added per vehicle from {} to {} vehicles: {:.3f} MB".format(
            smallest["vehicles"], largest["vehicles"], (largest["RSS (MB)"] - smallest["RSS (MB)"]) /
            max(1, largest["vehicles"] - smallest["vehicles"])))
    lost = sum(row["orders lost"] for row in rows)
    print("orders neither started nor refused: {} -> {}".format(lost, "met" if lost == 0 else "NOT met"))
    threads = max(row["threads"] for row in rows)
    bound = THREAD_BOUND + args.workers
    print("threads: at most {} at any size, bound {} -> {}".format(threads, bound,
                                                                   "met" if threads <= bound else "NOT met"))


if __name__ == "__main__":
    main()
