"""A bare MessagePack-RPC connection to tolv-sim on a plain socket, for
suites that must behave as no well-mannered client does: pipeline without
reading, stop in the middle of a message, send bytes at will.

    with RawConnection(sim.port) as raw:
        raw.login()
        raw.send_request(7, "getAgvCurrentPose", [])
        kind, msgid, error, result = raw.read_response(7)

Only what the protocol uses (docs/protocol.md) is encoded and decoded:
nil, booleans, integers, floats (written as float64), str (Python str as
UTF-8, bytes as bin), arrays (lists, tuples) and maps (dicts).
"""
import select
import socket
import struct
import time

from tolvkit.simulator import DEFAULT_PASSWORD, DEFAULT_USER, LOOPBACK

REQUEST, RESPONSE, NOTIFICATION = 0, 1, 2
READ_TIMEOUT = 10.0  # s for an expected message
_READ_SIZE = 1 << 16
_SEND_SIZE = 1 << 22


def _length_header(size, fix_tag, fix_limit, tags):
    """The header of a str/bin/array/map of `size` elements or bytes: the fix
    form below `fix_limit` (when there is one), else the 8/16/32-bit forms."""
    if fix_tag is not None and size < fix_limit:
        return bytes([fix_tag | size])
    for tag, form, limit in zip(tags, ("B", ">H", ">I"), (1 << 8, 1 << 16, 1 << 32)):
        if tag is not None and size < limit:
            return bytes([tag]) + struct.pack(form, size)
    raise ValueError("too large for MessagePack: %d" % size)


def encode(value):
    """The MessagePack bytes of `value`."""
    if value is None:
        return b"\xc0"
    if value is True or value is False:
        return b"\xc3" if value else b"\xc2"
    if isinstance(value, int):
        if 0 <= value < 128:
            return bytes([value])
        if -32 <= value < 0:
            return struct.pack("b", value)
        return b"\xd3" + struct.pack(">q", value) if value < 0 else b"\xcf" + struct.pack(">Q", value)
    if isinstance(value, float):
        return b"\xcb" + struct.pack(">d", value)
    if isinstance(value, str):
        data = value.encode("utf-8")
        return _length_header(len(data), 0xa0, 32, (0xd9, 0xda, 0xdb)) + data
    if isinstance(value, (bytes, bytearray)):
        return _length_header(len(value), None, 0, (0xc4, 0xc5, 0xc6)) + bytes(value)
    if isinstance(value, (list, tuple)):
        return _length_header(len(value), 0x90, 16, (None, 0xdc, 0xdd)) + b"".join(encode(v) for v in value)
    if isinstance(value, dict):
        return _length_header(len(value), 0x80, 16, (None, 0xde, 0xdf)) + b"".join(
            encode(k) + encode(v) for k, v in value.items())
    raise TypeError("cannot encode %r" % (value,))


def bin_header(size):
    """The header of a bin of `size` bytes, to send a blob in pieces."""
    return _length_header(size, None, 0, (0xc4, 0xc5, 0xc6))


class _Incomplete(Exception):
    """More bytes are needed."""


class _Decoder:
    """Decodes one value at `offset` of `data`; raises _Incomplete."""

    _FIXED = {0xca: ">f", 0xcb: ">d", 0xcc: "B", 0xcd: ">H", 0xce: ">I", 0xcf: ">Q",
              0xd0: "b", 0xd1: ">h", 0xd2: ">i", 0xd3: ">q"}
    _SIZED = {0xd9: ("B", "str"), 0xda: (">H", "str"), 0xdb: (">I", "str"),
              0xc4: ("B", "bin"), 0xc5: (">H", "bin"), 0xc6: (">I", "bin"),
              0xdc: (">H", "array"), 0xdd: (">I", "array"), 0xde: (">H", "map"), 0xdf: (">I", "map")}

    def __init__(self, data, offset=0):
        self.data, self.offset = data, offset

    def _take(self, size):
        if self.offset + size > len(self.data):
            raise _Incomplete()
        chunk = self.data[self.offset:self.offset + size]
        self.offset += size
        return chunk

    def _unpack(self, form):
        return struct.unpack(form, self._take(struct.calcsize(form)))[0]

    def value(self):
        tag = self._take(1)[0]
        if tag < 0x80:
            return tag
        if tag >= 0xe0:
            return tag - 0x100
        if 0x80 <= tag <= 0x8f:
            return self._compound("map", tag & 0x0f)
        if 0x90 <= tag <= 0x9f:
            return self._compound("array", tag & 0x0f)
        if 0xa0 <= tag <= 0xbf:
            return self._compound("str", tag & 0x1f)
        if tag in (0xc0, 0xc2, 0xc3):
            return {0xc0: None, 0xc2: False, 0xc3: True}[tag]
        if tag in self._FIXED:
            return self._unpack(self._FIXED[tag])
        if tag in self._SIZED:
            form, kind = self._SIZED[tag]
            return self._compound(kind, self._unpack(form))
        raise ValueError("unexpected MessagePack tag 0x%02x" % tag)

    def _compound(self, kind, size):
        if kind == "str":
            return self._take(size).decode("utf-8", "surrogateescape")
        if kind == "bin":
            return bytes(self._take(size))
        if kind == "array":
            return [self.value() for _ in range(size)]
        entries = {}
        for _ in range(size):
            key = self.value()  # before its value: a comprehension would not keep this order in 3.6
            entries[key] = self.value()
        return entries


class RawConnection:
    """One TCP connection to tolv-sim; a context manager that closes it."""

    def __init__(self, port, host=LOOPBACK, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer is not None:
            # Set before connecting, so that the window stays this small.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect((host, port))
        self._received = bytearray()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def send_request(self, msgid, method, params):
        self.sock.sendall(encode([REQUEST, msgid, method, params]))

    def send_until_blocked(self, data, stall_seconds):
        """Sends `data` until all is sent, the peer takes nothing more for
        `stall_seconds` or closes; returns the number of bytes sent."""
        sent = 0
        view = memoryview(data)
        try:
            while sent < len(data) and select.select([], [self.sock], [], stall_seconds)[1]:
                try:
                    sent += self.sock.send(view[sent:sent + _SEND_SIZE], socket.MSG_DONTWAIT)
                except BlockingIOError:
                    pass
        except OSError:
            pass  # the peer closed
        return sent

    def read_message(self, timeout=READ_TIMEOUT):
        """The next whole message, decoded; socket.timeout if none comes."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                decoder = _Decoder(self._received)
                message = decoder.value()
                del self._received[:decoder.offset]
                return message
            except _Incomplete:
                pass
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise socket.timeout("no whole message within %.1f s" % timeout)
            chunk = self.sock.recv(_READ_SIZE)
            if not chunk:
                raise ConnectionError("the simulator closed the connection")
            self._received += chunk

    def read_response(self, msgid, timeout=READ_TIMEOUT):
        """The response to `msgid`, skipping notifications and other responses."""
        deadline = time.monotonic() + timeout
        while True:
            message = self.read_message(max(0.0, deadline - time.monotonic()))
            if message[0] == RESPONSE and message[1] == msgid:
                return message

    def call(self, msgid, method, params, timeout=READ_TIMEOUT):
        """(error, result) of one request."""
        self.send_request(msgid, method, params)
        _, _, error, result = self.read_response(msgid, timeout)
        return error, result

    def login(self, user=DEFAULT_USER, password=DEFAULT_PASSWORD):
        error, _ = self.call(0, "login", [user, password])
        if error is not None:
            raise RuntimeError("login refused: %r" % (error,))


def resident_mib(pid):
    """The resident memory of process `pid`, in MiB (VmRSS)."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError("no VmRSS for process %d" % pid)
