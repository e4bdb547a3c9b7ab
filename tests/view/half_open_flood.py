"""A flood of half-open connections to a server on this machine, for the
view's tests and its load bench: each connection sends the start of a
request head, then nothing, and one that the server closes is opened
again, so that `count` stay open for as long as the flood runs.

Loopback only, bounded in count and in time: the thread stops by itself
after `longest` seconds.
"""
import resource
import selectors
import socket
import threading
import time

PARTIAL_HEAD = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Waiting: "
CONNECT_TIMEOUT = 1.0
LOOK_INTERVAL = 0.05   # s between looks for connections that the server closed
SPARE_DESCRIPTORS = 256


def allow_descriptors(count):
    """Raises this process's descriptor limit to `count` plus some spare,
    as far as the hard limit allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + SPARE_DESCRIPTORS
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))


class HalfOpenFlood(threading.Thread):
    def __init__(self, port, count, longest, host="127.0.0.1"):
        super().__init__(name="half-open flood", daemon=True)
        self.address = (host, port)
        self.count, self.longest = count, longest
        self.opened = 0           # connections made so far, re-openings included
        self.failed = 0           # connection attempts that failed
        self.reached = threading.Event()  # set once `count` were open at the same time
        self._stopping = threading.Event()
        allow_descriptors(count)

    def stop(self, timeout=10.0):
        self._stopping.set()
        self.join(timeout)

    def _open(self, selector):
        try:
            sock = socket.create_connection(self.address, CONNECT_TIMEOUT)
            sock.sendall(PARTIAL_HEAD)
        except OSError:
            self.failed += 1
            return
        sock.setblocking(False)
        selector.register(sock, selectors.EVENT_READ)
        self.opened += 1

    def run(self):
        deadline = time.monotonic() + self.longest
        with selectors.DefaultSelector() as selector:
            try:
                while not self._stopping.is_set() and time.monotonic() < deadline:
                    while len(selector.get_map()) < self.count and not self._stopping.is_set():
                        self._open(selector)
                    if len(selector.get_map()) >= self.count:
                        self.reached.set()
                    # Whatever the server says (a refusal, or its end) closes
                    # the connection: it is opened again on the next round.
                    for key, _ in selector.select(LOOK_INTERVAL):
                        selector.unregister(key.fileobj)
                        key.fileobj.close()
            finally:
                for key in list(selector.get_map().values()):
                    key.fileobj.close()
