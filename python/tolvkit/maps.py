"""Grid maps: cells as bytes and rows, grey levels, Base64 PNG maps.

A ``MapInfo`` of format ``OCCUPANCY_GRID`` holds ``width * height`` signed
cells, row-major, row 0 at the map's origin: -1 unknown, 0 free up to 100
occupied. A ``MapInfo`` of format ``BASE64_PNG`` holds, in the same ``data``
field, the Base64 text of a greyscale PNG whose top row is the grid's last
row (the map seen from above, y up). Grey levels follow the controller:
unknown 205, occupancy ``v`` -> ``255 - round(v * 2.55)``.

The cell helpers need no ``pykest_tolv_sdk``; the functions that build
``MapInfo`` records import it when called.
"""
import base64
import binascii
from types import ModuleType
from typing import TYPE_CHECKING, Iterable, List, Tuple

from . import png

if TYPE_CHECKING:  # only for the annotations: the cell helpers run without the binding
    from pykest_tolv_sdk import MapInfo

UNKNOWN = -1
UNKNOWN_GREY = 205
MAX_OCCUPANCY = 100
_GREY_PER_OCCUPANCY = 2.55


class MapDataError(ValueError):
    """A map's data do not match its format or size."""


def cells_to_bytes(cells: Iterable[int]) -> bytes:
    """The signed cells (-128..127) as raw bytes (two's complement)."""
    return bytes(v & 0xFF for v in cells)


def bytes_to_cells(data: png.BytesLike) -> List[int]:
    """Raw bytes back to signed cells, e.g. ``b'\\xff'`` -> ``[-1]``."""
    return [b - 256 if b > 127 else b for b in bytes(data)]


def grid_rows(map_info: "MapInfo") -> List[List[int]]:
    """The cells as a list of rows, row 0 at the origin (smallest y)."""
    cells = _checked_cells(map_info)
    width = map_info.width
    return [cells[r * width:(r + 1) * width] for r in range(map_info.height)]


def _round_half_up(value: float) -> int:
    # The controller rounds halves away from zero; Python's round() would not.
    return int(value + 0.5)


def grey_of(cell: int) -> int:
    """Grey level of one cell."""
    if cell < 0:
        return UNKNOWN_GREY
    return 255 - _round_half_up(min(cell, MAX_OCCUPANCY) * _GREY_PER_OCCUPANCY)


def occupancy_of(grey: int) -> int:
    """Cell value of one grey level; the inverse of ``grey_of``."""
    if grey == UNKNOWN_GREY:
        return UNKNOWN
    return _round_half_up((255 - grey) / _GREY_PER_OCCUPANCY)


_GREYS = bytes(grey_of(v - 256 if v > 127 else v) for v in range(256))       # by cell byte
_OCCUPANCIES = bytes(occupancy_of(g) & 0xFF for g in range(256))            # by grey, as cell bytes


def grey_rows(map_info: "MapInfo") -> bytes:
    """Grey pixels of the map seen from above: ``bytes`` of
    ``width * height``, top row first (the grid's last row)."""
    cells = cells_to_bytes(_checked_cells(map_info)).translate(_GREYS)
    width = map_info.width
    return b"".join(cells[r * width:(r + 1) * width] for r in reversed(range(map_info.height)))


def grid_to_png(map_info: "MapInfo") -> bytes:
    """PNG bytes of an occupancy grid, as the controller draws it."""
    return png.encode(map_info.width, map_info.height, grey_rows(map_info), channels=1)


def png_to_cells(png_bytes: png.BytesLike) -> Tuple[int, int, List[int]]:
    """``(width, height, cells)`` of a greyscale PNG map (cells row 0 at the
    origin). Colour pictures are refused rather than guessed at."""
    image = png.decode(png_bytes)
    if image.channels != 1:
        raise MapDataError("a map picture is greyscale; this one has {} channels".format(image.channels))
    greys = bytes(image.pixels).translate(_OCCUPANCIES)
    w = image.width
    rows = [greys[r * w:(r + 1) * w] for r in reversed(range(image.height))]
    return image.width, image.height, bytes_to_cells(b"".join(rows))


def png_of_base64_map(map_info: "MapInfo") -> bytes:
    """The PNG bytes that a ``BASE64_PNG`` map carries (strict Base64)."""
    text = cells_to_bytes(map_info.data)
    try:
        return base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError) as failure:
        raise MapDataError("map '{}' does not hold Base64 text: {}".format(map_info.header.id, failure))


def to_base64_png_map(grid_map: "MapInfo") -> "MapInfo":
    """A new ``BASE64_PNG`` ``MapInfo`` with the header, size, resolution and
    origin of the occupancy grid ``grid_map``."""
    import pykest_tolv_sdk as sdk
    text = base64.b64encode(grid_to_png(grid_map))
    result = _copy_geometry(grid_map, sdk)
    result.format = sdk.MapFormat.BASE64_PNG
    result.data = bytes_to_cells(text)
    return result


def to_grid_map(base64_map: "MapInfo") -> "MapInfo":
    """A new ``OCCUPANCY_GRID`` ``MapInfo`` from a ``BASE64_PNG`` one."""
    import pykest_tolv_sdk as sdk
    width, height, cells = png_to_cells(png_of_base64_map(base64_map))
    if (base64_map.width, base64_map.height) not in ((0, 0), (width, height)):
        raise MapDataError("map '{}' says {} x {} but its picture is {} x {}".format(
            base64_map.header.id, base64_map.width, base64_map.height, width, height))
    result = _copy_geometry(base64_map, sdk)
    result.width, result.height = width, height
    result.format = sdk.MapFormat.OCCUPANCY_GRID
    result.data = cells
    return result


def _copy_geometry(source: "MapInfo", sdk: ModuleType) -> "MapInfo":
    result: "MapInfo" = sdk.MapInfo()
    result.header = source.header
    result.resolution = source.resolution
    result.width, result.height = source.width, source.height
    result.origin = source.origin
    return result


def _checked_cells(map_info: "MapInfo") -> List[int]:
    cells = map_info.data
    if map_info.width == 0 or map_info.height == 0 or len(cells) != map_info.width * map_info.height:
        raise MapDataError("map '{}' has no grid of {} x {} cells ({} values)".format(
            map_info.header.id, map_info.width, map_info.height, len(cells)))
    return cells
