"""A misbehaving controller for the client library's suites, in a process of
its own (a client call holds the interpreter lock, so a peer in the same
interpreter could not run meanwhile). It accepts one connection on
127.0.0.1 and then, as `mode` says:

  read-slowly BYTES   takes BYTES bytes a second from the client (0: none
                      at all) and never answers
  flood-log COUNT SIZE  sends COUNT log lines of SIZE bytes each, as fast as
                      the client takes them, then prints "sent"

It prints "port N" first and ends when the client closes the connection.

    peer = FakeController("flood-log", 10, 1024)
    client.connect("127.0.0.1", peer.port)
"""
import os
import select
import socket
import struct
import subprocess
import sys
import time

# A small receive buffer keeps what the kernel accepts on the client's
# behalf small, so that a peer that reads slowly soon blocks the sender.
RECEIVE_BUFFER = 4096
START_TIMEOUT = 20  # s for the process to say its port
LOG_LEVEL_INFO = 1


def log_notification_head(size):
    """[2, "log", [level, nil, 0, text]] in MessagePack up to the `size`
    bytes of text (a str 32), which follow it."""
    return (bytes([0x93, 0x02, 0xA3]) + b"log" + bytes([0x94, LOG_LEVEL_INFO, 0xC0, 0x00, 0xDB])
            + struct.pack(">I", size))


def read_slowly(connection, rate):
    while True:
        if rate and not connection.recv(rate):
            return
        time.sleep(1)


def flood_log(connection, count, size):
    """Each line's text is "flood #<i> " filled up to `size` bytes with x."""
    head = log_notification_head(size)
    filler = b"x" * size
    for index in range(count):
        prefix = ("flood #%d " % index).encode()
        connection.sendall(head + prefix)
        connection.sendall(memoryview(filler)[len(prefix):])
    print("sent", flush=True)
    while connection.recv(65536):
        pass


def serve(mode, arguments):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port %d" % listener.getsockname()[1], flush=True)
    connection, _ = listener.accept()
    try:
        if mode == "read-slowly":
            read_slowly(connection, int(arguments[0]))
        elif mode == "flood-log":
            flood_log(connection, int(arguments[0]), int(arguments[1]))
    except ConnectionError:
        pass  # the client gave the connection up


class FakeController:
    """The fake controller as a child process; a context manager that ends
    it on exit."""

    def __init__(self, mode, *arguments):
        self.process = subprocess.Popen([sys.executable, "-B", __file__, mode] + [str(a) for a in arguments],
                                        stdout=subprocess.PIPE, bufsize=0)
        self._output = b""
        try:
            self.port = int(self.next_line(START_TIMEOUT).split()[1])
        except Exception:
            self.stop()
            raise

    def next_line(self, timeout):
        """The next line it prints, without its line end; RuntimeError if
        none comes within `timeout` s."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self._output:
            remaining = deadline - time.monotonic()
            ready = remaining > 0 and select.select([self.process.stdout], [], [], remaining)[0]
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise RuntimeError("the fake controller said nothing more within %s s" % timeout)
            self._output += chunk
        line, _, self._output = self._output.partition(b"\n")
        return line.decode()

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    serve(sys.argv[1], sys.argv[2:])
