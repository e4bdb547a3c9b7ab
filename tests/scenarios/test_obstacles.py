"""Virtual areas in the vehicle's way, in a 20 m x 10 m room: obstacle areas
are driven round or make the goal fail as documented, and slow-down areas
cap the speed."""
import math
import unittest

import pykest_tolv_sdk as tolv
from tolvkit.codes import Event, Status
from tolvkit.records import pose_goal, station_goal

import scenario_maps as maps
from scenario_case import ScenarioCase

FeedbackStatus = tolv.FeedbackStatus
OBSTACLE, SLOW_DOWN = tolv.MapVirtualAreaType.OBSTACLE, tolv.MapVirtualAreaType.SLOW_DOWN
GOAL_UNREACHABLE, BLOCKED_TOO_LONG = 2001, 2002
RADIUS = 0.3          # m: the vehicle's footprint
START = (2.0, 5.0, 0.0)
GOAL = (18.0, 5.0, 0.0)


def distance_to_rectangle(x, y, x0, y0, x1, y1):
    return math.hypot(max(x0 - x, 0.0, x - x1), max(y0 - y, 0.0, y - y1))


class ObstacleAreaTest(ScenarioCase):
    def use_room(self, *areas):
        """A fresh room holding only these areas, the vehicle at START."""
        self.client.cancel_navigation()
        self.wait_standstill()
        room = maps.room(stations=[maps.station("A", *START), maps.station("B", *GOAL)],
                         paths=[maps.line_path("A", "B")], areas=areas)
        self.assertEqual(self.client.set_grid_map_all_info(room), 0)
        self.place(*START)
        self.clear_events()

    def test_free_route_goes_round_an_obstacle_area(self):
        box = (9.0, 3.0, 11.0, 7.0)
        self.use_room(maps.polygon_area("box", OBSTACLE, maps.rectangle(*box)))
        info, trace = self.drive(pose_goal(*GOAL))
        self.assertEqual(info.status, FeedbackStatus.FINISHED)
        self.assertPoseNear(self.pose(), *GOAL)
        # The footprint never overlaps the area (a little slack for the
        # float32 vertices), and the vehicle passed beside the box.
        closest = min(distance_to_rectangle(p.x, p.y, *box) for p in trace.poses)
        self.assertGreaterEqual(closest, RADIUS - 0.01)
        self.assertTrue(any(abs(p.y - 5.0) > 2.0 + RADIUS and 9.0 <= p.x <= 11.0 for p in trace.poses))

    def test_goals_through_an_obstacle_area_are_refused(self):
        cases = (
            # A wall of obstacle across the whole room: no free route.
            ("free route", maps.rectangle(9.0, 0.0, 11.0, 10.0), pose_goal(*GOAL)),
            # A box on the only path A-B: paths across it are not used.
            ("path", maps.rectangle(9.0, 4.0, 11.0, 6.0), station_goal(["B"])),
        )
        for name, corners, goal in cases:
            with self.subTest(name):
                self.use_room(maps.polygon_area("block", OBSTACLE, corners))
                self.assertEqual(self.client.set_nav_goal(goal), Status.UNREACHABLE)
                info = self.client.get_nav_info()
                self.assertEqual(info.status, FeedbackStatus.FAILED)
                self.assertEqual(info.header.error_code, GOAL_UNREACHABLE)
                self.assertPoseNear(self.pose(), *START)

    def test_area_appearing_ahead_stops_the_vehicle_at_its_edge_then_fails(self):
        self.use_room()
        self.assertEqual(self.client.set_nav_goal(station_goal(["B"])), 0)
        self.assertTrue(self.wait_for(lambda: self.pose().x > 5.0), "the vehicle did not set off")
        edge = 12.0
        area = maps.polygon_area("dropped-pallet", OBSTACLE, maps.rectangle(edge, 0.0, edge + 1.0, 10.0))
        self.assertEqual(self.client.add_map_virtual_area(area), 0)

        info, trace = self.follow()
        self.assertEqual(info.status, FeedbackStatus.FAILED)
        self.assertEqual(info.header.error_code, BLOCKED_TOO_LONG)
        self.assertTrue(any(i.blocked for i in trace.infos))
        self.assertTrue(self.saw_event(Event.BLOCKED))
        self.assertLessEqual(max(p.x for p in trace.poses), edge - RADIUS + 0.01)
        self.assertIn(BLOCKED_TOO_LONG, [e.error_code for e in self.client.get_current_error_codes()])

    def test_slow_down_area_caps_the_speed_inside(self):
        cap, zone = 0.3, (8.0, 2.0, 12.0, 8.0)
        self.use_room(maps.polygon_area("slow", SLOW_DOWN, maps.rectangle(*zone), cap))
        info, trace = self.drive(station_goal(["B"]))
        self.assertEqual(info.status, FeedbackStatus.FINISHED)
        # Pose and speed are read one after the other: look well inside the
        # zone, where both readings fall in it.
        core = (zone[0] + 0.5, zone[1] + 0.5, zone[2] - 0.5, zone[3] - 0.5)
        inside = [i.current_speed.v for p, i in zip(trace.poses, trace.infos)
                  if distance_to_rectangle(p.x, p.y, *core) == 0.0]
        self.assertTrue(inside, "no poll saw the vehicle inside the zone")
        self.assertLessEqual(max(inside), cap + 1e-6)
        self.assertGreater(max(i.current_speed.v for i in trace.infos), 2 * cap)


if __name__ == "__main__":
    unittest.main()
