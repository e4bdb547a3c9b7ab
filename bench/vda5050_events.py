"""The controllers' events, time-stamped, for bench/vda5050_bench.py: logs in
to each controller given (HOST:PORT ...) through pykest_tolv_sdk and prints
one line per event, `VEHICLE CODE SECONDS` (VEHICLE the position of its
controller in the list, SECONDS on the monotonic clock that the bench's
own Python shares). Prints `ready` once every controller is logged in, and
ends when its standard input closes.

Python 3.6 with the built module on PYTHONPATH; the login is tolv-sim's
development one unless TOLV_USER and TOLV_PASSWORD say otherwise."""
import os
import sys
import threading
import time

import pykest_tolv_sdk as tolv

PRINT_LOCK = threading.Lock()


def emit(vehicle, code):
    stamp = time.monotonic()
    with PRINT_LOCK:
        sys.stdout.write("{} {} {:.6f}\n".format(vehicle, code, stamp))
        sys.stdout.flush()


def main():
    user = os.environ.get("TOLV_USER", "admin")
    password = os.environ.get("TOLV_PASSWORD", "admin")
    clients = []
    for vehicle, address in enumerate(sys.argv[1:]):
        host, _, port = address.rpartition(":")
        client = tolv.RpcClient()
        client.setEventHandler(lambda code, vehicle=vehicle: emit(vehicle, code))
        if client.connect(host, int(port)) != 0 or client.login(user, password) != 0:
            sys.stderr.write("cannot log in to {}\n".format(address))
            return 1
        clients.append(client)
    with PRINT_LOCK:
        sys.stdout.write("ready\n")
        sys.stdout.flush()
    sys.stdin.read()
    for client in clients:
        client.disconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main())
