"""Adds two stations and two paths between them on the current map, shows
that a station in use cannot be deleted, then removes what it added (unless
--keep)."""
import pykest_tolv_sdk as tolv

import connection

STATION_IN_USE = -51  # the controller's answer to deleting a station a path uses


def header(identifier):
    h = tolv.Header()
    h.id = identifier  # an empty map_id means the current map
    return h


def station(identifier, x, y, yaw):
    s = tolv.StationMark()
    s.header = header(identifier)
    s.pose.x, s.pose.y, s.pose.yaw = x, y, yaw
    return s


def path(identifier, start, end, shape, control_points=()):
    p = tolv.PathStation()
    p.header = header(identifier)
    p.shape = shape
    p.start_station_id, p.end_station_id = start, end
    points = []
    for x, y in control_points:
        point = tolv.Point2d()
        point.x, point.y = x, y
        points.append(point)
    p.control_points = points
    return p


def main():
    parser = connection.argument_parser(__doc__)
    parser.add_argument("--keep", action="store_true", help="leave the new stations and paths on the map")
    args = parser.parse_args()
    with connection.session(args) as client:
        # Free floor east of the warehouse's east corridor.
        connection.check(client.add_stations([station("demo-A", 35.0, 13.0, 0.0),
                                              station("demo-B", 38.0, 15.0, 1.57)]), "add stations")
        connection.check(client.generate_paths([
            path("demo-A-B", "demo-A", "demo-B", tolv.PathShape.LINE),
            # The way back bulges out through a control point.
            path("demo-B-A", "demo-B", "demo-A", tolv.PathShape.ARC, [(37.5, 12.5)]),
        ]), "add paths")

        print("stations: " + ", ".join(s.header.id for s in client.get_all_stations()))
        for p in client.get_all_paths():
            if p.header.id.startswith("demo-"):
                print("path {}: {} -> {} ({})".format(p.header.id, p.start_station_id, p.end_station_id, p.shape.name))

        status = client.delete_station(header("demo-A"))
        print("deleting demo-A while paths use it: status {}{}".format(
            status, " (station in use)" if status == STATION_IN_USE else ""))

        if not args.keep:
            connection.check(client.delete_paths([header("demo-A-B"), header("demo-B-A")]), "delete paths")
            connection.check(client.delete_stations([header("demo-A"), header("demo-B")]), "delete stations")
            print("removed the demo stations and paths")


if __name__ == "__main__":
    connection.run(main)
