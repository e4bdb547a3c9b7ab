"""Each example, run as a user runs it against tolv-sim on the sample
warehouse: it succeeds and does what it says. The patrol runs against a
simulator started as a user starts it, in real time."""
import os
import subprocess
import sys
import tempfile
import unittest

from tolv_testing.scenario import WarehouseCopy, scenario_simulator
from tolvkit import png
from tolvkit.simulator import Simulator

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
RUN_TIMEOUT = 120  # wall seconds per example
PATROL_TIMEOUT = 300  # wall seconds for the patrol's first legs in real time


class ExamplesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.warehouse = WarehouseCopy()
        cls.sim = scenario_simulator(cls.warehouse.data, time_scale=10.0)
        cls.output = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.warehouse.cleanup()
        cls.output.cleanup()

    def run_example(self, script, *args):
        environment = dict(os.environ, TOLV_HOST="127.0.0.1", TOLV_PORT=str(self.sim.port))
        result = subprocess.run([sys.executable, "-B", os.path.join(EXAMPLES, script)] + list(args),
                                env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                universal_newlines=True, timeout=RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def test_examples_that_report(self):
        cases = (
            ("read_state.py", (), "mode      NAVIGATE"),
            ("drive_by_speed.py", ("--seconds", "1"), "to   x"),
            ("navigate_to_station.py", ("P2",), "FINISHED at 'P2'"),
            ("edit_stations_and_paths.py", (), "status -51 (station in use)"),
        )
        for script, args, expected in cases:
            with self.subTest(script):
                self.assertIn(expected, self.run_example(script, *args))
        # The editing example cleans up after itself.
        ids = [s.header.id for s in self.sim.client().get_all_stations()]
        self.assertEqual([i for i in ids if i.startswith("demo-")], [])

    def test_fetch_map_writes_pictures_of_the_map(self):
        for args, channels in (((), 3), (("--controller-png",), 1)):
            with self.subTest(args=args):
                path = os.path.join(self.output.name, "map-{}.png".format(channels))
                self.run_example("fetch_map.py", path, *args)
                image = png.read(path)
                self.assertEqual((image.width, image.height, image.channels), (800, 480, channels))
                self.assertEqual(image.pixel(0, 0), (0,) * channels)        # outer wall
                self.assertEqual(image.pixel(400, 20), (255,) * channels)   # free floor


class PatrolAtNormalSpeed(unittest.TestCase):
    # The first legs of the patrol's tour, up to the one that used to run
    # out of its fixed time limit in real time (P4 -> E3).
    TOUR = "W3,P3,P4,E3"

    def test_patrol_against_a_default_simulator(self):
        warehouse = WarehouseCopy()
        self.addCleanup(warehouse.cleanup)
        sim = Simulator(data_dir=warehouse.data)  # real time, tolv-sim's own tick rate
        self.addCleanup(sim.stop)
        with tempfile.TemporaryDirectory() as folder:
            environment = dict(os.environ, TOLV_HOST="localhost", TOLV_PORT=str(sim.port))
            result = subprocess.run([sys.executable, "-B", os.path.join(EXAMPLES, "warehouse_patrol.py"), "--tour",
                                     self.TOUR], env=environment, cwd=folder, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, universal_newlines=True, timeout=PATROL_TIMEOUT)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIn("patrol done: 4 legs", result.stdout)
            # The picture lands where the patrol says: the folder it runs in.
            picture = os.path.join(folder, "patrol.png")
            self.assertIn("picture: {} (".format(picture), result.stdout)
            self.assertEqual(png.read(picture).width, 800)


if __name__ == "__main__":
    unittest.main()
