"""The project's side of the goal table (goal_report.py): the times that
run.sh sets against bench_floor's in the same round.

    project_bench.py pose --exchanges N
    project_bench.py maps --sides 512 1024 ... --transfers N
    project_bench.py write-data --side N --repeats N

pose: the wall time of each get_agv_current_pose() round trip.
maps: the wall time of each send_grid_map_to_agv and get_grid_map_from_agv
  of a square map of each side, after a few untimed ones.
write-data: MapInfo.data written from a list of side x side ints, and
  bytes() of the same list, alternately, each repeat.
Prints one JSON object of seconds. The controller and login come from the
environment of tolvkit.cli (python/ in the source tree, which must be on
the Python path).
"""
import time

from tolvkit import cli

from python_bench import grid_cells, grid_map, map_transfers, prepared_session, print_json

POSE_WARMUP_CALLS = 200
# The first transfers of a new size are slower on both sides (buffers grow,
# allocators settle); a long-running program pays that once.
MAP_WARMUP_TRANSFERS = 3


def timed(fn, times):
    """The wall time of each of `times` calls of fn(), in seconds."""
    seconds = []
    for _ in range(times):
        start = time.perf_counter()
        fn()
        seconds.append(time.perf_counter() - start)
    return seconds


def check_pose_status(client):
    if client.errorCode() != 0:
        raise RuntimeError("get_agv_current_pose ended with status {}".format(client.errorCode()))


def pose(client, args):
    timed(client.get_agv_current_pose, POSE_WARMUP_CALLS)
    seconds = timed(client.get_agv_current_pose, args.exchanges)
    check_pose_status(client)
    return {"seconds": seconds}


def maps(client, args):
    results = {"send": {}, "get": {}}
    for side in args.sides:
        send, fetch = map_transfers(client, side)
        grid = grid_map(side)
        grid.data = grid_cells(side)
        for _ in range(MAP_WARMUP_TRANSFERS):  # the first send also gives the gets their map
            send(grid)
            fetch()
        results["send"][str(side)] = timed(lambda: send(grid), args.transfers)
        results["get"][str(side)] = timed(fetch, args.transfers)
    return results


def write_data(args):
    # Values that are both grid cells and bytes, so one list serves both.
    cells = [(i * 7) % 101 for i in range(args.side * args.side)]
    grid = grid_map(args.side)
    results = {"cells": len(cells), "write_data": [], "bytes": []}
    for _ in range(args.repeats):
        results["write_data"].extend(timed(lambda: setattr(grid, "data", cells), 1))
        results["bytes"].extend(timed(lambda: bytes(cells), 1))
    return results


def main():
    parser = cli.argument_parser("Times the project's side of the goal table.")
    modes = parser.add_subparsers(dest="mode")
    modes.required = True
    modes.add_parser("pose").add_argument("--exchanges", type=int, required=True)
    map_mode = modes.add_parser("maps")
    map_mode.add_argument("--sides", type=int, nargs="+", required=True)
    map_mode.add_argument("--transfers", type=int, required=True)
    write_mode = modes.add_parser("write-data")
    write_mode.add_argument("--side", type=int, required=True)
    write_mode.add_argument("--repeats", type=int, required=True)
    args = parser.parse_args()

    if args.mode == "write-data":
        results = write_data(args)  # no controller needed
    else:
        with prepared_session(args) as client:
            results = (pose if args.mode == "pose" else maps)(client, args)
    print_json(results)


if __name__ == "__main__":
    main()
