"""Connecting by host name, and failed connections explained: a refused
port, a peer that never answers, a peer that speaks something else. Real
RpcClients against small loopback servers; no controller needed."""
import socket
import subprocess
import sys
import unittest

from tolvkit import endpoints
from tolvkit.errors import ConnectFailed
from tolvkit.session import Session

REQUEST_TIMEOUT_MS = 500


def free_port():
    """A loopback port that nothing listens on (just closed)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# A loopback server in a process of its own (every client call holds the
# interpreter lock, so a server thread of this process could not answer):
# prints its port, then answers the first bytes of each connection with the
# greeting given in hexadecimal, or stays silent for an empty one.
PEER_PROGRAM = """
import socket, sys
greeting = bytes.fromhex(sys.argv[1])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
kept = []
while True:
    connection, _ = listener.accept()
    kept.append(connection)
    if greeting:
        connection.recv(4096)
        connection.sendall(greeting)
"""


class Peer:
    """A loopback server that is not a controller (see PEER_PROGRAM)."""

    def __init__(self, greeting):
        self.process = subprocess.Popen([sys.executable, "-c", PEER_PROGRAM, greeting.hex()],
                                        stdout=subprocess.PIPE, universal_newlines=True)
        self.port = int(self.process.stdout.readline())

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


class Resolution(unittest.TestCase):
    def test_names_and_numeric_addresses(self):
        self.assertEqual(endpoints.resolve("127.0.0.1", 1), ["127.0.0.1"])
        self.assertEqual(endpoints.resolve("::1", 1), ["::1"])
        self.assertTrue(set(endpoints.resolve("localhost", 1)) & {"127.0.0.1", "::1"})
        with self.assertRaises(endpoints.ResolveError) as caught:
            endpoints.resolve("no-such-host.invalid", 1)
        self.assertIn("no-such-host.invalid", str(caught.exception))


class FailuresExplained(unittest.TestCase):
    def open(self, port, host="127.0.0.1"):
        with self.assertRaises(ConnectFailed) as caught:
            Session(host, port, request_timeout=REQUEST_TIMEOUT_MS).open()
        return str(caught.exception)

    def test_each_failure_names_its_cause_once(self):
        silent, talker = Peer(b""), Peer(b"HTTP/1.1 400 Bad Request\r\n\r\n")
        self.addCleanup(silent.close)
        self.addCleanup(talker.close)
        refused = free_port()
        cases = (("refused", "localhost", refused,
                  "connect to localhost:{} failed: CONNECT_FAILED".format(refused), "connection refused"),
                 ("silent peer", "127.0.0.1", silent.port, "login as admin at 127.0.0.1:{} failed: TIMEOUT".format(
                     silent.port), "never answered the login: is this the controller's port?"),
                 ("another protocol", "127.0.0.1", talker.port, "login as admin", "does not speak the controller "
                                                                                  "protocol"),
                 ("unknown host", "no-such-host.invalid", 7766, "connect to no-such-host.invalid:7766 failed",
                  "cannot resolve host name 'no-such-host.invalid'"))
        for name, host, port, start, cause in cases:
            with self.subTest(name):
                text = self.open(port, host)
                self.assertTrue(text.startswith(start), text)
                self.assertEqual(text.count(cause), 1, text)
                self.assertNotIn("in time", text.split(":", 1)[0])


if __name__ == "__main__":
    unittest.main()
