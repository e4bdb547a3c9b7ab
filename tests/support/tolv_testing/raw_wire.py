"""A bare MessagePack-RPC client over a plain socket, for requests that the
module cannot send: names that are not UTF-8, requests sent back to back
without waiting, a chosen loopback source address.

Only the MessagePack that these requests and their answers use: nil,
booleans, integers, floats, str, bin, arrays and maps.
"""
import socket
import struct
import time


class RawStr:
    """A MessagePack str of any bytes, UTF-8 or not."""

    def __init__(self, data):
        self.data = data


def pack(value):
    if value is None:
        return b"\xc0"
    if value is True or value is False:
        return b"\xc3" if value else b"\xc2"
    if isinstance(value, int):
        if 0 <= value < 0x80:
            return bytes([value])
        if -32 <= value < 0:
            return struct.pack(">b", value)
        return b"\xd3" + struct.pack(">q", value)
    if isinstance(value, float):
        return b"\xcb" + struct.pack(">d", value)
    if isinstance(value, str):
        value = RawStr(value.encode())
    if isinstance(value, RawStr):
        return b"\xdb" + struct.pack(">I", len(value.data)) + value.data
    if isinstance(value, (bytes, bytearray)):
        return b"\xc6" + struct.pack(">I", len(value)) + bytes(value)
    if isinstance(value, (list, tuple)):
        return b"\xdd" + struct.pack(">I", len(value)) + b"".join(pack(item) for item in value)
    if isinstance(value, dict):
        return b"\xdf" + struct.pack(">I", len(value)) + b"".join(
            pack(k) + pack(v) for k, v in value.items())
    raise TypeError("cannot pack %r" % (value,))


class Incomplete(Exception):
    """More bytes are needed."""


def unpack(data, position=0):
    """(value, position after it); raises Incomplete if `data` ends early."""
    def take(count):
        if position + 1 + count > len(data):
            raise Incomplete()
        return data[position + 1:position + 1 + count]

    if position >= len(data):
        raise Incomplete()
    tag = data[position]
    fixed = {0xc0: None, 0xc2: False, 0xc3: True}
    if tag in fixed:
        return fixed[tag], position + 1
    if tag < 0x80:
        return tag, position + 1
    if tag >= 0xe0:
        return tag - 0x100, position + 1
    numbers = {0xcc: ">B", 0xcd: ">H", 0xce: ">I", 0xcf: ">Q", 0xd0: ">b", 0xd1: ">h", 0xd2: ">i", 0xd3: ">q",
               0xca: ">f", 0xcb: ">d"}
    if tag in numbers:
        size = struct.calcsize(numbers[tag])
        return struct.unpack(numbers[tag], take(size))[0], position + 1 + size
    lengths = {0xd9: ">B", 0xda: ">H", 0xdb: ">I", 0xc4: ">B", 0xc5: ">H", 0xc6: ">I",
               0xdc: ">H", 0xdd: ">I", 0xde: ">H", 0xdf: ">I"}
    if 0xa0 <= tag <= 0xbf or tag in (0xd9, 0xda, 0xdb, 0xc4, 0xc5, 0xc6):
        if 0xa0 <= tag <= 0xbf:
            size, start = tag & 0x1f, position + 1
        else:
            width = struct.calcsize(lengths[tag])
            size, start = struct.unpack(lengths[tag], take(width))[0], position + 1 + width
        if start + size > len(data):
            raise Incomplete()
        raw = bytes(data[start:start + size])
        return (raw if tag in (0xc4, 0xc5, 0xc6) else raw.decode("utf-8", "surrogateescape")), start + size
    if 0x90 <= tag <= 0x9f or 0x80 <= tag <= 0x8f or tag in (0xdc, 0xdd, 0xde, 0xdf):
        if tag <= 0x9f:
            count, position_after = tag & 0x0f, position + 1
        else:
            width = struct.calcsize(lengths[tag])
            count, position_after = struct.unpack(lengths[tag], take(width))[0], position + 1 + width
        is_map = 0x80 <= tag <= 0x8f or tag in (0xde, 0xdf)
        items = []
        for _ in range(count * 2 if is_map else count):
            item, position_after = unpack(data, position_after)
            items.append(item)
        if is_map:
            return dict(zip(items[0::2], items[1::2])), position_after
        return items, position_after
    raise ValueError("tag 0x%02x is not used here" % tag)


class RawClient:
    """One connection to tolv-sim, optionally from a chosen loopback address
    (any of 127.0.0.0/8 works on Linux), so that tests can act as distinct
    peers."""

    def __init__(self, port, source="127.0.0.1", timeout=10.0):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
        self.buffer = bytearray()
        self.next_msgid = 1
        self.answers = {}

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, method, params):
        """Sends a request without waiting; returns its msgid."""
        msgid = self.next_msgid
        self.next_msgid += 1
        self.socket.sendall(pack([0, msgid, method, params]))
        return msgid

    def answer(self, msgid, timeout=10.0):
        """[error, result] of the request, waiting at most `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while msgid not in self.answers:
            try:
                message, used = unpack(self.buffer)
            except Incomplete:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise socket.timeout("no answer to request %d" % msgid)
                self.socket.settimeout(left)
                chunk = self.socket.recv(1 << 20)
                if not chunk:
                    raise ConnectionError("tolv-sim closed the connection")
                self.buffer += chunk
                continue
            del self.buffer[:used]
            if message[0] == 1:  # responses; notifications are skipped
                self.answers[message[1]] = message[2:]
        return self.answers.pop(msgid)

    def call(self, method, *params, timeout=10.0):
        return self.answer(self.send(method, list(params)), timeout)
