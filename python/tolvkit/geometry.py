"""Plane geometry of the controller's paths and areas, in map metres.

A stored path runs from its start station to its end station: ``LINE``
straight, ``ARC`` along the circle through the start, its one control point
and the end, ``BEZIER`` as the quadratic or cubic curve of its one or two
control points. Points are ``(x, y)`` tuples.
"""
import math
from typing import TYPE_CHECKING, List, Optional, Sequence, Tuple

if TYPE_CHECKING:  # only for the annotations: this module runs without the binding
    from pykest_tolv_sdk import PathStation

# A point of the plane, (x, y).
Point = Tuple[float, float]

# Path shapes by value (pykest_tolv_sdk.PathShape), so that this module works
# on any object with the record's fields and needs no import of the binding.
_ARC = 2
_BEZIER = 3
DEFAULT_STEP = 0.1  # m between the points of a drawn curve


def angle_between(a: float, b: float) -> float:
    """``a - b`` in radians, folded into [-pi, pi)."""
    return (a - b + math.pi) % (2 * math.pi) - math.pi


def polyline_length(points: Sequence[Point]) -> float:
    return sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))


def path_points(path: "PathStation", start: Point, end: Point, step: float = DEFAULT_STEP) -> List[Point]:
    """Points from ``start`` to ``end`` (the positions of the path's
    stations) along a ``PathStation``, about ``step`` metres apart."""
    controls = [(p.x, p.y) for p in path.control_points]
    shape = int(path.shape)
    if shape == _ARC and len(controls) == 1:
        return arc_points(start, controls[0], end, step)
    if shape == _BEZIER and len(controls) in (1, 2):
        return bezier_points([start] + controls + [end], step)
    return [start, end]


def bezier_points(controls: Sequence[Point], step: float = DEFAULT_STEP) -> List[Point]:
    """Points along the Bézier curve of the control polygon ``controls``."""
    # The control polygon is never shorter than the curve: enough samples.
    count = max(2, int(math.ceil(polyline_length(controls) / step)) + 1)
    return [_de_casteljau(controls, i / (count - 1)) for i in range(count)]


def _de_casteljau(controls: Sequence[Point], t: float) -> Point:
    points = list(controls)
    while len(points) > 1:
        points = [((1 - t) * a[0] + t * b[0], (1 - t) * a[1] + t * b[1]) for a, b in zip(points, points[1:])]
    return points[0]


def arc_points(start: Point, middle: Point, end: Point, step: float = DEFAULT_STEP) -> List[Point]:
    """The arc from ``start`` through ``middle`` to ``end``; a straight line
    when the three points are (nearly) collinear."""
    centre = _circumcentre(start, middle, end)
    if centre is None:
        return [start, end]
    radius = math.hypot(start[0] - centre[0], start[1] - centre[1])
    a0, am, a1 = (math.atan2(p[1] - centre[1], p[0] - centre[0]) for p in (start, middle, end))
    to_middle = (am - a0) % (2 * math.pi)
    to_end = (a1 - a0) % (2 * math.pi)
    # Counter-clockwise if the middle comes before the end that way round.
    sweep = to_end if to_middle < to_end else to_end - 2 * math.pi
    count = max(2, int(math.ceil(abs(sweep) * radius / step)) + 1)
    return [(centre[0] + radius * math.cos(a0 + sweep * i / (count - 1)),
             centre[1] + radius * math.sin(a0 + sweep * i / (count - 1))) for i in range(count)]


def circle_points(centre: Point, radius: float, count: int = 48) -> List[Point]:
    return [(centre[0] + radius * math.cos(2 * math.pi * i / count),
             centre[1] + radius * math.sin(2 * math.pi * i / count)) for i in range(count)]


def _circumcentre(a: Point, b: Point, c: Point) -> Optional[Point]:
    d = 2 * (a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]))
    if abs(d) < 1e-9:
        return None
    sa, sb, sc = (p[0] ** 2 + p[1] ** 2 for p in (a, b, c))
    return ((sa * (b[1] - c[1]) + sb * (c[1] - a[1]) + sc * (a[1] - b[1])) / d,
            (sa * (c[0] - b[0]) + sb * (a[0] - c[0]) + sc * (b[0] - a[0])) / d)


def band_outline(points: Sequence[Point], width: float) -> List[Point]:
    """The polygon around a band ``width`` metres wide along the polyline."""
    left: List[Point] = []
    right: List[Point] = []
    for i, (x, y) in enumerate(points):
        a, b = points[max(0, i - 1)], points[min(len(points) - 1, i + 1)]
        length = math.hypot(b[0] - a[0], b[1] - a[1]) or 1.0
        nx, ny = -(b[1] - a[1]) / length * width / 2, (b[0] - a[0]) / length * width / 2
        left.append((x + nx, y + ny))
        right.append((x - nx, y - ny))
    return left + right[::-1]
