"""tolvkit: the companion package of ``pykest_tolv_sdk``.

``pykest_tolv_sdk`` is an exact binding of the controller's client library;
tolvkit adds what every program on it needs, in pure Python:

- ``tolvkit.codes``: status codes, event codes and log levels as ``IntEnum``\\s
- ``tolvkit.errors``: ``TolvError`` (``ConnectionLost`` for a failed link),
  ``check(status, operation)`` and ``checked(client)``, through which a
  failed read raises instead of returning a default record
- ``tolvkit.session``: connect (host names too) and log in, handlers bridged
  to ``logging``, events handed to your thread, reconnection
- ``tolvkit.motion``: navigations waited for with a time-out and cancelled
  on Ctrl-C, SIGTERM or SIGHUP; speed control that feeds the watchdog
- ``tolvkit.tasks``: navigations and tours that run while you do other work
- ``tolvkit.records``: builders for headers, goals, stations and paths;
  ``tolvkit.values``: records printed and compared by value
- ``tolvkit.maps``, ``tolvkit.png``, ``tolvkit.render``: grid cells, PNG
  files and pictures of a map with its stations, paths and areas
- ``tolvkit.fleet``: many vehicles polled from worker processes, each
  vehicle's latest state in one snapshot, commands with truthful outcomes
- ``tolvkit.simulator``: start and stop ``tolv-sim`` (one vehicle or a
  fleet) for your own tests

The submodules that talk to a controller import ``pykest_tolv_sdk``; codes,
errors, png, maps (its cell helpers) and geometry do not need it.
"""
from ._version import PROTOCOL_VERSION, __version__
from .codes import Event, LogLevel, Status
from .errors import ConnectionLost, TolvError, check, checked

__all__ = ["PROTOCOL_VERSION", "__version__", "Event", "LogLevel", "Status", "ConnectionLost", "TolvError", "check",
           "checked"]
