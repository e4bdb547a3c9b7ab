"""The server's open connections, counted in all and per address, with the
order in which the idle ones began to wait: when a cap is reached, the one
that has waited longest without sending a complete request makes room, so
that a flood of half-open connections (from any address, the page's own
included) cannot keep a browser out.

Only the server's loop thread uses these objects.
"""
import collections

READING = "reading"      # waiting for a request head and body
HANDLING = "handling"    # a handler thread is answering the request
WRITING = "writing"      # sending an answer
LINGERING = "lingering"  # answered and half-closed, until the peer closes
STREAMING = "streaming"  # an event stream

# States in which a connection may be closed to make room: no request of it
# is being worked on, and any answer it had has been handed to the kernel or
# is being written to a peer that is slow to take it.
EVICTABLE = (READING, WRITING, LINGERING)


class Client:
    __slots__ = ("sock", "address", "state", "inbox", "outbox", "deadline", "keep_alive", "request",
                 "body_length", "seen_version", "last_sent", "closed", "stream_id", "laser_key", "laser_seen")

    def __init__(self, sock, address, deadline):
        self.sock = sock
        self.address = address
        self.state = READING
        self.inbox = bytearray()
        self.outbox = None        # memoryview of what is left to send, or None
        self.deadline = deadline  # monotonic time after which it is given up, or None
        self.keep_alive = False
        self.request = None       # the Request whose body is being read
        self.body_length = 0
        self.seen_version = -1    # of the hub, for a stream
        self.stream_id = None     # a stream's id, by which its browser names its selection
        self.laser_key = None     # the vehicle whose laser points the stream gets
        self.laser_seen = 0       # the version of those points it got last
        self.last_sent = 0.0
        self.closed = False


class Clients:
    def __init__(self, max_total, max_per_address, max_streams, max_streams_per_address):
        self._max_total, self._max_per_address = max_total, max_per_address
        self._max_streams, self._max_streams_per_address = max_streams, max_streams_per_address
        self._all = set()
        self._per_address = collections.Counter()
        self._streams = set()
        self._streams_per_address = collections.Counter()
        # Evictable connections, oldest waiting first: in all and per address.
        self._idle = collections.OrderedDict()
        self._idle_by_address = collections.defaultdict(collections.OrderedDict)

    def __iter__(self):
        return iter(list(self._all))

    def __len__(self):
        return len(self._all)

    @property
    def streams(self):
        return self._streams

    def add(self, client):
        self._all.add(client)
        self._per_address[client.address] += 1
        self.update(client)

    def remove(self, client):
        if client not in self._all:
            return
        self._all.discard(client)
        self._forget_idle(client)
        self._uncount(self._per_address, client.address)
        if client in self._streams:
            self._streams.discard(client)
            self._uncount(self._streams_per_address, client.address)

    def update(self, client):
        """Call after a change of `client.state`: an evictable connection
        goes to the back of the queue, as the newest to wait."""
        self._forget_idle(client)
        if client.state in EVICTABLE:
            self._idle[client] = None
            self._idle_by_address[client.address][client] = None

    def start_stream(self, client):
        """Counts `client` as a stream; False (nothing counted) when its
        address or the view has as many as allowed."""
        if len(self._streams) >= self._max_streams or \
                self._streams_per_address[client.address] >= self._max_streams_per_address:
            return False
        self._streams.add(client)
        self._streams_per_address[client.address] += 1
        return True

    def make_room(self, address):
        """The connections to close so that one more from `address` fits, or
        None when it cannot (every one of them is busy)."""
        victims = []
        if self._per_address[address] >= self._max_per_address:
            oldest = next(iter(self._idle_by_address.get(address, ())), None)
            if oldest is None:
                return None
            victims.append(oldest)
        if len(self._all) - len(victims) >= self._max_total:
            oldest = next((c for c in self._idle if c not in victims), None)
            if oldest is None:
                return None
            victims.append(oldest)
        return victims

    def oldest_idle(self):
        return next(iter(self._idle), None)

    def _forget_idle(self, client):
        self._idle.pop(client, None)
        by_address = self._idle_by_address.get(client.address)
        if by_address is not None:
            by_address.pop(client, None)
            if not by_address:
                del self._idle_by_address[client.address]

    @staticmethod
    def _uncount(counter, address):
        counter[address] -= 1
        if counter[address] <= 0:
            del counter[address]
