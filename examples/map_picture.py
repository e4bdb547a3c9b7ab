"""A picture of a controller map, one pixel per grid cell, to draw on in map
coordinates (metres) and save as PNG.

The grid's greys follow the controller's PNG maps: unknown cells 205, free
cells white, occupied cells black. The top row of the picture is the grid's
last row, as the map is seen from above.
"""
import math

import png_writer

UNKNOWN_GREY = 205


def cell_grey(value):
    return UNKNOWN_GREY if value < 0 else 255 - int(round(min(value, 100) * 2.55))


class MapPicture:
    def __init__(self, map_info):
        self.width = map_info.width
        self.height = map_info.height
        self.resolution = map_info.resolution
        self.origin = (map_info.origin.x, map_info.origin.y)
        cells = map_info.data
        if self.width == 0 or self.height == 0 or len(cells) != self.width * self.height:
            raise ValueError("map '{}' has no grid of {} x {} cells".format(
                map_info.header.id, self.width, self.height))
        greys = bytes(cell_grey(v) for v in cells)
        self.pixels = bytearray(self.width * self.height * 3)
        for row in range(self.height):
            grid_row = self.height - 1 - row
            line = greys[grid_row * self.width:(grid_row + 1) * self.width]
            start = row * self.width * 3
            for channel in range(3):
                self.pixels[start + channel:start + self.width * 3:3] = line

    def to_pixel(self, x, y):
        """The (column, row) of the map point (x, y), as floats."""
        return ((x - self.origin[0]) / self.resolution,
                self.height - (y - self.origin[1]) / self.resolution)

    def _put(self, column, row, colour):
        if 0 <= column < self.width and 0 <= row < self.height:
            i = (row * self.width + column) * 3
            self.pixels[i:i + 3] = bytes(colour)

    def disc(self, x, y, radius, colour):
        """A filled disc of `radius` metres (at least one pixel) at (x, y)."""
        cx, cy = self.to_pixel(x, y)
        r = max(radius / self.resolution, 0.5)
        for row in range(int(math.floor(cy - r)), int(math.ceil(cy + r)) + 1):
            for column in range(int(math.floor(cx - r)), int(math.ceil(cx + r)) + 1):
                if (column + 0.5 - cx) ** 2 + (row + 0.5 - cy) ** 2 <= r * r:
                    self._put(column, row, colour)

    def polyline(self, points, colour, width=0.1):
        """Segments through the map points (x, y), `width` metres wide."""
        for a, b in zip(points, points[1:]):
            length = math.hypot(b[0] - a[0], b[1] - a[1])
            count = max(1, int(math.ceil(length / (self.resolution / 2))))
            for i in range(count + 1):
                t = i / count
                self.disc(a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), width / 2, colour)

    def polygon(self, points, colour, opacity=0.35):
        """Tints the inside of the polygon of map points (x, y)."""
        corners = [self.to_pixel(x, y) for x, y in points]
        top = max(0, int(math.floor(min(p[1] for p in corners))))
        bottom = min(self.height - 1, int(math.ceil(max(p[1] for p in corners))))
        for row in range(top, bottom + 1):
            for column in self._row_span(corners, row + 0.5):
                i = (row * self.width + column) * 3
                for channel in range(3):
                    old = self.pixels[i + channel]
                    self.pixels[i + channel] = int(round(old + (colour[channel] - old) * opacity))

    def _row_span(self, corners, y):
        # Even-odd rule: the columns between pairs of edge crossings.
        crossings = sorted(
            a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
            for a, b in zip(corners, corners[1:] + corners[:1])
            if (a[1] <= y) != (b[1] <= y))
        for left, right in zip(crossings[::2], crossings[1::2]):
            for column in range(max(0, int(math.ceil(left - 0.5))), min(self.width, int(math.floor(right - 0.5)) + 1)):
                yield column

    def save(self, path):
        png_writer.write_rgb(path, self.width, self.height, self.pixels)
