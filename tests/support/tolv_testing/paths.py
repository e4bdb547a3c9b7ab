"""Points along the controller's stored path shapes, to check a drive
against them: LINE straight, ARC along the circle through its start, its one
control point and its end, BEZIER the quadratic or cubic curve of its one or
two control points."""
import math

import pykest_tolv_sdk as tolv

COLLINEAR = 1e-9  # |cross product| below which three points make a line


def path_points(path, start, end, step):
    """(x, y) points from `start` to `end` (the (x, y) of the path's
    stations) along the path, at most about `step` metres apart."""
    controls = [(p.x, p.y) for p in path.control_points]
    if path.shape == tolv.PathShape.ARC and len(controls) == 1:
        return _arc(start, controls[0], end, step)
    if path.shape == tolv.PathShape.BEZIER and len(controls) in (1, 2):
        return _bezier([start] + controls + [end], step)
    return [start, end]


def _sample_count(length, step):
    return max(2, int(math.ceil(length / step)) + 1)


def _bezier(points, step):
    degree = len(points) - 1
    weights = [math.factorial(degree) // (math.factorial(i) * math.factorial(degree - i)) for i in range(degree + 1)]
    # The control polygon is never shorter than the curve: enough samples.
    polygon = sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))
    count = _sample_count(polygon, step)

    def at(t):
        terms = [w * t ** i * (1 - t) ** (degree - i) for i, w in enumerate(weights)]
        return (sum(k * p[0] for k, p in zip(terms, points)), sum(k * p[1] for k, p in zip(terms, points)))
    return [at(i / (count - 1)) for i in range(count)]


def _arc(start, middle, end, step):
    (ax, ay), (bx, by), (cx, cy) = start, middle, end
    cross = (bx - ax) * (cy - by) - (by - ay) * (cx - bx)
    if abs(cross) < COLLINEAR:
        return [start, end]
    # The circumcentre: equally far from the three points.
    d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by))
    a2, b2, c2 = ax * ax + ay * ay, bx * bx + by * by, cx * cx + cy * cy
    ox = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d
    oy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d
    radius = math.hypot(ax - ox, ay - oy)
    first, last = math.atan2(ay - oy, ax - ox), math.atan2(cy - oy, cx - ox)
    # start -> middle -> end turns left exactly when the arc runs
    # counter-clockwise.
    sweep = (last - first) % (2 * math.pi) if cross > 0 else -((first - last) % (2 * math.pi))
    count = _sample_count(abs(sweep) * radius, step)
    return [(ox + radius * math.cos(first + sweep * i / (count - 1)),
             oy + radius * math.sin(first + sweep * i / (count - 1))) for i in range(count)]
