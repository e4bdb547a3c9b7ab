"""Pictures of a controller map: the occupancy grid with its virtual areas,
paths, named stations, a driven trajectory, a legend and a scale bar.

    all_info = client.get_grid_map_all_info(client.get_current_map_header())
    render_map(all_info, trajectory=points).save("map.png")

The picture has one pixel per grid cell (the grid's greys: unknown 205,
free white, occupied black) with the map seen from above, y up. Everything
else is drawn over it, so the picture keeps the grid's size.
"""
import math
from typing import TYPE_CHECKING, Dict, List, Optional, Sequence, Set, Tuple, Union, cast

from . import font, geometry, maps
from .canvas import Canvas, Colour, PixelPoint
from .geometry import Point

if TYPE_CHECKING:  # only for the annotations: drawing needs no binding
    from pykest_tolv_sdk import MapAllInfo, MapInfo, MapVirtualArea, StationMark

# A legend entry: how its swatch is drawn ("area", "line" or "disc"), its
# colour and its name.
LegendEntry = Tuple[str, Colour, str]

# Colours of what is drawn over the grid.
STATION_COLOUR = (20, 150, 60)
CHARGER_COLOUR = (250, 140, 0)
PATH_COLOUR = (120, 170, 250)
ONE_WAY_COLOUR = (90, 200, 210)
TRAJECTORY_COLOUR = (200, 0, 0)
LABEL_COLOUR = (40, 40, 40)
PANEL_COLOUR = (255, 255, 255)
PANEL_OPACITY = 0.85
AREA_OPACITY = 0.35
# Virtual area colours by MapVirtualAreaType value: OBSTACLE, SLOW_DOWN, INFLATE.
AREA_COLOURS: Dict[int, Colour] = {1: (220, 30, 30), 2: (240, 190, 0), 3: (150, 80, 200)}
AREA_NAMES = {1: "obstacle", 2: "slow down", 3: "inflate"}
CHARGING_STATION_TYPE = "charging"

# Sizes in metres on the map.
STATION_RADIUS = 0.3
HEADING_TICK = 0.6
HEADING_WIDTH = 0.12
PATH_WIDTH = 0.35
TRAJECTORY_WIDTH = 0.06
SLOW_DOWN_BAND = 1.0  # the controller's width of slow-down bands along lines and arcs
# Sizes in pixels.
LABEL_SCALE = 2
LABEL_GAP = 2
MARGIN = 6
PADDING = 4
LEGEND_ROWS_PER_COLUMN = 4
SWATCH = 12
SCALE_BAR_HEIGHT = 3
SCALE_BAR_FRACTION = 1 / 6  # of the picture's width, rounded down to 1, 2 or 5 x 10^n metres
# Area shapes by MapVirtualAreaShape value.
_LINE, _ARC, _CIRCLE, _POLYGON = 1, 2, 3, 4
_OBSTACLE = 1


class MapFrame:
    """Map metres to picture pixels for one grid."""

    def __init__(self, map_info: "MapInfo") -> None:
        self.width, self.height = map_info.width, map_info.height
        self.resolution = map_info.resolution
        self.origin = (map_info.origin.x, map_info.origin.y)
        if self.resolution <= 0:
            raise maps.MapDataError("map '{}' has no resolution".format(map_info.header.id))

    def to_pixel(self, point: Point) -> PixelPoint:
        return ((point[0] - self.origin[0]) / self.resolution,
                self.height - (point[1] - self.origin[1]) / self.resolution)

    def pixels(self, metres: float) -> float:
        return metres / self.resolution


def render_map(all_info: Union["MapAllInfo", "MapInfo"], trajectory: Sequence[Point] = (), labels: bool = True,
               legend: Optional[str] = "top-left", scale_bar: Optional[str] = "bottom-left") -> Canvas:
    """A ``Canvas`` of a ``MapAllInfo`` (or of a bare grid ``MapInfo``).

    ``trajectory`` is a sequence of (x, y) map points. ``legend`` and
    ``scale_bar`` name a corner (``'top-left'``, ``'top-right'``,
    ``'bottom-left'``, ``'bottom-right'``) or are ``None`` for none.
    """
    grid = cast("MapInfo", getattr(all_info, "map", all_info))
    frame = MapFrame(grid)
    canvas = Canvas.from_grey(grid.width, grid.height, maps.grey_rows(grid))
    stations = list(getattr(all_info, "stations", ()))
    kinds: List[LegendEntry] = []  # what the legend lists, in drawing order
    for area in getattr(all_info, "virtual_areas", ()):
        if draw_area(canvas, frame, area):
            kinds.append(("area", AREA_COLOURS[int(area.type)], AREA_NAMES[int(area.type)]))
    positions = {s.header.id: (s.pose.x, s.pose.y) for s in stations}
    for path in getattr(all_info, "paths", ()):
        start, end = positions.get(path.start_station_id), positions.get(path.end_station_id)
        if start and end:
            colour = ONE_WAY_COLOUR if path.use_direction else PATH_COLOUR
            points = geometry.path_points(path, start, end)
            canvas.polyline([frame.to_pixel(p) for p in points], colour, frame.pixels(PATH_WIDTH))
            kinds.append(("line", colour, "one way" if path.use_direction else "path"))
    for station in stations:
        kinds.append(("disc", draw_station(canvas, frame, station),
                      "charger" if station.type == CHARGING_STATION_TYPE else "station"))
    if len(trajectory) > 1:
        canvas.polyline([frame.to_pixel(p) for p in trajectory], TRAJECTORY_COLOUR, frame.pixels(TRAJECTORY_WIDTH))
        kinds.append(("line", TRAJECTORY_COLOUR, "driven"))
    if labels:
        for station in stations:
            draw_label(canvas, frame, station)
    if legend and kinds:
        draw_legend(canvas, _unique(kinds), legend)
    if scale_bar:
        draw_scale_bar(canvas, frame, scale_bar)
    return canvas


def _unique(entries: List[LegendEntry]) -> List[LegendEntry]:
    seen: Set[str] = set()
    result: List[LegendEntry] = []
    for entry in entries:
        if entry[2] not in seen:
            seen.add(entry[2])
            result.append(entry)
    return result


def draw_station(canvas: Canvas, frame: MapFrame, station: "StationMark") -> Colour:
    """A disc with a tick the way the vehicle faces there; returns its colour."""
    colour = CHARGER_COLOUR if station.type == CHARGING_STATION_TYPE else STATION_COLOUR
    pose = station.pose
    tip = (pose.x + HEADING_TICK * math.cos(pose.yaw), pose.y + HEADING_TICK * math.sin(pose.yaw))
    canvas.polyline([frame.to_pixel((pose.x, pose.y)), frame.to_pixel(tip)], colour, frame.pixels(HEADING_WIDTH))
    cx, cy = frame.to_pixel((pose.x, pose.y))
    canvas.disc(cx, cy, frame.pixels(STATION_RADIUS), colour)
    return colour


def draw_label(canvas: Canvas, frame: MapFrame, station: "StationMark") -> None:
    """The station's identifier beside it, where it covers the least of
    what is drawn already (the grid's walls, paths, other labels)."""
    text = station.header.id
    cx, cy = frame.to_pixel((station.pose.x, station.pose.y))
    clearance = frame.pixels(STATION_RADIUS) + LABEL_GAP
    height = font.GLYPH_HEIGHT * LABEL_SCALE
    width = font.text_width(text, LABEL_SCALE)
    candidates: List[Tuple[int, int, int, int]] = []
    # Above, right, below, left, then the diagonals: the first of the least
    # covered wins.
    for dx, dy in ((0, -1), (1, 0), (0, 1), (-1, 0), (1, -1), (1, 1), (-1, 1), (-1, -1)):
        left = int(round(cx - width / 2 + dx * (clearance + width / 2)))
        top = int(round(cy - height / 2 + dy * (clearance + height / 2)))
        if 0 <= left and left + width <= canvas.width and 0 <= top and top + height <= canvas.height:
            candidates.append((_inked(canvas, left, top, width, height), len(candidates), left, top))
    if candidates:
        _, _, left, top = min(candidates)
        canvas.text(left, top, text, LABEL_COLOUR, LABEL_SCALE)


def _inked(canvas: Canvas, left: int, top: int, width: int, height: int) -> int:
    """How many pixels of the box are not white."""
    white = b"\xff\xff\xff"
    count = 0
    for row in range(top, top + height):
        start = (row * canvas.width + left) * 3
        line = canvas.pixels[start:start + width * 3]
        count += sum(1 for i in range(0, len(line), 3) if line[i:i + 3] != white)
    return count


def draw_area(canvas: Canvas, frame: MapFrame, area: "MapVirtualArea") -> bool:
    """Tints the area; returns False for an area that cannot be drawn."""
    colour = AREA_COLOURS.get(int(area.type))
    outline = area_outline(area)
    if colour is None or len(outline) < 3:
        return False
    canvas.polygon([frame.to_pixel(p) for p in outline], colour, AREA_OPACITY)
    return True


def area_outline(area: "MapVirtualArea") -> List[Point]:
    """The polygon, in map metres, that a ``MapVirtualArea`` covers."""
    vertices = [(p.x, p.y) for p in area.vertex]
    shape = int(area.shape)
    if shape == _POLYGON:
        return vertices
    if shape == _CIRCLE and len(vertices) == 2:
        (cx, cy), (px, py) = vertices
        return geometry.circle_points((cx, cy), math.hypot(px - cx, py - cy))
    # An obstacle band's width is its width_speed; a slow-down band's is fixed.
    width = area.width_speed if int(area.type) == _OBSTACLE else SLOW_DOWN_BAND
    if shape == _LINE and len(vertices) == 2:
        return geometry.band_outline(vertices, width)
    if shape == _ARC and len(vertices) == 3:
        start, middle, end = vertices
        return geometry.band_outline(geometry.arc_points(start, middle, end), width)
    return []


def _panel_origin(canvas: Canvas, corner: str, width: int, height: int) -> Tuple[int, int]:
    """Top-left pixel of a ``width`` x ``height`` panel in ``corner``."""
    vertical, _, horizontal = corner.partition("-")
    if vertical not in ("top", "bottom") or horizontal not in ("left", "right"):
        raise ValueError("no corner named {!r}".format(corner))
    left = MARGIN if horizontal == "left" else canvas.width - MARGIN - width
    top = MARGIN if vertical == "top" else canvas.height - MARGIN - height
    return left, top


def draw_legend(canvas: Canvas, entries: List[LegendEntry], corner: str) -> None:
    """A panel that names the colours used: a swatch and a word each."""
    row_height = font.GLYPH_HEIGHT * LABEL_SCALE + PADDING
    rows = min(len(entries), LEGEND_ROWS_PER_COLUMN)
    columns = -(-len(entries) // LEGEND_ROWS_PER_COLUMN)
    column_width = SWATCH + PADDING + max(font.text_width(e[2], LABEL_SCALE) for e in entries) + 2 * PADDING
    width, height = columns * column_width + PADDING, rows * row_height + PADDING
    left, top = _panel_origin(canvas, corner, width, height)
    canvas.rectangle(left, top, left + width, top + height, PANEL_COLOUR, PANEL_OPACITY)
    for index, (kind, colour, name) in enumerate(entries):
        x = left + PADDING + (index // LEGEND_ROWS_PER_COLUMN) * column_width
        y = top + PADDING + (index % LEGEND_ROWS_PER_COLUMN) * row_height
        middle = y + font.GLYPH_HEIGHT * LABEL_SCALE / 2
        if kind == "disc":
            canvas.disc(x + SWATCH / 2, middle, SWATCH / 3, colour)
        elif kind == "line":
            canvas.rectangle(x, int(middle) - 1, x + SWATCH, int(middle) + 2, colour)
        else:
            canvas.rectangle(x, y, x + SWATCH, y + font.GLYPH_HEIGHT * LABEL_SCALE, colour, AREA_OPACITY * 2)
        canvas.text(x + SWATCH + PADDING, y, name, LABEL_COLOUR, LABEL_SCALE)


def scale_bar_metres(frame: MapFrame) -> float:
    """A round length (1, 2 or 5 times a power of ten) about a sixth of the
    picture's width."""
    target = frame.width * frame.resolution * SCALE_BAR_FRACTION
    power: float = 10 ** math.floor(math.log10(target))
    return max(step * power for step in (1, 2, 5) if step * power <= target)


def draw_scale_bar(canvas: Canvas, frame: MapFrame, corner: str) -> None:
    metres = scale_bar_metres(frame)
    text = "{:g} m".format(metres)
    length = int(round(frame.pixels(metres)))
    text_height = font.GLYPH_HEIGHT * LABEL_SCALE
    width = max(length, font.text_width(text, LABEL_SCALE)) + 2 * PADDING
    height = text_height + SCALE_BAR_HEIGHT + 3 * PADDING
    left, top = _panel_origin(canvas, corner, width, height)
    canvas.rectangle(left, top, left + width, top + height, PANEL_COLOUR, PANEL_OPACITY)
    canvas.text(left + PADDING, top + PADDING, text, LABEL_COLOUR, LABEL_SCALE)
    bar_top = top + 2 * PADDING + text_height
    canvas.rectangle(left + PADDING, bar_top, left + PADDING + length, bar_top + SCALE_BAR_HEIGHT, LABEL_COLOUR)
    # End ticks make the bar's extent plain on a busy map.
    for x in (left + PADDING, left + PADDING + length - 1):
        canvas.rectangle(x, bar_top - PADDING, x + 1, bar_top + SCALE_BAR_HEIGHT, LABEL_COLOUR)
