"""Who the view admits, and the hub that hands states to the browsers."""
import unittest

from tolvkit.view.access import Access, cookie_value
from tolvkit.view.hub import Hub

PORT = 8123
HOST = "127.0.0.1:8123"
WRONG_HOST = "unexpected Host header"
NO_TOKEN = "a valid token is required"
FOREIGN = "the request must come from the view's own page"


class AccessTest(unittest.TestCase):
    def test_loopback_without_token_checks_the_host(self):
        access = Access(PORT)
        cases = [
            ({"Host": HOST}, None),
            ({"Host": "localhost:8123"}, None),
            ({"Host": "LOCALHOST:8123"}, None),
            ({"Host": "[::1]:8123"}, None),
            ({"Host": "evil.example:8123"}, WRONG_HOST),  # a rebound name
            ({"Host": "127.0.0.1:9999"}, WRONG_HOST),
            ({"Host": "127.0.0.1"}, WRONG_HOST),          # port 80
            ({"Host": "192.168.1.5:8123"}, WRONG_HOST),   # not loopback: only with a token
            ({"Host": "127.0.0.1:8123:1"}, WRONG_HOST),
            ({}, WRONG_HOST),
            ({"Host": HOST, "Origin": "http://" + HOST}, None),
            ({"Host": HOST, "Origin": "http://evil.example"}, FOREIGN),
            ({"Host": HOST, "Origin": "null"}, FOREIGN),
        ]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                self.assertEqual(access.admits(headers, {}), expected)

    def test_with_a_token_the_host_and_origin_checks_still_hold(self):
        access = Access(PORT, "s3cret", host_names=["View.Example"])
        cases = [
            ({"Host": HOST}, {"token": "s3cret"}, None),
            ({"Host": HOST, "X-Tolv-Token": "s3cret"}, {}, None),
            ({"Host": HOST, "Cookie": "other=1; tolv_view_token=s3cret"}, {}, None),
            ({"Host": "192.168.1.5:8123"}, {"token": "s3cret"}, None),    # numeric: cannot be rebound
            ({"Host": "[fe80::1]:8123"}, {"token": "s3cret"}, None),
            ({"Host": "view.example:8123"}, {"token": "s3cret"}, None),   # --host-name
            ({"Host": "evil.example:8123"}, {"token": "s3cret"}, WRONG_HOST),
            ({"Host": "evil.example:8123", "Origin": "http://evil.example:8123"}, {"token": "s3cret"}, WRONG_HOST),
            ({"Host": HOST, "Origin": "http://evil.example"}, {"token": "s3cret"}, FOREIGN),
            ({"Host": HOST}, {}, NO_TOKEN),
            ({"Host": HOST}, {"token": ""}, NO_TOKEN),
            ({"Host": HOST}, {"token": "s3cre"}, NO_TOKEN),
            ({"Host": HOST, "X-Tolv-Token": "S3CRET"}, {}, NO_TOKEN),
            ({"Host": HOST, "Cookie": "tolv_view_token="}, {}, NO_TOKEN),
            ({"Host": HOST, "Cookie": "tolv_view_token=nope"}, {}, NO_TOKEN),
            ({"Host": HOST, "Cookie": "\x00broken"}, {}, NO_TOKEN),
        ]
        for headers, params, expected in cases:
            with self.subTest(headers=headers, params=params):
                self.assertEqual(access.admits(headers, params), expected)
        self.assertIn("tolv_view_token=s3cret", access.token_cookie())
        self.assertIn("HttpOnly", access.token_cookie())

    def test_an_empty_or_unusable_token_is_refused(self):
        for token in ("", "a b", "a;b", "tök"):
            with self.subTest(token=token), self.assertRaises(ValueError):
                Access(PORT, token)

    def test_the_token_cookie_is_found_among_any_other_cookies(self):
        cases = [
            ("tolv_view_token=t", "t"),
            ('pref={"a":1}; sess=a b; tolv_view_token=t', "t"),
            ('theme="dark; wide"; tolv_view_token=t', "t"),
            ("broken; =; tolv_view_token=t; tolv_view_token=u", "t"),
            ('tolv_view_token="t"', "t"),
            ("xtolv_view_token=t", None),
            ("tolv_view_token", None),
            ("", None),
            (None, None),
        ]
        for header, expected in cases:
            with self.subTest(header=header):
                self.assertEqual(cookie_value(header, "tolv_view_token"), expected)

    def test_acting_requests_must_be_same_origin_json(self):
        json_from = lambda origin: {"Host": HOST, "Content-Type": "application/json", "Origin": origin}
        cases = [
            (json_from("http://" + HOST), None),
            ({"Host": HOST, "Content-Type": "application/json; charset=utf-8", "Origin": "http://" + HOST}, None),
            (json_from("http://evil.example"), FOREIGN),
            ({"Host": HOST, "Content-Type": "application/json"}, FOREIGN),
            ({"Host": HOST, "Content-Type": "text/plain", "Origin": "http://" + HOST}, "the request must be JSON"),
            ({"Host": HOST, "Origin": "http://" + HOST}, "the request must be JSON"),
        ]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                self.assertEqual(Access.same_origin_json(headers), expected)


class HubTest(unittest.TestCase):
    def test_newest_states_in_controller_order_and_a_listener_per_change(self):
        hub = Hub(["b:1", "a:2"])
        changes = []
        hub.set_listener(lambda: changes.append(hub.version))
        version, payload = hub.latest()
        self.assertEqual(payload, b'{"vehicles":[]}')  # nothing published yet
        hub.publish("a:2", {"key": "a:2"})
        hub.publish("b:1", {"key": "b:1"})
        newer, payload = hub.latest()
        self.assertEqual(newer, version + 2)
        self.assertEqual(payload, b'{"vehicles":[{"key":"b:1"},{"key":"a:2"}]}')
        self.assertEqual(changes, [version + 1, version + 2])

    def test_resources_are_kept_encoded_per_controller(self):
        hub = Hub(["a:1"])
        self.assertIsNone(hub.resource("a:1", "grid"))
        hub.put_resource("a:1", "grid", b'{"width":2}')
        self.assertEqual(hub.resource("a:1", "grid"), b'{"width":2}')
        self.assertIsNone(hub.resource("a:1", "layout"))


if __name__ == "__main__":
    unittest.main()
