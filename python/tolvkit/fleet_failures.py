"""Why a controller cannot be used, said so that an operator knows what to
look at: nothing listens there, it does not answer, it is not a controller,
it refused the login, or the connection broke; for the fleet's workers and
the live view. The details are tolvkit's
error texts (TolvError).

The library's statuses do not tell these apart: a connect() that fails is
CONNECT_FAILED whether the address refused or stayed silent, and a peer
that is no controller may leave a login unanswered just like a stopped
controller. So after such a failure a plain connection looks at the
address once more: refused or silent, and whether whatever listens there
speaks first (a banner) or answers an HTTP request.
"""
import socket
from typing import Dict

from .codes import Status
from .errors import TolvError, error_for
from .fleet_messages import vehicle_key

# Calls that may have reached the controller although no answer came.
UNANSWERED_STATUSES = frozenset((Status.TIMEOUT, Status.CONNECTION_LOST))
KINDS = {
    Status.TIMEOUT: "no answer",
    Status.CONNECTION_LOST: "connection lost",
    Status.NOT_CONNECTED: "connection lost",
    Status.NOT_LOGGED_IN: "logged out by the controller",
    Status.PROTOCOL_ERROR: "not a controller",
    Status.LOGIN_REFUSED: "login refused: check the user and password",
}  # type: Dict[int, str]


BANNER_WAIT = 0.2        # s for a peer that speaks first
HTTP_PROBE = b"GET / HTTP/1.0\r\n\r\n"
SHOWN_BYTES = 40         # of a foreign peer's answer


class SessionLost(Exception):
    """The session with the controller ended; str() says why."""


def describe(error: TolvError) -> str:
    """'<what failed>: <tolvkit's text>' for a TolvError."""
    return "{}: {}".format(KINDS.get(error.status, "refused by the controller"), error)


def connect_failed(host: str, port: int, status: int, timeout: float) -> SessionLost:
    """SessionLost for a connect() that failed: refused, silent, or
    unreachable."""
    error = error_for(status, "connect")
    if status != Status.CONNECT_FAILED:
        return SessionLost(describe(error))
    address = vehicle_key(host, port)
    try:
        with socket.create_connection((host, port), timeout):
            return SessionLost("cannot connect: {}".format(error))  # it listens by now
    except ConnectionRefusedError:
        return SessionLost("connection refused: nothing listens on {}".format(address))
    except socket.timeout:
        return SessionLost("no answer: {} did not take the connection within {:g} s ({})".format(
            address, timeout, error))
    except OSError as failure:
        return SessionLost("cannot reach {}: {} ({})".format(address, failure.strerror or failure, error))


def login_failed(host: str, port: int, status: int, timeout: float) -> SessionLost:
    """SessionLost for a login that failed after connect() succeeded: a
    peer that answers as no controller would is named so."""
    error = error_for(status, "login")
    if status not in UNANSWERED_STATUSES and status != Status.NOT_CONNECTED:
        return SessionLost(describe(error))
    answer = _peer_answer(host, port, timeout)
    if answer.startswith(b"HTTP/"):
        return SessionLost("not a controller: an HTTP server answers on {} ({})".format(vehicle_key(host, port), error))
    if answer:
        return SessionLost("not a controller: {} says {!r} ({})".format(vehicle_key(host, port), answer, error))
    return SessionLost(describe(error))


def _peer_answer(host: str, port: int, timeout: float) -> bytes:
    """The first bytes a peer sends on a plain connection: unasked (a
    banner), else in answer to an HTTP request; b"" for silence."""
    try:
        with socket.create_connection((host, port), timeout) as sock:
            sock.settimeout(BANNER_WAIT)
            try:
                return sock.recv(SHOWN_BYTES)
            except socket.timeout:
                pass
            sock.settimeout(timeout)
            sock.sendall(HTTP_PROBE)
            return sock.recv(SHOWN_BYTES)
    except OSError:
        return b""
