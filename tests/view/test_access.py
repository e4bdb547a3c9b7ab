"""Who the view admits, and the hub that hands states to the browsers."""
import itertools
import json
import unittest

from tolvkit.fleet import records
from tolvkit.view.access import Access, cookie_value
from tolvkit.view import states
from tolvkit.view.hub import OUT_OF_VIEW_INTERVAL, Hub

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


def snapshot(key, x=0.0, battery=90, reachable=True, laser=None, voltage=48.0):
    return records.VehicleSnapshot(
        key, "tolv-sim", 1000.0, 0.001, reachable, "" if reachable else "connection refused",
        records.Pose(x, 2.0, 0.5), records.Running("NAVIGATE", 0.0, 0.0, battery, voltage, -1.0, (), 100.0),
        records.Navigation("NONE", "NONE", "NONE", "", None, ()), laser, records.MapKey("m", 3), (), ())


def delta(hub, seen, stream="stream"):
    return json.loads(hub.frame(seen, stream)[1].decode())


def every_update_a_slow_round():
    """A hub's clock by which each update comes a slow round after the last."""
    return itertools.count(0.0, OUT_OF_VIEW_INTERVAL).__next__


class HubTest(unittest.TestCase):
    def test_frames_after_the_full_one_carry_only_what_changed(self):
        hub = Hub(["b:1", "a:2", "c:3"], clock=every_update_a_slow_round())
        changes = []
        hub.set_listener(lambda: changes.append(hub.version))
        hub.update([snapshot("b:1"), snapshot("a:2"), snapshot("c:3")])
        first, full = hub.frame(-1, "s1")
        full = json.loads(full.decode())
        self.assertEqual((full["stream"], [v["key"] for v in full["vehicles"]]), ("s1", ["b:1", "a:2", "c:3"]))
        self.assertEqual(full["vehicles"][1]["pose"], [0.0, 2.0, 0.5])
        self.assertEqual(full["vehicles"][1]["map"], {"id": "m", "stamp": 3})

        # c:3 unchanged: its voltage moved below the tenth of a volt shown.
        hub.update([snapshot("a:2", x=1.23456), snapshot("c:3", voltage=48.03)])
        hub.update([snapshot("c:3", battery=89), snapshot("b:1", reachable=False)])
        self.assertEqual(delta(hub, first + 1), {
            "version": first + 2, "poses": [], "left": [], "speeds": [],
            "changes": [{"i": 0, "label": "tolv-sim", "serial": "", "status": "lost", "state": "unreachable",
                         "message": "connection refused", "map": {"id": "m", "stamp": 3}, "layout": None},
                        {"i": 2, "running": dict(full["vehicles"][2]["running"], battery=89)}]})
        two_behind = delta(hub, first)   # both changes in one frame, the pose rounded to the centimetre
        self.assertEqual(two_behind["poses"], [1, 1.23, 2.0, 0.5])
        self.assertEqual([c["i"] for c in two_behind["changes"]], [0, 2])
        self.assertEqual(hub.frame(first, "other stream"), hub.frame(first, "stream"))  # encoded once
        self.assertEqual(delta(hub, first + 2), {"version": first + 2, "poses": [], "left": [], "speeds": [],
                                                 "changes": []})
        self.assertEqual(changes, [first, first + 1, first + 2])  # no change, no call

    def test_a_path_goes_once_per_plan_and_then_only_how_much_is_left(self):
        hub = Hub(["a:1"], clock=every_update_a_slow_round())
        plan = ((0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (3.0, 1.0))

        def driving(trajectory):
            navigation = records.Navigation("RUNNING", "PATH_TO_STATION", "NONE", "", None, trajectory)
            return snapshot("a:1")._replace(navigation=navigation)

        hub.update([driving(plan)])
        seen = hub.version
        sent = json.loads(hub.frame(-1, "s")[1].decode())["vehicles"][0]
        self.assertEqual((sent["path"], sent["left"]), ([[0.0, 0.0], [1.0, 0.0], [2.0, 0.0], [3.0, 1.0]], 4))
        hub.update([driving(((1.5, 0.1),) + plan[2:])])   # driven on: a new first point, the rest left
        self.assertEqual(delta(hub, seen)["changes"], [])
        self.assertEqual(delta(hub, seen)["left"], [0, 3])
        seen = hub.version
        # Spaced anew along the same plan as the vehicle drives: still on it.
        hub.update([driving(((1.7, 0.1), (2.3, 0.3), (2.6, 0.6), (3.0, 1.0)))])
        self.assertEqual((delta(hub, seen)["changes"], delta(hub, seen)["left"]), ([], [0, 2]))
        seen = hub.version
        hub.update([driving(((1.5, 0.1), (1.5, 2.0), (3.0, 1.0)))])   # planned again
        self.assertEqual(delta(hub, seen)["changes"][0]["path"], [[1.5, 0.1], [1.5, 2.0], [3.0, 1.0]])
        self.assertEqual(delta(hub, seen)["left"], [0, 3])

    def test_poses_go_as_read_close_up_and_once_a_slow_round_from_afar(self):
        now = [0.0]
        hub = Hub(["a:1", "b:2"], clock=lambda: now[0])
        for stream in ("near", "far", "far too"):
            hub.open_stream(stream)
        self.assertTrue(hub.set_view("near", ["a:1"]))
        hub.update([snapshot("a:1"), snapshot("b:2")])
        seen = hub.version
        now[0] += OUT_OF_VIEW_INTERVAL / 10
        moving = snapshot("a:1", x=1.0)
        hub.update([moving._replace(running=moving.running._replace(v=0.44)), snapshot("b:2", x=1.0)])
        self.assertEqual((delta(hub, seen, "near")["poses"], delta(hub, seen, "near")["speeds"]),
                         ([0, 1.0, 2.0, 0.5], [0, 0.4, 0.0]))
        self.assertEqual((delta(hub, seen, "far")["poses"], delta(hub, seen, "far")["speeds"]), ([], []))
        self.assertEqual(hub.frame(seen, "far"), hub.frame(seen, "far too"))   # encoded once
        # Selected: where it is now at once, not at the next slow round.
        self.assertTrue(hub.select("near", "b:2"))
        self.assertEqual(delta(hub, seen, "near")["poses"], [0, 1.0, 2.0, 0.5, 1, 1.0, 2.0, 0.5])
        seen = hub.version
        now[0] += OUT_OF_VIEW_INTERVAL
        hub.update([snapshot("a:1", x=2.0)])
        self.assertEqual((delta(hub, seen, "far")["poses"], delta(hub, seen, "far")["speeds"]),
                         ([0, 2.0, 2.0, 0.5], [0, 0.0, 0.0]))
        seen = hub.version
        now[0] += OUT_OF_VIEW_INTERVAL
        hub.update([snapshot("a:1", x=2.0)])   # stands: nothing to send
        self.assertEqual(hub.version, seen)

    def test_events_and_log_lines_go_once_each_as_they_come(self):
        hub = Hub(["a:1"])
        first = [(10.0, 121), (11.0, 112)]
        hub.update([snapshot("a:1")._replace(events=tuple(first), logs=((10.5, 2, "obstacle ahead"),))])
        seen = hub.version
        full = json.loads(hub.frame(-1, "s")[1].decode())["vehicles"][0]
        self.assertEqual((full["events"], full["logs"]), ([[10.0, 121], [11.0, 112]], [[10.5, 2, "obstacle ahead"]]))
        # The fleet gives the latest lines, the old ones among them; the
        # same line again later is a new one.
        hub.update([snapshot("a:1")._replace(events=tuple(first[1:] + [(12.0, 121)]),
                                             logs=((10.5, 2, "obstacle ahead"), (12.5, 2, "obstacle ahead")))])
        self.assertEqual(delta(hub, seen)["changes"], [{"i": 0, "events": [[12.0, 121]],
                                                        "logs": [[12.5, 2, "obstacle ahead"]]}])
        seen = hub.version
        hub.update([snapshot("a:1")._replace(events=((12.0, 121),), logs=((12.5, 2, "obstacle ahead"),))])
        self.assertEqual(delta(hub, seen)["changes"], [])

    def test_state_at_a_glance_and_the_words_for_the_link(self):
        def with_state(status="NONE", flags=(), mode="NAVIGATE", current=-1.0, **fields):
            seen = snapshot("a:1")
            return seen._replace(running=seen.running._replace(flags=flags, mode=mode, current=current),
                                 navigation=seen.navigation._replace(status=status), **fields)

        cases = [
            (with_state(), "idle"), (with_state("RUNNING"), "driving"), (with_state(mode="CHARGING"), "charging"),
            (with_state(current=2.0), "charging"), (with_state("PAUSED"), "paused"),
            (with_state("RUNNING", ("blocked",)), "blocked"), (with_state("FAILED", ("blocked",)), "failed"),
            (with_state("RUNNING", ("fault_alarm",)), "error"), (with_state(reachable=False), "unreachable"),
        ]
        for seen, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(states.state_of(seen), expected)
        links = [(records.unseen("a:1"), "connecting"),
                 (records.unseen("a:1")._replace(reason="connection refused"), "never reached"),
                 (with_state(reachable=False, reason="connection refused"), "lost"), (with_state(), "online")]
        for seen, expected in links:
            with self.subTest(expected=expected):
                self.assertEqual(states.link_of(seen), expected)
        hub = Hub(["a:1"])
        hub.update([snapshot("a:1")._replace(map=None)])
        self.assertEqual(json.loads(hub.frame(-1, "s")[1].decode())["vehicles"][0]["message"], states.NO_MAP)

    def test_layouts_alike_share_one_digest_and_pictures_give_the_geometry(self):
        hub = Hub(["a:1", "b:2"])
        layout = {"stations": [{"id": "W1", "type": "", "pose": [1, 2, 0]}], "paths": [], "areas": []}
        picture = records.MapPicture(records.MapKey("m", 3), b"png", 800, 480, 0.05, records.Pose(-1.0, 0.0, 0.0))
        hub.update([snapshot("a:1"), snapshot("b:2")], {"a:1": layout, "b:2": dict(layout)},
                   {records.MapKey("m", 3): picture})
        vehicles = json.loads(hub.frame(-1, "s")[1].decode())["vehicles"]
        digests = {v["layout"] for v in vehicles}
        self.assertEqual(len(digests), 1)
        self.assertEqual(json.loads(hub.layout(digests.pop()).decode()), layout)
        self.assertEqual(vehicles[0]["map"], {"id": "m", "stamp": 3, "width": 800, "height": 480,
                                              "resolution": 0.05, "origin": [-1.0, 0.0, 0.0]})
        self.assertIsNone(hub.layout("unknown"))

    def test_laser_points_only_for_a_selected_vehicle(self):
        hub = Hub(["a:1", "b:2"])
        watched = []
        hub.on_selection(watched.append)
        hub.update([snapshot("a:1", laser=((1.0, 0.5),)), snapshot("b:2")])
        self.assertNotIn(b"laser", hub.frame(-1, "s")[1])
        self.assertFalse(hub.select("unknown stream", "a:1"))
        hub.open_stream("s")
        hub.open_stream("t")
        self.assertTrue(hub.select("s", "a:1"))
        self.assertTrue(hub.select("t", "a:1"))
        self.assertFalse(hub.select("s", "nobody:9"))
        self.assertEqual(hub.selection("s"), "a:1")
        seen, frame = hub.laser_frame("a:1", 0)
        self.assertEqual(json.loads(frame.decode()), {"laser": {"key": "a:1", "points": [[1.0, 0.5]]}})
        self.assertEqual(hub.laser_frame("a:1", seen), (seen, None))   # nothing new
        self.assertEqual(hub.laser_frame("b:2", 0), (0, None))          # never read
        hub.close_stream("s")
        hub.close_stream("t")
        self.assertEqual(watched, [{"a:1"}, {"a:1"}, {"a:1"}, set()])

    def test_vehicles_selected_or_in_view_up_close_are_of_interest(self):
        hub = Hub(["a:1", "b:2", "c:3"])
        interest = []
        hub.on_interest(interest.append)
        hub.open_stream("s")
        hub.open_stream("t")
        self.assertTrue(hub.select("s", "a:1"))
        self.assertTrue(hub.set_view("t", ["b:2", "c:3"]))
        self.assertFalse(hub.set_view("t", ["nobody:9"]))
        self.assertFalse(hub.set_view("gone", []))
        self.assertTrue(hub.set_view("s", []))        # from afar: none named
        hub.close_stream("t")
        self.assertEqual(interest, [{"a:1"}, {"a:1", "b:2", "c:3"}, {"a:1", "b:2", "c:3"}, {"a:1"}])


if __name__ == "__main__":
    unittest.main()
