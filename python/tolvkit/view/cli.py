"""Command line of the live view: starts a fleet (tolvkit.fleet: worker
processes that poll the controllers, and one thread that takes in what
they send) and the HTTP server, and stops them on Ctrl-C or SIGTERM.

The address is printed once the first picture is ready to go out: every
controller read or found unreachable, and the maps and layouts of those
read (READY_TIMEOUT at most), so that a page opened right away shows the
whole picture at once.

Shutdown order: the server first (no new commands; its streams end), then
the fleet, whose workers log out within fleet.messages.STOP_TIME.
If the view is killed instead, each worker notices its pipe closing and
ends by itself.
"""
import argparse
import os
import secrets
import signal
import sys
import threading
import time

from ..endpoints import ResolveError
from ..fleet import Fleet
from . import controllers
from .access import token_problem
from .hub import Hub
from .server import ViewServer

LOOPBACK = "127.0.0.1"
MAIN_WAKE = 1.0                                     # s between looks at the stop request
SERVER_STOP_TIMEOUT = 2.0                           # s
READY_TIMEOUT = 5.0                                 # s for the first picture before the address is printed
READY_LOOK = 0.05                                   # s between looks at the maps meanwhile
VIEW_RATE = 10.0                                    # rounds of reads per second and vehicle
IDLE_RATE = 1.0                                     # of a vehicle that stands where no browser looks closely
SWITCH_INTERVAL = 0.001                             # s a thread holds the interpreter lock before the next may
DEFAULT_USER = "admin"                              # tolv-sim's development login
DEFAULT_PASSWORD = "admin"
ENVIRONMENT_HELP = """environment:
  TOLV_PASSWORD    the controllers' login password (default admin, tolv-sim's
                   development login); it is read only from here, never
                   from the command line, where other users could see it
  TOLV_USER        the login user when --user is not given (default admin)
  TOLV_VIEW_TOKEN  the token when --token is not given; it must not be empty
"""


def controller_addresses(text):
    """[(host, port)] of 'HOST:PORT' or 'HOST:PORT-PORT'; HOST may be a
    name, which the fleet resolves before any client call."""
    try:
        return controllers.parse_entry(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def _listed_controllers(parser, args):
    """Every (host, port) of --controller and of the --controllers lists,
    in the order given."""
    found = [address for addresses in args.controller for address in addresses]
    for path in args.controllers:
        try:
            found += controllers.parse_lines(controllers.read_list(path), path)
        except OSError as error:
            parser.error("--controllers {}: {}".format(path, error.strerror or error))
        except ValueError as error:
            parser.error("--controllers {}".format(error))
    if not found:
        parser.error("no controller to show: give --controller or --controllers")
    return found


def parse_args(argv=None, environ=None):
    environ = os.environ if environ is None else environ
    parser = argparse.ArgumentParser(prog="python -m tolvkit.view", description=__doc__.split("\n\n")[0],
                                     epilog=ENVIRONMENT_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--controller", action="append", type=controller_addresses, default=[],
                        metavar="HOST:PORT[-PORT]", help="a controller to show, or a range of ports on one host; "
                                                         "repeat for several")
    parser.add_argument("--controllers", action="append", default=[], metavar="FILE",
                        help="a list of controllers, one HOST:PORT[-PORT] a line, or tolv-sim's output with its "
                             "'listening on' lines; '-' reads standard input (e.g. tolv-sim --vehicles 50 | "
                             "python -m tolvkit.view --controllers -)")
    parser.add_argument("--user", default=environ.get("TOLV_USER", DEFAULT_USER),
                        help="login user (default: $TOLV_USER, else %s); the password comes from "
                             "$TOLV_PASSWORD" % DEFAULT_USER)
    parser.add_argument("--port", type=int, default=0, help="port of the view (default 0: a free port)")
    parser.add_argument("--bind", default=LOOPBACK,
                        help="address to listen on (default %(default)s); any other needs a token")
    parser.add_argument("--token", default=environ.get("TOLV_VIEW_TOKEN"),
                        help="token that every request must carry (default: $TOLV_VIEW_TOKEN, "
                             "else one is made up when --bind is not loopback)")
    parser.add_argument("--host-name", action="append", default=[], metavar="NAME",
                        help="a name under which browsers reach the view beyond this machine, besides its "
                             "numeric addresses and this machine's name; repeat for several")
    parser.add_argument("--allow-control", action="store_true",
                        help="offer go-to-station, pause, resume, cancel and charge buttons")
    args = parser.parse_args(argv)
    args.controller = _listed_controllers(parser, args)
    if args.token is not None:
        problem = token_problem(args.token)
        if problem:
            parser.error("{} (--token or TOLV_VIEW_TOKEN)".format(problem))
    elif args.bind != LOOPBACK:
        args.token = secrets.token_urlsafe(24)
    args.password = environ.get("TOLV_PASSWORD", DEFAULT_PASSWORD)
    return args


def _stop_requested():
    """An event that Ctrl-C or SIGTERM sets."""
    requested = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda signum, frame: requested.set())
    return requested


def _notify(text):
    print("view: " + text, file=sys.stderr, flush=True)


def _maps_ready(fleet):
    """Every vehicle that was read has its map's picture and layout here."""
    for key, seen in fleet.snapshot().items():
        if seen.reachable and seen.map is not None and \
                (fleet.map_picture(seen.map) is None or fleet.layout(key) is None):
            return False
    return True


def wait_ready(fleet, timeout):
    """Waits (`timeout` s at most) for the first complete picture."""
    deadline = time.monotonic() + timeout
    if not fleet.wait_fresh(timeout):
        return
    while not _maps_ready(fleet) and time.monotonic() < deadline:
        time.sleep(READY_LOOK)


def connect_hub(fleet, hub):
    """Feeds the hub from the fleet, and the browsers' selections back."""
    def forward(keys):
        snapshots = fleet.snapshot()
        news = [snapshots[key] for key in keys]
        hub.update(news, {key: fleet.layout(key) for key in keys},
                   {seen.map: fleet.map_picture(seen.map) for seen in news if seen.map is not None})

    fleet.set_listener(forward)
    hub.on_selection(fleet.watch_laser)
    hub.on_interest(fleet.set_interest)


def main(argv=None):
    args = parse_args(argv)
    # The server's loop answers while the fleet's thread takes in snapshots:
    # a shorter turn for each keeps the page's answers from waiting behind it.
    sys.setswitchinterval(SWITCH_INTERVAL)
    keys, warnings = controllers.unique(args.controller)
    for warning in warnings:
        _notify(warning)
    fleet = Fleet(keys, args.user, args.password, rate=VIEW_RATE, idle_rate=IDLE_RATE, maps=True, events=True, on_notice=_notify)
    hub = Hub(fleet.vehicles)
    try:
        server = ViewServer(args.bind, args.port, hub, fleet, args.token, args.allow_control, args.host_name)
    except OSError as error:
        sys.exit("view: cannot listen on {}:{}: {}".format(args.bind, args.port, error.strerror or error))
    stopping = _stop_requested()
    connect_hub(fleet, hub)
    try:
        try:
            fleet.open()
        except ResolveError as error:  # a controller's host name that no resolver knows
            sys.exit("view: {}".format(error))
        server.start()
        wait_ready(fleet, READY_TIMEOUT)
        address = "http://{}:{}/".format(args.bind, server.port)
        if args.token:
            address += "?token=" + args.token
        print("view on " + address, flush=True)
        while not stopping.wait(MAIN_WAKE):
            pass
    finally:
        server.stop(SERVER_STOP_TIMEOUT)
        fleet.close()
