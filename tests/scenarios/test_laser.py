"""The laser in a 20 m x 10 m room: each beam ends where it enters the wall,
in the vehicle's frame, and virtual areas are invisible to it."""
import math
import unittest

import pykest_tolv_sdk as tolv

import scenario_maps as maps
from scenario_case import ScenarioCase

BEAMS = 271              # -135 to +135 degrees, one degree apart
AHEAD, LEFT, RIGHT = 135, 225, 45
WALL = 0.1               # m: the room's walls are one 10 cm cell thick
WIDTH, HEIGHT = 20.0, 10.0


class LaserTest(ScenarioCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        room = maps.room(WIDTH, HEIGHT, stations=[maps.station("A", 3.0, 4.0)],
                         areas=[maps.polygon_area("pit", tolv.MapVirtualAreaType.OBSTACLE,
                                                  maps.rectangle(8.0, 3.5, 9.0, 4.5))])
        assert cls.client.set_grid_map_all_info(room) == 0

    def test_beams_end_at_the_walls(self):
        x, y = 3.0, 4.0
        east, west, north, south = WIDTH - WALL - x, x - WALL, HEIGHT - WALL - y, y - WALL
        cases = (
            # heading, beam, distance to the wall that beam meets
            (0.0, AHEAD, east),   # the obstacle area on the way is not seen
            (0.0, LEFT, north),
            (0.0, RIGHT, south),
            (math.pi / 2, AHEAD, north),
            (math.pi / 2, LEFT, west),
            (math.pi / 2, RIGHT, east),
        )
        for heading, beam, distance in cases:
            with self.subTest(heading=heading, beam=beam):
                self.place(x, y, heading)
                scan = self.client.get_laser_point_cloud()
                self.assertEqual(len(scan), BEAMS)
                angle = math.radians(beam - 135)
                point = scan[beam]
                self.assertAlmostEqual(point.x, distance * math.cos(angle), delta=0.01)
                self.assertAlmostEqual(point.y, distance * math.sin(angle), delta=0.01)


if __name__ == "__main__":
    unittest.main()
