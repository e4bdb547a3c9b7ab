"""The Python half of bench/run.sh: the controller calls of bench_native
(native_bench.cpp) made through pykest_tolv_sdk against the same controller,
plus what only Python has, turning MapInfo.data into a list and back.

    python_bench.py timing|memory [--calls N] [--dispatch-calls N]
                    [--map-side N] [--map-calls N] [--repeats N]

`timing` prints the wall time per call of each measurement in its fastest
batch (on a shared machine other work only ever adds time); `memory`
the peak resident memory of single map operations (run.sh sets the malloc
option that makes it meaningful) and the peak of the Python allocations
that tracemalloc sees. Output: one JSON object. The controller and login
come from the options or the environment of tolvkit.cli (python/ in the
source tree, which must be on the Python path).
"""
import contextlib
import json
import operator
import sys
import time
import tracemalloc

import pykest_tolv_sdk as tolv

from tolvkit import TolvError, check, cli
from peak_rss import PeakRss

GRID_ID = "bench-grid"
REQUEST_TIMEOUT_MS = 60000
NOT_CONNECTED = -1  # the status of a call on a client without a connection


def print_json(results):
    """The one JSON object that each benchmark program prints as its output."""
    json.dump(results, sys.stdout)
    sys.stdout.write("\n")


def grid_cells(side):
    """The cells of bench_native's map: (x + y) % 102 - 1, row by row."""
    return [(x + y) % 102 - 1 for y in range(side) for x in range(side)]


def grid_map(side, grid_id=GRID_ID):
    """The record of a square grid map, still without its cells."""
    grid = tolv.MapInfo()
    grid.header.id = grid_id
    grid.resolution = 0.05
    grid.width = grid.height = side
    grid.format = tolv.MapFormat.OCCUPANCY_GRID
    return grid


def make_small_map_current(client):
    """The first map a controller receives becomes its current map, whose
    world model it rebuilds after every map change (a distance transform over
    all cells): a small current map keeps that rebuild out of the timings."""
    small = grid_map(10, "bench-current")
    small.data = grid_cells(10)
    check(client.send_grid_map_to_agv(small), "send_grid_map_to_agv")


@contextlib.contextmanager
def prepared_session(args):
    """A logged-in client for benchmarks: no log handler, so that the
    measured calls pay for nothing but the library and the binding; a long
    request time-out, so that a slow transfer on a loaded machine fails no
    measurement; and a small current map."""
    with cli.session_from_args(args, log_to_logging=False, request_timeout=REQUEST_TIMEOUT_MS) as opened:
        make_small_map_current(opened.client)
        yield opened.client


def grid_header():
    header = tolv.Header()
    header.id = GRID_ID
    return header


def map_transfers(client, side):
    """send(grid) and fetch(), each failing loudly as bench_native's do: a get
    of a map the controller does not have answers an empty map."""
    header = grid_header()

    def send(grid):
        check(client.send_grid_map_to_agv(grid), "send_grid_map_to_agv")

    def fetch():
        got = client.get_grid_map_from_agv(header)
        if got.width != side:
            raise RuntimeError("get_grid_map_from_agv answered a map {} cells wide".format(got.width))
        return got

    return send, fetch


def expect_status(client, wanted):
    def check_last_call():
        if client.errorCode() != wanted:
            raise TolvError(client.errorCode(), "the last call (expected status {})".format(wanted))
    return check_last_call


def per_call(fn, args, iterations, repeats, check_batch=lambda: None):
    """The wall time per call, in seconds, of the fastest of `repeats` batches
    of `iterations` calls of fn(*args); check_batch() runs after each."""
    batches = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(iterations):
            fn(*args)
        batches.append((time.perf_counter() - start) / iterations)
        check_batch()
    return min(batches)


def timing(client, sizes):
    unconnected = tolv.RpcClient()
    send, fetch = map_transfers(client, sizes.map_side)
    grid = grid_map(sizes.map_side)
    cells = grid_cells(sizes.map_side)
    grid.data = cells
    calls = (sizes.calls, sizes.repeats)
    dispatches = (sizes.dispatch_calls, sizes.repeats)
    transfers = (sizes.map_calls, sizes.repeats)
    seconds = {
        "pose": per_call(client.get_agv_current_pose, (), *calls, expect_status(client, 0)),
        "set_name": per_call(client.set_agv_name, ("bench",), *calls, expect_status(client, 0)),
        "dispatch_pose": per_call(unconnected.get_agv_current_pose, (), *dispatches,
                                  expect_status(unconnected, NOT_CONNECTED)),
        "dispatch_set_name": per_call(unconnected.set_agv_name, ("bench",), *dispatches,
                                      expect_status(unconnected, NOT_CONNECTED)),
        "send_grid": per_call(send, (grid,), *transfers),
        "get_grid": per_call(fetch, (), *transfers),
        "read_data": per_call(operator.attrgetter("data"), (grid,), *transfers),
        "write_data": per_call(setattr, (grid, "data", cells), *transfers),
    }
    return {"seconds_per_call": seconds}


def memory(client, sizes):
    send, fetch = map_transfers(client, sizes.map_side)
    grid = grid_map(sizes.map_side)
    cells = grid_cells(sizes.map_side)
    peaks = {}

    peak = PeakRss()
    grid.data = cells
    peaks["write_data"] = peak.bytes()
    del cells

    peak = PeakRss()
    send(grid)
    peaks["send_grid"] = peak.bytes()
    del grid

    peak = PeakRss()
    got = fetch()
    peaks["get_grid"] = peak.bytes()
    del got

    peak = PeakRss()
    got = fetch()
    data = got.data
    peaks["get_grid_read_data"] = peak.bytes()
    del got, data

    tracemalloc.start()
    got = fetch()
    traced = {"get_grid": tracemalloc.get_traced_memory()[1]}
    data = got.data
    traced["get_grid_read_data"] = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return {"peak_bytes": peaks, "traced_peak_bytes": traced}


def main():
    parser = cli.argument_parser("Times controller calls made through pykest_tolv_sdk.")
    parser.add_argument("mode", choices=("timing", "memory"))
    parser.add_argument("--calls", type=int, default=2000, help="small calls per batch")
    parser.add_argument("--dispatch-calls", type=int, default=200000,
                        help="calls per batch on a client without a connection")
    parser.add_argument("--map-side", type=int, default=2000, help="cells per side of the grid map")
    parser.add_argument("--map-calls", type=int, default=3, help="map transfers per batch")
    parser.add_argument("--repeats", type=int, default=5, help="batches; each result is the fastest")
    args = parser.parse_args()
    with prepared_session(args) as client:
        results = (timing if args.mode == "timing" else memory)(client, args)
    print_json(results)


if __name__ == "__main__":
    main()
