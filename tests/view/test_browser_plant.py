"""The live view at plant scale in a real browser (headless Chromium
through chromedriver): the plant world of one tolv-sim (--plant) with
PLANT_VEHICLES vehicles, listed to the view by its own 'listening on' lines
(--controllers), one in DRIVING_SHARE sent along the paths to a pick
station of its own. The page's first complete picture comes
within FIRST_PICTURE_LIMIT_MS; the summary bar counts every vehicle, each
in the state the page shows it in, and the vehicles never sent anywhere
are neither driving nor in trouble; a click on a state in the summary
shows that state alone, on the map and in the list, and a second click
all again; a vehicle's serial number in the search box finds it alone;
from afar only the troubled vehicles are labelled, zoomed in each one in
view is.

The page's own work per animation frame and per stream frame is printed
for the log (bench/view_plant.py measures it); a screenshot lands in
TOLV_VIEW_ARTEFACTS (the build tree) when it is set.
"""
import os
import tempfile
import time
import unittest

from tolv_testing.polling import wait_until
from tolvkit.simulator import Simulator
from view_processes import View, plant_drivers
from webdriver import Browser, browser_or_skip

PLANT_VEHICLES = 2000
DRIVING_SHARE = 10       # one vehicle of this many is sent driving
START_TIMEOUT = 60.0
FIRST_PICTURE_LIMIT_MS = 1500.0
PICTURE_TIMEOUT = 30.0
PAGE_TIMEOUT = 20.0
SEARCHED = 41            # a vehicle whose serial number (TOLV-SIM-0042) is part of no name or address
AT_REST = ("idle", "charging")   # the states of a vehicle never sent anywhere
# Of one sent: on its way, stuck, stopped by another's safety field, or there.
MOVING = ("driving", "blocked", "failed", "error", "idle")

FIRST_PICTURE = """
const mark = performance.getEntriesByName("tolv-first-picture")[0];
return mark ? mark.startTime : null;
"""
# The summary's counts, and the state of every vehicle as the page shows
# it, read in one go: the same moment of the page.
SUMMARY = """
const states = {};
for (const key of arguments[0]) states[key] = window.tolvView.state(key).state;
return {counts: window.tolvView.summary(), states: states};
"""
SEARCH = """
const box = document.getElementById("search");
box.value = arguments[0];
box.dispatchEvent(new Event("input"));
"""
CLICK_FILTER = """
document.querySelector('#summary button[data-filter="' + arguments[0] + '"]').click();
"""
# What the last frame drew and listed, with the state of each.
SHOWN = """
const drawn = window.tolvView.drawn();
const state = key => window.tolvView.state(key).state;
return {drawn: drawn.keys.map(state), labelled: drawn.labelled, listed: window.tolvView.listed().map(state),
        rows: document.querySelectorAll(".vehicle-row:not([hidden])").length};
"""


class BrowserPlantTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        found = browser_or_skip()
        cls.artefacts = os.environ.get("TOLV_VIEW_ARTEFACTS")
        cls.folder = tempfile.TemporaryDirectory(prefix="tolv-view-plant-")
        cls.simulator, cls.clients = None, []
        cls.view = cls.browser = None
        try:
            cls.simulator = Simulator(plant=True, vehicles=PLANT_VEHICLES, start_timeout=START_TIMEOUT)
            cls.keys = cls.simulator.addresses
            cls.driven = cls.keys[::DRIVING_SHARE]
            listing = os.path.join(cls.folder.name, "controllers.txt")
            with open(listing, "w") as handle:
                handle.writelines("listening on {}\n".format(address) for address in cls.keys)
            cls.browser = Browser(*found)
            cls.browser.open("about:blank")
            cls.view = View([], "--controllers", listing)
            cls.browser.open(cls.view.url)
            cls.first_load_ms = wait_until(lambda: cls.browser.run(FIRST_PICTURE), PICTURE_TIMEOUT, 0.1)
            cls.clients = plant_drivers(cls.simulator, DRIVING_SHARE)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for client in cls.clients:
            client.cancel_navigation()
            client.disconnect()
        if cls.browser is not None:
            cls.browser.close()
        if cls.view is not None:
            cls.view.stop()
        if cls.simulator is not None:
            cls.simulator.stop()
        cls.folder.cleanup()

    def screenshot(self, name):
        if self.artefacts:
            os.makedirs(self.artefacts, exist_ok=True)
            self.browser.screenshot(os.path.join(self.artefacts, name))

    def shown(self, predicate):
        """What the page shows, once `predicate` holds of it (or the last look)."""
        found = wait_until(lambda: (lambda s: s if predicate(s) else None)(self.browser.run(SHOWN)), PAGE_TIMEOUT, 0.1)
        return found or self.browser.run(SHOWN)

    def test_plant_at_a_glance(self):
        self.assertIsNotNone(self.first_load_ms, "the page never had a complete picture")
        self.assertLess(self.first_load_ms, FIRST_PICTURE_LIMIT_MS)

        # A quarter of the sent ones driving at once at least: the others
        # may stand blocked or stopped on another's safety field.
        driving = wait_until(lambda: (lambda s: s if s["counts"]["driving"] >= len(self.driven) // 4 else None)(
            self.browser.run(SUMMARY, self.keys)), PAGE_TIMEOUT, 0.2)
        self.assertTrue(driving, "the page did not show the vehicles driving: {}".format(
            self.browser.run(SUMMARY, self.keys)["counts"]))
        counts, states = driving["counts"], driving["states"]
        tally = {}
        for state in states.values():
            tally[state] = tally.get(state, 0) + 1
        self.assertEqual({state: count for state, count in counts.items() if state in tally}, tally)
        self.assertEqual(sum(tally.values()), PLANT_VEHICLES)
        driven = set(self.driven)
        self.assertEqual({states[key] for key in self.keys if key not in driven} - set(AT_REST), set())
        self.assertEqual({states[key] for key in driven} - set(MOVING), set())
        # A vehicle on its way selected, its details beside the map.
        self.browser.run("window.tolvView.select(arguments[0]);", self.driven[0])
        time.sleep(0.5)
        self.screenshot("live-view-plant.png")

        # From afar, only trouble is labelled.
        everything = self.shown(lambda s: len(s["drawn"]) == PLANT_VEHICLES)
        self.assertEqual(len(everything["drawn"]), PLANT_VEHICLES)
        trouble = sum(1 for state in everything["drawn"] if state in ("error", "unreachable", "failed", "blocked"))
        self.assertLessEqual(everything["labelled"], trouble + 2)   # and the selected and hovered ones

        self.browser.run(CLICK_FILTER, "driving")
        only = self.shown(lambda s: s["drawn"] and set(s["drawn"]) == {"driving"} and set(s["listed"]) == {"driving"})
        self.assertEqual(set(only["drawn"]), {"driving"})
        self.assertEqual(set(only["listed"]), {"driving"})
        self.assertGreater(only["rows"], 0)
        self.browser.run(CLICK_FILTER, "driving")
        self.assertEqual(len(self.shown(lambda s: len(s["listed"]) == PLANT_VEHICLES)["listed"]), PLANT_VEHICLES)

        # A serial number finds its vehicle.
        wanted = self.keys[SEARCHED]
        serial = self.simulator.client(vehicle=SEARCHED).get_agv_details().SN
        self.browser.run(SEARCH, serial)
        self.assertTrue(wait_until(lambda: self.browser.run("return window.tolvView.listed();") == [wanted],
                                   PAGE_TIMEOUT, 0.1), self.browser.run("return window.tolvView.listed();")[:5])
        self.browser.run(SEARCH, "")

        # Zoomed in, every vehicle in view is labelled.
        for _ in range(40):
            near = self.browser.run(SHOWN)
            if near["drawn"] and near["labelled"] >= len(near["drawn"]):
                break
            self.browser.run("window.tolvView.zoom(2);")
            time.sleep(0.1)
        self.assertGreater(len(near["drawn"]), 0)
        self.assertEqual(near["labelled"], len(near["drawn"]))
        self.assertLess(len(near["drawn"]), PLANT_VEHICLES)
        self.screenshot("live-view-plant-zoomed.png")
        print("page work per frame:", self.browser.run("return window.tolvView.frameStats();"), flush=True)


if __name__ == "__main__":
    unittest.main()
