"""Command line of the live view: starts a poller process per controller,
the thread that takes in their messages and the HTTP server, and stops
them all on Ctrl-C or SIGTERM.

Shutdown order: the server first (no new commands; its streams end), then
the pollers, each asked to log out and given link_messages.STOP_TIME at
most, then the reader of their messages, which takes in their last words
meanwhile.
If the view is killed instead, each poller notices its pipe closing and
ends by itself.
"""
import argparse
import ipaddress
import os
import secrets
import signal
import sys
import threading
import time

from .access import token_problem
from .controller_link import ControllerLink, LinkReader
from .hub import Hub
from .link_messages import STOP_TIME, controller_key
from .server import ViewServer

LOOPBACK = "127.0.0.1"
MAIN_WAKE = 1.0                                     # s between looks at the stop request
SERVER_STOP_TIMEOUT = 2.0                           # s
READER_STOP_TIMEOUT = 2.0                           # s
DEFAULT_USER = "admin"                              # tolv-sim's development login
DEFAULT_PASSWORD = "admin"
ENVIRONMENT_HELP = """environment:
  TOLV_PASSWORD    the controllers' login password (default admin, tolv-sim's
                   development login); it is read only from here, never
                   from the command line, where other users could see it
  TOLV_USER        the login user when --user is not given (default admin)
  TOLV_VIEW_TOKEN  the token when --token is not given; it must not be empty
"""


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


def parse_args(argv=None, environ=None):
    environ = os.environ if environ is None else environ
    parser = argparse.ArgumentParser(prog="python -m tolvkit.view", description=__doc__.split("\n\n")[0],
                                     epilog=ENVIRONMENT_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--controller", action="append", type=controller_address, required=True,
                        metavar="HOST:PORT", help="a controller to show; repeat for several")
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


def main(argv=None):
    args = parse_args(argv)
    hub = Hub([controller_key(host, port) for host, port in args.controller])
    links = [ControllerLink(host, port, args.user, args.password, hub, _notify) for host, port in args.controller]
    try:
        server = ViewServer(args.bind, args.port, hub, {link.key: link for link in links}, args.token,
                            args.allow_control, args.host_name)
    except OSError as error:
        sys.exit("view: cannot listen on {}:{}: {}".format(args.bind, args.port, error.strerror or error))
    stopping = _stop_requested()
    reader = LinkReader(links)
    try:
        for link in links:
            link.start()
        reader.start()
        server.start()
        address = "http://{}:{}/".format(args.bind, server.port)
        if args.token:
            address += "?token=" + args.token
        print("view on " + address, flush=True)
        while not stopping.wait(MAIN_WAKE):
            pass
    finally:
        server.stop(SERVER_STOP_TIMEOUT)
        for link in links:
            link.stop()
        deadline = time.monotonic() + STOP_TIME
        stuck = [link.key for link in links if not link.join(max(0.0, deadline - time.monotonic()))]
        reader.stop(READER_STOP_TIMEOUT)
        for link in links:
            link.close()
        if stuck:
            _notify("no answer from {} while stopping".format(", ".join(stuck)))
