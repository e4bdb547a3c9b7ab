"""The live view in a real browser (headless Chromium through chromedriver)
against two tolv-sims on the same map: both vehicles share one drawn map,
each drawn in its state's colour,
the vehicle drawn on the page follows the controller's pose while it
drives, the laser points of a vehicle selected on the map reach the page, the control
buttons reach the controller (the view runs with --allow-control), and a
lost controller is shown and recovered while the other one stays live.

Screenshots land in TOLV_VIEW_ARTEFACTS (the build tree) when it is set.
"""
import math
import os
import time
import unittest

import pykest_tolv_sdk as tolv

from tolv_testing.polling import wait_until
from tolv_testing.scenario import WarehouseCopy
from view_processes import RestartableSimulator, View, free_goal, logged_in_client
from webdriver import Browser, browser_or_skip

PAGE_TIMEOUT = 20.0    # s for the page to show a state
DRIVE_TIMEOUT = 60.0   # s for a drive across the warehouse
RECOVER_TIMEOUT = 30.0  # s: the view's reconnection back-off is 8 s at most
ON_TRACK = 0.6         # m a drawn position may lie off the driven track
AT_REST = 0.02         # m between drawn and controller pose once stopped

# What the page shows of the vehicle of controller arguments[0]
# (tolvView.state: its status, label, colour, the pose and canvas pixel where
# it was last drawn, whether it is selected and how many laser points it
# shows), and the canvas pixel just behind the vehicle's centre (its heading
# line starts at the centre).
READ_VEHICLE = """
const s = window.tolvView && window.tolvView.state(arguments[0]);
if (!s) return null;
const canvas = document.querySelector('.map[data-map="' + s.map + '"] canvas');
let pixel = null;
if (canvas && s.px !== undefined) {
  const r = 2;
  const x = Math.round(s.px - r * Math.cos(s.yaw)), y = Math.round(s.py + r * Math.sin(s.yaw));
  pixel = Array.from(canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3));
}
return Object.assign(s, {x: s.x === undefined ? null : s.x, y: s.y === undefined ? null : s.y, pixel: pixel,
                         maps: document.querySelectorAll(".map:not([hidden])").length});
"""

# Selects the vehicle of controller arguments[0] by a click on its row,
# chooses station arguments[1] (if any) in the details and clicks the
# ACTION button; false if the row is not listed or the station not offered yet.
CLICK = """
const row = document.querySelector('.vehicle-row[data-key="' + arguments[0] + '"]');
if (!row) return false;
row.click();
const panel = document.querySelector("#detail .control");
if (arguments[1]) {
  const select = panel.querySelector(".station");
  if (!Array.from(select.options).some(o => o.value === arguments[1])) return false;
  select.value = arguments[1];
}
panel.querySelector('button[data-action="ACTION"]').click();
return true;
"""
RESULT = """
return document.querySelector("#detail .control-result").textContent;
"""
# Clicks the map where the vehicle of controller arguments[0] was drawn.
CLICK_ON_MAP = """
const s = window.tolvView.state(arguments[0]);
const canvas = document.querySelector('.map[data-map="' + s.map + '"] canvas');
const rect = canvas.getBoundingClientRect(), ratio = canvas.width / canvas.clientWidth;
canvas.dispatchEvent(new MouseEvent("click", {bubbles: true, clientX: rect.left + s.px / ratio,
                                              clientY: rect.top + s.py / ratio}));
"""


def polls(timeout, interval=0.05):
    """Yields every `interval` seconds until `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        yield
        time.sleep(interval)


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def distance_to_polyline(point, line):
    """Metres from `point` to the nearest segment of `line`."""
    best = distance(point, line[0])
    for a, b in zip(line, line[1:]):
        dx, dy = b[0] - a[0], b[1] - a[1]
        length2 = dx * dx + dy * dy
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((point[0] - a[0]) * dx + (point[1] - a[1]) * dy) / length2))
        best = min(best, distance(point, (a[0] + t * dx, a[1] + t * dy)))
    return best


class BrowserViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        found = browser_or_skip()
        cls.artefacts = os.environ.get("TOLV_VIEW_ARTEFACTS")
        cls.warehouses = [WarehouseCopy(), WarehouseCopy()]
        cls.simulators = []
        try:
            for warehouse in cls.warehouses:
                cls.simulators.append(RestartableSimulator(warehouse.data, time_scale=4.0))
            cls.view = View([simulator.port for simulator in cls.simulators], "--allow-control")
            cls.browser = Browser(*found)
        except Exception:
            cls.tearDownSimulators()
            raise
        cls.simulator, cls.other = cls.simulators
        cls.browser.open(cls.view.url)

    @classmethod
    def tearDownSimulators(cls):
        for simulator in cls.simulators:
            simulator.stop()
        for warehouse in cls.warehouses:
            warehouse.cleanup()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.view.stop()
        cls.tearDownSimulators()

    def page(self, simulator=None):
        """What the page shows of the vehicle of `simulator` (the first one)."""
        return self.browser.run(READ_VEHICLE, "127.0.0.1:{}".format((simulator or self.simulator).port))

    def screenshot(self, name):
        if self.artefacts:
            os.makedirs(self.artefacts, exist_ok=True)
            self.browser.screenshot(os.path.join(self.artefacts, name))

    def wait_page(self, predicate, timeout, what, simulator=None):
        state = wait_until(lambda: (lambda s: s if s and predicate(s) else None)(self.page(simulator)),
                           timeout, 0.1)
        self.assertTrue(state, "the page did not show {}: {}".format(what, self.page(simulator)))
        return state

    def test_vehicles_on_the_same_map_share_it_each_labelled(self):
        shown = [self.wait_page(lambda s: s["status"] == "online" and s["x"] is not None, PAGE_TIMEOUT,
                                "the vehicle", simulator) for simulator in self.simulators]
        self.assertEqual([s["map"] for s in shown], ["warehouse", "warehouse"])
        self.assertEqual(shown[0]["maps"], 1)
        # Both simulators are called tolv-sim: the address tells them apart.
        self.assertEqual([s["label"] for s in shown],
                         ["tolv-sim (127.0.0.1:{})".format(s.port) for s in self.simulators])
        # The colour says the state, not the vehicle.
        if shown[0]["state"] == shown[1]["state"]:
            self.assertEqual(shown[0]["colour"], shown[1]["colour"])

    def test_only_the_vehicle_selected_on_the_map_shows_its_laser_points(self):
        keys = ["127.0.0.1:{}".format(simulator.port) for simulator in self.simulators]
        for simulator in self.simulators:
            self.wait_page(lambda s: s["status"] == "online" and s["x"] is not None, PAGE_TIMEOUT, "the vehicle",
                           simulator)
        self.browser.run(CLICK_ON_MAP, keys[1])
        chosen = self.wait_page(lambda s: s["selected"] and s["laser"] > 0, PAGE_TIMEOUT, "laser points",
                                self.other)
        self.assertGreater(chosen["laser"], 10)
        self.assertEqual(self.page()["laser"], 0)

    def test_buttons_send_goal_and_cancel(self):
        key = "127.0.0.1:{}".format(self.other.port)
        self.wait_page(lambda s: s["status"] == "online", PAGE_TIMEOUT, "the vehicle", self.other)
        client = logged_in_client(self, self.other.port)
        choose = CLICK.replace("ACTION", "goto")
        self.assertTrue(wait_until(lambda: self.browser.run(choose, key, "W1"), PAGE_TIMEOUT, 0.1),
                        "no station W1 to choose")
        self.assertTrue(wait_until(lambda: client.get_nav_info().goal_station.header.id == "W1", PAGE_TIMEOUT))
        self.assertTrue(self.browser.run(CLICK.replace("ACTION", "cancel"), key, ""))
        self.assertTrue(wait_until(lambda: client.get_nav_info().status == tolv.FeedbackStatus.CANCELED,
                                   PAGE_TIMEOUT))
        result = wait_until(lambda: self.browser.run(RESULT) == "cancel: accepted", PAGE_TIMEOUT, 0.1)
        self.assertTrue(result, self.browser.run(RESULT))

    def test_drawn_vehicle_follows_the_pose(self):
        self.wait_page(lambda s: s["status"] == "online" and s["x"] is not None, PAGE_TIMEOUT, "the vehicle")
        client = logged_in_client(self, self.simulator.port)
        start = self.page()
        self.assertEqual(client.set_nav_goal(free_goal("E4")), 0)
        track, drawn = [], []
        screenshot_taken = False
        for _ in polls(DRIVE_TIMEOUT):
            pose = client.get_agv_current_pose()
            track.append((pose.x, pose.y))
            shown = self.page()
            drawn.append((shown["x"], shown["y"]))
            if not screenshot_taken and len(drawn) > 20:
                self.screenshot("live-view.png")
                screenshot_taken = True
            if client.get_nav_info().status not in (tolv.FeedbackStatus.RUNNING, tolv.FeedbackStatus.PAUSED):
                break
        self.assertEqual(client.get_nav_info().status, tolv.FeedbackStatus.FINISHED)
        # The page moved with the vehicle, along the track the controller drove.
        self.assertGreater(len(set(drawn)), 10, "the drawn vehicle hardly moved")
        off_track = [p for p in drawn if distance_to_polyline(p, track) > ON_TRACK]
        self.assertEqual(off_track, [])

        pose = client.get_agv_current_pose()
        end = self.wait_page(lambda s: distance((s["x"], s["y"]), (pose.x, pose.y)) <= AT_REST,
                             PAGE_TIMEOUT, "the vehicle at rest")
        # Drawn where the pose says: right for larger x, up for larger y.
        self.assertGreater((end["px"] - start["px"]) * (end["x"] - start["x"]), 0)
        self.assertLess((end["py"] - start["py"]) * (end["y"] - start["y"]), 0)
        self.assertEqual(end["pixel"], end["colour"])

    def test_lost_controller_is_shown_and_recovered(self):
        self.wait_page(lambda s: s["status"] == "online", PAGE_TIMEOUT, "the vehicle online")
        self.simulator.kill()
        lost = self.wait_page(lambda s: s["status"] == "lost", PAGE_TIMEOUT, "the controller lost")
        self.assertIn("Controller lost", lost["message"])
        self.screenshot("live-view-lost.png")

        self.assertEqual(self.page(self.other)["status"], "online")

        self.simulator.start()  # the same port and data folder
        self.wait_page(lambda s: s["status"] == "online" and not s["message"], RECOVER_TIMEOUT, "the recovery")
        # Live again: the page follows a new drive.
        client = logged_in_client(self, self.simulator.port)
        before = self.page()
        self.assertEqual(client.set_nav_goal(free_goal("W2")), 0)
        self.wait_page(lambda s: distance((s["x"], s["y"]), (before["x"], before["y"])) > 1.0,
                       DRIVE_TIMEOUT, "the vehicle moving after the recovery")
        client.cancel_navigation()


if __name__ == "__main__":
    unittest.main()
