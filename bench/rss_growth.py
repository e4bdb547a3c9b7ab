"""Whether memory stays flat over many calls: the growth of the resident
size of this client process and of the controller's (tolv-sim's) over
`calls` get_agv_current_pose() calls and over `fetches` fetches of one grid
map, each measured after a warm-up that lets buffers and caches reach their
working size.

    rss_growth.py --calls N --fetches N --fetch-side N --controller-pid PID

Prints {"pose": {"client": bytes, "controller": bytes}, "fetch": {...}}.
run.sh runs it with every large block in a mapping of its own (malloc's
mmap threshold), so freed maps do not stay in this process's heap and count
as growth; the controller keeps malloc's defaults, as a deployed one does.
The controller and login come from the environment of tolvkit.cli
(python/ in the source tree, which must be on the Python path).
"""
import os

from tolvkit import cli

from python_bench import grid_cells, grid_map, map_transfers, prepared_session, print_json

WARMUP_SHARE = 10  # one call in ten (at least WARMUP_MINIMUM) runs before the first reading
WARMUP_MINIMUM = 10
PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")


def resident_bytes(pid):
    with open("/proc/{}/statm".format(pid)) as statm:
        return int(statm.read().split()[1]) * PAGE_BYTES


def growth(fn, times, controller_pid):
    """{"client": bytes, "controller": bytes} that the resident sizes grew by
    over `times` calls of fn(), after the warm-up."""
    for _ in range(max(times // WARMUP_SHARE, WARMUP_MINIMUM)):
        fn()
    before = (resident_bytes("self"), resident_bytes(controller_pid))
    for _ in range(times):
        fn()
    after = (resident_bytes("self"), resident_bytes(controller_pid))
    return {"client": after[0] - before[0], "controller": after[1] - before[1]}


def main():
    parser = cli.argument_parser("Measures resident-size growth over many calls.")
    parser.add_argument("--calls", type=int, required=True)
    parser.add_argument("--fetches", type=int, required=True)
    parser.add_argument("--fetch-side", type=int, required=True)
    parser.add_argument("--controller-pid", type=int, required=True)
    args = parser.parse_args()

    with prepared_session(args) as client:
        send, fetch = map_transfers(client, args.fetch_side)
        grid = grid_map(args.fetch_side)
        grid.data = grid_cells(args.fetch_side)
        send(grid)
        del grid
        results = {"pose": growth(client.get_agv_current_pose, args.calls, args.controller_pid)}
        if client.errorCode() != 0:  # failed calls would grow nothing and prove nothing
            raise RuntimeError("get_agv_current_pose ended with status {}".format(client.errorCode()))
        results["fetch"] = growth(fetch, args.fetches, args.controller_pid)
    print_json(results)


if __name__ == "__main__":
    main()
