"""The view's HTTP side in this process, with a stand-in for the fleet:
what it answers to malformed requests, the headers on every answer, who
may act (control and selection), and connections that send their request
too slowly."""
import json
import socket
import time
import unittest
import unittest.mock

from tolvkit.fleet import commands as fleet_commands
from tolvkit.view import server
from tolvkit.view.hub import Hub
from tolvkit.view.server import ViewServer

KEY = "127.0.0.1:7766"
TOKEN = "s3cret-token"
SOCKET_TIMEOUT = 5.0
SECURITY_HEADERS = {
    "content-security-policy": "frame-ancestors 'none'",
    "x-frame-options": "DENY",
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
}


class RecordingFleet:
    """Takes commands as a fleet would, and keeps them; has no map."""

    def __init__(self):
        self.commands = []

    def command(self, key, command):
        self.commands.append((key, command))
        return fleet_commands.outcome(fleet_commands.DONE, 0)

    @staticmethod
    def map_picture(key):
        return None


def exchange(port, raw, read_timeout=SOCKET_TIMEOUT):
    """(status, headers, body) of the answer to `raw` bytes; the status is
    None if the view closed the connection without one."""
    with socket.create_connection(("127.0.0.1", port), SOCKET_TIMEOUT) as sock:
        sock.settimeout(read_timeout)
        sock.sendall(raw)
        data = b""
        try:
            while b"\r\n\r\n" not in data or len(data) < _expected_length(data):
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
    if not data:
        return None, {}, b""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split(" ")[1]), headers, body


def _expected_length(data):
    head, _, _ = data.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return len(head) + 4 + int(line.split(b":")[1])
    return len(data)


def request(port, method, path, headers=(), body=b"", host=None):
    lines = ["{} {} HTTP/1.1".format(method, path), "Host: " + (host or "127.0.0.1:{}".format(port))]
    lines += ["{}: {}".format(name, value) for name, value in headers]
    if body:
        lines.append("Content-Length: {}".format(len(body)))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def control_request(port, body, host=None, headers=()):
    host = host or "127.0.0.1:{}".format(port)
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    return request(port, "POST", "/api/control",
                   [("Content-Type", "application/json"), ("Origin", "http://" + host)] + list(headers),
                   data, host)


class ServedView:
    def __init__(self, test, **options):
        self.fleet = RecordingFleet()
        self.hub = Hub([KEY])
        self.server = ViewServer("127.0.0.1", 0, self.hub, self.fleet, **options)
        self.server.start()
        test.addCleanup(self.server.stop, 5.0)
        self.port = self.server.port


class MalformedRequestTest(unittest.TestCase):
    def setUp(self):
        self.view = ServedView(self, allow_control=True)

    def test_every_malformed_request_gets_400_with_a_reason(self):
        port = self.view.port
        cases = [
            ("NUL after a file name", request(port, "GET", "/static/view.js\x00"), 400),
            ("percent-encoded NUL", request(port, "GET", "/static/view.js%00"), 400),
            ("path not UTF-8", request(port, "GET", "/static/%ff"), 400),
            ("query not UTF-8", request(port, "GET", "/api/layout?id=%ff"), 400),
            ("no Host", b"GET / HTTP/1.1\r\n\r\n", 400),
            ("two Hosts", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
            ("header without colon", b"GET / HTTP/1.1\r\nHost: a\r\nnonsense\r\n\r\n", 400),
            ("folded header", b"GET / HTTP/1.1\r\nHost: a\r\n x\r\n\r\n", 400),
            ("bare LF", b"GET / HTTP/1.1\nHost: a\r\n\r\n", 400),
            ("absolute target", b"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", 400),
            ("request line of two words", b"GET /\r\nHost: a\r\n\r\n", 400),
            ("length not a number", b"POST /api/control HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400),
            ("chunked body", b"POST /api/control HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 411),
            ("body too large", b"POST /api/control HTTP/1.1\r\nHost: a\r\nContent-Length: 99999\r\n\r\n", 413),
            ("head too large", b"GET / HTTP/1.1\r\nHost: a\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431),
            ("unknown method", request(port, "DELETE", "/"), 405),
            ("unknown version", b"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505),
            ("controller of the wrong type", control_request(port, {"controller": [], "action": "pause"}), 400),
            ("action of the wrong type", control_request(port, {"controller": KEY, "action": []}), 400),
            ("station of the wrong type", control_request(port, {"controller": KEY, "action": "goto", "station": {}}), 400),
            ("lone surrogate", control_request(port, b'{"controller": "' + KEY.encode() + b'", "action": "goto", '
                                                     b'"station": "\\ud800"}'), 400),
            ("surrogate as key", control_request(port, b'{"\\udfff": 1}'), 400),
            ("not UTF-8", control_request(port, b'{"controller": "\xff"}'), 400),
            ("not JSON", control_request(port, b"{controller"), 400),
            ("NaN", control_request(port, b'{"controller": NaN}'), 400),
            ("not an object", control_request(port, [KEY, "pause"]), 400),
            ("unknown action", control_request(port, {"controller": KEY, "action": "self-destruct"}), 400),
        ]
        for what, raw, expected in cases:
            with self.subTest(what):
                status, headers, body = exchange(port, raw)
                self.assertEqual(status, expected, body)
                self.assertTrue(json.loads(body.decode())["error"])
                for name, part in SECURITY_HEADERS.items():
                    self.assertIn(part, headers.get(name, ""))
        self.assertEqual(self.view.fleet.commands, [])
        # The view is unharmed.
        self.assertEqual(exchange(port, request(port, "GET", "/static/view.js"))[0], 200)

    def test_protective_headers_on_every_answer(self):
        port = self.view.port
        for path, expected in [("/", 200), ("/static/view.js", 200), ("/api/config", 200),
                               ("/api/map.png?map=warehouse&stamp=1", 404), ("/nowhere", 404)]:
            with self.subTest(path=path):
                status, headers, _ = exchange(port, request(port, "GET", path))
                self.assertEqual(status, expected)
                for name, part in SECURITY_HEADERS.items():
                    self.assertIn(part, headers.get(name, ""))
        status, headers, _ = exchange(port, request(port, "GET", "/", host="rebound.example:{}".format(port)))
        self.assertEqual(status, 403)
        self.assertIn("frame-ancestors 'none'", headers["content-security-policy"])
        # The page itself: its own scripts and styles only.
        policy = exchange(port, request(port, "GET", "/"))[1]["content-security-policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertIn("style-src 'self'", policy)
        self.assertIn("default-src 'none'", policy)

    def test_well_formed_control_reaches_the_controller_once(self):
        port = self.view.port
        status, _, body = exchange(port, control_request(port, {"controller": KEY, "action": "goto",
                                                                "station": "W2"}))
        self.assertEqual((status, json.loads(body.decode())), (200, {"outcome": "done", "status": 0}))
        self.assertEqual(self.view.fleet.commands, [(KEY, fleet_commands.Command("goto", "W2"))])

    def test_a_selection_names_an_open_stream_and_a_known_vehicle(self):
        port = self.view.port
        self.view.hub.open_stream("s1")
        cases = [({"stream": "s1", "vehicle": KEY}, 200), ({"stream": "s1", "vehicle": None}, 200),
                 ({"stream": "s1", "vehicle": "nobody:1"}, 404), ({"stream": "gone", "vehicle": KEY}, 404),
                 ({"stream": "s1", "vehicle": 7}, 400), (["s1", KEY], 400)]
        for body, expected in cases:
            with self.subTest(body=body):
                data = json.dumps(body).encode()
                raw = request(port, "POST", "/api/select", [("Content-Type", "application/json"),
                                                           ("Origin", "http://127.0.0.1:{}".format(port))], data)
                self.assertEqual(exchange(port, raw)[0], expected)
        foreign = request(port, "POST", "/api/select", [("Content-Type", "application/json"),
                                                       ("Origin", "http://evil.example")],
                          json.dumps({"stream": "s1", "vehicle": KEY}).encode())
        self.assertEqual(exchange(port, foreign)[0], 403)
        self.assertIsNone(self.view.hub.selection("s1"))


class TokenTest(unittest.TestCase):
    def setUp(self):
        self.view = ServedView(self, token=TOKEN, allow_control=True)

    def test_rebound_name_cannot_act_even_with_the_token(self):
        port = self.view.port
        evil = "evil.example:{}".format(port)
        cases = [
            ("rebound name, no token", control_request(port, {"controller": KEY, "action": "pause"}, host=evil)),
            ("rebound name, empty cookie", control_request(port, {"controller": KEY, "action": "pause"}, host=evil,
                                                           headers=[("Cookie", "tolv_view_token=")])),
            ("rebound name, right token", control_request(port, {"controller": KEY, "action": "pause"}, host=evil,
                                                          headers=[("X-Tolv-Token", TOKEN)])),
            ("own name, empty cookie", control_request(port, {"controller": KEY, "action": "pause"},
                                                       headers=[("Cookie", "tolv_view_token=")])),
        ]
        for what, raw in cases:
            with self.subTest(what):
                self.assertEqual(exchange(port, raw)[0], 403)
        self.assertEqual(self.view.fleet.commands, [])

    def test_token_cookie_among_other_cookies_of_the_host(self):
        port = self.view.port
        cookies = 'pref={"a":1}; sess=a b; tolv_view_token=' + TOKEN + "; theme=\"dark; wide\""
        for path in ("/", "/api/config"):
            with self.subTest(path=path):
                self.assertEqual(exchange(port, request(port, "GET", path, [("Cookie", cookies)]))[0], 200)
        status, _, _ = exchange(port, control_request(port, {"controller": KEY, "action": "pause"},
                                                      headers=[("Cookie", cookies)]))
        self.assertEqual(status, 200)
        self.assertEqual(self.view.fleet.commands, [(KEY, fleet_commands.Command("pause"))])


class SlowRequestTest(unittest.TestCase):
    def test_a_request_head_that_trickles_in_is_given_up(self):
        timeout = 0.5
        with unittest.mock.patch.object(server, "REQUEST_TIMEOUT", timeout):
            view = ServedView(self)
            with socket.create_connection(("127.0.0.1", view.port), SOCKET_TIMEOUT) as sock:
                started = time.monotonic()
                sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % view.port)
                answer = b""
                while time.monotonic() - started < SOCKET_TIMEOUT:
                    try:
                        sock.sendall(b"X: y\r\n")  # a header now and then, never the end
                    except OSError:
                        break
                    sock.settimeout(0.1)
                    try:
                        chunk = sock.recv(4096)
                    except socket.timeout:
                        continue
                    if not chunk:
                        break
                    answer += chunk
                elapsed = time.monotonic() - started
        self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
        self.assertLess(elapsed, timeout + 1.0)


if __name__ == "__main__":
    unittest.main()
