"""Grid cells, grey levels and map pictures, with the controller's rules."""
import unittest

from tolvkit import maps, png


class Grid:
    """The fields of a MapInfo that the cell helpers read."""

    def __init__(self, width, height, data, id="m"):
        self.width, self.height, self.data = width, height, data
        self.header = type("Header", (), {"id": id})


class Cells(unittest.TestCase):
    def test_signed_cells_and_bytes(self):
        cells = [-1, 0, 100, 127, -128, 55]
        self.assertEqual(maps.cells_to_bytes(cells), b"\xff\x00\x64\x7f\x80\x37")
        self.assertEqual(maps.bytes_to_cells(maps.cells_to_bytes(cells)), cells)

    def test_grey_levels_follow_the_controller_and_invert(self):
        # Values where rounding matters (the controller rounds halves up).
        for cell, grey in ((-1, 205), (0, 255), (1, 252), (19, 207), (20, 204), (50, 128), (100, 0), (120, 0)):
            self.assertEqual(maps.grey_of(cell), grey, cell)
        for cell in range(-1, 101):
            self.assertEqual(maps.occupancy_of(maps.grey_of(cell)), cell)

    def test_rows_and_picture_orientation(self):
        # Row 0 is at the origin; the picture shows it at the bottom.
        grid = Grid(3, 2, [0, 100, -1,
                           100, 0, 0])
        self.assertEqual(maps.grid_rows(grid), [[0, 100, -1], [100, 0, 0]])
        image = png.decode(maps.grid_to_png(grid))
        self.assertEqual((image.channels, bytes(image.pixels)), (1, bytes([0, 255, 255, 255, 0, 205])))
        self.assertEqual(maps.png_to_cells(maps.grid_to_png(grid)), (3, 2, grid.data))

    def test_inconsistent_grids_and_pictures_are_refused(self):
        for grid in (Grid(3, 2, [0] * 5), Grid(0, 0, [])):
            with self.subTest(size=(grid.width, len(grid.data))), self.assertRaises(maps.MapDataError):
                maps.grid_rows(grid)
        with self.assertRaises(maps.MapDataError):
            maps.png_to_cells(png.encode(1, 1, b"\x00\x00\x00", 3))
        with self.assertRaises(maps.MapDataError):
            maps.png_of_base64_map(Grid(1, 1, maps.bytes_to_cells(b"not base64!")))


if __name__ == "__main__":
    unittest.main()
