"""What `import pykest_tolv_sdk` puts into the module namespace, and in which order."""
import types
import unittest

import pykest_tolv_sdk as sdk

STATUS_ALIASES = [
    "NavStatus", "SaveMapStatus", "SwitchMapStatus", "ChangeRunningModeStatus", "RelocationStatus",
    "SetPngMapAllInfoStatus", "GetPngMapAllInfoStatus", "GetGridMapStatus", "SendGridMapStatus",
    "GetPngMapStatus", "SendPngMapStatus", "SetGridMapAllInfoStatus", "GetGridMapAllInfoStatus",
    "CalibrationStatus",
]
MAP_ALIASES = ["OccupancyGridMap", "Base64PngMap"]

# Every name the module binds, in the order of first binding. A name exported
# again later keeps its first position (the dict keeps insertion order) but
# holds the later member.
NAMESPACE = (
    ["TolvDetails", "Speed", "Header",
     "RunningMode", "NONE", "START", "MAPPING", "NAVIGATE", "CHARGING", "MAINTAIN", "STOP",
     "RunningInfo", "Pose2d", "Point2d",
     "FeedbackStatus", "FINISHED", "FAILED", "RUNNING", "PAUSED", "CANCELED"]
    + STATUS_ALIASES
    + ["MapFormat", "MapInfo"] + MAP_ALIASES + ["MapAllInfo",
       "SaveMapWorkingStatus", "SwitchMapWorkingStatus", "ChangeModeWorkingStatus", "RelocationWorkingStatus",
       "GetGridMapWorkingStatus", "SendGridMapWorkingStatus", "GetPngMapWorkingStatus",
       "SendPngMapWorkingStatus", "SetPngMapAllInfoWorkingStatus", "GetPngMapAllInfoWorkingStatus",
       "SetGridMapAllInfoWorkingStatus", "GetGridMapAllInfoWorkingStatus", "AsyncInterfaceResultStatus",
       "StationMark",
       "PathShape", "LINE", "ARC", "BEZIER",
       "PathStation",
       "MapVirtualAreaType", "OBSTACLE", "SLOW_DOWN", "INFLATE",
       "MapVirtualAreaShape", "CIRCLE", "POLYGON",
       "MapVirtualArea", "IpAddressInfo",
       "NavType", "FREE_TO_POSE", "FREE_TO_STATION", "PATH_TO_STATION",
       "AdjustParam", "NavGoalType",
       "AutoChargingType", "LOW_POWER_TO_BOARD", "HIGH_POWER_LEAVE_BOARD", "FORCE_TO_BOARD", "FORCE_LEAVE_BOARD",
       "NavInfo", "AutoChargingCommand",
       "FirmwareUpdateMode", "UPDATE", "FORCED_UPDATE", "NOT_UPDATE",
       "FirmwareUpdateParam", "FirmwareUpdateProcessInfo",
       "CalibrationType", "LASER_ODOM",
       "CalibrationProcessInfo",
       "ScriptRuntimeState", "STOPPED", "ABORTING",
       "RpcClient"]
)

ENUMERATIONS = ["RunningMode", "FeedbackStatus", "MapFormat", "PathShape", "MapVirtualAreaType",
                "MapVirtualAreaShape", "NavType", "AutoChargingType", "FirmwareUpdateMode", "CalibrationType",
                "ScriptRuntimeState"]


def module_names():
    return [name for name in vars(sdk) if not (name.startswith("__") and name.endswith("__"))]


class NamespaceTest(unittest.TestCase):
    def test_names_in_registration_order(self):
        self.assertEqual(module_names(), NAMESPACE)

    def test_counts_of_types_aliases_and_member_names(self):
        aliases = set(STATUS_ALIASES + MAP_ALIASES)
        types_ = [n for n in NAMESPACE if isinstance(getattr(sdk, n), type) and n not in aliases]
        members = [n for n in NAMESPACE if not isinstance(getattr(sdk, n), type)]
        self.assertEqual((len(types_), len(aliases), len(members)), (44, 16, 33))
        self.assertEqual(sorted(n for n in types_ if n in ENUMERATIONS), sorted(ENUMERATIONS))

    def test_aliases_are_the_objects_themselves(self):
        for alias in STATUS_ALIASES:
            with self.subTest(alias=alias):
                self.assertIs(getattr(sdk, alias), sdk.FeedbackStatus)
        for alias in MAP_ALIASES:
            with self.subTest(alias=alias):
                self.assertIs(getattr(sdk, alias), sdk.MapInfo)
        self.assertIs(type(sdk.OccupancyGridMap()), sdk.MapInfo)

    def test_later_exports_replace_earlier_ones(self):
        cases = [
            ("NONE", sdk.CalibrationType.NONE, 0),
            ("RUNNING", sdk.ScriptRuntimeState.RUNNING, 0),
            ("PAUSED", sdk.ScriptRuntimeState.PAUSED, 1),
            ("LINE", sdk.MapVirtualAreaShape.LINE, 1),
            ("ARC", sdk.MapVirtualAreaShape.ARC, 2),
            ("BEZIER", sdk.PathShape.BEZIER, 3),
            ("STOP", sdk.RunningMode.STOP, 6),
            ("CANCELED", sdk.FeedbackStatus.CANCELED, 5),
        ]
        for name, member, value in cases:
            with self.subTest(name=name):
                self.assertIs(getattr(sdk, name), member)
                self.assertEqual(int(getattr(sdk, name)), value)
        self.assertFalse(sdk.NONE == sdk.RunningMode.NONE)
        self.assertFalse(sdk.RUNNING == sdk.FeedbackStatus.RUNNING)

    def test_names_that_are_not_there(self):
        for name in ["OCCUPANCY_GRID", "BASE64_PNG", "AgvDetails", "TolvInterface", "setEventHandlerAdapter",
                     "__version__"]:
            with self.subTest(name=name):
                self.assertFalse(hasattr(sdk, name))
        self.assertEqual(sdk.MapFormat.OCCUPANCY_GRID.value, 1)

    def test_no_functions_and_no_docstring(self):
        self.assertIsNone(sdk.__doc__)
        callables = [n for n in module_names()
                     if isinstance(getattr(sdk, n), (types.BuiltinFunctionType, types.FunctionType))]
        self.assertEqual(callables, [])

    def test_classes_belong_to_the_module_and_have_no_docstring(self):
        for name in NAMESPACE:
            value = getattr(sdk, name)
            if isinstance(value, type) and not hasattr(value, "__members__"):
                with self.subTest(name=name):
                    self.assertEqual(value.__module__, "pykest_tolv_sdk")
                    self.assertIsNone(value.__doc__)


if __name__ == "__main__":
    unittest.main()
