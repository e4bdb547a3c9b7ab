"""Fetches a map from the controller and writes it as a PNG picture.

By default the occupancy grid with its stations, paths and virtual areas
drawn on it; with --controller-png, the controller's own greyscale PNG as it
sends it (Base64 in the map's data).
"""
import base64

import pykest_tolv_sdk as tolv

import connection
import map_overlay
from map_picture import MapPicture


def map_header(client, map_id):
    if map_id:
        h = tolv.Header()
        h.id = map_id
        return h
    return client.get_current_map_header()


def fetched(grid, header):
    """The grid, unless the controller answered with an empty one."""
    if not grid.width:
        raise connection.ControllerError("the controller has no map '{}'".format(header.id))
    return grid


def write_controller_png(client, header, output):
    grid = fetched(client.get_base64_png_map_from_agv(header), header)
    # data holds the Base64 text as signed bytes.
    with open(output, "wb") as out:
        out.write(base64.b64decode(bytes(v & 0xFF for v in grid.data), validate=True))
    return grid


def write_drawn_grid(client, header, output):
    all_info = client.get_grid_map_all_info(header)
    grid = fetched(all_info.map, header)
    picture = MapPicture(grid)
    map_overlay.draw_map_all_info(picture, all_info)
    picture.save(output)
    print("{} stations, {} paths, {} virtual areas".format(
        len(all_info.stations), len(all_info.paths), len(all_info.virtual_areas)))
    return grid


def main():
    parser = connection.argument_parser(__doc__)
    parser.add_argument("output", nargs="?", default="map.png", help="PNG file to write (default %(default)s)")
    parser.add_argument("--map", default="", help="map identifier (default: the current map)")
    parser.add_argument("--controller-png", action="store_true", help="write the controller's own PNG")
    args = parser.parse_args()
    with connection.session(args) as client:
        header = map_header(client, args.map)
        write = write_controller_png if args.controller_png else write_drawn_grid
        grid = write(client, header, args.output)
        print("map '{}': {} x {} cells at {} m, written to {}".format(
            grid.header.id, grid.width, grid.height, grid.resolution, args.output))


if __name__ == "__main__":
    connection.run(main)
