"""Small maps built for one scenario: a walled room with stations, paths and
virtual areas where a test needs them."""
import pykest_tolv_sdk as tolv
from tolvkit import records
from tolvkit.records import header, point

ROOM_ID = "room"


def station(identifier, x, y, yaw=0.0, kind=""):
    return records.station(identifier, x, y, yaw, type=kind, map_id=ROOM_ID)


def line_path(start, end, one_way=False):
    return records.path("{}-{}".format(start, end), start, end, one_way=one_way, map_id=ROOM_ID)


def polygon_area(identifier, area_type, corners, width_speed=0.0):
    a = tolv.MapVirtualArea()
    a.header = header(identifier, ROOM_ID)
    a.type = area_type
    a.shape = tolv.MapVirtualAreaShape.POLYGON
    a.width_speed = width_speed
    a.vertex = [point(x, y) for x, y in corners]
    return a


def rectangle(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def room(width=20.0, height=10.0, resolution=0.1, stations=(), paths=(), areas=()):
    """A free floor with one-cell walls all round; the origin at (0, 0), so
    the inner faces of the walls are at `resolution` and width (height) minus
    `resolution`."""
    columns, rows = int(round(width / resolution)), int(round(height / resolution))
    wall_row = [100] * columns
    inner_row = [100] + [0] * (columns - 2) + [100]
    info = tolv.MapAllInfo()
    grid = tolv.MapInfo()
    grid.header = header(ROOM_ID, ROOM_ID)
    grid.resolution = resolution
    grid.width, grid.height = columns, rows
    grid.format = tolv.MapFormat.OCCUPANCY_GRID
    grid.data = wall_row + inner_row * (rows - 2) + wall_row
    info.map = grid
    info.stations = list(stations)
    info.paths = list(paths)
    info.virtual_areas = list(areas)
    return info
