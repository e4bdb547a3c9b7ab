"""Fetches a map from the controller and writes it as a PNG picture.

By default the occupancy grid with its named stations, paths, virtual areas,
a legend and a scale bar drawn on it; with --controller-png, the
controller's own greyscale PNG as it sends it (Base64 in the map's data).
"""
from tolvkit import TolvError, Status, cli, maps
from tolvkit.records import header
from tolvkit.render import render_map


def fetched(grid, map_header):
    """The grid, unless the controller answered with an empty one."""
    if not grid.width:
        raise TolvError(Status.NOT_FOUND, "fetch map '{}'".format(map_header.id))
    return grid


def write_controller_png(client, map_header, output):
    grid = fetched(client.get_base64_png_map_from_agv(map_header), map_header)
    with open(output, "wb") as out:
        out.write(maps.png_of_base64_map(grid))
    return grid


def write_drawn_grid(client, map_header, output):
    all_info = client.get_grid_map_all_info(map_header)
    grid = fetched(all_info.map, map_header)
    render_map(all_info).save(output)
    print("{} stations, {} paths, {} virtual areas".format(
        len(all_info.stations), len(all_info.paths), len(all_info.virtual_areas)))
    return grid


def main():
    parser = cli.argument_parser(__doc__)
    parser.add_argument("output", nargs="?", default="map.png", help="PNG file to write (default %(default)s)")
    parser.add_argument("--map", default="", help="map identifier (default: the current map)")
    parser.add_argument("--controller-png", action="store_true", help="write the controller's own PNG")
    args = parser.parse_args()
    with cli.session_from_args(args) as session:
        client = session.checked
        map_header = header(args.map) if args.map else client.get_current_map_header()
        write = write_controller_png if args.controller_png else write_drawn_grid
        grid = write(client, map_header, args.output)
        print("map '{}': {} x {} cells at {} m, written to {}".format(
            grid.header.id, grid.width, grid.height, grid.resolution, args.output))


if __name__ == "__main__":
    cli.run(main)
