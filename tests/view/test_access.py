"""Who the view admits, and the hub that hands states to the browsers."""
import threading
import unittest

from tolvkit.view.access import Access
from tolvkit.view.hub import Hub

PORT = 8123
HOST = "127.0.0.1:8123"


class AccessTest(unittest.TestCase):
    def test_loopback_without_token_checks_the_host(self):
        access = Access(PORT)
        cases = [
            ({"Host": HOST}, None),
            ({"Host": "localhost:8123"}, None),
            ({"Host": "evil.example:8123"}, "unexpected Host header"),  # a rebound name
            ({"Host": "127.0.0.1:9999"}, "unexpected Host header"),
            ({}, "unexpected Host header"),
        ]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                self.assertEqual(access.admits(headers, ""), expected)

    def test_token_from_query_header_or_cookie(self):
        access = Access(PORT, "s3cret")
        refused = "a valid token is required"
        cases = [
            ({}, "token=s3cret", None),
            ({"X-Tolv-Token": "s3cret"}, "", None),
            ({"Cookie": "other=1; tolv_view_token=s3cret"}, "", None),
            ({"Host": "anything:1"}, "token=s3cret", None),  # any Host: the token decides
            ({}, "", refused),
            ({}, "token=s3cre", refused),
            ({"X-Tolv-Token": "S3CRET"}, "", refused),
            ({"Cookie": "tolv_view_token=nope"}, "", refused),
            ({"Cookie": "\x00broken"}, "", refused),
        ]
        for headers, query, expected in cases:
            with self.subTest(headers=headers, query=query):
                self.assertEqual(access.admits(headers, query), expected)
        self.assertIn("tolv_view_token=s3cret", access.token_cookie())
        self.assertIn("HttpOnly", access.token_cookie())

    def test_acting_requests_must_be_same_origin_json(self):
        json_from = lambda origin: {"Host": HOST, "Content-Type": "application/json", "Origin": origin}
        cases = [
            (json_from("http://" + HOST), None),
            ({"Host": HOST, "Content-Type": "application/json; charset=utf-8", "Origin": "http://" + HOST}, None),
            (json_from("http://evil.example"), "the request must come from the view's own page"),
            ({"Host": HOST, "Content-Type": "application/json"}, "the request must come from the view's own page"),
            ({"Host": HOST, "Content-Type": "text/plain", "Origin": "http://" + HOST}, "the request must be JSON"),
            ({"Host": HOST, "Origin": "http://" + HOST}, "the request must be JSON"),
        ]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                self.assertEqual(Access.same_origin_json(headers), expected)


class HubTest(unittest.TestCase):
    def test_waiters_get_newer_states_in_controller_order_and_end_on_close(self):
        hub = Hub(["b:1", "a:2"])
        version, payload = hub.wait_newer(-1, 0.01)
        self.assertEqual(payload, b'{"vehicles":[]}')  # nothing published yet
        hub.publish("a:2", {"key": "a:2"})
        hub.publish("b:1", {"key": "b:1"})
        newer, payload = hub.wait_newer(version, 0.01)
        self.assertGreater(newer, version)
        self.assertEqual(payload, b'{"vehicles":[{"key":"b:1"},{"key":"a:2"}]}')
        # Nothing newer: the same version after the time-out, for a keep-alive.
        self.assertEqual(hub.wait_newer(newer, 0.01), (newer, payload))

        woken = []
        waiter = threading.Thread(target=lambda: woken.append(hub.wait_newer(newer, 10.0)))
        waiter.start()
        hub.close()
        waiter.join(5.0)
        self.assertEqual(woken, [(None, None)])

    def test_resources_are_kept_encoded_per_controller(self):
        hub = Hub(["a:1"])
        self.assertIsNone(hub.resource("a:1", "grid"))
        hub.put_resource("a:1", "grid", {"width": 2})
        self.assertEqual(hub.resource("a:1", "grid"), b'{"width":2}')
        self.assertIsNone(hub.resource("a:1", "layout"))


if __name__ == "__main__":
    unittest.main()
