"""Why a controller cannot be used, said so that an operator knows what to
look at: nothing listens there, it does not answer, it is not a controller,
it refused the login, or the connection broke; for the fleet's workers and
the live view. The details are tolvkit's
error texts (TolvError).

The library's statuses do not tell these apart: a connect() that fails is
CONNECT_FAILED whether the address refused or stayed silent, and a peer
that is no controller may leave a login unanswered just like a stopped
controller. So after such a failure tolvkit.endpoints looks at the address
once more: refused or silent, and whether whatever listens there speaks
first (a banner) or answers an HTTP request.
"""
from typing import Dict

from .. import endpoints
from ..codes import Status
from ..errors import TolvError, error_for
from .messages import vehicle_key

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


class SessionLost(Exception):
    """The session with the controller ended; str() says why."""


def describe(error: TolvError) -> str:
    """'<what failed>: <tolvkit's text>' for a TolvError."""
    return "{}: {}".format(KINDS.get(error.status, "refused by the controller"), error)


def connect_failed(host: str, port: int, status: int, timeout: float) -> SessionLost:
    """SessionLost for a connect() that failed: refused, silent, or
    unreachable."""
    if status != Status.CONNECT_FAILED:
        return SessionLost(describe(error_for(status, "connect")))
    return SessionLost(endpoints.why_connect_failed(host, port, timeout, where=vehicle_key(host, port)))


def login_failed(host: str, port: int, status: int, timeout: float) -> SessionLost:
    """SessionLost for a login that failed after connect() succeeded: a
    peer that answers as no controller would is named so."""
    error = error_for(status, "login")
    if status not in UNANSWERED_STATUSES and status != Status.NOT_CONNECTED:
        return SessionLost(describe(error))
    answer = endpoints.peer_greeting(host, port, timeout)
    if answer.startswith(b"HTTP/"):
        return SessionLost("not a controller: an HTTP server answers on {} ({})".format(vehicle_key(host, port), error))
    if answer:
        return SessionLost("not a controller: {} says {!r} ({})".format(vehicle_key(host, port), answer, error))
    return SessionLost(describe(error))
