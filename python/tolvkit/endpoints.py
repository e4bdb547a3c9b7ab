"""Controller addresses: host names resolved, failed connections explained.

``RpcClient.connect`` takes a numeric address only, and holds the
interpreter lock for the whole attempt. ``resolve`` turns a host name into
numeric addresses first, in a thread of its own that the caller waits for
a bounded time, so no client call ever waits for name service.
``why_connect_failed`` tells a refused connection from one that got no
answer; ``why_login_failed`` names a peer that does not speak the
controller protocol, and ``peer_greeting`` shows what such a peer says.
None of them holds the interpreter lock while it waits.
"""
import errno
import socket
import threading
from typing import Dict, List, Tuple

from .codes import Status

RESOLVE_TIMEOUT = 5.0  # s for the name service to answer
PROBE_TIMEOUT = 2.0    # s for a diagnostic connection
BANNER_WAIT = 0.2      # s for a peer that speaks first
HTTP_PROBE = b"GET / HTTP/1.0\r\n\r\n"
GREETING_BYTES = 40    # of a foreign peer's answer, shown to the user


class ResolveError(OSError):
    """The host name could not be resolved (in time)."""


def _lookup(host: str, port: int, numeric_only: bool) -> List[str]:
    flags = socket.AI_NUMERICHOST if numeric_only else 0
    addresses = []  # type: List[str]
    for family, _, _, _, address in socket.getaddrinfo(host, port, socket.AF_UNSPEC, socket.SOCK_STREAM,
                                                       socket.IPPROTO_TCP, flags):
        if family in (socket.AF_INET, socket.AF_INET6) and address[0] not in addresses:
            addresses.append(address[0])
    return addresses


def resolve(host: str, port: int, timeout: float = RESOLVE_TIMEOUT) -> List[str]:
    """The numeric addresses of ``host`` (a name, or a numeric IPv4 or IPv6
    address, returned as it is), in the order the resolver prefers;
    ``ResolveError`` if there are none within ``timeout`` seconds."""
    try:
        return _lookup(host, port, numeric_only=True)
    except (socket.gaierror, UnicodeError):
        pass
    outcome: List[Tuple[List[str], str]] = []
    # getaddrinfo cannot be interrupted or bounded: it runs in a daemon thread
    # that is abandoned, not waited for, if the name service hangs.
    worker = threading.Thread(target=lambda: outcome.append(_try_lookup(host, port)), name="tolv-resolve",
                              daemon=True)
    worker.start()
    worker.join(timeout)
    if not outcome:
        raise ResolveError("cannot resolve host name '{}': no answer within {} s".format(host, timeout))
    addresses, failure = outcome[0]
    if failure or not addresses:
        raise ResolveError("cannot resolve host name '{}': {}".format(host, failure or "no IPv4 or IPv6 address"))
    return addresses


def _try_lookup(host: str, port: int) -> Tuple[List[str], str]:
    try:
        return _lookup(host, port, numeric_only=False), ""
    except (socket.gaierror, UnicodeError) as error:
        return [], str(error.args[-1] if error.args else error)


def why_connect_failed(address: str, port: int, timeout: float = PROBE_TIMEOUT, where: str = "that port") -> str:
    """What a fresh connection attempt to ``address:port`` meets, in words:
    refused (nothing listens there), unreachable, no answer, or (if it
    connects now) that the controller was not ready a moment ago. ``where``
    names the port in the text."""
    try:
        with socket.create_connection((address, port), timeout=timeout):
            return "{} answers now, but did not when the client tried".format(where)
    except ConnectionRefusedError:
        return "connection refused: nothing listens on {} (is the controller running?)".format(where)
    except socket.timeout:
        return "no answer from {} within {:g} s (wrong address, or a firewall drops the connection)".format(
            where, timeout)
    except OSError as error:
        if error.errno in (errno.EHOSTUNREACH, errno.ENETUNREACH):
            return "the host is unreachable from here"
        return error.strerror or str(error)


# What a login that failed right after a successful connect says about the peer.
_LOGIN_FAILURES: Dict[int, str] = {
    Status.PROTOCOL_ERROR: "the peer does not speak the controller protocol: is this the controller's port?",
    Status.TIMEOUT: "the peer accepted the connection but never answered the login: is this the controller's port?",
    Status.CONNECTION_LOST: "the peer closed the connection at login: it may not be a controller",
}


def why_login_failed(status: int) -> str:
    """What a failed login's status says about the peer; ``''`` for a
    status that needs no explanation (a refused password says it all)."""
    return _LOGIN_FAILURES.get(status, "")


def peer_greeting(address: str, port: int, timeout: float = PROBE_TIMEOUT) -> bytes:
    """The first bytes a peer sends on a plain connection: unasked (a
    banner), else in answer to an HTTP request; ``b""`` for silence. A
    controller says nothing before a login, so any answer names a peer of
    another kind."""
    try:
        with socket.create_connection((address, port), timeout) as sock:
            sock.settimeout(BANNER_WAIT)
            try:
                return sock.recv(GREETING_BYTES)
            except socket.timeout:
                pass
            sock.settimeout(timeout)
            sock.sendall(HTTP_PROBE)
            return sock.recv(GREETING_BYTES)
    except OSError:
        return b""
