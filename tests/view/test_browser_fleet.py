"""The live view of a fleet in a real browser (headless Chromium through
chromedriver): 20 tolv-sims on copies of the sample warehouse. The page's
first complete picture (grid, layout and every vehicle drawn), measured by
the page's own timing mark from the start of the navigation, comes within
a second, on the first load after the view started and on a reload; and
while all 20 vehicles drive, each one is drawn along the track its
controller reports, and where it stopped once they stop.

Screenshots land in TOLV_VIEW_ARTEFACTS (the build tree) when it is set.
"""
import math
import os
import time
import unittest

from tolv_testing.polling import wait_until
from tolv_testing.scenario import WarehouseCopy
from tolvkit.simulator import Simulator
from view_processes import View, free_goal, logged_in_client
from webdriver import Browser, browser_or_skip

VEHICLES = 20
# Slow enough that a vehicle moves a few decimetres between two polls, so
# that the page's straight easing from one to the next stays on the track.
TIME_SCALE = 1.5
FIRST_PICTURE_LIMIT_MS = 1000.0
PICTURE_TIMEOUT = 20.0   # s for the timing mark to appear at all
DRIVE_WINDOW = 4.0       # s watched while the vehicles drive, at least,
DRIVE_TIMEOUT = 40.0     # and until each has driven MOVED, at most this
MOVED = 1.0              # m each vehicle drives while watched (the drawn one half of it at least)
ON_TRACK = 0.6           # m a drawn position may lie off the driven track
AT_REST = 0.02           # m between drawn and controller pose once stopped
REST_TIMEOUT = 20.0
# Stations 20 m and more from the charger, where the vehicles start: each
# drive lasts long enough to be watched after all twenty goals went out.
STATIONS = ["E1", "E2", "E3", "E4", "dispatch", "P2", "P4"]

FIRST_PICTURE = """
const mark = performance.getEntriesByName("tolv-first-picture")[0];
return mark ? mark.startTime : null;
"""
# Where the page drew every vehicle: key -> [x, y], or null while not drawn.
DRAWN = """
const drawn = {};
for (const key of arguments[0]) {
  const s = window.tolvView && window.tolvView.state(key);
  drawn[key] = s && s.x !== undefined ? [s.x, s.y] : null;
}
return drawn;
"""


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


class BrowserFleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        found = browser_or_skip()
        cls.artefacts = os.environ.get("TOLV_VIEW_ARTEFACTS")
        cls.warehouses, cls.simulators = [], []
        cls.view = cls.browser = None
        try:
            for _ in range(VEHICLES):
                cls.warehouses.append(WarehouseCopy())
                cls.simulators.append(Simulator(data_dir=cls.warehouses[-1].data, time_scale=TIME_SCALE))
            cls.browser = Browser(*found)
            # Running, as a person's browser is when they open the view.
            cls.browser.open("about:blank")
            cls.view = View([simulator.port for simulator in cls.simulators])
            # The first load right after the view said where it is.
            cls.browser.open(cls.view.url)
            cls.first_load_ms = cls.first_picture()
        except Exception:
            cls.tearDownClass()
            raise
        cls.keys = ["127.0.0.1:{}".format(simulator.port) for simulator in cls.simulators]

    @classmethod
    def tearDownClass(cls):
        if cls.browser is not None:
            cls.browser.close()
        if cls.view is not None:
            cls.view.stop()
        for simulator in cls.simulators:
            simulator.stop()
        for warehouse in cls.warehouses:
            warehouse.cleanup()

    @classmethod
    def first_picture(cls):
        """Milliseconds from the navigation's start to the page's first
        complete picture."""
        return wait_until(lambda: cls.browser.run(FIRST_PICTURE), PICTURE_TIMEOUT, 0.1)

    def screenshot(self, name):
        if self.artefacts:
            os.makedirs(self.artefacts, exist_ok=True)
            self.browser.screenshot(os.path.join(self.artefacts, name))

    def test_first_complete_picture_within_a_second(self):
        self.assertIsNotNone(self.first_load_ms, "the page never had a complete picture")
        self.assertLess(self.first_load_ms, FIRST_PICTURE_LIMIT_MS)
        self.browser.open(self.view.url)
        reload_ms = self.first_picture()
        self.assertIsNotNone(reload_ms)
        self.assertLess(reload_ms, FIRST_PICTURE_LIMIT_MS)
        drawn = self.browser.run(DRAWN, self.keys)
        self.assertEqual([key for key, where in drawn.items() if where is None], [])

    def test_every_vehicle_follows_its_pose(self):
        clients = {key: logged_in_client(self, simulator.port) for key, simulator in zip(self.keys, self.simulators)}
        # Each track starts where its vehicle stood before its goal went out.
        tracks = {key: [(lambda p: (p.x, p.y))(client.get_agv_current_pose())] for key, client in clients.items()}
        for index, client in enumerate(clients.values()):
            self.assertEqual(client.set_nav_goal(free_goal(STATIONS[index % len(STATIONS)])), 0)
            self.addCleanup(client.cancel_navigation)
        drawn = {key: [] for key in self.keys}
        started = time.monotonic()

        def watching():
            elapsed = time.monotonic() - started
            still = [key for key in self.keys if distance(tracks[key][0], tracks[key][-1]) < MOVED]
            return elapsed < DRIVE_WINDOW or (still and elapsed < DRIVE_TIMEOUT)

        while watching():
            for key, client in clients.items():
                pose = client.get_agv_current_pose()
                tracks[key].append((pose.x, pose.y))
            for key, where in self.browser.run(DRAWN, self.keys).items():
                if where is not None:
                    drawn[key].append(tuple(where))
        self.screenshot("live-view-fleet.png")
        for key in self.keys:
            with self.subTest(vehicle=key):
                self.assertGreater(distance(drawn[key][0], drawn[key][-1]), MOVED / 2,
                                   "the drawn vehicle hardly moved; its navigation: {}".format(
                                       clients[key].get_nav_info().status))
                off_track = [p for p in drawn[key] if distance_to_polyline(p, tracks[key]) > ON_TRACK]
                self.assertEqual(off_track, [])

        for client in clients.values():
            client.cancel_navigation()
        at_rest = {}
        for key, client in clients.items():
            stopped = wait_until(lambda: client.get_running_info().current_speed.v == 0.0, REST_TIMEOUT)
            self.assertTrue(stopped, key)
            pose = client.get_agv_current_pose()
            at_rest[key] = (pose.x, pose.y)

        def drawn_at_rest():
            shown = self.browser.run(DRAWN, self.keys)
            return all(distance(shown[key], at_rest[key]) <= AT_REST for key in self.keys)

        self.assertTrue(wait_until(drawn_at_rest, REST_TIMEOUT, 0.1), self.browser.run(DRAWN, self.keys))


if __name__ == "__main__":
    unittest.main()
