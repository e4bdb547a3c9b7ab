"""Records printed and compared by their fields, in the module's order."""
import unittest

import pykest_tolv_sdk as tolv
from tolvkit import values
from tolvkit.records import pose, station


class RecordsByValue(unittest.TestCase):
    def test_describe_names_every_field_nested_records_and_enumerations(self):
        self.assertEqual(values.describe(pose(1.0, 2.5)), "Pose2d(x=1.0, y=2.5, yaw=0.0)")
        mark = station("P2", 1.0, 2.0, type="charging")
        text = values.describe(mark)
        self.assertTrue(text.startswith("StationMark(header=Header(id='P2', "), text)
        self.assertIn("pose=Pose2d(x=1.0, y=2.0, yaw=0.0)", text)
        self.assertIn("RunningMode.NAVIGATE", values.describe(_running_info(tolv.RunningMode.NAVIGATE)))

    def test_same_compares_fields_lists_and_enumerations(self):
        goal = tolv.NavGoalType()
        goal.stations_id = ["A", "B"]
        other = tolv.NavGoalType()
        other.stations_id = ["A", "B"]
        self.assertTrue(values.same(goal, other))
        other.stations_id = ["A"]
        self.assertFalse(values.same(goal, other))
        self.assertTrue(values.same(pose(1, 2), pose(1.0, 2.0)))
        self.assertFalse(values.same(pose(1, 2), pose(1, 2, 0.1)))
        self.assertFalse(values.same(pose(0, 0), tolv.Point2d()))  # another class, though the fields agree
        self.assertFalse(values.same(_running_info(tolv.RunningMode.NAVIGATE), _running_info(tolv.RunningMode.NONE)))

    def test_as_dict_converts_nested_records(self):
        mark = station("P2", 1.0, 2.0)
        as_dict = values.as_dict(mark)
        self.assertEqual(as_dict["pose"], {"x": 1.0, "y": 2.0, "yaw": 0.0})
        self.assertEqual(as_dict["header"]["id"], "P2")


def _running_info(mode):
    info = tolv.RunningInfo()
    info.running_mode = mode
    return info


if __name__ == "__main__":
    unittest.main()
