"""The bytes that one controller exchange puts on the wire each way, taken
from real exchanges: the client talks to the controller through a relay
process that counts what passes. bench_floor then moves exactly these sizes.

    wire_sizes.py --sides 512 1024 ...

Prints one JSON object: {"pose": {"request": n, "response": n},
"get": {"<side>": {...}}, "send": {"<side>": {...}}}. The controller and
login come from the options or the environment of tolvkit.cli (python/ in
the source tree, which must be on the Python path); the relay listens on
loopback.
"""
import multiprocessing
import select
import socket

from tolvkit import cli

from python_bench import grid_cells, grid_map, map_transfers, prepared_session, print_json

CLIENT_TO_CONTROLLER, CONTROLLER_TO_CLIENT = 0, 1
RELAY_CHUNK = 1 << 20
# The client's heartbeat may slip a ping into one measured exchange; the
# smallest of a few is the exchange alone.
MEASURED_EXCHANGES = 3


def relay(listener, controller_address, queries):
    """Forwards one connection both ways until either side closes, counting
    the bytes of each direction; answers every message on `queries` with the
    counts so far."""
    client, _ = listener.accept()
    controller = socket.create_connection(controller_address)
    peers = {client: (controller, CLIENT_TO_CONTROLLER), controller: (client, CONTROLLER_TO_CLIENT)}
    counts = [0, 0]
    while True:
        readable, _, _ = select.select(list(peers) + [queries], [], [])
        for source in readable:
            if source is queries:
                queries.recv()
                queries.send(counts)
                continue
            data = source.recv(RELAY_CHUNK)
            if not data:
                return
            peer, direction = peers[source]
            peer.sendall(data)
            counts[direction] += len(data)


def relayed_counts(queries):
    queries.send(None)
    return queries.recv()


def exchange_sizes(queries, call):
    """{"request": bytes, "response": bytes} of the smallest of a few calls."""
    sizes = []
    for _ in range(MEASURED_EXCHANGES):
        before = relayed_counts(queries)
        call()
        after = relayed_counts(queries)
        sizes.append((after[CLIENT_TO_CONTROLLER] - before[CLIENT_TO_CONTROLLER],
                      after[CONTROLLER_TO_CLIENT] - before[CONTROLLER_TO_CLIENT]))
    request, response = min(sizes)
    return {"request": request, "response": response}


def measure(client, queries, sides):
    sizes = {"pose": exchange_sizes(queries, client.get_agv_current_pose), "get": {}, "send": {}}
    for side in sides:
        send, fetch = map_transfers(client, side)
        grid = grid_map(side)
        grid.data = grid_cells(side)
        sizes["send"][str(side)] = exchange_sizes(queries, lambda: send(grid))
        sizes["get"][str(side)] = exchange_sizes(queries, fetch)
    return sizes


def main():
    parser = cli.argument_parser("Measures the bytes of controller exchanges through a counting relay.")
    parser.add_argument("--sides", type=int, nargs="+", required=True, help="grid map sides to measure")
    args = parser.parse_args()

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    queries, relay_end = multiprocessing.Pipe()
    forwarder = multiprocessing.Process(target=relay, args=(listener, (args.host, args.port), relay_end),
                                        daemon=True)
    forwarder.start()
    args.host, args.port = listener.getsockname()
    try:
        with prepared_session(args) as client:
            sizes = measure(client, queries, args.sides)
    finally:
        forwarder.terminate()
        forwarder.join()
    print_json(sizes)


if __name__ == "__main__":
    main()
