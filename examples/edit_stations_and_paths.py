"""Adds two stations and two paths between them on the current map, shows
that a station in use cannot be deleted, then removes what it added (unless
--keep)."""
import pykest_tolv_sdk as tolv
from tolvkit import Status, check, cli
from tolvkit.records import header, path, station


def main():
    parser = cli.argument_parser(__doc__)
    parser.add_argument("--keep", action="store_true", help="leave the new stations and paths on the map")
    args = parser.parse_args()
    with cli.session_from_args(args) as session:
        client = session.client
        # Free floor east of the warehouse's east corridor.
        check(client.add_stations([station("demo-A", 35.0, 13.0, 0.0), station("demo-B", 38.0, 15.0, 1.57)]),
              "add_stations", client)
        check(client.generate_paths([
            path("demo-A-B", "demo-A", "demo-B"),
            # The way back bulges out through a control point.
            path("demo-B-A", "demo-B", "demo-A", tolv.PathShape.ARC, [(37.5, 12.5)]),
        ]), "generate_paths", client)

        print("stations: " + ", ".join(s.header.id for s in client.get_all_stations()))
        for p in client.get_all_paths():
            if p.header.id.startswith("demo-"):
                print("path {}: {} -> {} ({})".format(p.header.id, p.start_station_id, p.end_station_id, p.shape.name))

        status = client.delete_station(header("demo-A"))
        print("deleting demo-A while paths use it: status {}{}".format(
            status, " (station in use)" if status == Status.STATION_IN_USE else ""))

        if not args.keep:
            check(client.delete_paths([header("demo-A-B"), header("demo-B-A")]), "delete_paths", client)
            check(client.delete_stations([header("demo-A"), header("demo-B")]), "delete_stations", client)
            print("removed the demo stations and paths")


if __name__ == "__main__":
    cli.run(main)
