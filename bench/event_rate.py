"""How fast events from tolv-sim reach a Python event handler, sustained,
and whether any were lost or came out of order.

    event_rate.py --series N --count N --control-port PORT

Asks tolv-sim's test control (docs/test-control.md) for `series` series of
`count` events each, sent back to back without interval, and counts what the
handler receives. Each series has its own range of codes; the simulator
interleaves concurrent series, so order is checked within each series.
Prints {"events": n, "seconds": s, "lost": n, "reordered": n}: the time runs
from the first request to the last event's arrival (seen within a
millisecond), so the rate is a lower bound.
"""
import json
import time
import urllib.request

from tolvkit import cli

from python_bench import prepared_session, print_json

FIRST_CODE = 10000000    # far above the connection's own event codes
SERIES_STRIDE = 1000000  # codes per series' range, above the simulator's largest count
POLL_SECONDS = 0.001
# Without a single new event for this long, the rest are taken as lost.
SILENCE_SECONDS = 10.0


def emit(control_port, first_code, count):
    request = urllib.request.Request(
        "http://127.0.0.1:{}/emit/event".format(control_port),
        data=json.dumps({"code": first_code, "count": count, "interval_ms": 0}).encode(),
        headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=10) as reply:
        if reply.status != 200:
            raise RuntimeError("emit/event answered HTTP {}".format(reply.status))


def wait_for(received, expected):
    """The time at which `received` had grown to `expected` events, or at
    which the last one arrived before a silence of SILENCE_SECONDS."""
    seen, last_arrival = 0, time.perf_counter()
    while True:
        now = time.perf_counter()
        if len(received) != seen:
            seen, last_arrival = len(received), now
        if seen >= expected or now - last_arrival > SILENCE_SECONDS:
            return last_arrival
        time.sleep(POLL_SECONDS)


def check_series(received, series, count):
    """(lost, reordered) over all series: a code missing from its series, or
    one that is not above the code before it in the same series."""
    by_series = [[] for _ in range(series)]
    for code in received:
        index, offset = divmod(code - FIRST_CODE, SERIES_STRIDE)
        if 0 <= index < series and offset < count:
            by_series[index].append(code)
    lost = sum(count - len(set(codes)) for codes in by_series)
    reordered = sum(1 for codes in by_series for before, after in zip(codes, codes[1:]) if after <= before)
    return lost, reordered


def main():
    parser = cli.argument_parser("Measures the sustained rate of events into a Python handler.")
    parser.add_argument("--series", type=int, required=True)
    parser.add_argument("--count", type=int, required=True, help="events per series, at most 100000")
    parser.add_argument("--control-port", type=int, required=True)
    args = parser.parse_args()

    received = []

    def on_event(code):
        # Only the series' events: the controller's own (a map transfer of
        # prepared_session ends with one a moment later) would fill the
        # count while a series event is still on its way.
        if code >= FIRST_CODE:
            received.append(code)

    with prepared_session(args) as client:
        # Straight on the client: the handler is the function alone.
        client.setEventHandler(on_event)
        emitted = args.series * args.count
        expected = emitted
        start = time.perf_counter()
        for index in range(args.series):
            emit(args.control_port, FIRST_CODE + index * SERIES_STRIDE, args.count)
        end = wait_for(received, expected)
        lost, reordered = check_series(list(received), args.series, args.count)
    print_json({"events": emitted - lost, "seconds": end - start, "lost": lost, "reordered": reordered})


if __name__ == "__main__":
    main()
