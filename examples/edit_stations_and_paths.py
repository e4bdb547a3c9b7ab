"""Adds two stations and two paths between them on the current map, shows
that a station in use cannot be deleted, then removes what it added (unless
--keep)."""
import pykest_tolv_sdk as tolv
from tolvkit import Status, cli
from tolvkit.records import header, path, station


def main():
    parser = cli.argument_parser(__doc__)
    parser.add_argument("--keep", action="store_true", help="leave the new stations and paths on the map")
    args = parser.parse_args()
    with cli.session_from_args(args) as session:
        calls = session.checked  # raises TolvError on a failure status or a failed read
        # Free floor east of the warehouse's east corridor.
        calls.add_stations([station("demo-A", 35.0, 13.0, 0.0), station("demo-B", 38.0, 15.0, 1.57)])
        calls.generate_paths([
            path("demo-A-B", "demo-A", "demo-B"),
            # The way back bulges out through a control point.
            path("demo-B-A", "demo-B", "demo-A", tolv.PathShape.ARC, [(37.5, 12.5)]),
        ])

        print("stations: " + ", ".join(s.header.id for s in calls.get_all_stations()))
        for p in calls.get_all_paths():
            if p.header.id.startswith("demo-"):
                print("path {}: {} -> {} ({})".format(p.header.id, p.start_station_id, p.end_station_id, p.shape.name))

        # The bare client returns the status, which this example shows.
        status = session.client.delete_station(header("demo-A"))
        print("deleting demo-A while paths use it: status {}{}".format(
            status, " (station in use)" if status == Status.STATION_IN_USE else ""))

        if not args.keep:
            calls.delete_paths([header("demo-A-B"), header("demo-B-A")])
            calls.delete_stations([header("demo-A"), header("demo-B")])
            print("removed the demo stations and paths")


if __name__ == "__main__":
    cli.run(main)
