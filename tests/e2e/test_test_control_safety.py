"""The test-control port is safe to leave on on a developer's machine: its
journal shows any bytes without breaking, masks secrets and stays within a
byte budget, and it answers no web page: only JSON bodies, only its own Host
and Origin."""
import base64
import http.client
import json
import unittest
import urllib.request

from tolv_testing.raw_wire import RawClient, RawStr
from tolv_testing.shared_simulator import SharedSimulatorTestCase
from tolvkit.simulator import DEFAULT_USER as USER, Simulator

NOT_LOGGED_IN = -2
MiB = 1024 * 1024
# The journal's budgets (docs/test-control.md).
JOURNAL_BYTES, PARAMS_BYTES, BODY_BYTES = 64 * MiB, 16 * MiB, 16 * MiB


def bytes_json(data):
    return {"$bytes": base64.b64encode(data).decode()}


class JournalTest(unittest.TestCase):
    def start(self, *extra_args):
        sim = Simulator(test_control=True, extra_args=extra_args)
        self.addCleanup(sim.kill)
        return sim

    def test_names_and_strings_that_are_not_utf8_are_shown_as_bytes(self):
        sim = self.start()
        with RawClient(sim.port) as raw:
            error, _ = raw.call(RawStr(b"\xffget\xfe"), RawStr(b"arg\xc3"), {RawStr(b"k\xff"): 1})
        self.assertEqual(error[0], NOT_LOGGED_IN)
        entry, = sim.control.journal()
        self.assertEqual(entry["method"], bytes_json(b"\xffget\xfe"))
        self.assertEqual(entry["params"][0], bytes_json(b"arg\xc3"))
        self.assertEqual(entry["params"][1], {json.dumps(bytes_json(b"k\xff"), separators=(",", ":")): 1})
        # And the journal keeps answering.
        self.assertEqual(len(sim.control.journal(clear=True)), 1)

    def test_passwords_are_masked_unless_asked_for(self):
        for extra_args, shown in (((), False), (("--journal-secrets",), True)):
            with self.subTest(extra_args=extra_args):
                sim = self.start(*extra_args)
                client = sim.client()
                client.connect_wifi("office", "wifi-secret")
                client.enable_hotspot("hotspot-secret")
                self.assertEqual([(e["method"], e["params"]) for e in sim.control.journal()], [
                    # The simulator's own password never shows.
                    ("login", [USER, None]),
                    ("connectWifi", ["office", "wifi-secret" if shown else None]),
                    ("enableHotspot", ["hotspot-secret" if shown else None]),
                ])

    def test_the_journal_keeps_to_its_byte_budget_oldest_first(self):
        sim = self.start()
        size = 14 * MiB
        with RawClient(sim.port) as raw:
            for i in range(5):
                raw.call("setAgvName", str(i) * size)
            raw.call("setAgvName", "x" * (PARAMS_BYTES + 1))
        with urllib.request.urlopen(sim.control.url + "/journal", timeout=60) as response:
            entries = json.loads(response.read().decode())
        kept = entries["entries"]
        self.assertGreaterEqual(entries["dropped"], 1)
        self.assertEqual([e["seq"] for e in kept], list(range(7 - len(kept), 7)))
        self.assertLessEqual(sum(len(json.dumps(e)) for e in kept), JOURNAL_BYTES + 1024)
        # The newest whole entry, and the one too large to keep whole.
        self.assertEqual(kept[-2]["params"], ["4" * size])
        self.assertEqual(kept[-1]["params"], {"$omitted": PARAMS_BYTES + 1 + len('[""]')})


class ControlRequestsTest(SharedSimulatorTestCase):
    def request(self, method, path, body=b"", **headers):
        """(HTTP status, body) with exactly the given headers; Host defaults
        to the port's own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.sim.control_port, timeout=30)
        self.addCleanup(connection.close)
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        headers.setdefault("Host", "127.0.0.1:%d" % self.sim.control_port)
        headers["Content-Length"] = str(len(body))
        for name, value in headers.items():
            connection.putheader(name.replace("_", "-"), value)
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.read()

    def test_only_its_own_host_and_origin_and_json_bodies_are_answered(self):
        own = "127.0.0.1:%d" % self.sim.control_port
        # The request a web page could make: script the simulator's answers.
        script = json.dumps({"method": "getAgvDetails", "responses": [{"status": -10}]}).encode()
        cases = [
            ("a plain client", "GET", "/journal", {}, 200),
            ("its own origin", "GET", "/journal", {"Origin": "http://" + own}, 200),
            ("a foreign origin", "GET", "/journal", {"Origin": "http://example.com"}, 403),
            ("an opaque origin", "GET", "/journal", {"Origin": "null"}, 403),
            ("a name pointed at loopback", "GET", "/clients", {"Host": "attacker.example:%d" % self.sim.control_port},
             403),
            ("localhost by name", "GET", "/clients", {"Host": "localhost:%d" % self.sim.control_port}, 403),
            ("another port", "GET", "/clients", {"Host": "127.0.0.1:1"}, 403),
            ("text/plain", "POST", "/script", {"Content_Type": "text/plain"}, 415),
            ("a form", "POST", "/script", {"Content_Type": "application/x-www-form-urlencoded"}, 415),
            ("no type", "POST", "/script", {}, 415),
            ("a foreign page with text/plain", "POST", "/script",
             {"Content_Type": "text/plain", "Origin": "http://example.com", "Host": "attacker.example"}, 403),
        ]
        for name, method, path, headers, status in cases:
            with self.subTest(name):
                self.assertEqual(self.request(method, path, script if method == "POST" else b"", **headers)[0],
                                 status)
        # None of those scripted anything.
        client = self.sim.client()
        client.get_agv_details()
        self.assertEqual(client.errorCode(), 0)
        # JSON with a charset parameter is JSON.
        status, body = self.request("POST", "/script", script, Content_Type="Application/JSON; charset=utf-8")
        self.assertEqual((status, json.loads(body.decode())), (200, {"queued": 1}))
        self.sim.control.clear_scripts()

    def test_a_body_over_the_limit_is_refused(self):
        body = b'{"method": "getAgvDetails", "responses": [], "pad": "' + b"x" * BODY_BYTES + b'"}'
        self.assertEqual(self.request("POST", "/script", body, Content_Type="application/json")[0], 413)


if __name__ == "__main__":
    unittest.main()
