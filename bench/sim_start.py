"""How long a large simulated fleet takes to start: `tolv-sim --vehicles N`
with --empty controllers or --plant, timed from the process's start to its
last `listening on` line, with its resident memory then and, in a plant,
how long the first vehicle's first goal across the plant takes (the first
builds the world and the path network the vehicles share) and the next.

    PYTHONPATH=build/python python3.6 -B bench/sim_start.py [--sizes 1000,2000,5000,10000] [--build-dir build]

The vehicles listen on fixed ports from --port on: on port 0 the kernel's
search for free ports grows with the ports bound already, and would be
measured instead of the simulator.
"""
import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))

from tolvkit.records import station_goal  # noqa: E402
from tolvkit.simulator import Simulator  # noqa: E402

START_TIMEOUT = 300.0  # s: the quadratic start this measures took minutes at 5,000
WORLDS = ("empty", "plant")


def resident_mb(pid):
    with open("/proc/{}/status".format(pid)) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def goal_seconds(client, station):
    started = time.monotonic()
    status = client.set_nav_goal(station_goal(station))
    elapsed = time.monotonic() - started
    client.cancel_navigation()
    if status != 0:
        raise RuntimeError("the goal {} was refused: status {}".format(station, status))
    return elapsed


def measure(executable, world, vehicles, port):
    started = time.monotonic()
    options = dict(plant=True) if world == "plant" else {}
    with Simulator(executable=executable, vehicles=vehicles, port=port, start_timeout=START_TIMEOUT,
                   **options) as sim:
        row = {"world": world, "vehicles": vehicles, "start_s": round(time.monotonic() - started, 3),
               "resident_mb": round(resident_mb(sim.process.pid), 1)}
        if world == "plant":
            client = sim.client()
            far_pick = "pick-{}".format(max(1, vehicles // 10))
            row["first_goal_s"] = round(goal_seconds(client, far_pick), 4)
            row["next_goal_s"] = round(goal_seconds(client, "drop-1"), 4)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,2000,5000,10000", help="fleet sizes, comma-separated")
    parser.add_argument("--worlds", default=",".join(WORLDS), help="empty, plant or both")
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--port", type=int, default=20000, help="the first vehicle's port")
    args = parser.parse_args()
    executable = os.path.join(args.build_dir, "sim", "server", "tolv-sim")
    for world in args.worlds.split(","):
        for size in (int(text) for text in args.sizes.split(",")):
            print(json.dumps(measure(executable, world, size, args.port)), flush=True)


if __name__ == "__main__":
    main()
