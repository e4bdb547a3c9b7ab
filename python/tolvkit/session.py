"""A logged-in connection to a controller, with its handlers bridged to
Python's ``logging`` and, when asked, kept up across lost connections.

    with Session("localhost", 7766, "admin", password) as session:
        pose = session.checked.get_agv_current_pose()   # raises TolvError on failure

Addresses. The host may be a name: it is resolved before any client call,
within ``endpoints.RESOLVE_TIMEOUT`` seconds, and each of its addresses is
tried in turn. A connection that fails is explained (refused, no answer,
unreachable, a peer that does not speak the controller protocol).

Versions. After the login the session reads the controller's details
(``session.details``); a controller that speaks another protocol version
than this tolvkit is reported on ``tolv.session`` as a warning.

Threads. Every ``RpcClient`` call holds the interpreter lock for its whole
duration. libtolv_sdk calls the event and log handlers on a thread of its
own; the handlers that a ``Session`` installs do no more than hand the
event or line on (to ``logging``, to a queue, to a flag) and catch every
exception, so that the library's thread is never held up or broken. Give
``logging`` fast handlers (or a ``logging.handlers.QueueHandler``) when
controller lines are logged. With ``reconnect`` the session owns one more
thread, which connects and logs in again after event ``CONNECTION_LOST``,
with a growing pause between attempts; ``close()`` stops and joins it.

Closing. ``close()`` (leaving the ``with`` block, whatever ends it) first
cancels the navigation tasks of ``tolvkit.tasks`` that have not ended on
this client and stops its ``SpeedControl``, then logs out.

Loggers: ``tolv.controller`` (the log handler's lines, with the source file
and line that the library or controller gave), ``tolv.events`` (every
event, by name) and ``tolv.session`` (this module's own reports).
"""
import logging
import queue
import threading
from typing import Any, Callable, Dict, List, Optional

import pykest_tolv_sdk as sdk

from . import endpoints, underway
from ._version import PROTOCOL_VERSION
from .codes import Event, Status, describe_event
from .errors import (Checked, ConnectFailed, TolvError, call_checked, error_for, forget_session_link,
                     note_link_lost, note_session_link)

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 7766
# Library log levels 0..3 as logging levels; anything else counts as an error.
LOG_LEVELS = {0: logging.DEBUG, 1: logging.INFO, 2: logging.WARNING, 3: logging.ERROR}
NO_SOURCE_FILE = "(controller)"
RECONNECT_INTERVAL = 0.5   # s before the first reconnection attempt after a loss
RECONNECT_BACKOFF = 2.0    # each failed attempt multiplies the pause by this,
RECONNECT_LONGEST = 8.0    # up to this many seconds
THREAD_JOIN_TIMEOUT = 30.0  # s; a connect and a login, each bounded by the request time-out
_EVENT_LEVELS: Dict[int, int] = {Event.CONNECTION_LOST: logging.WARNING, Event.NAVIGATION_FAILED: logging.WARNING,
                 Event.ASYNC_COMMAND_FAILED: logging.WARNING, Event.BLOCKED: logging.WARNING,
                 Event.LOW_BATTERY: logging.WARNING, Event.WATCHDOG_STOP: logging.WARNING}

controller_log = logging.getLogger("tolv.controller")
event_log = logging.getLogger("tolv.events")
session_log = logging.getLogger("tolv.session")

EventCallback = Callable[[int], None]


def _ignore(*_: Any) -> None:
    """Installed on close: it drops the strong references that the library's
    handler copies hold to the session (a cycle the garbage collector does
    not see)."""


def log_line_to_logging(level: int, source_file: str, line: int, text: str) -> None:
    """A log handler for ``RpcClient.setLogHandler`` that passes each line
    to the ``tolv.controller`` logger; never raises."""
    try:
        python_level = LOG_LEVELS.get(level, logging.ERROR)
        if controller_log.isEnabledFor(python_level):
            controller_log.handle(controller_log.makeRecord(
                controller_log.name, python_level, source_file or NO_SOURCE_FILE, line, "%s", (text,), None))
    except Exception:  # noqa: BLE001 - a handler must not fail the library's thread
        pass


def endpoint_text(host: str, port: int) -> str:
    """``host:port``, an IPv6 address in brackets."""
    return ("[{}]:{}" if ":" in host else "{}:{}").format(host, port)


def connect(client: Any, host: str, port: int) -> str:
    """Connects ``client`` to ``host`` (a name or a numeric address) and
    returns the numeric address that answered; ``ConnectFailed`` says why
    none did."""
    what = "connect to {}".format(endpoint_text(host, port))
    try:
        addresses = endpoints.resolve(host, port)
    except endpoints.ResolveError as failure:
        raise ConnectFailed(Status.CONNECT_FAILED, what, str(failure))
    status = Status.OK
    for address in addresses:
        status = client.connect(address, port)
        if status == Status.OK:
            return address
        if status != Status.CONNECT_FAILED:
            break  # the port or the client's state is at fault, not this address
    text = endpoints.why_connect_failed(addresses[0], port) if status == Status.CONNECT_FAILED else ""
    raise error_for(status, what, text)


class Session:
    """Connects and logs in on ``open()`` (or entering a ``with``), raising
    ``TolvError`` with the step and status when either fails
    (``ConnectFailed``, with what is known about why).

    ``on_event(code)`` is called on the library's thread for every event
    (keep it short; its exceptions are logged and dropped). With
    ``event_queue`` true, events also go to ``self.events`` (a
    ``queue.Queue`` of ``Event`` members or ints) for the caller's thread:
    see ``next_event``. With ``reconnect`` true, a lost connection is
    connected and logged in again, with a pause between attempts that
    grows from ``reconnect_interval`` up to ``RECONNECT_LONGEST`` seconds,
    for as long as the session is open, or at most ``reconnect_attempts``
    times per loss when that is given.
    """

    def __init__(self, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT, user: str = "admin",
                 password: str = "admin", on_event: Optional[EventCallback] = None, event_queue: bool = False,
                 log_to_logging: bool = True, reconnect: bool = False, reconnect_attempts: Optional[int] = None,
                 reconnect_interval: float = RECONNECT_INTERVAL, request_timeout: Optional[int] = None) -> None:
        self.host, self.port, self.user = host, port, user
        self._password = password
        self._on_event = on_event
        self.events: "Optional[queue.Queue[Any]]" = queue.Queue() if event_queue else None
        self._log_to_logging = log_to_logging
        self._reconnect = reconnect
        self._reconnect_attempts = reconnect_attempts
        self._reconnect_interval = reconnect_interval
        self._request_timeout = request_timeout
        self.client = None  # type: Any
        self.address = None  # type: Optional[str]  # the numeric address that answered
        self.details = None  # type: Any  # the controller's TolvDetails, read after each login
        self.reconnections = 0     # successful reconnections so far
        self.reconnect_error = None  # type: Optional[TolvError]  # the failure of the latest attempt
        self._lost = threading.Event()
        self._closing = threading.Event()
        self._up = threading.Event()
        self._reconnector = None  # type: Optional[threading.Thread]

    @property
    def checked(self) -> Checked:
        """The client's operations, raising ``TolvError`` on a failure
        status or a failed read (``tolvkit.errors.Checked``)."""
        if self.client is None:
            raise RuntimeError("the session is not open")
        return Checked(self.client)

    # ---- opening and closing

    def open(self) -> "Session":
        if self.client is not None:
            raise RuntimeError("the session is open already")
        client = sdk.RpcClient()
        self.client = client
        self._closing.clear()
        self._lost.clear()
        # Handlers first, so that the connection's own events reach them.
        if self._log_to_logging:
            client.setLogHandler(log_line_to_logging)
        client.setEventHandler(self._handle_event)
        try:
            if self._request_timeout is not None:
                client.setRequestTimeout(self._request_timeout)
            self._connect_and_log_in()
        except BaseException:
            self._release_client()
            raise
        if self._reconnect:
            self._reconnector = threading.Thread(target=self._keep_connected, name="tolv-reconnect", daemon=True)
            self._reconnector.start()
        return self

    def _connect_and_log_in(self) -> None:
        self.address = connect(self.client, self.host, self.port)
        status = self.client.login(self.user, self._password)
        if status != Status.OK:
            self.client.disconnect()
            # Whatever went wrong, no session was made: a connect that failed.
            raise ConnectFailed(status, "login as {} at {}".format(self.user, endpoint_text(self.host, self.port)),
                                endpoints.why_login_failed(status))
        self.details = call_checked(self.client, "get_agv_details", what="read the controller's details")
        if self.details.communication_version != PROTOCOL_VERSION:
            session_log.warning("the controller at %s speaks protocol version %s; this tolvkit speaks version %s",
                                endpoint_text(self.host, self.port), self.details.communication_version,
                                PROTOCOL_VERSION)
        note_session_link(self.client, endpoint_text(self.host, self.port), self._reconnect)
        self._up.set()

    def close(self) -> None:
        """Cancels the client's unfinished navigation tasks and stops its
        speed control (``tolvkit.underway``), then stops the reconnecting
        thread, logs out and disconnects; safe to call twice."""
        if self.client is None:
            return
        # First, while the link can still carry the cancel.
        underway.stop_all(self.client)
        self._closing.set()
        self._lost.set()  # wakes the reconnecting thread
        if self._reconnector is not None:
            self._reconnector.join(THREAD_JOIN_TIMEOUT)
            if self._reconnector.is_alive():
                session_log.error("the reconnecting thread did not end within %s s", THREAD_JOIN_TIMEOUT)
            self._reconnector = None
        client = self.client
        if client.hasLogined():
            client.logout()
        client.disconnect()
        self._release_client()

    def _release_client(self) -> None:
        forget_session_link(self.client)
        self.client.setEventHandler(_ignore)
        self.client.setLogHandler(_ignore)
        self.client = None
        self._up.clear()

    def __enter__(self) -> "Session":
        return self.open()

    def __exit__(self, *exc: Any) -> None:
        self.close()

    # ---- events

    def _handle_event(self, code: int) -> None:
        """On the library's thread: hands the event on; never raises."""
        try:
            try:
                code = Event(code)
            except ValueError:
                pass
            if code == Event.CONNECTION_LOST:
                self._up.clear()
                client = self.client
                if client is not None:
                    note_link_lost(client)
                self._lost.set()
            event_log.log(_EVENT_LEVELS.get(code, logging.INFO), "event %s", describe_event(code))
            if self.events is not None:
                self.events.put_nowait(code)
            if self._on_event is not None:
                self._on_event(code)
        except Exception:  # noqa: BLE001 - see the docstring
            try:
                session_log.exception("the event handler failed on event %s", code)
            except Exception:  # noqa: BLE001
                pass

    def next_event(self, timeout: Optional[float] = None) -> Any:
        """The next queued event, or ``None`` after ``timeout`` seconds (at
        once with 0). Needs ``event_queue=True``."""
        if self.events is None:
            raise RuntimeError("open the session with event_queue=True to receive events here")
        try:
            return self.events.get(timeout=timeout) if timeout != 0 else self.events.get_nowait()
        except queue.Empty:
            return None

    def pending_events(self) -> List[Any]:
        """Every event queued so far, oldest first, without waiting."""
        result: List[Any] = []
        while True:
            event = self.next_event(0)
            if event is None:
                return result
            result.append(event)

    # ---- staying connected

    def wait_connected(self, timeout: float) -> bool:
        """True once connected and logged in (again); False after ``timeout``."""
        return self._up.wait(timeout)

    def _keep_connected(self) -> None:
        """The reconnecting thread: sleeps until a connection is lost or the
        session closes."""
        while not self._closing.is_set():
            self._lost.wait()
            if self._closing.is_set():
                return
            self._lost.clear()
            self._reconnect_round()

    def _reconnect_round(self) -> None:
        pause = self._reconnect_interval
        attempt = 0
        where = endpoint_text(self.host, self.port)
        while self._reconnect_attempts is None or attempt < self._reconnect_attempts:
            if self._closing.wait(pause):
                return
            attempt += 1
            self.client.disconnect()  # ends what is left of the old connection
            try:
                self._connect_and_log_in()
            except TolvError as failure:
                self.reconnect_error = failure
                # The first failure and then every tenth: a long outage does not flood the log.
                if attempt == 1 or attempt % 10 == 0:
                    session_log.warning("reconnecting to %s, attempt %d: %s", where, attempt, failure)
                pause = min(pause * RECONNECT_BACKOFF, RECONNECT_LONGEST)
                continue
            self.reconnections += 1
            self.reconnect_error = None
            session_log.info("reconnected to %s", where)
            return
        session_log.error("gave up reconnecting to %s after %d attempts", where, attempt)
