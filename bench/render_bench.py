"""How long tolvkit takes to draw a map picture: render_map and the PNG
encoding of an 800 x 480 warehouse-like map (walls, racks, 14 named
stations, 16 paths of every shape, two areas, a 2000-point trajectory),
fastest of a few runs. Needs no controller.

    PYTHONPATH=python python3.6 bench/render_bench.py [--repeats N]

Output: one JSON object of seconds.
"""
import argparse
import json
import math
import sys
import time
from types import SimpleNamespace as Record

from tolvkit.render import render_map

RESOLUTION = 0.05
WIDTH, HEIGHT = 800, 480
RACKS = [(8, 5, 16, 6.2), (20, 5, 28, 6.2), (8, 10, 16, 11.2), (20, 10, 28, 11.2), (8, 15, 16, 16.2), (20, 15, 28, 16.2)]
STATIONS = [("charger", 1.6, 12, math.pi, "charging"), ("W1", 4, 3, math.pi / 2, ""), ("W2", 4, 8.1, math.pi / 2, ""),
            ("W3", 4, 13.1, math.pi / 2, ""), ("W4", 4, 18.6, 0, ""), ("P1", 12, 8.1, 0, ""), ("P2", 24, 8.1, 0, ""),
            ("P3", 12, 13.1, 0, ""), ("P4", 24, 13.1, 0, ""), ("E1", 32, 3, math.pi / 2, ""),
            ("E2", 32, 8.1, math.pi / 2, ""), ("E3", 32, 13.1, math.pi / 2, ""), ("E4", 32, 18.6, 0, ""),
            ("dispatch", 36.5, 21.5, math.pi / 2, "")]
LINE, ARC, BEZIER = 1, 2, 3
PATHS = [("charger", "W3", BEZIER, [(3, 12)]), ("W1", "W2"), ("W2", "W3"), ("W3", "W4"), ("E1", "E2"), ("E2", "E3"),
         ("E3", "E4"), ("W1", "E1"), ("W2", "P1"), ("P1", "P2"), ("P2", "E2"), ("W3", "P3"), ("P3", "P4"),
         ("P4", "E3"), ("W4", "E4", BEZIER, [(12, 21), (24, 21)]), ("E4", "dispatch", ARC, [(35.2, 19.4)])]


def point(x, y):
    return Record(x=x, y=y)


def warehouse():
    cells = []
    for row in range(HEIGHT):
        y = (row + 0.5) * RESOLUTION
        for column in range(WIDTH):
            x = (column + 0.5) * RESOLUTION
            wall = min(row, column, HEIGHT - 1 - row, WIDTH - 1 - column) < 2 or any(
                x0 <= x <= x1 and y0 <= y <= y1 for x0, y0, x1, y1 in RACKS)
            cells.append(100 if wall else 0)
    grid = Record(header=Record(id="warehouse"), width=WIDTH, height=HEIGHT, resolution=RESOLUTION,
                  origin=Record(x=0.0, y=0.0, yaw=0.0), data=cells)
    stations = [Record(header=Record(id=i), type=t, pose=Record(x=x, y=y, yaw=yaw)) for i, x, y, yaw, t in STATIONS]
    paths = [Record(header=Record(id=p[0] + "-" + p[1]), start_station_id=p[0], end_station_id=p[1],
                    shape=p[2] if len(p) > 2 else LINE, control_points=[point(*c) for c in (p[3] if len(p) > 2 else [])],
                    use_direction=p[0].startswith("P") and p[1].startswith("P")) for p in PATHS]
    areas = [Record(header=Record(id="slow"), type=2, shape=4, width_speed=0.3,
                    vertex=[point(0, 10), point(3.5, 10), point(3.5, 14), point(0, 14)]),
             Record(header=Record(id="pit"), type=1, shape=4, width_speed=0.0,
                    vertex=[point(35, 6), point(38, 6), point(38, 10), point(35, 10)])]
    return Record(map=grid, stations=stations, paths=paths, virtual_areas=areas)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5, help="runs; each result is the fastest")
    args = parser.parse_args()
    all_info = warehouse()
    trajectory = [(4 + 28 * i / 2000, 3 + 0.5 * math.sin(i / 40)) for i in range(2000)]
    render_times, encode_times = [], []
    for _ in range(args.repeats):
        started = time.perf_counter()
        canvas = render_map(all_info, trajectory)
        drawn = time.perf_counter()
        canvas.encode()
        render_times.append(drawn - started)
        encode_times.append(time.perf_counter() - drawn)
    json.dump({"render_map": min(render_times), "png_encode": min(encode_times)}, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
