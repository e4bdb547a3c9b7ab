"""Command line of the live view: starts a poller per controller and the
HTTP server, and stops them all on Ctrl-C or SIGTERM.

Shutdown order: the server first (its streams end when the hub closes),
then the pollers, each given a bounded time to leave its controller.
"""
import argparse
import ipaddress
import os
import secrets
import signal
import sys
import threading

from .hub import Hub
from .poller import STOP_TIME, ControllerPoller, controller_key
from .server import ViewServer

LOOPBACK = "127.0.0.1"
MAIN_WAKE = 1.0                                     # s between looks at the stop request
SERVER_STOP_TIMEOUT = 2.0                           # s


def controller_address(text):
    """(host, port) of 'HOST:PORT'; the client library takes numeric
    addresses only (it will not wait on name resolution)."""
    host, sep, port = text.rpartition(":")
    host = host.strip("[]")
    if not sep or not port.isdigit() or not 0 < int(port) < 65536:
        raise argparse.ArgumentTypeError("expected HOST:PORT, got {!r}".format(text))
    try:
        ipaddress.ip_address(host)
    except ValueError:
        raise argparse.ArgumentTypeError("HOST must be a numeric IPv4 or IPv6 address, got {!r}".format(host))
    return host, int(port)


def parse_args(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tolvkit.view", description=__doc__.split("\n\n")[0])
    parser.add_argument("--controller", action="append", type=controller_address, required=True,
                        metavar="HOST:PORT", help="a controller to show; repeat for several")
    parser.add_argument("--user", default=os.environ.get("TOLV_USER", "admin"),
                        help="login user (default %(default)s)")
    parser.add_argument("--port", type=int, default=0, help="port of the view (default 0: a free port)")
    parser.add_argument("--bind", default=LOOPBACK,
                        help="address to listen on (default %(default)s); any other needs a token")
    parser.add_argument("--token", default=os.environ.get("TOLV_VIEW_TOKEN"),
                        help="token that every request must carry (default: $TOLV_VIEW_TOKEN, "
                             "else one is made up when --bind is not loopback)")
    parser.add_argument("--allow-control", action="store_true",
                        help="offer go-to-station, pause, resume, cancel and charge buttons")
    args = parser.parse_args(argv)
    args.password = os.environ.get("TOLV_PASSWORD", "admin")
    if args.bind != LOOPBACK and not args.token:
        args.token = secrets.token_urlsafe(24)
    return args


def _stop_requested():
    """An event that Ctrl-C or SIGTERM sets."""
    requested = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda signum, frame: requested.set())
    return requested


def main(argv=None):
    args = parse_args(argv)
    hub = Hub([controller_key(host, port) for host, port in args.controller])
    pollers = [ControllerPoller(host, port, args.user, args.password, hub) for host, port in args.controller]
    try:
        server = ViewServer(args.bind, args.port, hub, pollers, args.token, args.allow_control)
    except OSError as error:
        sys.exit("view: cannot listen on {}:{}: {}".format(args.bind, args.port, error.strerror or error))
    stopping = _stop_requested()
    for poller in pollers:
        poller.start()
    server.start()
    address = "http://{}:{}/".format(args.bind, server.port)
    if args.token:
        address += "?token=" + args.token
    print("view on " + address, flush=True)
    try:
        while not stopping.wait(MAIN_WAKE):
            pass
    finally:
        server.stop(SERVER_STOP_TIMEOUT)
        for poller in pollers:
            poller.stop()
        stuck = [poller.key for poller in pollers if not poller.join(STOP_TIME)]
        if stuck:
            print("view: no answer from {} while stopping".format(", ".join(stuck)), file=sys.stderr)
