"""Command-line options shared by the examples, and the session they open.

Every example takes the controller's address and the login from options or
from the environment (TOLV_HOST, TOLV_PORT, TOLV_USER, TOLV_PASSWORD); the
defaults are those of a tolv-sim started without options. Prefer
TOLV_PASSWORD to --password: other users of the machine can read a process's
command line.
"""
import argparse
import contextlib
import os
import sys

import pykest_tolv_sdk as tolv


def argument_parser(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default=os.environ.get("TOLV_HOST", "127.0.0.1"),
                        help="controller address, numeric IPv4 or IPv6 (default %(default)s)")
    parser.add_argument("--port", type=int, default=int(os.environ.get("TOLV_PORT", "7766")),
                        help="controller port (default %(default)s)")
    parser.add_argument("--user", default=os.environ.get("TOLV_USER", "admin"),
                        help="login user (default %(default)s)")
    parser.add_argument("--password", default=None,
                        help="login password (default: $TOLV_PASSWORD, else the simulator's 'admin')")
    return parser


class ControllerError(RuntimeError):
    """A controller operation answered with a failure status."""


def check(status, what):
    """Returns normally on status 0; otherwise raises ControllerError naming `what`."""
    if status != 0:
        raise ControllerError("{} failed with status {}".format(what, status))


@contextlib.contextmanager
def session(args, on_event=None, on_log=None):
    """A client connected and logged in with the parsed options; logs out and
    disconnects on leaving. The handlers go in first so that the connection's
    own events reach them too."""
    client = tolv.RpcClient()
    if on_log is not None:
        client.setLogHandler(on_log)
    if on_event is not None:
        client.setEventHandler(on_event)
    check(client.connect(args.host, args.port), "connect to {}:{}".format(args.host, args.port))
    try:
        password = args.password if args.password is not None else os.environ.get("TOLV_PASSWORD", "admin")
        check(client.login(args.user, password), "login as {}".format(args.user))
        yield client
    finally:
        if client.hasLogined():
            client.logout()
        client.disconnect()


def run(main):
    """Runs an example's main(); a controller failure, a time-out or a file
    that cannot be written ends the program with its message and exit status 1
    instead of a traceback."""
    try:
        main()
    except (ControllerError, OSError) as failure:
        sys.exit("error: {}".format(failure))
