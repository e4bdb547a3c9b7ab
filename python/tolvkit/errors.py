"""Status codes and failed reads turned into exceptions.

``RpcClient`` operations that act return an ``int`` status; ``check``
raises ``TolvError`` for anything but ``Status.OK``::

    check(client.set_nav_goal(goal), "set_nav_goal")

Operations that read return a record, a list or a string, and on failure
the default one: a pose of (0, 0, 0), a running mode of ``NONE``. Only
``client.errorCode()``, asked right after the call, tells the two apart.
``checked(client)`` asks it for you::

    pose = checked(client).get_agv_current_pose()   # raises instead of (0, 0, 0)

A failure whose status says that the link to the controller is gone raises
``ConnectionLost``, a ``TolvError``; a connection that could not be made,
``ConnectFailed``.
"""
import threading
import time
from typing import Any, Dict, Optional, Tuple

from .codes import Status, describe_status

# Every RpcClient call holds the interpreter lock for its whole duration, so
# calls never run in parallel anyway; this lock only keeps another thread's
# call from slipping in between a call and its errorCode().
_CALLS = threading.RLock()
CALL_LOCK_TIMEOUT = 120.0  # s: the longest call (a grid transfer) is bounded by the request time-out

# Statuses that say the link itself failed, not the request.
LINK_STATUSES = frozenset((Status.NOT_CONNECTED, Status.NOT_LOGGED_IN, Status.TIMEOUT, Status.CONNECTION_LOST))
# Refusals that the controller explains in its list of current errors when
# it refuses: for any other status, that list says nothing about this
# request (it may hold an earlier navigation's failure).
EXPLAINED_BY_ERROR_LIST = frozenset((Status.UNREACHABLE, Status.NOT_ALLOWED, Status.WRONG_STATE,
                                     Status.NO_CHARGING_BOARD))
# The operations of RpcClient that manage the session rather than ask the
# controller: errorCode() does not report on them.
SESSION_OPERATIONS = frozenset(("setLogHandler", "connect", "disconnect", "hasConnected", "login", "logout",
                                "hasLogined", "setRequestTimeout", "setEventHandler", "setExceptionFree",
                                "errorCode"))


# The links that a Session made, by id(client): (where, when it was seen
# lost or None, whether the session reconnects). The session alone ends
# them, so NOT_CONNECTED on such a client means a lost link: the library
# answers that status for a client never connected too, and the error
# names the lost link instead.
_session_links = {}  # type: Dict[int, Tuple[str, Optional[float], bool]]
# Statuses that, on a session's client, mean that its link was lost.
LOST_LINK_STATUSES = frozenset((Status.NOT_CONNECTED, Status.CONNECTION_LOST))


def note_session_link(client: Any, where: str, reconnecting: bool) -> None:
    """Remembers that a session connected ``client`` to ``where``."""
    _session_links[id(client)] = (where, None, reconnecting)


def note_link_lost(client: Any) -> None:
    """Remembers when the session's link was seen lost (its event)."""
    link = _session_links.get(id(client))
    if link is not None and link[1] is None:
        _session_links[id(client)] = (link[0], time.monotonic(), link[2])


def forget_session_link(client: Any) -> None:
    """The session let ``client`` go."""
    _session_links.pop(id(client), None)


def lost_link_text(client: Any) -> str:
    """``'the link to HOST:PORT was lost 2.1 s ago'`` for a client that a
    session connected, else ``''``."""
    link = _session_links.get(id(client))
    if link is None:
        return ""
    where, when, reconnecting = link
    text = "the link to {} was lost".format(where)
    if when is not None:
        text += " {:.1f} s ago".format(time.monotonic() - when)
    return text + ("; the session is reconnecting" if reconnecting else "")


def failure_text(client: Any, status: int) -> str:
    """What else the error for ``status`` should say: the controller's
    current errors for a refusal that they explain, the lost link for a
    failed link, else ``''``. Never raises."""
    if client is None:
        return ""
    if status in EXPLAINED_BY_ERROR_LIST:
        return controller_error_text(client)
    return lost_link_text(client) if status in LOST_LINK_STATUSES else ""


class TolvError(RuntimeError):
    """An operation failed.

    Attributes: ``status`` (the ``int`` code, a ``Status`` member when the
    code is known), ``operation`` (what was being done, naming its
    subject: ``"navigate to station 'X9'"``) and ``text`` (what else is
    known: the controller's current errors, a diagnosis of the link; empty
    otherwise). ``str(error)`` is ``"<operation> failed: <status>[: <text>]"``.
    """

    def __init__(self, status: int, operation: str, text: str = "") -> None:
        try:
            status = Status(status)
        except ValueError:
            pass
        self.status = status
        self.operation = operation
        self.text = text
        message = "{} failed: {}".format(operation, describe_status(status))
        if text:
            message += ": " + text
        super().__init__(message)

    def __reduce__(self) -> Tuple[type, Tuple[int, str, str]]:
        # Keeps the three attributes when the error crosses a process boundary.
        return (type(self), (int(self.status), self.operation, self.text))


class ConnectionLost(TolvError):
    """The link to the controller is gone or does not answer: not connected,
    not logged in, no answer in time, or the connection broke. What the
    vehicle does meanwhile is up to the controller: it finishes a
    navigation on its own, and stops speed control at its watchdog."""


class ConnectFailed(TolvError):
    """No connection could be made, or the peer is not a controller that
    accepted the login; ``text`` says which, as far as it can be told."""


def error_for(status: int, operation: str, text: str = "") -> TolvError:
    """The ``TolvError`` (or subclass) for a failure status."""
    if status in LINK_STATUSES:
        return ConnectionLost(status, operation, text)
    if status in (Status.CONNECT_FAILED, Status.LOGIN_REFUSED):
        return ConnectFailed(status, operation, text)
    return TolvError(status, operation, text)


def check(status: int, operation: str, client: Any = None) -> int:
    """Returns ``status`` when it is ``Status.OK``; raises ``TolvError``
    (``ConnectionLost`` for a failed link) otherwise.

    With ``client`` given, and a refusal that the controller explains in
    its list of current errors (unreachable goal, not allowed, wrong state,
    no charging board), the error's text holds those entries
    (``controller_error_text``); for a failed link whose loss a session
    saw, it names the lost link (``failure_text``).
    """
    if status == Status.OK:
        return status
    raise error_for(status, operation, failure_text(client, status))


def controller_error_text(client: Any) -> str:
    """The controller's current error entries as ``'<code> <text>; ...'``,
    with ``errorCodeDecoder``'s text where it adds to the entry's name, or
    ``''``.

    Never raises: a failing query yields ``''``, so that reporting one
    failure cannot hide it behind another.
    """
    try:
        if not client.hasLogined():
            return ""
        parts = []
        for entry in client.get_current_error_codes():
            words = [str(entry.error_code)]
            for text in (entry.name, client.error_code_decoder(entry.error_code)):
                if text and not any(text in word for word in words):
                    words.append(text)
            parts.append(" ".join(words))
        return "; ".join(parts)
    except Exception:  # noqa: BLE001 - see the docstring
        return ""


def call_checked(client: Any, operation: str, *args: Any, what: Optional[str] = None, **kwargs: Any) -> Any:
    """Calls ``client.<operation>(*args, **kwargs)`` and returns its result,
    or raises ``TolvError`` (``ConnectionLost`` for a failed link) when
    ``client.errorCode()`` reports a failure; ``what`` names the step in the
    error (default: the operation's name)."""
    bound = getattr(client, operation)
    if not _CALLS.acquire(timeout=CALL_LOCK_TIMEOUT):
        raise error_for(Status.TIMEOUT, what or operation, "another thread's call did not end")
    try:
        result = bound(*args, **kwargs)
        status = client.errorCode()
    finally:
        _CALLS.release()
    if status != Status.OK:
        raise error_for(status, what or operation, failure_text(client, status))
    return result


class Checked:
    """A view of an ``RpcClient`` whose controller operations raise instead
    of returning a failure status or a default record::

        calls = checked(client)
        pose = calls.get_agv_current_pose()      # TolvError, never (0, 0, 0) on failure
        calls.set_nav_goal(goal)                 # TolvError on any status but OK

    Session operations (``connect``, ``login``, ``errorCode``, ...) pass
    through unchanged. When several threads share a client, make every call
    through ``Checked`` (or ``call_checked``): its lock keeps each call and
    its ``errorCode()`` together.
    """

    __slots__ = ("client",)

    def __init__(self, client: Any) -> None:
        self.client = client

    def __getattr__(self, name: str) -> Any:
        attribute = getattr(self.client, name)
        if name in SESSION_OPERATIONS or name.startswith("_") or not callable(attribute):
            return attribute

        def call(*args: Any, **kwargs: Any) -> Any:
            return call_checked(self.client, name, *args, **kwargs)

        call.__name__ = name
        call.__doc__ = attribute.__doc__
        return call


def checked(client: Any) -> Checked:
    """``Checked(client)``: the client's operations, raising on failure."""
    return Checked(client)

