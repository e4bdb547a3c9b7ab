"""Behaviour shared by the eleven enumerations, and their members and values."""
import copy
import pickle
import unittest

import pykest_tolv_sdk as sdk

MEMBERS = {
    "RunningMode": ["NONE", "START", "MAPPING", "NAVIGATE", "CHARGING", "MAINTAIN", "STOP"],
    "FeedbackStatus": ["NONE", "FINISHED", "FAILED", "RUNNING", "PAUSED", "CANCELED"],
    "MapFormat": ["NONE", "OCCUPANCY_GRID", "BASE64_PNG"],
    "PathShape": ["NONE", "LINE", "ARC", "BEZIER"],
    "MapVirtualAreaType": ["NONE", "OBSTACLE", "SLOW_DOWN", "INFLATE"],
    "MapVirtualAreaShape": ["NONE", "LINE", "ARC", "CIRCLE", "POLYGON"],
    "NavType": ["NONE", "FREE_TO_POSE", "FREE_TO_STATION", "PATH_TO_STATION"],
    "AutoChargingType": ["NONE", "LOW_POWER_TO_BOARD", "HIGH_POWER_LEAVE_BOARD", "FORCE_TO_BOARD",
                         "FORCE_LEAVE_BOARD"],
    "FirmwareUpdateMode": ["NONE", "UPDATE", "FORCED_UPDATE", "NOT_UPDATE"],
    "CalibrationType": ["NONE", "LASER_ODOM"],
    "ScriptRuntimeState": ["RUNNING", "PAUSED", "STOPPED", "ABORTING"],
}


class MembersTest(unittest.TestCase):
    def test_members_in_order_with_their_values(self):
        for enum_name, names in MEMBERS.items():
            enum = getattr(sdk, enum_name)
            with self.subTest(enum=enum_name):
                self.assertEqual(list(enum.__members__), names)
                self.assertEqual([int(m) for m in enum.__members__.values()], list(range(len(names))))
                self.assertEqual(enum.__doc__, "Members:" + "".join("\n\n  " + n for n in names))
                self.assertIsNot(enum.__members__, enum.__members__)  # a new dict each time

    def test_members_are_single_objects(self):
        self.assertIs(sdk.RunningMode.STOP, sdk.RunningMode.STOP)
        self.assertIs(sdk.NavStatus.FINISHED, sdk.FeedbackStatus.FINISHED)


class ComparisonTest(unittest.TestCase):
    def test_strict_equality(self):
        cases = [
            (sdk.RunningMode(3), sdk.RunningMode.NAVIGATE, True),
            (sdk.RunningMode.NAVIGATE, 3, False),
            (sdk.FeedbackStatus.FINISHED, 1, False),
            (sdk.PathShape.LINE, sdk.MapVirtualAreaShape.LINE, False),
            (sdk.FeedbackStatus.RUNNING, sdk.ScriptRuntimeState.RUNNING, False),
            (sdk.RunningMode.NONE, None, False),
            (sdk.NavStatus.FINISHED, sdk.FeedbackStatus.FINISHED, True),
        ]
        for left, right, equal in cases:
            with self.subTest(left=left, right=right):
                self.assertIs(left == right, equal)
                self.assertIs(left != right, not equal)
        self.assertIsNot(sdk.RunningMode(3), sdk.RunningMode.NAVIGATE)

    def test_no_ordering_arithmetic_or_bitwise_operators(self):
        a, b = sdk.RunningMode.STOP, sdk.RunningMode.START
        operations = [
            ("<", lambda: a < b), ("<=", lambda: a <= b), (">", lambda: a > b), (">=", lambda: a >= b),
            ("|", lambda: a | b), ("&", lambda: a & b), ("^", lambda: a ^ b), ("~", lambda: ~a),
            ("+", lambda: a + b), ("+int", lambda: a + 1),
        ]
        for symbol, operation in operations:
            with self.subTest(operator=symbol):
                with self.assertRaises(TypeError):
                    operation()


class ConversionTest(unittest.TestCase):
    def test_integer_forms(self):
        member = sdk.RunningMode.NAVIGATE
        self.assertEqual((int(member), member.value, hash(member)), (3, 3, 3))
        self.assertEqual(["a", "b", "c", "d"][member], "d")  # __index__

    def test_construction_from_any_32_bit_value(self):
        self.assertEqual(sdk.RunningMode(value=6), sdk.RunningMode.STOP)
        for value in (-2 ** 31, 2 ** 31 - 1, 42):
            with self.subTest(value=value):
                self.assertEqual(sdk.RunningMode(value).value, value)
        for value in (2 ** 31, -2 ** 31 - 1, 1.0, "1", None):
            with self.subTest(value=value):
                with self.assertRaises(TypeError):
                    sdk.RunningMode(value)

    def test_text_forms(self):
        cases = [
            (sdk.RunningMode.NAVIGATE, "NAVIGATE", "<RunningMode.NAVIGATE: 3>", "RunningMode.NAVIGATE"),
            (sdk.RunningMode(42), "???", "<RunningMode.???: 42>", "RunningMode.???"),
            (sdk.NavStatus.FINISHED, "FINISHED", "<FeedbackStatus.FINISHED: 1>", "FeedbackStatus.FINISHED"),
            (sdk.RUNNING, "RUNNING", "<ScriptRuntimeState.RUNNING: 0>", "ScriptRuntimeState.RUNNING"),
        ]
        for member, name, text_repr, text_str in cases:
            with self.subTest(member=text_repr):
                self.assertEqual((member.name, repr(member), str(member)), (name, text_repr, text_str))

    def test_pickling_and_copying_keep_the_value(self):
        for enum_name in MEMBERS:
            for member in getattr(sdk, enum_name).__members__.values():
                with self.subTest(member=member):
                    self.assertEqual(pickle.loads(pickle.dumps(member)), member)
                    self.assertEqual(copy.deepcopy(member), member)
        self.assertEqual(pickle.loads(pickle.dumps(sdk.RunningMode(42))).value, 42)


if __name__ == "__main__":
    unittest.main()
