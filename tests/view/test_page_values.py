"""The grid as the page receives it: the page reads 255 as unknown and row 0
as the lowest y."""
import base64
import unittest

import pykest_tolv_sdk as tolv

from tolvkit.view import page_values


class PageValuesTest(unittest.TestCase):
    def test_grid_cells_are_one_byte_each_unknown_as_255_rows_from_the_origin(self):
        grid = tolv.MapInfo()
        grid.header.id = "m"
        grid.width, grid.height, grid.resolution = 3, 2, 0.05
        grid.origin.x, grid.origin.y = -1.0, 2.5
        grid.data = [-1, 0, 100, 65, 1, -1]  # row 0 (lowest y) first
        value = page_values.grid(grid)
        self.assertEqual(base64.b64decode(value["cells"]), bytes([255, 0, 100, 65, 1, 255]))
        self.assertEqual({k: value[k] for k in ("id", "width", "height", "resolution", "origin")},
                         {"id": "m", "width": 3, "height": 2, "resolution": 0.05, "origin": [-1.0, 2.5, 0.0]})


if __name__ == "__main__":
    unittest.main()
