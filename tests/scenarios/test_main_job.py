"""The main job, run once as a user runs it (without its build step): the
patrol finishes, charges on the way, and leaves a picture of the map."""
import json
import os
import subprocess
import tempfile
import unittest

from tolvkit import png
from tolvkit.render import STATION_COLOUR, TRAJECTORY_COLOUR

MAIN_JOB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "main.sh")
JOB_TIMEOUT = 300  # wall seconds; the job itself takes well under a minute
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def warehouse_grid(data_dir):
    """The current map's grid record, as the data directory stores it."""
    with open(os.path.join(data_dir, "controller.json")) as f:
        current = json.load(f)["current_map"]
    name = "map-{}.json".format(current.encode().hex())
    with open(os.path.join(data_dir, "maps", name)) as f:
        return json.load(f)["map"]


class MainJobTest(unittest.TestCase):
    def test_patrol_charges_on_the_way_and_draws_the_map(self):
        with tempfile.TemporaryDirectory() as directory:
            picture = os.path.join(directory, "patrol.png")
            environment = dict(os.environ, TOLV_SKIP_BUILD="1")
            result = subprocess.run(["bash", MAIN_JOB, picture], env=environment, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, universal_newlines=True, timeout=JOB_TIMEOUT)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertRegex(result.stdout, r"patrol done: \d+ legs")
            self.assertRegex(result.stdout, r"charged [1-9]\d* time")
            image = png.read(picture)

        grid = warehouse_grid(os.environ["TOLV_WAREHOUSE"])
        self.assertEqual((image.width, image.height), (grid["width"], grid["height"]))

        def at(x, y):
            """The pixel of the map point (x, y): the top row is the largest y."""
            return image.pixel(int(x / grid["resolution"]), image.height - 1 - int(y / grid["resolution"]))
        self.assertEqual(at(0.02, 0.02), BLACK)               # the outer wall
        self.assertEqual(at(36.75, 21.5), STATION_COLOUR)  # dispatch, top right
        self.assertEqual(at(36.75, 24.0 - 21.5), WHITE)       # its mirror image is free floor
        driven = sum(1 for row in range(image.height) for column in range(image.width)
                     if image.pixel(column, row) == TRAJECTORY_COLOUR)
        self.assertGreater(driven, 1000)


if __name__ == "__main__":
    unittest.main()
