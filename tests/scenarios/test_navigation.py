"""Navigation in the sample warehouse: free to a pose, along the stored paths
to a station, and goals the controller must refuse."""
import math
import unittest

import pykest_tolv_sdk as tolv
from tolvkit.codes import Status
from tolvkit.geometry import path_points
from tolvkit.records import pose_goal, station_goal

from scenario_case import ScenarioCase

FeedbackStatus = tolv.FeedbackStatus
GOAL_UNREACHABLE = 2001
CHARGER = (1.6, 12.0, math.pi)
ON_PATH = 0.05    # m off the stored paths, junctions included


def distance_to_polyline(x, y, points):
    best = float("inf")
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy or 1.0)))
        best = min(best, math.hypot(ax + t * dx - x, ay + t * dy - y))
    return best


class NavigationTest(ScenarioCase):
    WAREHOUSE = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        all_info = cls.client.get_grid_map_all_info(cls.client.get_current_map_header())
        cls.stations = {s.header.id: s.pose for s in all_info.stations}
        cls.path_lines = [
            path_points(p, _xy(cls.stations[p.start_station_id]), _xy(cls.stations[p.end_station_id]), 0.05)
            for p in all_info.paths]

    def setUp(self):
        self.place(*CHARGER)

    def test_free_goal_to_a_pose_arrives_within_tolerance(self):
        # Plain arrival: 5 cm and 0.02 rad; secondary adjustment: 1 cm and 0.005 rad.
        for adjust, distance, angle in ((False, 0.05, 0.02), (True, 0.01, 0.005)):
            with self.subTest(secondary_adjustment=adjust):
                self.place(*CHARGER)
                goal = pose_goal(6.0, 20.5, 0.7)
                goal.secondary_adjustment.enable = adjust
                info, _ = self.drive(goal)
                self.assertEqual(info.status, FeedbackStatus.FINISHED)
                self.assertEqual(info.nav_type, tolv.NavType.FREE_TO_POSE)
                self.assertPoseNear(self.pose(), 6.0, 20.5, 0.7, distance, angle)

    def test_path_goal_follows_the_stored_paths_to_the_station(self):
        info, trace = self.drive(station_goal(["P2"]))
        self.assertEqual(info.status, FeedbackStatus.FINISHED)
        p2 = self.stations["P2"]
        self.assertPoseNear(self.pose(), p2.x, p2.y, p2.yaw)
        # The way lies on the stored paths (the charger's curve, the west
        # corridor, the lower aisle), through the sharp junctions at W3 and
        # W2 too: the vehicle stops at them and turns on the spot.
        off_path = [(round(p.x, 2), round(p.y, 2)) for p in trace.poses
                    if min(distance_to_polyline(p.x, p.y, line) for line in self.path_lines) > ON_PATH]
        self.assertEqual(off_path, [])

    def test_one_way_aisle_is_never_driven_against_its_direction(self):
        self.drive(station_goal(["P4"]))
        info, trace = self.drive(station_goal(["P3"]))
        self.assertEqual(info.status, FeedbackStatus.FINISHED)
        # The middle aisle (y = 13.1) is eastbound only: the way from P4 to
        # P3 goes round by the east and west corridors.
        self.assertGreater(trace.length(), 30.0)
        westward_in_aisle = [
            (a.x, b.x) for a, b in zip(trace.poses, trace.poses[1:])
            if abs(a.y - 13.1) < 0.2 and abs(b.y - 13.1) < 0.2 and 12.5 < b.x < 23.5 and b.x < a.x - 0.01]
        self.assertEqual(westward_in_aisle, [])

    def test_goals_that_cannot_be_driven_are_refused(self):
        inside_rack = pose_goal(12.0, 5.6, 0.0)
        cases = (
            ("unknown station", station_goal(["nowhere"]), Status.NOT_FOUND, None),
            ("pose inside a rack", inside_rack, Status.UNREACHABLE, GOAL_UNREACHABLE),
            ("station behind the obstacle area", pose_goal(36.5, 8.0, 0.0), Status.UNREACHABLE,
             GOAL_UNREACHABLE),
        )
        for name, goal, status, error in cases:
            with self.subTest(name):
                before = self.pose()
                self.assertEqual(self.client.set_nav_goal(goal), status)
                if error is not None:
                    info = self.client.get_nav_info()
                    self.assertEqual(info.status, FeedbackStatus.FAILED)
                    self.assertEqual(info.header.error_code, error)
                    self.assertIn(error, [e.error_code for e in self.client.get_current_error_codes()])
                self.assertPoseNear(self.pose(), before.x, before.y, before.yaw, 0.001, 0.001)


def _xy(pose):
    return (pose.x, pose.y)


if __name__ == "__main__":
    unittest.main()
