"""Map pictures: the grid, areas, paths, stations, trajectory, labels,
legend and scale bar land on the pixels where they belong."""
import math
import unittest
from types import SimpleNamespace as Record

from tolvkit import geometry, png, render
from tolvkit.canvas import Canvas

RESOLUTION = 0.05  # m per cell: the fixture map is 6 m x 6 m
WIDTH, HEIGHT = 120, 120
WHITE, BLACK = (255, 255, 255), (0, 0, 0)
LINE, ARC, BEZIER = 1, 2, 3


def point(x, y):
    return Record(x=x, y=y)


def fixture_map():
    """A walled room with an unknown corner, two stations, a path between
    them, an obstacle area; shaped like the records of pykest_tolv_sdk."""
    cells = [0] * (WIDTH * HEIGHT)
    for row in range(HEIGHT):
        for column in range(WIDTH):
            if row == 0 or column == 0 or row == HEIGHT - 1 or column == WIDTH - 1:
                cells[row * WIDTH + column] = 100
    cells[WIDTH * (HEIGHT - 2) + WIDTH - 2] = -1  # top right, inside the wall
    grid = Record(header=Record(id="room"), width=WIDTH, height=HEIGHT, resolution=RESOLUTION,
                  origin=Record(x=0.0, y=0.0, yaw=0.0), data=cells)
    stations = [Record(header=Record(id="A"), type="", pose=Record(x=1.0, y=1.03, yaw=0.0)),
                Record(header=Record(id="B"), type="charging", pose=Record(x=5.0, y=1.03, yaw=math.pi))]
    paths = [Record(header=Record(id="A-B"), shape=LINE, use_direction=False, start_station_id="A",
                    end_station_id="B", control_points=[])]
    areas = [Record(header=Record(id="pit"), type=1, shape=4, width_speed=0.0,
                    vertex=[point(4.0, 1.5), point(5.0, 1.5), point(5.0, 2.5), point(4.0, 2.5)])]
    return Record(map=grid, stations=stations, paths=paths, virtual_areas=areas)


def at(canvas, x, y):
    """The pixel under the map point (x, y)."""
    return canvas.pixel(int(x / RESOLUTION), HEIGHT - 1 - int(y / RESOLUTION))


def tinted(colour, opacity=render.AREA_OPACITY, under=WHITE):
    return tuple(int(u + (c - u) * opacity + 0.5) for c, u in zip(colour, under))


class MapPicture(unittest.TestCase):
    def test_everything_lands_where_it_belongs(self):
        trajectory = [(1.0, 2.03), (3.0, 2.03)]
        canvas = render.render_map(fixture_map(), trajectory, labels=False, legend=None, scale_bar=None)
        self.assertEqual((canvas.width, canvas.height), (WIDTH, HEIGHT))
        cases = (
            ("wall, bottom left", (0.02, 0.02), BLACK),
            ("unknown cell, top right", (5.93, 5.93), (205,) * 3),
            ("free floor", (2.0, 3.0), WHITE),
            ("station A", (1.0, 1.03), render.STATION_COLOUR),
            ("charging station B", (5.0, 1.03), render.CHARGER_COLOUR),
            ("path between them", (3.0, 1.03), render.PATH_COLOUR),
            ("obstacle area, tinted", (4.5, 2.0), tinted(render.AREA_COLOURS[1])),
            ("trajectory", (2.0, 2.03), render.TRAJECTORY_COLOUR),
            ("heading tick of A, facing +x", (1.5, 1.03), render.STATION_COLOUR),
        )
        for name, (x, y), colour in cases:
            with self.subTest(name):
                self.assertEqual(at(canvas, x, y), colour)
        # The picture survives the PNG round trip unchanged.
        self.assertEqual(bytes(png.decode(canvas.encode()).pixels), bytes(canvas.pixels))

    def test_labels_legend_and_scale_bar(self):
        plain = render.render_map(fixture_map(), labels=False, legend=None, scale_bar=None)
        full = render.render_map(fixture_map(), legend="top-left", scale_bar="bottom-right")
        changed = [(i // 3 % WIDTH, i // 3 // WIDTH) for i in range(0, len(plain.pixels), 3)
                   if plain.pixels[i:i + 3] != full.pixels[i:i + 3]]
        label_ink = [p for p in changed if full.pixel(*p) == render.LABEL_COLOUR]
        self.assertTrue(label_ink)
        # The legend's station swatch sits in the top-left panel.
        panel = {full.pixel(c, r) for c in range(render.MARGIN, WIDTH // 2) for r in range(render.MARGIN, HEIGHT // 2)}
        self.assertIn(render.STATION_COLOUR, panel)
        self.assertIn(render.CHARGER_COLOUR, panel)
        # The scale bar: a dark bar at the bottom right, 1 m (20 px) long.
        bar_row = [c for c in range(WIDTH // 2, WIDTH)
                   if full.pixel(c, HEIGHT - render.MARGIN - render.PADDING - 2) == render.LABEL_COLOUR]
        self.assertEqual(len(bar_row), 20)
        # A station's own disc is never covered by its label.
        self.assertEqual(at(full, 1.0, 1.03), render.STATION_COLOUR)

    def test_scale_bar_lengths_are_round(self):
        for width_m, metres in ((6.0, 1), (40.0, 5), (130.0, 20), (0.5, 0.05)):
            frame = Record(width=int(width_m / RESOLUTION), resolution=RESOLUTION)
            with self.subTest(width_m):
                self.assertAlmostEqual(render.scale_bar_metres(frame), metres)

    def test_unknown_corner_name_is_refused(self):
        with self.assertRaises(ValueError):
            render.render_map(fixture_map(), legend="middle")


class PathShapes(unittest.TestCase):
    def test_arc_passes_through_its_three_points(self):
        # A quarter circle of radius 2 about (0, 0), counter-clockwise and back.
        for start, end in (((2.0, 0.0), (0.0, 2.0)), ((0.0, 2.0), (2.0, 0.0))):
            middle = (math.sqrt(2), math.sqrt(2))
            points = geometry.arc_points(start, middle, end, step=0.05)
            self.assertAlmostEqual(points[0][0], start[0])
            self.assertAlmostEqual(points[-1][1], end[1])
            self.assertTrue(all(abs(math.hypot(*p) - 2) < 1e-9 for p in points))
            self.assertAlmostEqual(geometry.polyline_length(points), math.pi, places=2)

    def test_collinear_arc_and_bezier(self):
        self.assertEqual(geometry.arc_points((0, 0), (1, 0), (2, 0)), [(0, 0), (2, 0)])
        points = geometry.bezier_points([(0.0, 0.0), (1.0, 2.0), (2.0, 0.0)], step=0.01)
        self.assertEqual((points[0], points[-1]), ((0.0, 0.0), (2.0, 0.0)))
        self.assertAlmostEqual(max(y for _, y in points), 1.0, places=3)  # the quadratic's apex

    def test_path_points_by_shape(self):
        def path(shape, controls):
            return Record(shape=shape, control_points=[point(*c) for c in controls])
        start, end = (0.0, 0.0), (2.0, 0.0)
        self.assertEqual(geometry.path_points(path(LINE, []), start, end), [start, end])
        # An arc with the wrong number of control points falls back to a line.
        self.assertEqual(geometry.path_points(path(ARC, [(1, 1), (1, 2)]), start, end), [start, end])
        self.assertGreater(len(geometry.path_points(path(BEZIER, [(1.0, 1.0)]), start, end)), 10)


class CanvasShapes(unittest.TestCase):
    def test_shapes_fill_pixel_centres_and_clip(self):
        canvas = Canvas(10, 10)
        canvas.polygon([(-5, -5), (3, -5), (3, 3), (-5, 3)], BLACK)   # off the top-left edge
        canvas.disc(9.5, 9.5, 2.0, BLACK)                             # off the bottom-right edge
        inked = {(c, r) for c in range(10) for r in range(10) if canvas.pixel(c, r) == BLACK}
        self.assertTrue({(c, r) for c in range(3) for r in range(3)} <= inked)
        self.assertNotIn((3, 3), inked)
        self.assertIn((9, 9), inked)
        self.assertIn((8, 8), inked)
        self.assertNotIn((6, 6), inked)

    def test_text_uses_the_font(self):
        canvas = Canvas(8, 7)
        canvas.text(1, 1, "i", BLACK)  # lower case is drawn as I: bar, stem, bar
        rows = ["".join("#" if canvas.pixel(c, r) == BLACK else "." for c in range(1, 4)) for r in range(1, 6)]
        self.assertEqual(rows, ["###", ".#.", ".#.", ".#.", "###"])


if __name__ == "__main__":
    unittest.main()
