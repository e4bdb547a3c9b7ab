"""A few threads that turn complete requests into answers, for the server's
loop, which must never wait on a handler.

Owned by the server: start() once, stop() once; stop ends every thread
after the request it is handling (each bounded by the control time limit)
or within IDLE_WAKE when it has none, within the time given.
"""
import queue
import sys
import threading
import time
import traceback

from .responses import Response

IDLE_WAKE = 1.0   # s an idle thread waits for work before it looks at the stop request


class HandlerPool:
    def __init__(self, size, backlog, handle, deliver):
        """handle(request) gives a Response; deliver(client, response,
        keep_alive) hands it back to the loop."""
        self._handle, self._deliver = handle, deliver
        self._queue = queue.Queue(backlog)
        self._stopping = threading.Event()
        self._threads = [threading.Thread(target=self._run, name="view handler {}".format(i), daemon=True)
                         for i in range(size)]

    def start(self):
        for thread in self._threads:
            thread.start()

    def submit(self, client, request):
        """False when the backlog is full: the caller answers 'busy'."""
        try:
            self._queue.put_nowait((client, request))
        except queue.Full:
            return False
        return True

    def _run(self):
        while not self._stopping.is_set():
            try:
                item = self._queue.get(timeout=IDLE_WAKE)
            except queue.Empty:
                continue
            if item is None:
                continue  # stop() waking the thread
            client, request = item
            try:
                response = self._handle(request)
            except Exception:  # noqa: BLE001 - a fault of the view, reported and answered
                traceback.print_exc(file=sys.stderr)
                response = Response.error(500, "the view failed on this request")
            self._deliver(client, response, request.keep_alive)

    def stop(self, timeout):
        """Requests still waiting are dropped: the server has closed their
        connections."""
        deadline = time.monotonic() + timeout
        self._stopping.set()
        for _ in self._threads:
            try:
                self._queue.put_nowait(None)
            except queue.Full:
                break  # the threads find the stop request within IDLE_WAKE
        for thread in self._threads:
            if thread.is_alive():
                thread.join(max(0.0, deadline - time.monotonic()))
