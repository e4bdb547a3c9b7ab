"""The view's side of the controllers' poller processes (poller.py).

ControllerLink starts and owns one controller's poller process, hands it
control commands and takes in what it sends; LinkReader is the one thread
that receives from every poller, and restarts a poller that ended unasked.
The serving process itself never calls a controller.

Shutdown: ControllerLink.stop() asks its poller to end; join() waits for it
(link_messages.STOP_TIME at most), then terminates it (SIGTERM, then SIGKILL).
LinkReader.stop() comes after, so that the pollers' last messages are still
taken in. A poller also ends by itself when the view's end of its pipe
closes: when the view ends in any way, killed included.
"""
import itertools
import multiprocessing
import multiprocessing.connection
import os
import signal
import threading
import time

from . import commands
from .link_messages import (CLAIM, COMMAND, COMMAND_TIMEOUT_MS, GRANT, NOTICE, RESOURCE, RESULT, STATE, STOP,
                            controller_key)

# A fresh interpreter for each poller: a forked copy would inherit the
# serving process's threads, sockets and locks.
SPAWN = multiprocessing.get_context("spawn")
COMMAND_LIMIT = 5.0        # s within which a control request is answered
ANSWER_MARGIN = 0.2        # s of it kept for the answer's way back
# s a granted command may still take: its call's time-out, and the pipe's
# way both ends.
CALL_BUDGET = COMMAND_TIMEOUT_MS / 1000.0 + 0.3
MAX_IN_FLIGHT = 8          # commands handed to a poller and not yet finished by it
TERMINATE_WAIT = 2.0       # s for a poller to end after SIGTERM, then after SIGKILL
RESTART_DELAY = 2.0        # s before a poller that ended unasked is started again
READER_WAKE = 0.25         # s between the reader's looks at its stop request


def _poller_main(pipe, host, port, user, password):
    """Entry of a poller process. The poller module, with the controller
    library, is imported there only: the serving process never needs it."""
    from .poller import run
    run(pipe, host, port, user, password)


class _Waiting:
    """A command handed to the poller, whose browser waits."""

    def __init__(self, deadline):
        self.deadline = deadline  # monotonic time by which the outcome must be known
        self.answered = threading.Event()
        self.result = None
        self.granted = False
        self.closed = False       # the browser has been answered: no grant any more


class ControllerLink:
    def __init__(self, host, port, user, password, hub, notify):
        """notify(text) prints a line for the operator."""
        self.key = controller_key(host, port)
        self._arguments = (host, port, user, password)
        self._hub, self._notify = hub, notify
        self._lock = threading.Lock()
        self._waiting = {}        # command id -> _Waiting
        self._in_flight = set()   # command ids sent whose RESULT has not come
        self._ids = itertools.count(1)
        self._process = None
        self._pipe = None
        self._online = False
        self._last_state = {"key": self.key, "label": self.key}
        self._stopping = False
        self.restart_due = None   # monotonic time to start an ended poller again

    # -- owner's interface (the view's main thread) --------------------------------

    def start(self):
        ours, theirs = SPAWN.Pipe()
        process = SPAWN.Process(target=_poller_main, args=(theirs,) + self._arguments,
                                name="view poller " + self.key, daemon=True)
        process.start()
        theirs.close()  # so that the poller's end, when it goes, reads as the pipe's end here
        with self._lock:
            self._process, self._pipe = process, ours
            self.restart_due = None
            if self._stopping:  # a restart that crossed stop()
                self._send(STOP)

    def stop(self):
        """Asks the poller to end; join() waits for it."""
        with self._lock:
            self._stopping = True
            self.restart_due = None
            self._send(STOP)

    def join(self, timeout):
        """Waits `timeout` s for the poller to end, then ends it; True if it
        ended by itself."""
        process = self._process
        if process is None:
            return True
        process.join(timeout)
        ended = not process.is_alive()
        if not ended:
            process.terminate()
            process.join(TERMINATE_WAIT)
            if process.is_alive():
                try:
                    os.kill(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass  # it ended meanwhile
                process.join(TERMINATE_WAIT)
        return ended

    def close(self):
        """Closes the pipe, once the reader has stopped."""
        with self._lock:
            if self._pipe is not None:
                self._pipe.close()
                self._pipe = None

    # -- commands (handler threads) ------------------------------------------------

    def submit(self, command):
        """Hands `command` to the poller; its outcome (commands.outcome)
        within COMMAND_LIMIT s."""
        waiting = _Waiting(time.monotonic() + COMMAND_LIMIT - ANSWER_MARGIN)
        with self._lock:
            if not self._online:
                return commands.outcome(commands.NOT_SENT, None, "the controller is not connected")
            if len(self._in_flight) >= MAX_IN_FLIGHT:
                return commands.outcome(commands.NOT_SENT, None, "the controller's poller is busy with earlier commands")
            command_id = next(self._ids)
            if not self._send(COMMAND, command_id, command):
                return commands.outcome(commands.NOT_SENT, None, "the controller's poller is not running")
            self._waiting[command_id] = waiting
            self._in_flight.add(command_id)
        waiting.answered.wait(max(0.0, waiting.deadline - time.monotonic()))
        with self._lock:
            del self._waiting[command_id]
            waiting.closed = True
            if waiting.result is not None:
                return waiting.result
            if waiting.granted:
                return commands.outcome(commands.UNKNOWN, None, "sent, and the controller had not answered in time")
            return commands.outcome(commands.NOT_SENT, None,
                                    "the controller was busy with slower requests until the time was up")

    def _send(self, *message):
        """Sends to the poller, under the lock; False if it has gone. Never
        blocks for long: at most MAX_IN_FLIGHT commands and their grants are
        on their way at a time, far less than a pipe holds."""
        if self._pipe is None:
            return False
        try:
            self._pipe.send(message)
        except OSError:
            return False
        return True

    # -- messages from the poller (the reader thread) ----------------------------------

    @property
    def pipe(self):
        """The pipe to read from, or None while the poller is down."""
        return self._pipe

    def receive(self):
        """Takes in one message of the poller."""
        try:
            message = self._pipe.recv()
        except (EOFError, OSError):
            self._poller_ended()
            return
        kind = message[0]
        if kind == STATE:
            self._online = message[1]["status"] == "online"
            self._last_state = message[1]
            self._hub.publish(self.key, message[1])
        elif kind == RESOURCE:
            self._hub.put_resource(self.key, message[1], message[2])
        elif kind == NOTICE:
            self._notify(message[1])
        elif kind == CLAIM:
            self._grant(message[1])
        elif kind == RESULT:
            self._finish(message[1], message[2])

    def _grant(self, command_id):
        with self._lock:
            waiting = self._waiting.get(command_id)
            usable = waiting is not None and not waiting.closed
            granted = usable and waiting.deadline - time.monotonic() >= CALL_BUDGET
            self._send(GRANT, command_id, granted)
            if granted:
                waiting.granted = True
            elif usable:
                # Too late to send it and know the outcome in time: the
                # browser is told so now.
                waiting.result = commands.outcome(commands.NOT_SENT, None,
                                                  "the controller was busy with slower requests until too late")
                waiting.answered.set()

    def _finish(self, command_id, result):
        with self._lock:
            self._in_flight.discard(command_id)
            waiting = self._waiting.get(command_id)
            if waiting is not None and not waiting.closed and waiting.result is None:
                waiting.result = result
                waiting.answered.set()

    def _poller_ended(self):
        with self._lock:
            self._pipe.close()
            self._pipe = None
            self._online = False
            self._in_flight.clear()
            if self._stopping:
                return
            self.restart_due = time.monotonic() + RESTART_DELAY
        self._process.join(TERMINATE_WAIT)
        why = "the view's poller process for it ended (exit status {}); starting it again".format(
            self._process.exitcode)
        self._notify("{}: {}".format(self.key, why))
        self._hub.publish(self.key, dict(self._last_state, status="lost", message=why))

    def restart_if_due(self, now):
        if self.restart_due is not None and now >= self.restart_due and not self._stopping:
            self.start()


class LinkReader:
    """The thread that takes in the messages of every poller."""

    def __init__(self, links):
        self._links = links
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, name="view links", daemon=True)

    def start(self):
        self._thread.start()

    def stop(self, timeout):
        self._stopping.set()
        self._thread.join(timeout)

    def _run(self):
        while not self._stopping.is_set():
            pipes = {link.pipe: link for link in self._links if link.pipe is not None}
            for pipe in multiprocessing.connection.wait(list(pipes), READER_WAKE) if pipes else ():
                pipes[pipe].receive()
            if not pipes:
                self._stopping.wait(READER_WAKE)
            now = time.monotonic()
            for link in self._links:
                link.restart_if_due(now)
