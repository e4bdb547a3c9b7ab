"""Grid maps through the whole chain, both ways: every cell arrives as it
was sent, from a single cell up to the largest map the controller accepts,
and a request larger than the wire allows is refused before it is sent."""
import unittest

import pykest_tolv_sdk as sdk
from tolvkit.codes import Status
from tolvkit.simulator import Simulator

LARGEST_SIDE = 4096             # tolv-sim accepts up to 4096 x 4096 cells
MESSAGE_LIMIT = 64 * 1024 * 1024  # bytes of one encoded message
CELL_VALUES = list(range(-1, 101))  # unknown, then free to occupied


def grid(map_id, width, height):
    """A map whose cells run through every value, so that a cell moved,
    lost or changed on the way shows."""
    cells = width * height
    m = sdk.MapInfo()
    m.header.id = m.header.map_id = map_id
    m.resolution, m.width, m.height = 0.05, width, height
    m.origin.x, m.origin.y = -1.5, 2.25
    m.format = sdk.MapFormat.OCCUPANCY_GRID
    m.data = (CELL_VALUES * (cells // len(CELL_VALUES) + 1))[:cells]
    return m


def header(map_id):
    h = sdk.Header()
    h.id = map_id
    return h


class GridMapTransferTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()
        cls.client = cls.sim.client()
        cls.client.setRequestTimeout(120000)  # the largest map on a loaded machine

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_maps_round_trip_cell_for_cell(self):
        # One cell, odd sides, a row, and the largest map accepted.
        for width, height in [(1, 1), (7, 3), (1001, 999), (5000, 1), (LARGEST_SIDE, LARGEST_SIDE)]:
            with self.subTest(width=width, height=height):
                map_id = "grid-%dx%d" % (width, height)
                sent = grid(map_id, width, height)
                self.assertEqual(self.client.send_grid_map_to_agv(sent), Status.OK)
                for got in (self.client.get_grid_map_from_agv(header(map_id)),
                            self.client.get_grid_map_all_info(header(map_id)).map):
                    self.assertEqual((got.header.id, got.width, got.height), (map_id, width, height))
                    self.assertEqual((got.origin.x, got.origin.y, got.resolution), (-1.5, 2.25, 0.05))
                    self.assertTrue(got.data == sent.data, "the cells differ")

    def test_replacing_a_map_keeps_earlier_answers_and_serves_the_new_cells(self):
        first = grid("replaced", 300, 200)
        self.assertEqual(self.client.send_grid_map_to_agv(first), Status.OK)
        before = self.client.get_grid_map_from_agv(header("replaced"))
        second = grid("replaced", 300, 200)
        second.data = list(reversed(first.data))
        self.assertEqual(self.client.send_grid_map_to_agv(second), Status.OK)
        self.assertTrue(before.data == first.data)
        self.assertTrue(self.client.get_grid_map_from_agv(header("replaced")).data == second.data)

    def test_request_over_the_message_limit_is_refused_and_the_link_stays(self):
        oversized = grid("small", 2, 2)
        oversized.header.id = "x" * MESSAGE_LIMIT  # the map itself is tiny
        self.assertEqual(self.client.send_grid_map_to_agv(oversized), Status.MESSAGE_TOO_LARGE)
        self.assertEqual(self.client.errorCode(), Status.MESSAGE_TOO_LARGE)
        self.assertEqual(self.client.send_grid_map_to_agv(grid("after", 3, 3)), Status.OK)
        self.assertTrue(self.client.hasConnected())


if __name__ == "__main__":
    unittest.main()
