"""What command-line programs on the controller share: the address and
login options with their environment fallbacks, and a main() runner that
turns failures into a message and an exit status.

Options: ``--host`` (``$TOLV_HOST``, default 127.0.0.1; a name or a
numeric address), ``--port``
(``$TOLV_PORT``, 7766), ``--user`` (``$TOLV_USER``, admin), ``--password``
(``$TOLV_PASSWORD``, else the simulator's development login ``admin``).
Prefer ``TOLV_PASSWORD`` to ``--password``: other users of the machine can
read a process's command line.
"""
import argparse
import logging
import os
import sys
from typing import Any, Callable

from . import signals
from .errors import TolvError
from .maps import MapDataError
from .motion import NavigationFailed
from .png import PngError
from .session import DEFAULT_HOST, DEFAULT_PORT, Session

# What a program reports in one line: the controller refused, a wait timed
# out (TimeoutError is an OSError), a file could not be written, the data
# the controller sent cannot be used, the vehicle cannot get there.
REPORTED_FAILURES = (TolvError, OSError, MapDataError, PngError, NavigationFailed)

DEVELOPMENT_PASSWORD = "admin"  # tolv-sim's login
EXIT_FAILURE = 1
EXIT_INTERRUPTED = signals.SIGNAL_EXIT_BASE + 2  # the shell's status for a program ended by Ctrl-C (SIGINT)


def port_number(text: str) -> int:
    """An argparse type: a TCP port, 1 to 65535."""
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a port number: {!r}".format(text))
    if not 0 < port < 65536:
        raise argparse.ArgumentTypeError("a port is 1 to 65535, not {}".format(port))
    return port


def argument_parser(description: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default=os.environ.get("TOLV_HOST", DEFAULT_HOST),
                        help="controller address: a host name, IPv4 or IPv6 (default %(default)s)")
    parser.add_argument("--port", type=port_number, default=os.environ.get("TOLV_PORT", str(DEFAULT_PORT)),
                        help="controller port (default %(default)s)")
    parser.add_argument("--user", default=os.environ.get("TOLV_USER", "admin"),
                        help="login user (default %(default)s)")
    parser.add_argument("--password", default=None,
                        help="login password (default: $TOLV_PASSWORD, else the simulator's 'admin')")
    return parser


def session_from_args(args: argparse.Namespace, **options: Any) -> Session:
    """A ``Session`` (not yet open) for the parsed options; ``options`` go
    to ``Session`` as they are."""
    password = args.password if args.password is not None else os.environ.get("TOLV_PASSWORD",
                                                                                DEVELOPMENT_PASSWORD)
    return Session(args.host, args.port, args.user, password, **options)


def run(main: Callable[[], Any]) -> None:
    """Runs ``main()``. A failure of ``REPORTED_FAILURES`` ends the program
    with its message and exit status 1; Ctrl-C with status 130, SIGTERM
    with 143 and SIGHUP with 129: ``tolvkit.motion`` and ``tolvkit.tasks``
    have cancelled the navigation and stopped the speed commands first."""
    logging.basicConfig(level=logging.WARNING, format="%(name)s %(levelname)s: %(message)s")
    with signals.terminate_as_exception():
        try:
            main()
        except REPORTED_FAILURES as failure:
            print("error: {}".format(failure), file=sys.stderr)
            sys.exit(EXIT_FAILURE)
        except KeyboardInterrupt:
            print("\ninterrupted", file=sys.stderr)
            sys.exit(EXIT_INTERRUPTED)
        except signals.Terminated as terminated:
            print("\n{}".format(terminated), file=sys.stderr)
            raise
