"""The view as a browser's peer sees it, against tolv-sim: the state stream,
the map picture and layout, control only when allowed and only from its own
page, control answers that tell the truth in time when the controller is
slow, the token beyond loopback, the grid fetched only when it changes, and
a clean stop."""
import http.client
import json
import re
import time
import unittest

import pykest_tolv_sdk as tolv

from tolv_testing.polling import wait_until
from tolv_testing.scenario import WarehouseCopy
from frames import StreamReader
from tolvkit import png
from tolvkit.codes import Status
from tolvkit.errors import TolvError
from tolvkit.fleet.commands import COMMAND_LIMIT
from tolvkit.maps import grey_of
from tolvkit.simulator import Simulator
from view_processes import HTTP_TIMEOUT, View

STATE_TIMEOUT = 15.0        # s for the view to show what the controller did
# Every read the view polls with, as the simulator's journal names them.
POLLED_METHODS = ("getRunningInfo", "getAgvCurrentPose", "getNavInfo", "getLaserPointCloud",
                  "getCurrentMapHeader", "getMapList", "getAllStations", "getAllPaths",
                  "getAllMapVirtualArea", "getGridMapFromAgv")
SLOW_READ_MS = 990          # just below the view's request time-out
SLOW_READS = 30             # scripted slow answers per method: more than the test uses
ANSWER_SLACK = 0.5          # s the measured answer may lie beyond the limit (this side's own time)
STUCK_GRID_MS = 7000        # a grid transfer longer than the control limit


def is_online(vehicle):
    return vehicle["status"] == "online" and "pose" in vehicle


def read_state(view, headers=None, wanted=is_online):
    """The first state of the view's first vehicle, as its event stream
    shows it, that is `wanted`."""
    with StreamReader(view.host, view.port, headers) as stream:
        deadline = time.monotonic() + STATE_TIMEOUT
        while time.monotonic() < deadline:
            stream.next_frame()
            vehicle = stream.vehicles[stream.order[0]]
            if wanted(vehicle):
                return vehicle
        raise AssertionError("no such state within {} s".format(STATE_TIMEOUT))


def map_picture(view, state):
    """(status, headers, decoded PNG or None) of the picture of the map
    `state` is on."""
    connection = http.client.HTTPConnection(view.host, view.port, timeout=HTTP_TIMEOUT)
    try:
        connection.request("GET", "/api/map.png?map={}&stamp={}".format(state["map"]["id"], state["map"]["stamp"]))
        response = connection.getresponse()
        data = response.read()
        picture = png.decode(data) if response.status == 200 else None
        return response.status, response.getheader("Content-Type"), response.getheader("Cache-Control"), picture
    finally:
        connection.close()


def has_picture(vehicle):
    return is_online(vehicle) and vehicle["map"] is not None and "width" in vehicle["map"]


def control(view, body, origin=None, content_type="application/json"):
    host = view.base[len("http://"):]
    headers = {"Content-Type": content_type, "Host": host, "Origin": origin or "http://" + host}
    return view.request("POST", "/api/control", json.dumps(body).encode(), headers)


def timed_control(view, body):
    """(seconds, status, answer) of a control request."""
    started = time.monotonic()
    status, answer = control(view, body)
    return time.monotonic() - started, status, answer


def journaled(simulator, method):
    return [e for e in simulator.control.journal() if e["method"] == method]


def view_grid_requests(simulator):
    """The grid requests in the journal made by the view (the client that
    polls the running state), not by the test's own client."""
    entries = simulator.control.journal()
    pollers = {e["client"] for e in entries if e["method"] == "getRunningInfo"}
    return [e for e in entries if e["method"] == "getGridMapFromAgv" and e["client"] in pollers]


class ViewServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.warehouse = WarehouseCopy()
        cls.simulator = Simulator(data_dir=cls.warehouse.data, time_scale=4.0, test_control=True)

    @classmethod
    def tearDownClass(cls):
        cls.simulator.stop()
        cls.warehouse.cleanup()

    def test_read_only_view_streams_state_and_map_and_refuses_control(self):
        with View([self.simulator.port]) as view:
            state = read_state(view, wanted=has_picture)
            key = "127.0.0.1:{}".format(self.simulator.port)
            self.assertEqual(state["key"], key)
            self.assertEqual((state["map"]["id"], state["map"]["width"], state["map"]["height"]),
                             ("warehouse", 800, 480))
            self.assertIn(state["running"]["mode"], [m for m in tolv.RunningMode.__members__])
            self.assertEqual(len(state["pose"]), 3)

            status, content_type, keep, picture = map_picture(view, state)
            self.assertEqual((status, content_type, picture.width, picture.height, picture.channels),
                             (200, "image/png", 800, 480, 1))
            self.assertIn("max-age", keep)  # named by its stamp: the browser keeps it
            # The page names both to the browser, to fetch while its scripts load.
            connection = http.client.HTTPConnection(view.host, view.port, timeout=HTTP_TIMEOUT)
            connection.request("GET", "/")
            page = connection.getresponse()
            page.read()
            connection.close()
            self.assertEqual(page.getheader("Link"),
                             "</api/map.png?map=warehouse&stamp={}>; rel=preload; as=image, "
                             "</api/layout?id={}>; rel=preload; as=fetch; crossorigin".format(
                                 state["map"]["stamp"], state["layout"]))
            status, layout = view.request("GET", "/api/layout?id=" + state["layout"])
            shapes = {p["shape"] for p in layout["paths"]}
            self.assertEqual(shapes, {"LINE", "ARC", "BEZIER"})
            self.assertIn({"id": "charger", "type": "charging", "pose": [1.6, 12.0, 3.142]}, layout["stations"])
            self.assertEqual({a["type"] for a in layout["areas"]}, {"SLOW_DOWN", "OBSTACLE"})

            status, answer = control(view, {"controller": key, "action": "pause"})
            self.assertEqual(status, 403)
            self.assertIn("--allow-control", answer["error"])
            self.assertEqual(map_picture(view, {"map": {"id": "nowhere", "stamp": 1}})[0], 404)
            self.assertEqual(view.request("GET", "/static/../cli.py")[0], 404)
            self.assertEqual(view.request("GET", "/", headers={"Host": "rebound.example:80"})[0], 403)
            self.assertEqual(view.request("GET", "/static/view.js")[0], 200)

    def test_control_only_as_same_origin_json_when_allowed(self):
        key = "127.0.0.1:{}".format(self.simulator.port)
        with View([self.simulator.port], "--allow-control") as view:
            read_state(view)
            refusals = [
                ({"controller": key, "action": "pause"}, {"origin": "http://evil.example"}, 403),
                ({"controller": key, "action": "pause"}, {"content_type": "text/plain"}, 403),
                ({"controller": key, "action": "self-destruct"}, {}, 400),
                ({"controller": "nobody:1", "action": "pause"}, {}, 404),
                ({"controller": key, "action": "goto", "station": 7}, {}, 400),
            ]
            self.simulator.control.journal(clear=True)
            for body, how, expected in refusals:
                with self.subTest(body=body, how=how):
                    self.assertEqual(control(view, body, **how)[0], expected)
            acting = {"pauseAgvSpeed", "setNavGoal"}
            self.assertEqual([e for e in self.simulator.control.journal() if e["method"] in acting], [])

            self.assertEqual(control(view, {"controller": key, "action": "goto", "station": "P1"}),
                             (200, {"outcome": "done", "status": 0}))
            client = self.simulator.client()
            self.assertTrue(wait_until(lambda: client.get_nav_info().goal_station.header.id == "P1", STATE_TIMEOUT))
            self.assertEqual(control(view, {"controller": key, "action": "cancel"}),
                             (200, {"outcome": "done", "status": 0}))
            self.assertTrue(wait_until(lambda: client.get_nav_info().status == tolv.FeedbackStatus.CANCELED,
                                       STATE_TIMEOUT))

    def test_beyond_loopback_every_request_needs_the_token(self):
        # 127.0.0.2 is loopback to the kernel but not the view's default.
        with View([self.simulator.port], "--bind", "127.0.0.2") as view:
            self.assertRegex(view.url, r"^http://127\.0\.0\.2:\d+/\?token=[\w-]{20,}$")
            token = view.url.split("token=")[1]
            for path in ("/", "/static/view.js", "/events", "/api/config"):
                with self.subTest(path=path):
                    self.assertEqual(view.request("GET", path)[0], 403)
            self.assertEqual(view.request("GET", "/api/config", headers={"X-Tolv-Token": "wrong"})[0], 403)
            self.assertEqual(view.request("GET", "/api/config", headers={"X-Tolv-Token": token}),
                             (200, {"control": False, "controllers": ["127.0.0.1:{}".format(self.simulator.port)]}))
            # The page's own requests carry the token as the cookie it set.
            connection = http.client.HTTPConnection(view.host, view.port, timeout=HTTP_TIMEOUT)
            connection.request("GET", "/?token=" + token)
            cookie = connection.getresponse().getheader("Set-Cookie").split(";")[0]
            connection.close()
            self.assertEqual(read_state(view, {"Cookie": cookie})["status"], "online")

    def test_grid_fetched_again_only_when_the_map_changes(self):
        client = self.simulator.client()
        with View([self.simulator.port]) as view:
            before = read_state(view, wanted=has_picture)
            self.simulator.control.journal(clear=True)
            # A few looks at the map (2 s apart) with no change: no grid request.
            wait_until(lambda: False, 5.0)
            self.assertEqual(view_grid_requests(self.simulator), [])

            grid = client.get_grid_map_from_agv(client.get_current_map_header())
            cells = grid.data
            cells[0] = 50  # a changed corner cell, under a new stamp
            grid.data = cells
            grid.header.stamp += 1
            self.assertEqual(client.send_grid_map_to_agv(grid), 0)
            after = read_state(view, wanted=lambda v: has_picture(v) and v["map"]["stamp"] != before["map"]["stamp"])
            # Row 0 is the picture's bottom row.
            corner = lambda state: map_picture(view, state)[3].pixel(0, 479)
            self.assertEqual((corner(before), corner(after)), ((grey_of(100),), (grey_of(50),)))
            self.assertEqual(len(view_grid_requests(self.simulator)), 1)

    def test_controller_that_stops_answering_is_shown_lost_and_recovered(self):
        with View([self.simulator.port]) as view:
            read_state(view)
            # Longer than the view waits for an answer: the session is given up.
            self.simulator.control.script("getRunningInfo", {"delay_ms": 3000})
            lost = read_state(view, wanted=lambda vehicle: vehicle["status"] == "lost")
            why = "no answer: {}".format(TolvError(Status.TIMEOUT, "get_running_info"))
            self.assertRegex(lost["message"], r"^{}; retrying in [\d.]+ s$".format(re.escape(why)))
            self.assertEqual(read_state(view)["message"], "")
            self.assertEqual([line for line in view.error_lines() if "unreachable" in line],
                             ["view: 127.0.0.1:{} unreachable: {}".format(self.simulator.port, why)])

    def test_control_answers_in_time_when_every_poll_is_slow(self):
        key = "127.0.0.1:{}".format(self.simulator.port)
        client = self.simulator.client()
        with View([self.simulator.port], "--allow-control") as view:
            read_state(view)
            for method in POLLED_METHODS:
                self.simulator.control.script(method, *[{"delay_ms": SLOW_READ_MS}] * SLOW_READS)
            self.addCleanup(self.simulator.control.clear_scripts)
            wait_until(lambda: False, 2 * SLOW_READ_MS / 1000.0)  # well into the slow rounds
            seconds, status, answer = timed_control(view, {"controller": key, "action": "goto", "station": "W2"})
            self.assertLess(seconds, COMMAND_LIMIT + ANSWER_SLACK)
            self.assertEqual((status, answer), (200, {"outcome": "done", "status": 0}))
            self.assertTrue(wait_until(lambda: client.get_nav_info().goal_station.header.id == "W2", STATE_TIMEOUT))
            client.cancel_navigation()

    def test_command_answered_not_sent_is_never_sent_later(self):
        key = "127.0.0.1:{}".format(self.simulator.port)
        client = self.simulator.client()
        with View([self.simulator.port], "--allow-control") as view:
            read_state(view)
            # The poller is held up in a grid transfer longer than the limit:
            # the map's stamp moves, so the view fetches the grid again.
            grid = client.get_grid_map_from_agv(client.get_current_map_header())
            grid.header.stamp += 1
            self.simulator.control.script("getGridMapFromAgv", {"delay_ms": STUCK_GRID_MS})
            self.addCleanup(self.simulator.control.clear_scripts)
            self.simulator.control.journal(clear=True)
            self.assertEqual(client.send_grid_map_to_agv(grid), 0)
            self.assertTrue(wait_until(lambda: journaled(self.simulator, "getGridMapFromAgv"), STATE_TIMEOUT))
            grid_request = journaled(self.simulator, "getGridMapFromAgv")[0]["seq"]
            seconds, status, answer = timed_control(view, {"controller": key, "action": "goto", "station": "W2"})
            self.assertLess(seconds, COMMAND_LIMIT + ANSWER_SLACK)
            self.assertEqual((status, answer["outcome"]), (503, "not sent"), answer)
            # The grid arrives, the poller goes on, and the goal never goes out.
            polled_again = lambda: [e for e in journaled(self.simulator, "getRunningInfo") if e["seq"] > grid_request]
            self.assertTrue(wait_until(polled_again, STUCK_GRID_MS / 1000.0 + STATE_TIMEOUT))
            wait_until(lambda: False, 2.0)
            self.assertEqual(journaled(self.simulator, "setNavGoal"), [])
            self.assertEqual(read_state(view)["status"], "online")

    def test_stops_on_sigterm_and_logs_out(self):
        view = View([self.simulator.port])
        read_state(view)
        self.simulator.control.journal(clear=True)
        status, errors = view.stop()
        self.assertEqual((status, errors), (0, ""))
        self.assertIn("logout", [e["method"] for e in self.simulator.control.journal()])


if __name__ == "__main__":
    unittest.main()
