"""Each small example, run as a user runs it against tolv-sim on the sample
warehouse: it succeeds and does what it says."""
import os
import subprocess
import sys
import tempfile
import unittest

from tolv_testing.scenario import WarehouseCopy, scenario_simulator
from tolvkit import png

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
RUN_TIMEOUT = 120  # wall seconds per example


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


if __name__ == "__main__":
    unittest.main()
