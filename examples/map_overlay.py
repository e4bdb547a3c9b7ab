"""Draws what the controller keeps on a map (virtual areas, paths, stations)
and a driven trajectory onto a MapPicture."""
import math

import pykest_tolv_sdk as tolv

from path_geometry import arc_points, path_points

AREA_COLOURS = {
    tolv.MapVirtualAreaType.OBSTACLE: (220, 30, 30),
    tolv.MapVirtualAreaType.SLOW_DOWN: (240, 190, 0),
    tolv.MapVirtualAreaType.INFLATE: (150, 80, 200),
}
PATH_COLOUR = (120, 170, 250)
ONE_WAY_COLOUR = (90, 200, 210)
STATION_COLOUR = (20, 150, 60)
CHARGER_COLOUR = (250, 140, 0)
TRAJECTORY_COLOUR = (200, 0, 0)
SLOW_DOWN_BAND = 1.0  # m: the controller's width of slow-down bands


def draw_map_all_info(picture, all_info):
    """Areas first, then paths, then stations on top."""
    for area in all_info.virtual_areas:
        draw_area(picture, area)
    stations = {s.header.id: s for s in all_info.stations}
    for path in all_info.paths:
        start, end = stations.get(path.start_station_id), stations.get(path.end_station_id)
        if start and end:
            points = path_points(path, (start.pose.x, start.pose.y), (end.pose.x, end.pose.y))
            picture.polyline(points, ONE_WAY_COLOUR if path.use_direction else PATH_COLOUR, width=0.35)
    for station in all_info.stations:
        draw_station(picture, station)


def draw_station(picture, station):
    colour = CHARGER_COLOUR if station.type == "charging" else STATION_COLOUR
    pose = station.pose
    # A heading tick shows which way the vehicle faces when it stops there.
    picture.polyline([(pose.x, pose.y), (pose.x + 0.6 * math.cos(pose.yaw), pose.y + 0.6 * math.sin(pose.yaw))],
                     colour, width=0.12)
    picture.disc(pose.x, pose.y, 0.3, colour)


def draw_trajectory(picture, points):
    picture.polyline(points, TRAJECTORY_COLOUR, width=0.06)


def draw_area(picture, area):
    colour = AREA_COLOURS.get(area.type)
    vertices = [(p.x, p.y) for p in area.vertex]
    outline = _area_outline(area, vertices)
    if colour and len(outline) >= 3:
        picture.polygon(outline, colour)


def _area_outline(area, vertices):
    shape = area.shape
    if shape == tolv.MapVirtualAreaShape.POLYGON:
        return vertices
    if shape == tolv.MapVirtualAreaShape.CIRCLE and len(vertices) == 2:
        (cx, cy), (px, py) = vertices
        r = math.hypot(px - cx, py - cy)
        return [(cx + r * math.cos(a * math.pi / 24), cy + r * math.sin(a * math.pi / 24)) for a in range(48)]
    width = area.width_speed if area.type == tolv.MapVirtualAreaType.OBSTACLE else SLOW_DOWN_BAND
    if shape == tolv.MapVirtualAreaShape.LINE and len(vertices) == 2:
        return band_outline(vertices, width)
    if shape == tolv.MapVirtualAreaShape.ARC and len(vertices) == 3:
        return band_outline(arc_points(vertices[0], vertices[1], vertices[2], 0.1), width)
    return []


def band_outline(points, width):
    """The polygon around a band `width` metres wide along the polyline."""
    left, right = [], []
    for i, (x, y) in enumerate(points):
        a, b = points[max(0, i - 1)], points[min(len(points) - 1, i + 1)]
        length = math.hypot(b[0] - a[0], b[1] - a[1]) or 1.0
        nx, ny = -(b[1] - a[1]) / length * width / 2, (b[0] - a[0]) / length * width / 2
        left.append((x + nx, y + ny))
        right.append((x - nx, y - ny))
    return left + right[::-1]
