"""The view's HTTP server.

One thread, the loop, does all socket work without blocking (selectors):
it accepts connections, reads request heads and bodies, writes answers and
feeds every event stream. A GET, answered from memory, is answered on the
loop; any other complete request goes to a small pool of handler threads
(handler_pool), whose answer the loop writes.
So an idle or slow connection costs a buffer, never a thread, and a handler
waiting for a controller holds up no other browser. The process never
calls a controller itself: that is done by the controllers' poller
processes (controller_link).

Limits, so that a flood of connections cannot take the page away:
- MAX_CONNECTIONS open at most, MAX_PER_ADDRESS from one address; past
  either, the connection that has waited longest without a complete
  request makes room (connections.Clients), and a new one is refused only
  when every other is busy;
- a request must arrive in full within REQUEST_TIMEOUT (a new connection's
  first, and each next one on a kept-alive connection), an answer that makes
  no progress for WRITE_TIMEOUT is given up, and a closing answer lingers
  LINGER_TIMEOUT at most for the peer to close first;
- MAX_STREAMS event streams, MAX_STREAMS_PER_ADDRESS from one address.

Shutdown: stop() wakes the loop, which closes every connection and the
listening socket and ends; then the handler threads end, each after the
request it is handling.
"""
import collections
import errno
import secrets
import selectors
import socket
import threading
import time

from .access import Access
from .connections import HANDLING, LINGERING, READING, STREAMING, WRITING, Client, Clients
from .handler_pool import HandlerPool
from .http_request import HEAD_END, MAX_HEAD, HttpError, parse_head
from .responses import Response, event_stream_head
from .routes import Routes

MAX_CONNECTIONS = 512
MAX_PER_ADDRESS = 128
MAX_STREAMS = 64
MAX_STREAMS_PER_ADDRESS = 32
REQUEST_TIMEOUT = 10.0      # s for a request head and body to arrive
WRITE_TIMEOUT = 10.0        # s an answer may go without progress
LINGER_TIMEOUT = 2.0        # s after a closing answer for the peer to close
HANDLER_THREADS = 6
HANDLER_BACKLOG = 64        # complete requests waiting for a handler thread
CONTROL_SLOTS = 4           # handler threads that may wait for a controller at once
ACCEPT_BATCH = 64           # connections accepted per turn of the loop
ACCEPT_PAUSE = 0.1          # s without accepting when out of file descriptors
RECEIVE_SIZE = 16 * 1024
SWEEP_INTERVAL = 0.25       # s between looks for connections past their deadline
STREAM_MIN_INTERVAL = 0.05  # s: at most 20 frames a second to a browser
STREAM_ID_BYTES = 12        # of a stream's id, by which its browser names its selection
STREAM_KEEPALIVE = 5.0      # s of silence after which a stream sends a comment
STREAM_RETRY_MS = 1000      # how soon a browser reconnects a broken stream
LISTEN_BACKLOG = 512
OUT_OF_DESCRIPTORS = (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM)
TOO_MANY_CONNECTIONS = Response.error(503, "too many connections: try again").encode(keep_alive=False)


class ViewServer:
    def __init__(self, bind, port, hub, fleet, token=None, allow_control=False, host_names=()):
        """`fleet` (a tolvkit.fleet.Fleet) takes the commands and has the
        map pictures."""
        self._listener = socket.socket(socket.AF_INET6 if ":" in bind else socket.AF_INET)
        try:
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._listener.bind((bind, port))
            self._listener.listen(LISTEN_BACKLOG)
            self._listener.setblocking(False)
        except OSError:
            self._listener.close()
            raise
        self.port = self._listener.getsockname()[1]
        self.hub = hub
        self.routes = Routes(hub, fleet, Access(self.port, token, host_names), allow_control, CONTROL_SLOTS)
        self._clients = Clients(MAX_CONNECTIONS, MAX_PER_ADDRESS, MAX_STREAMS, MAX_STREAMS_PER_ADDRESS)
        self._selector = selectors.DefaultSelector()
        self._wake_in, self._wake_out = socket.socketpair()
        for end in (self._wake_in, self._wake_out):
            end.setblocking(False)
        self._answers = collections.deque()   # (client, response, keep_alive) from the handler threads
        self._pool = HandlerPool(HANDLER_THREADS, HANDLER_BACKLOG, self.routes.handle, self._deliver)
        self._stopping = False
        self._accept_paused_until = 0.0
        self._next_sweep = 0.0
        self._thread = threading.Thread(target=self._run, name="view http", daemon=True)
        hub.set_listener(self.wake)

    # -- owner's interface -------------------------------------------------------

    def start(self):
        self._pool.start()
        self._thread.start()

    def stop(self, timeout):
        """Closes every connection and the listening socket; the handler
        threads end within `timeout` s."""
        deadline = time.monotonic() + timeout
        self._stopping = True
        self.wake()
        if self._thread.is_alive():
            self._thread.join(timeout)
        else:
            self._close_all()
        self._pool.stop(max(0.0, deadline - time.monotonic()))

    def wake(self):
        """Makes the loop look at its answers and streams now; any thread."""
        try:
            self._wake_out.send(b"\0")
        except OSError:
            pass  # already full, which wakes the loop as well; or closed

    # -- the loop ------------------------------------------------------------------

    def _run(self):
        self._selector.register(self._listener, selectors.EVENT_READ, self._accept)
        self._selector.register(self._wake_in, selectors.EVENT_READ, self._drain_wake)
        try:
            next_due = time.monotonic()
            while not self._stopping:
                for key, events in self._selector.select(max(0.0, next_due - time.monotonic())):
                    if isinstance(key.data, Client):
                        self._on_client(key.data, events)
                    else:
                        key.data()
                now = time.monotonic()
                self._take_answers()
                next_due = min(self._feed_streams(now), self._sweep(now))
        finally:
            self._close_all()

    def _close_all(self):
        for client in self._clients:
            self._close(client)
        self._selector.close()
        for sock in (self._listener, self._wake_in, self._wake_out):
            sock.close()

    def _drain_wake(self):
        try:
            while self._wake_in.recv(RECEIVE_SIZE):
                pass
        except OSError:
            pass  # drained

    def _watch(self, client, events):
        """Registers `client` for `events` (0: none)."""
        try:
            registered = self._selector.get_key(client.sock)
        except KeyError:
            registered = None
        if not events:
            if registered:
                self._selector.unregister(client.sock)
        elif registered is None:
            self._selector.register(client.sock, events, client)
        elif registered.events != events:
            self._selector.modify(client.sock, events, client)

    def _close(self, client):
        if client.closed:
            return
        client.closed = True
        if client.stream_id is not None:
            self.hub.close_stream(client.stream_id)
        self._watch(client, 0)
        self._clients.remove(client)
        client.sock.close()

    # -- accepting -------------------------------------------------------------------

    def _accept(self):
        now = time.monotonic()
        if now < self._accept_paused_until:
            return
        for _ in range(ACCEPT_BATCH):
            try:
                sock, peer = self._listener.accept()
            except BlockingIOError:
                return
            except OSError as error:
                if error.errno not in OUT_OF_DESCRIPTORS:
                    return
                # Room comes from the longest-waiting idle connection, if any.
                oldest = self._clients.oldest_idle()
                if oldest is None:
                    self._pause_accepting(now)
                    return
                self._close(oldest)
                continue
            sock.setblocking(False)
            victims = self._clients.make_room(peer[0])
            if victims is None:
                try:
                    sock.send(TOO_MANY_CONNECTIONS)  # fits the socket's buffer, or the peer is not reading
                except OSError:
                    pass
                sock.close()
                continue
            for victim in victims:
                self._close(victim)
            client = Client(sock, peer[0], now + REQUEST_TIMEOUT)
            self._clients.add(client)
            self._watch(client, selectors.EVENT_READ)

    def _pause_accepting(self, now):
        """Out of descriptors with nothing to close: the listening socket
        stays readable, so the loop stops looking at it for a moment."""
        self._accept_paused_until = now + ACCEPT_PAUSE
        self._selector.unregister(self._listener)

    def _resume_accepting(self, now):
        if self._accept_paused_until and now >= self._accept_paused_until:
            self._accept_paused_until = 0.0
            self._selector.register(self._listener, selectors.EVENT_READ, self._accept)

    # -- reading requests ------------------------------------------------------------

    def _on_client(self, client, events):
        if events & selectors.EVENT_READ:
            self._receive(client)
        if not client.closed and events & selectors.EVENT_WRITE:
            self._send(client)

    def _receive(self, client):
        try:
            data = client.sock.recv(RECEIVE_SIZE)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self._close(client)
        elif client.state == READING:
            client.inbox += data
            self._parse(client)
        # A stream or a lingering connection has nothing more to say: dropped.

    def _parse(self, client):
        """Takes the next request of `client`'s input once it is complete."""
        try:
            if client.request is None:
                end = client.inbox.find(HEAD_END)
                if end < 0 and len(client.inbox) <= MAX_HEAD:
                    return
                if end < 0 or end > MAX_HEAD:
                    raise HttpError(431, "the request head may have {} bytes at most".format(MAX_HEAD))
                request = parse_head(bytes(client.inbox[:end]))
                client.body_length = request.body_length()
                client.request = request
                del client.inbox[:end + len(HEAD_END)]
        except HttpError as error:
            self._answer(client, Response.error(error.status, error.reason, error.headers), keep_alive=False)
            return
        if len(client.inbox) < client.body_length:
            return
        request, client.request = client.request, None
        request.body = bytes(client.inbox[:client.body_length])
        del client.inbox[:client.body_length]
        self._dispatch(client, request)

    def _dispatch(self, client, request):
        refusal = self.routes.refusal(request)
        if refusal is not None:
            self._answer(client, refusal, request.keep_alive)
        elif self.routes.is_stream(request):
            self._start_stream(client)
        elif self.routes.answers_at_once(request):
            # The page, its files, pictures and layouts: answered from memory
            # here, without the way through a handler thread.
            self._answer(client, self.routes.handle(request), request.keep_alive)
        else:
            self._set_state(client, HANDLING, None)
            self._watch(client, 0)
            if not self._pool.submit(client, request):
                self._answer(client, Response.error(503, "the view is busy: try again"), keep_alive=False)

    # -- answering ---------------------------------------------------------------------

    def _deliver(self, client, response, keep_alive):
        """From a handler thread: the answer for `client`'s request."""
        self._answers.append((client, response, keep_alive))
        self.wake()

    def _take_answers(self):
        while self._answers:
            client, response, keep_alive = self._answers.popleft()
            if not client.closed:
                self._answer(client, response, keep_alive)

    def _set_state(self, client, state, deadline):
        client.state = state
        client.deadline = deadline
        self._clients.update(client)

    def _answer(self, client, response, keep_alive):
        client.keep_alive = keep_alive
        client.outbox = memoryview(response.encode(keep_alive))
        self._set_state(client, WRITING, time.monotonic() + WRITE_TIMEOUT)
        self._send(client)

    def _send(self, client):
        if client.outbox is None:
            return  # a write event that the last send made stale
        try:
            sent = client.sock.send(client.outbox)
        except BlockingIOError:
            sent = 0
        except OSError:
            self._close(client)
            return
        now = time.monotonic()
        client.outbox = client.outbox[sent:]
        if client.outbox:
            if sent or client.deadline is None:
                client.deadline = now + WRITE_TIMEOUT  # from the last progress
            self._watch(client, selectors.EVENT_READ | selectors.EVENT_WRITE
                        if client.state == STREAMING else selectors.EVENT_WRITE)
            return
        client.outbox = None
        if client.state == STREAMING:
            client.deadline = None
            self._watch(client, selectors.EVENT_READ)
        elif client.keep_alive:
            self._set_state(client, READING, now + REQUEST_TIMEOUT)
            self._watch(client, selectors.EVENT_READ)
            self._parse(client)  # a request sent right behind the last one
        else:
            # Half-closed, and read until the peer closes: closing with
            # unread input would reset the connection and could lose the
            # answer on its way.
            try:
                client.sock.shutdown(socket.SHUT_WR)
            except OSError:
                self._close(client)
                return
            self._set_state(client, LINGERING, now + LINGER_TIMEOUT)
            self._watch(client, selectors.EVENT_READ)

    # -- event streams -------------------------------------------------------------------

    def _start_stream(self, client):
        if not self._clients.start_stream(client):
            self._answer(client, Response.error(503, "too many open event streams"), keep_alive=False)
            return
        self._set_state(client, STREAMING, None)
        client.stream_id = secrets.token_urlsafe(STREAM_ID_BYTES)
        self.hub.open_stream(client.stream_id)
        self._queue_stream(client, event_stream_head() + "retry: {}\n\n".format(STREAM_RETRY_MS).encode(), 0.0)

    def _queue_stream(self, client, data, now):
        client.outbox = memoryview(data)
        client.last_sent = now
        self._send(client)

    def _feed_streams(self, now):
        """Sends each stream that is free what changed since its last frame
        (at most one frame per STREAM_MIN_INTERVAL; the first is a full one),
        with its selected vehicle's laser points when they are new, or a
        keep-alive comment; a stream still sending its last frame gets the
        changes since then once it is done, so a slow browser skips states
        rather than fall behind. Returns when to look again."""
        next_due = now + STREAM_KEEPALIVE
        version = self.hub.version
        for client in list(self._clients.streams):
            if client.outbox:
                continue
            if client.seen_version != version:
                due = client.last_sent + STREAM_MIN_INTERVAL
                if now >= due:
                    client.seen_version, frame = self.hub.frame(client.seen_version, client.stream_id)
                    self._queue_stream(client, b"data: " + frame + b"\n\n" + self._laser(client), now)
                    due = now + STREAM_MIN_INTERVAL
                next_due = min(next_due, due)
            elif now >= client.last_sent + STREAM_KEEPALIVE:
                self._queue_stream(client, b": keep-alive\n\n", now)
            else:
                next_due = min(next_due, client.last_sent + STREAM_KEEPALIVE)
        return next_due

    def _laser(self, client):
        """The laser frame of the stream's selected vehicle, if new to it."""
        key = self.hub.selection(client.stream_id)
        if key != client.laser_key:
            client.laser_key, client.laser_seen = key, 0
        if key is None:
            return b""
        client.laser_seen, frame = self.hub.laser_frame(key, client.laser_seen)
        return b"event: laser\ndata: " + frame + b"\n\n" if frame else b""

    # -- deadlines -------------------------------------------------------------------------

    def _sweep(self, now):
        """Closes the connections past their deadline; returns when to look
        again."""
        if now < self._next_sweep:
            return self._next_sweep
        self._next_sweep = now + SWEEP_INTERVAL
        self._resume_accepting(now)
        for client in self._clients:
            if client.deadline is None or now < client.deadline:
                continue
            if client.state == READING and (client.inbox or client.request is not None):
                # Answered like any request (and evictable while it goes).
                self._answer(client, Response.error(408, "the request did not arrive in time"), keep_alive=False)
            else:
                self._close(client)
        return self._next_sweep
