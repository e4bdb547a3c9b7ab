"""An RGB picture to draw on in pixel coordinates, saved as PNG.

Pixel (column, row) covers the square [column, column + 1) x [row, row + 1)
with row 0 at the top; shapes take float coordinates and fill the pixels
whose centres they contain. Every fill works a whole row span at a time
(slice assignment, ``bytes.translate`` for tints), which keeps a full map
picture well under a second in pure Python.
"""
import math
from typing import Dict, List, Sequence, Tuple

from . import font, png

# An RGB colour, each channel 0..255.
Colour = Tuple[int, int, int]
# A point in pixel coordinates, (x, y).
PixelPoint = Tuple[float, float]

CHANNELS = 3
THIN_LINE = 1.5      # px: narrower lines are drawn one pixel wide
MIN_DISC_RADIUS = 0.71  # px: a disc always covers at least the pixel it is on


class Canvas:
    def __init__(self, width: int, height: int, background: Colour = (255, 255, 255)) -> None:
        if width <= 0 or height <= 0:
            raise ValueError("a canvas needs a positive size, not {} x {}".format(width, height))
        self.width, self.height = width, height
        self.pixels = bytearray(bytes(background) * (width * height))
        self._tints: Dict[Tuple[int, float], bytes] = {}

    @classmethod
    def from_grey(cls, width: int, height: int, greys: png.BytesLike) -> "Canvas":
        """A canvas showing ``greys`` (``width * height`` bytes, top row first)."""
        canvas = cls(width, height)
        for channel in range(CHANNELS):
            canvas.pixels[channel::CHANNELS] = greys
        return canvas

    def pixel(self, column: int, row: int) -> Tuple[int, ...]:
        at = (row * self.width + column) * CHANNELS
        return tuple(self.pixels[at:at + CHANNELS])

    def encode(self) -> bytes:
        return png.encode(self.width, self.height, self.pixels, CHANNELS)

    def save(self, path: png.FilePath) -> None:
        with open(path, "wb") as out:
            out.write(self.encode())

    # ---- spans: the one place that writes pixels

    def span(self, row: int, first: int, last: int, colour: Colour, opacity: float = 1.0) -> None:
        """Columns ``first..last`` (inclusive) of ``row``; clipped."""
        if not 0 <= row < self.height:
            return
        first, last = max(first, 0), min(last, self.width - 1)
        if first > last:
            return
        start = (row * self.width + first) * CHANNELS
        end = (row * self.width + last + 1) * CHANNELS
        if opacity >= 1.0:
            self.pixels[start:end] = bytes(colour) * (last - first + 1)
            return
        for channel in range(CHANNELS):
            table = self._tint_table(colour[channel], opacity)
            self.pixels[start + channel:end:CHANNELS] = self.pixels[start + channel:end:CHANNELS].translate(table)

    def _tint_table(self, target: int, opacity: float) -> bytes:
        key = (target, opacity)
        if key not in self._tints:
            self._tints[key] = bytes(int(old + (target - old) * opacity + 0.5) for old in range(256))
        return self._tints[key]

    # ---- shapes

    def rectangle(self, left: int, top: int, right: int, bottom: int, colour: Colour, opacity: float = 1.0) -> None:
        """Pixels ``left..right-1`` x ``top..bottom-1``."""
        for row in range(max(0, top), min(self.height, bottom)):
            self.span(row, left, right - 1, colour, opacity)

    def disc(self, cx: float, cy: float, radius: float, colour: Colour, opacity: float = 1.0) -> None:
        r = max(radius, MIN_DISC_RADIUS)
        for row in range(int(math.floor(cy - r)), int(math.ceil(cy + r)) + 1):
            dy = row + 0.5 - cy
            if dy * dy > r * r:
                continue
            dx = math.sqrt(r * r - dy * dy)
            self.span(row, int(math.ceil(cx - dx - 0.5)), int(math.floor(cx + dx - 0.5)), colour, opacity)

    def polygon(self, corners: List[PixelPoint], colour: Colour, opacity: float = 1.0) -> None:
        """Fills the polygon (even-odd rule) through the (x, y) corners."""
        if len(corners) < 3:
            return
        top = max(0, int(math.floor(min(p[1] for p in corners))))
        bottom = min(self.height - 1, int(math.ceil(max(p[1] for p in corners))))
        edges = list(zip(corners, corners[1:] + corners[:1]))
        for row in range(top, bottom + 1):
            y = row + 0.5
            crossings = sorted(a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
                               for a, b in edges if (a[1] <= y) != (b[1] <= y))
            for left, right in zip(crossings[::2], crossings[1::2]):
                self.span(row, int(math.ceil(left - 0.5)), int(math.floor(right - 0.5)), colour, opacity)

    def polyline(self, points: Sequence[PixelPoint], colour: Colour, width: float = 1.0) -> None:
        """Segments through the (x, y) points, ``width`` pixels wide, with
        round joints."""
        if width <= THIN_LINE:
            for a, b in zip(points, points[1:]):
                self._thin_segment(a, b, colour)
            return
        half = width / 2
        for a, b in zip(points, points[1:]):
            length = math.hypot(b[0] - a[0], b[1] - a[1])
            if length > 0:
                nx, ny = -(b[1] - a[1]) / length * half, (b[0] - a[0]) / length * half
                self.polygon([(a[0] + nx, a[1] + ny), (b[0] + nx, b[1] + ny),
                              (b[0] - nx, b[1] - ny), (a[0] - nx, a[1] - ny)], colour)
        for x, y in points:
            self.disc(x, y, half, colour)

    def _thin_segment(self, a: PixelPoint, b: PixelPoint, colour: Colour) -> None:
        steps = max(1, int(math.ceil(max(abs(b[0] - a[0]), abs(b[1] - a[1])))))
        for i in range(steps + 1):
            t = i / steps
            column = int(math.floor(a[0] + t * (b[0] - a[0])))
            row = int(math.floor(a[1] + t * (b[1] - a[1])))
            self.span(row, column, column, colour)

    def text(self, left: int, top: int, text: str, colour: Colour, scale: int = 1) -> None:
        """``text`` in the built-in 3 x 5 font, its top-left corner at
        (``left``, ``top``), each font pixel ``scale`` pixels square."""
        for index, char in enumerate(text):
            x0 = left + index * font.ADVANCE * scale
            for column, row in font.glyph(char):
                self.rectangle(x0 + column * scale, top + row * scale,
                               x0 + (column + 1) * scale, top + (row + 1) * scale, colour)
