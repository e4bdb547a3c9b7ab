"""Prints the table of bench/run.sh from the results it gathered in one
folder: native-timing-<round>.json (Google Benchmark JSON of bench_native)
and python-timing-<round>.json (python_bench.py timing) for every round,
native-memory.json and python-memory.json.

    report.py RESULTS_FOLDER MAP_SIDE

A time is the median over the rounds of each round's time per call (that
of its fastest batch); a difference or ratio between Python and C++ is the
median of the rounds' differences or ratios, ratios with their lowest and
highest beside them: the two halves of a round run one right after the
other, so a comparison within a round is steadier on a shared machine than
one across rounds.
"""
import glob
import json
import os
import statistics
import sys

SECONDS_PER_UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
MIB = 1024.0 * 1024.0


def native_results(path):
    """{name: seconds per call in the fastest batch}, or {name: peak bytes}."""
    with open(path) as f:
        rows = json.load(f)["benchmarks"]
    results = {}
    for row in rows:
        name = row["run_name"].split("/")[0]
        if row.get("error_occurred"):
            sys.exit("bench_native {}: {}".format(name, row.get("error_message")))
        if "peak_bytes" in row:
            results[name] = row["peak_bytes"]
        elif row.get("aggregate_name") == "min":
            results[name] = row["real_time"] * SECONDS_PER_UNIT[row["time_unit"]]
    return results


def python_results(path):
    with open(path) as f:
        return json.load(f)


def rounds(folder):
    """[(native seconds, Python seconds)], one pair per round."""
    found = []
    for native_path in sorted(glob.glob(os.path.join(folder, "native-timing-*.json"))):
        python_path = native_path.replace("native-timing-", "python-timing-")
        found.append((native_results(native_path), python_results(python_path)["seconds_per_call"]))
    return found


def duration(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return "{:.3g} {}".format(seconds / scale, unit)
    return "{:.3g} ns".format(seconds / 1e-9)


def ratio_over_rounds(pairs):
    """'median [lowest-highest]' of the ratios a/b, one pair per round."""
    ratios = sorted(a / b for a, b in pairs)
    return "{:.2f} [{:.2f}-{:.2f}]".format(statistics.median(ratios), ratios[0], ratios[-1])


def print_rows(title, header, rows):
    print(title)
    widths = [max(len(str(cells[i])) for cells in [header] + rows) for i in range(len(header))]
    for cells in [header] + rows:
        print("  " + "  ".join(str(cell).ljust(width) for cell, width in zip(cells, widths)).rstrip())
    print()


def timing_table(all_rounds, side):
    def median_of(side_index, name):
        return statistics.median(r[side_index][name] for r in all_rounds)

    grid = "{0}x{0}".format(side)
    compared = [
        ("get_agv_current_pose", "pose"),
        ("set_agv_name", "set_name"),
        ("get_agv_current_pose, no connection", "dispatch_pose"),
        ("set_agv_name, no connection", "dispatch_set_name"),
        ("send_grid_map_to_agv " + grid, "send_grid"),
        ("get_grid_map_from_agv " + grid, "get_grid"),
    ]
    rows = []
    for label, name in compared:
        excess = statistics.median(r[1][name] - r[0][name] for r in all_rounds)
        rows.append([label, duration(median_of(0, name)), duration(median_of(1, name)),
                     ("+" if excess >= 0 else "-") + duration(abs(excess)),
                     ratio_over_rounds((r[1][name], r[0][name]) for r in all_rounds)])
    print_rows("Time per call: the fastest batch of each round, median of {} rounds".format(len(all_rounds)),
               ["call", "C++", "Python", "Python-C++", "Python/C++ [range]"], rows)

    against = [
        ("one more copy of the map (C++)", 0, "copy_grid", "C++ get", 0, "get_grid"),
        ("MapInfo.data read: list of ints (Python)", 1, "read_data", "Python get", 1, "get_grid"),
        ("MapInfo.data write: list to map (Python)", 1, "write_data", "Python send", 1, "send_grid"),
    ]
    rows = [[label, duration(median_of(i, name)), base_label,
             ratio_over_rounds((r[i][name], r[j][base]) for r in all_rounds)]
            for label, i, name, base_label, j, base in against]
    print_rows("Against a transfer of the same map",
               ["work", "time", "compared with", "ratio [range]"], rows)


def memory_table(native, python, side):
    peaks = python["peak_bytes"]
    traced = python["traced_peak_bytes"]
    map_bytes = side * side

    def mib(value):
        return "{:.1f} MiB".format(value / MIB)

    rows = [
        ["send_grid_map_to_agv", mib(native["peak_send_grid"]), mib(peaks["send_grid"]),
         "{:.2f} of C++".format(peaks["send_grid"] / native["peak_send_grid"])],
        ["get_grid_map_from_agv", mib(native["peak_get_grid"]), mib(peaks["get_grid"]),
         "{:.2f} of C++".format(peaks["get_grid"] / native["peak_get_grid"])],
        ["get + MapInfo.data read", "", mib(peaks["get_grid_read_data"]),
         "{:.2f} of Python get".format(peaks["get_grid_read_data"] / peaks["get_grid"])],
        ["MapInfo.data write", "", mib(peaks["write_data"]),
         "{:.2f} of the map's cells".format(peaks["write_data"] / map_bytes)],
    ]
    print_rows("Peak resident memory above the level before the call (map cells: {})".format(mib(map_bytes)),
               ["call", "C++", "Python", "ratio"], rows)
    print("Python allocations seen by tracemalloc (peak): get {:.1f} KiB, get + MapInfo.data read {}"
          " ({:.1f} bytes per cell)".format(traced["get_grid"] / 1024.0, mib(traced["get_grid_read_data"]),
                                            traced["get_grid_read_data"] / map_bytes))


def main():
    folder, side = sys.argv[1], int(sys.argv[2])
    timing_table(rounds(folder), side)
    memory_table(native_results(os.path.join(folder, "native-memory.json")),
                 python_results(os.path.join(folder, "python-memory.json")), side)


if __name__ == "__main__":
    main()
