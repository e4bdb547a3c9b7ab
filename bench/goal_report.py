"""Prints the goal table of bench/run.sh: each measure of the project beside
its physical floor from the same round, the ratio with its spread over the
rounds, the goal and whether it is met. Reads the results run.sh gathered in
one folder:

    wire.json                         wire_sizes.py
    floor-pose-<round>.json           bench_floor with the pose exchange's sizes
    floor-<get|send>-<side>-<round>.json  bench_floor with a map transfer's sizes
    project-pose-<round>.json, project-maps-<round>.json,
    project-write-data-<round>.json   project_bench.py
    events-<round>.json               event_rate.py
    rss.json                          rss_growth.py

    goal_report.py RESULTS_FOLDER CALLS FETCHES FETCH_SIDE

A ratio is taken within each round (floor and project run one right after
the other there, so a busy moment of the machine hits both) and shown as the
median over the rounds with the lowest and highest round in brackets. A goal
is met when the median meets it. Round trips are compared by their p50 over
thousands of exchanges; map transfers and the MapInfo.data write, of which a
round has only a few, by the fastest of each round on both sides, since
other work on a shared machine only ever adds time.
"""
import glob
import json
import math
import os
import statistics
import sys

from report import duration, print_rows

MIB = 1024.0 * 1024.0
MB = 1000.0 * 1000.0

POSE_P50_GOAL = 1.5          # at most this multiple of the floor's p50
POSE_TAIL_GOAL = 3.0         # p99 at most this multiple of p50
MAP_THROUGHPUT_GOAL = 0.5    # at least this share of the floor's throughput
# "Flat" time per MiB: the slowest size per MiB at most this multiple of the fastest.
MAP_FLATNESS_GOAL = 1.25
WRITE_DATA_GOAL = 1.2        # at most this multiple of bytes() of the same list
EVENT_RATE_GOAL = 200000.0   # events per second, none lost or reordered
RSS_GROWTH_GOAL = 1.0 * MB


def load(path):
    with open(path) as f:
        return json.load(f)


def round_files(folder, name):
    """The JSON of every round for results named <name>-<round>.json, in round order."""
    paths = glob.glob(os.path.join(folder, "{}-*.json".format(name)))
    return [load(p) for p in sorted(paths, key=lambda p: int(p.rsplit("-", 1)[1][:-len(".json")]))]


def percentile(samples, share):
    """The nearest-rank percentile: the smallest sample with `share` of all at or below it."""
    ordered = sorted(samples)
    return ordered[max(int(math.ceil(share * len(ordered))) - 1, 0)]


def spread(values, fmt="{:.2f}"):
    """'median [lowest-highest]' of per-round values."""
    ordered = sorted(values)
    return (fmt + " [" + fmt + "-" + fmt + "]").format(statistics.median(ordered), ordered[0], ordered[-1])


def met(ok):
    return "yes" if ok else "NO"


def pose_rows(folder):
    floors = [r["seconds"] for r in round_files(folder, "floor-pose")]
    projects = [r["seconds"] for r in round_files(folder, "project-pose")]
    floor_p50 = [statistics.median(s) for s in floors]
    project_p50 = [statistics.median(s) for s in projects]
    ratios = [p / f for p, f in zip(project_p50, floor_p50)]
    tails = [percentile(s, 0.99) / statistics.median(s) for s in projects]
    floor_tails = [percentile(s, 0.99) / statistics.median(s) for s in floors]
    return [
        ["get_agv_current_pose() round trip, p50", duration(statistics.median(floor_p50)),
         duration(statistics.median(project_p50)), spread(ratios), "<= {}x".format(POSE_P50_GOAL),
         met(statistics.median(ratios) <= POSE_P50_GOAL)],
        ["get_agv_current_pose() p99 / p50", "{:.2f}".format(statistics.median(floor_tails)),
         "{:.2f}".format(statistics.median(tails)), spread(tails), "<= {:g}".format(POSE_TAIL_GOAL),
         met(statistics.median(tails) <= POSE_TAIL_GOAL)],
    ]


def map_rows(folder, wire):
    """Throughput against the floor at every size, then how flat the time per
    MiB is over the sizes, for each direction."""
    projects = round_files(folder, "project-maps")
    rows = []
    for direction, operation, payload in (("get", "get_grid_map_from_agv", "response"),
                                          ("send", "send_grid_map_to_agv", "request")):
        sides = sorted(int(side) for side in wire[direction])
        per_mib = {side: [] for side in sides}  # the project's seconds per MiB, one per round
        for side in sides:
            mib = wire[direction][str(side)][payload] / MIB
            floors = [min(r["seconds"]) for r in round_files(folder, "floor-{}-{}".format(direction, side))]
            times = [min(r[direction][str(side)]) for r in projects]
            shares = [f / p for f, p in zip(floors, times)]
            per_mib[side] = [t / mib for t in times]
            rows.append(["{} {}x{}, throughput".format(operation, side, side),
                         "{:.0f} MiB/s".format(mib / statistics.median(floors)),
                         "{:.0f} MiB/s".format(mib / statistics.median(times)), spread(shares),
                         ">= {:g} of floor".format(MAP_THROUGHPUT_GOAL),
                         met(statistics.median(shares) >= MAP_THROUGHPUT_GOAL)])
        rounds = range(len(projects))
        flatness = [max(per_mib[s][r] for s in sides) / min(per_mib[s][r] for s in sides) for r in rounds]
        rows.append(["{} time per MiB, {}..{}: slowest / fastest".format(operation, sides[0], sides[-1]), "-",
                     ", ".join(duration(statistics.median(per_mib[s])) for s in sides), spread(flatness),
                     "<= {:g}".format(MAP_FLATNESS_GOAL), met(statistics.median(flatness) <= MAP_FLATNESS_GOAL)])
    return rows


def write_data_row(folder):
    results = round_files(folder, "project-write-data")
    writes = [min(r["write_data"]) for r in results]
    floors = [min(r["bytes"]) for r in results]
    ratios = [w / f for w, f in zip(writes, floors)]
    return ["MapInfo.data = list of {:.1f} M ints".format(results[0]["cells"] / 1e6),
            "bytes(): " + duration(statistics.median(floors)), duration(statistics.median(writes)), spread(ratios),
            "<= {}x".format(WRITE_DATA_GOAL), met(statistics.median(ratios) <= WRITE_DATA_GOAL)]


def event_row(folder):
    results = round_files(folder, "events")
    rates = [r["events"] / r["seconds"] for r in results]
    lost = sum(r["lost"] for r in results)
    reordered = sum(r["reordered"] for r in results)
    events = results[0]["events"] + results[0]["lost"]
    return ["events into a Python handler, {:,} per round".format(events), "-",
            "{:.0f} k/s, {} lost, {} reordered".format(statistics.median(rates) / 1000, lost, reordered),
            spread([rate / 1000 for rate in rates], "{:.0f}") + " k/s",
            ">= {:.0f} k/s, none lost/reordered".format(EVENT_RATE_GOAL / 1000),
            met(statistics.median(rates) >= EVENT_RATE_GOAL and lost == 0 and reordered == 0)]


def rss_rows(folder, calls, fetches, fetch_side):
    growth = load(os.path.join(folder, "rss.json"))
    rows = []
    for key, label in (("pose", "{:,} get_agv_current_pose() calls".format(calls)),
                       ("fetch", "{:,} fetches of a {}x{} map".format(fetches, fetch_side, fetch_side))):
        for process in ("client", "controller"):
            grew = growth[key][process]
            rows.append(["RSS growth over {}, {}".format(label, process), "flat", "{:+.2f} MB".format(grew / MB),
                         "-", "<= {:g} MB".format(RSS_GROWTH_GOAL / MB), met(grew <= RSS_GROWTH_GOAL)])
    return rows


def main():
    folder = sys.argv[1]
    calls, fetches, fetch_side = (int(value) for value in sys.argv[2:5])
    wire = load(os.path.join(folder, "wire.json"))
    rows = (pose_rows(folder) + map_rows(folder, wire) + [write_data_row(folder), event_row(folder)]
            + rss_rows(folder, calls, fetches, fetch_side))
    rounds = len(round_files(folder, "floor-pose"))
    print_rows("Goals: the project against the floor measured in the same round, {} rounds "
               "(ratio: median [lowest-highest round])".format(rounds),
               ["measure", "floor", "project", "ratio", "goal", "met"], rows)


if __name__ == "__main__":
    main()
