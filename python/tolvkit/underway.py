"""What tolvkit has under way on each client: navigation tasks that have
not ended and speed commands that still repeat.

Whoever lets a client go stops these first, while the link still carries
the cancel: ``Session.close()`` for its client (on leaving its ``with``
block, so also on an uncaught exception and on SIGTERM or SIGHUP, which
``tolvkit.signals`` turns into an exception), and the end of the program
for every client still in use. Stopping an entry never raises; a cancel
that cannot reach the controller is logged on ``tolv.motion``.
"""
import atexit
import collections
import logging
import threading
import time
from typing import Any, Callable, Dict, List, Tuple

# Wall seconds for stopping everything under way on one client. Each stop is
# one call (bounded by the request time-out) and, for speed control, the end
# of its thread; entries left when the time is up are let go unstopped, so
# that closing never hangs on a controller that has stopped answering.
STOP_BUDGET = 10.0

_log = logging.getLogger("tolv.motion")
_lock = threading.Lock()
# id(client) -> (client, {id(owner): stop} in the order they started). Ordered so that
# a tour stops before the leg it drives and records the leg as cancelled.
_underway = {}  # type: Dict[int, Tuple[Any, collections.OrderedDict]]


def add(client: Any, owner: Any, stop: Callable[[], None]) -> None:
    """Records ``owner`` as under way on ``client``; ``stop()`` (which must
    never raise) ends it."""
    with _lock:
        _, entries = _underway.setdefault(id(client), (client, collections.OrderedDict()))
        entries[id(owner)] = stop


def discard(client: Any, owner: Any) -> None:
    """Forgets ``owner``: it has ended."""
    with _lock:
        held = _underway.get(id(client))
        if held is None:
            return
        held[1].pop(id(owner), None)
        if not held[1]:
            del _underway[id(client)]


def _take(client: Any) -> List[Callable[[], None]]:
    with _lock:
        held = _underway.pop(id(client), None)
    return list(held[1].values()) if held is not None else []


def stop_all(client: Any, budget: float = STOP_BUDGET) -> None:
    """Stops everything under way on ``client``, oldest first, within
    ``budget`` wall seconds."""
    deadline = time.monotonic() + budget
    stops = _take(client)
    for position, stop in enumerate(stops):
        if time.monotonic() >= deadline:
            _log.error("%d navigations or speed controls were not stopped within %.1f s: the vehicle may still "
                       "be moving", len(stops) - position, budget)
            return
        stop()


def stop_everything() -> None:
    """Stops what is under way on every client; run at the program's end."""
    with _lock:
        clients = [client for client, _ in _underway.values()]
    for client in clients:
        stop_all(client)


atexit.register(stop_everything)
