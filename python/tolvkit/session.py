"""A logged-in connection to a controller, with its handlers bridged to
Python's ``logging`` and, when asked, kept up across lost connections.

    with Session("127.0.0.1", 7766, "admin", password) as session:
        pose = session.client.get_agv_current_pose()

Threads. Every ``RpcClient`` call holds the interpreter lock for its whole
duration. libtolv_sdk calls the event and log handlers on a thread of its
own; the handlers that a ``Session`` installs do no more than hand the
event or line on (to ``logging``, to a queue, to a flag) and catch every
exception, so that the library's thread is never held up or broken. Give
``logging`` fast handlers (or a ``logging.handlers.QueueHandler``) when
controller lines are logged. With ``reconnect`` the session owns one more
thread, which connects and logs in again after event ``CONNECTION_LOST``;
``close()`` stops and joins it.

Loggers: ``tolv.controller`` (the log handler's lines, with the source file
and line that the library or controller gave), ``tolv.events`` (every
event, by name) and ``tolv.session`` (this module's own reports).
"""
import logging
import queue
import threading

import pykest_tolv_sdk as sdk

from .codes import Event, Status, describe_event
from .errors import TolvError, check

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 7766
# Library log levels 0..3 as logging levels; anything else counts as an error.
LOG_LEVELS = {0: logging.DEBUG, 1: logging.INFO, 2: logging.WARNING, 3: logging.ERROR}
NO_SOURCE_FILE = "(controller)"
RECONNECT_ATTEMPTS = 5
RECONNECT_INTERVAL = 1.0  # s between attempts
THREAD_JOIN_TIMEOUT = 30.0  # s; a connect and a login, each bounded by the request time-out
_EVENT_LEVELS = {Event.CONNECTION_LOST: logging.WARNING, Event.NAVIGATION_FAILED: logging.WARNING,
                 Event.ASYNC_COMMAND_FAILED: logging.WARNING, Event.BLOCKED: logging.WARNING,
                 Event.LOW_BATTERY: logging.WARNING, Event.WATCHDOG_STOP: logging.WARNING}

controller_log = logging.getLogger("tolv.controller")
event_log = logging.getLogger("tolv.events")
session_log = logging.getLogger("tolv.session")


def _ignore(*_):
    """Installed on close: it drops the strong references that the library's
    handler copies hold to the session (a cycle the garbage collector does
    not see)."""


def log_line_to_logging(level, source_file, line, text):
    """A log handler for ``RpcClient.setLogHandler`` that passes each line
    to the ``tolv.controller`` logger; never raises."""
    try:
        python_level = LOG_LEVELS.get(level, logging.ERROR)
        if controller_log.isEnabledFor(python_level):
            controller_log.handle(controller_log.makeRecord(
                controller_log.name, python_level, source_file or NO_SOURCE_FILE, line, "%s", (text,), None))
    except Exception:  # noqa: BLE001 - a handler must not fail the library's thread
        pass


class Session:
    """Connects and logs in on ``open()`` (or entering a ``with``), raising
    ``TolvError`` with the operation and status when either fails.

    ``on_event(code)`` is called on the library's thread for every event
    (keep it short; its exceptions are logged and dropped). With
    ``event_queue`` true, events also go to ``self.events`` (a
    ``queue.Queue`` of ``Event`` members or ints) for the caller's thread:
    see ``next_event``. With ``reconnect`` true, a lost connection is
    connected and logged in again, at most ``reconnect_attempts`` times
    ``reconnect_interval`` seconds apart per loss.
    """

    def __init__(self, host=DEFAULT_HOST, port=DEFAULT_PORT, user="admin", password="admin",
                 on_event=None, event_queue=False, log_to_logging=True, reconnect=False,
                 reconnect_attempts=RECONNECT_ATTEMPTS, reconnect_interval=RECONNECT_INTERVAL,
                 request_timeout=None):
        self.host, self.port, self.user = host, port, user
        self._password = password
        self._on_event = on_event
        self.events = queue.Queue() if event_queue else None
        self._log_to_logging = log_to_logging
        self._reconnect = reconnect
        self._reconnect_attempts = reconnect_attempts
        self._reconnect_interval = reconnect_interval
        self._request_timeout = request_timeout
        self.client = None
        self.reconnections = 0     # successful reconnections so far
        self.reconnect_error = None  # the TolvError that ended the last failed round
        self._lost = threading.Event()
        self._closing = threading.Event()
        self._up = threading.Event()
        self._reconnector = None

    # ---- opening and closing

    def open(self):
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

    def _connect_and_log_in(self):
        check(self.client.connect(self.host, self.port), "connect to {}:{}".format(self.host, self.port))
        status = self.client.login(self.user, self._password)
        if status != Status.OK:
            self.client.disconnect()
            check(status, "login as {}".format(self.user))
        self._up.set()

    def close(self):
        """Stops the reconnecting thread, logs out and disconnects; safe to
        call twice."""
        if self.client is None:
            return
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

    def _release_client(self):
        self.client.setEventHandler(_ignore)
        self.client.setLogHandler(_ignore)
        self.client = None
        self._up.clear()

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()

    # ---- events

    def _handle_event(self, code):
        """On the library's thread: hands the event on; never raises."""
        try:
            try:
                code = Event(code)
            except ValueError:
                pass
            if code == Event.CONNECTION_LOST:
                self._up.clear()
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

    def next_event(self, timeout=None):
        """The next queued event, or ``None`` after ``timeout`` seconds (at
        once with 0). Needs ``event_queue=True``."""
        if self.events is None:
            raise RuntimeError("open the session with event_queue=True to receive events here")
        try:
            return self.events.get(timeout=timeout) if timeout != 0 else self.events.get_nowait()
        except queue.Empty:
            return None

    def pending_events(self):
        """Every event queued so far, oldest first, without waiting."""
        result = []
        while True:
            event = self.next_event(0)
            if event is None:
                return result
            result.append(event)

    # ---- staying connected

    def wait_connected(self, timeout):
        """True once connected and logged in (again); False after ``timeout``."""
        return self._up.wait(timeout)

    def _keep_connected(self):
        """The reconnecting thread: sleeps until a connection is lost or the
        session closes."""
        while not self._closing.is_set():
            self._lost.wait()
            if self._closing.is_set():
                return
            self._lost.clear()
            self._reconnect_round()

    def _reconnect_round(self):
        for attempt in range(1, self._reconnect_attempts + 1):
            if self._closing.is_set():
                return
            session_log.warning("connection to %s:%s lost: reconnecting (attempt %d of %d)",
                                self.host, self.port, attempt, self._reconnect_attempts)
            self.client.disconnect()  # ends what is left of the old connection
            try:
                self._connect_and_log_in()
            except TolvError as failure:
                self.reconnect_error = failure
                session_log.warning("%s", failure)
                if self._closing.wait(self._reconnect_interval):
                    return
                continue
            self.reconnections += 1
            self.reconnect_error = None
            session_log.info("reconnected to %s:%s", self.host, self.port)
            return
        session_log.error("gave up reconnecting to %s:%s after %d attempts",
                          self.host, self.port, self._reconnect_attempts)
