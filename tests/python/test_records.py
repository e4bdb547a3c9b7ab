"""The 32 record classes: fields, defaults, conversions, views and copies."""
import gc
import inspect
import pickle
import unittest
import warnings
import weakref

import pykest_tolv_sdk as sdk

WORKING_STATUS = ["header", "status"]

# Fields of every record, in the order of the class namespace.
FIELDS = {
    "TolvDetails": ["name", "version", "MFD", "SN", "communication_version", "battery_version", "loop_times",
                    "surplus_capacity", "left_motor_firmware_version", "right_motor_firmware_version",
                    "master_board_firmware_version", "hardware_abstraction_version", "max_speed", "max_angular",
                    "error_code_version"],
    "Speed": ["v", "w"],
    "Header": ["id", "name", "stamp", "map_id", "error_code"],
    "RunningInfo": ["header", "running_mode", "current_speed", "location_score", "total_dist", "current_dist",
                    "total_running_time", "current_running_time", "battery_voltage", "battery_current",
                    "remaining_voltage", "battery_status", "safety_edge_status", "low_battery", "pause",
                    "emergency_stop", "blocked", "localization_loss", "fault_alarm"],
    "Pose2d": ["x", "y", "yaw"],
    "Point2d": ["x", "y"],
    "MapInfo": ["header", "resolution", "width", "height", "origin", "format", "data"],
    "MapAllInfo": ["map", "stations", "paths", "virtual_areas"],
    "SaveMapWorkingStatus": WORKING_STATUS,
    "SwitchMapWorkingStatus": WORKING_STATUS,
    "ChangeModeWorkingStatus": WORKING_STATUS,
    "RelocationWorkingStatus": WORKING_STATUS,
    "GetGridMapWorkingStatus": WORKING_STATUS,
    "SendGridMapWorkingStatus": WORKING_STATUS,
    "GetPngMapWorkingStatus": WORKING_STATUS,
    "SendPngMapWorkingStatus": WORKING_STATUS,
    "SetPngMapAllInfoWorkingStatus": WORKING_STATUS,
    "GetPngMapAllInfoWorkingStatus": WORKING_STATUS,
    "SetGridMapAllInfoWorkingStatus": WORKING_STATUS,
    "GetGridMapAllInfoWorkingStatus": WORKING_STATUS,
    "AsyncInterfaceResultStatus": ["header", "save_map_status", "switch_map_status", "change_running_mode_status",
                                   "relocation_status", "get_grid_map_status", "send_grid_map_status",
                                   "get_png_map_status", "send_png_map_status", "set_png_all_status",
                                   "get_png_all_status", "set_grid_all_status", "get_grid_all_status"],
    "StationMark": ["header", "type", "pose"],
    "PathStation": ["header", "shape", "use_direction", "max_speed", "start_station_id", "end_station_id",
                    "control_points"],
    "MapVirtualArea": ["header", "type", "shape", "width_speed", "vertex"],
    "IpAddressInfo": ["name", "type", "device", "ipv4_ip", "ipv4_gateway", "ipv4_method", "ipv4_dns", "ipv6_ip",
                      "ipv6_gateway"],
    "AdjustParam": ["enable", "forward_flag", "max_distance", "max_angle"],
    "NavGoalType": ["header", "type", "target_pose", "stations_id", "forward_flag", "goal_end_rotate",
                    "secondary_adjustment", "max_vel"],
    "NavInfo": ["header", "status", "nav_type", "auto_charging_type", "goal_station", "current_trajectory", "type"],
    "AutoChargingCommand": ["header", "auto_charging_type", "cp_station_id", "leave_to_station_id", "max_speed"],
    "FirmwareUpdateParam": ["left_motor", "right_motor", "master_board", "firmware_file_path"],
    "FirmwareUpdateProcessInfo": ["update_info", "update_progress"],
    "CalibrationProcessInfo": ["header", "type", "status", "collected_data_count"],
}
WITHOUT_CONSTRUCTOR = ["SetGridMapAllInfoWorkingStatus", "GetGridMapAllInfoWorkingStatus"]


def fields_of(cls):
    return [name for name, value in vars(cls).items() if isinstance(value, property)]


def assert_value_initialised(test, record, path):
    """Every number 0, bool False, str and list empty, enumeration 0, except Header.error_code -1."""
    for field in fields_of(type(record)):
        if (type(record), field) == (sdk.NavInfo, "type"):
            continue  # the deprecated mirror of nav_type
        value = getattr(record, field)
        where = "{}.{}".format(path, field)
        if isinstance(value, bool):
            test.assertIs(value, False, where)
        elif isinstance(value, int):
            test.assertEqual(value, -1 if (type(record), field) == (sdk.Header, "error_code") else 0, where)
        elif isinstance(value, (float, str, list)):
            test.assertEqual(value, type(value)(), where)
        elif hasattr(type(value), "__members__"):
            test.assertEqual(value.value, 0, where)
            test.assertEqual(value, type(value)(0), where)
        else:
            assert_value_initialised(test, value, where)


class LayoutAndDefaultsTest(unittest.TestCase):
    def test_fields_in_registration_order(self):
        for name, fields in FIELDS.items():
            with self.subTest(record=name):
                self.assertEqual(fields_of(getattr(sdk, name)), fields)

    def test_constructed_records_are_value_initialised(self):
        for name in FIELDS:
            if name not in WITHOUT_CONSTRUCTOR:
                with self.subTest(record=name):
                    assert_value_initialised(self, getattr(sdk, name)(), name)

    def test_records_without_constructor(self):
        status = sdk.AsyncInterfaceResultStatus()
        assert_value_initialised(self, status, "AsyncInterfaceResultStatus")
        for name, field in [("SetGridMapAllInfoWorkingStatus", "set_grid_all_status"),
                            ("GetGridMapAllInfoWorkingStatus", "get_grid_all_status")]:
            with self.subTest(record=name):
                with self.assertRaises(TypeError) as raised:
                    getattr(sdk, name)()
                self.assertEqual(str(raised.exception), "pykest_tolv_sdk.{}: No constructor defined!".format(name))
                value = getattr(status, field)
                self.assertIs(type(value), getattr(sdk, name))
                value.status = sdk.FeedbackStatus.FINISHED
                setattr(status, field, value)  # assigning it back is allowed
                self.assertEqual(getattr(status, field).status, sdk.FeedbackStatus.FINISHED)

    def test_constructors_take_no_arguments(self):
        with self.assertRaisesRegex(TypeError, "incompatible constructor arguments"):
            sdk.Header(1)
        with self.assertRaises(TypeError):
            sdk.Speed(v=1.0)

    def test_records_define_no_comparison_attributes_or_pickling(self):
        a, b = sdk.Header(), sdk.Header()
        self.assertNotEqual(a, b)
        self.assertEqual(a, a)
        with self.assertRaises(AttributeError):
            a.not_a_field = 1
        with self.assertRaises(TypeError):
            pickle.dumps(a)


class ScalarConversionTest(unittest.TestCase):
    def assert_rejected(self, record, field, value):
        before = getattr(record, field)
        with self.assertRaisesRegex(TypeError, "incompatible function arguments"):
            setattr(record, field, value)
        self.assertEqual(getattr(record, field), before)

    def test_integer_widths_and_ranges(self):
        cases = [  # record, field, lowest, highest
            (sdk.Header, "stamp", -2 ** 63, 2 ** 63 - 1),
            (sdk.Header, "error_code", -2 ** 31, 2 ** 31 - 1),
            (sdk.TolvDetails, "loop_times", -2 ** 31, 2 ** 31 - 1),
            (sdk.RunningInfo, "location_score", -128, 127),
            (sdk.RunningInfo, "battery_status", -128, 127),
            (sdk.MapInfo, "width", 0, 2 ** 32 - 1),
            (sdk.CalibrationProcessInfo, "collected_data_count", 0, 2 ** 32 - 1),
        ]
        for cls, field, lowest, highest in cases:
            with self.subTest(field="{}.{}".format(cls.__name__, field)):
                record = cls()
                for value in (lowest, highest, -5 if lowest < 0 else 5):
                    setattr(record, field, value)
                    self.assertEqual(getattr(record, field), value)
                for value in (lowest - 1, highest + 1, 2.0, "1", None):
                    self.assert_rejected(record, field, value)
                setattr(record, field, True)
                self.assertEqual(getattr(record, field), 1)

    def test_integer_fields_take_objects_with_index(self):
        class Index:
            def __index__(self):
                return 7
        header = sdk.Header()
        header.stamp = Index()
        self.assertEqual(header.stamp, 7)

    def test_floating_point_fields(self):
        cases = [  # record, field, assigned, read back
            (sdk.Point2d, "x", 0.1, 0.10000000149011612),
            (sdk.Point2d, "y", 1.1, 1.100000023841858),
            (sdk.Point2d, "x", 1e300, float("inf")),
            (sdk.TolvDetails, "max_speed", 1.1, 1.100000023841858),
            (sdk.TolvDetails, "surplus_capacity", 0.1, 0.10000000149011612),
            (sdk.Pose2d, "x", 0.1, 0.1),
            (sdk.RunningInfo, "total_dist", 1.1, 1.1),
            (sdk.Speed, "v", 2, 2.0),
            (sdk.Speed, "w", True, 1.0),
        ]
        for cls, field, assigned, expected in cases:
            with self.subTest(field="{}.{}".format(cls.__name__, field), value=assigned):
                record = cls()
                setattr(record, field, assigned)
                self.assertIs(type(getattr(record, field)), float)
                self.assertEqual(getattr(record, field), expected)
        for value in ("1.0", None, [1.0]):
            self.assert_rejected(sdk.Pose2d(), "x", value)

    def test_bool_fields(self):
        cases = [(1, True), (0, False), (None, False), (0.5, True), (True, True), (2, True)]
        for assigned, expected in cases:
            with self.subTest(value=assigned):
                path = sdk.PathStation()
                path.use_direction = assigned
                self.assertIs(path.use_direction, expected)
        for value in ("yes", [1]):
            self.assert_rejected(sdk.PathStation(), "use_direction", value)

    def test_string_fields(self):
        header = sdk.Header()
        for assigned, expected in [("唯一标识符", "唯一标识符"), (b"abc", "abc"), (bytearray(b"xyz"), "xyz"), ("", "")]:
            with self.subTest(value=assigned):
                header.id = assigned
                self.assertEqual(header.id, expected)
        for value in (None, 1, ["a"]):
            self.assert_rejected(header, "name", value)

    def test_string_that_is_not_utf8_is_stored_and_fails_on_read(self):
        header = sdk.Header()
        header.id = b"\xff"
        for _ in range(2):  # reading fails every time; the stored bytes stay
            with self.assertRaises(UnicodeDecodeError):
                header.id
        header.id = "ok"
        self.assertEqual(header.id, "ok")


class ViewsTest(unittest.TestCase):
    def test_record_field_is_a_view_into_its_owner(self):
        info = sdk.RunningInfo()
        header = info.header
        header.id = "through the view"
        self.assertEqual(info.header.id, "through the view")
        info.header.name = "through the owner"
        self.assertEqual(header.name, "through the owner")

    def test_assigning_a_record_field_copies_the_value(self):
        info, header = sdk.RunningInfo(), sdk.Header()
        header.id = "a"
        info.header = header
        header.id = "b"
        self.assertEqual(info.header.id, "a")

    def test_view_keeps_its_owner_alive(self):
        all_info = sdk.MapAllInfo()
        owner = weakref.ref(all_info)
        map_header = all_info.map.header  # a view of a view
        del all_info
        gc.collect()
        self.assertIsNotNone(owner())
        map_header.id = "still valid"
        self.assertEqual(owner().map.header.id, "still valid")
        del map_header
        gc.collect()
        self.assertIsNone(owner())

    def test_enumeration_field_is_a_view(self):
        info = sdk.NavInfo()
        status = info.status
        info.status = sdk.FeedbackStatus.FAILED
        self.assertEqual(status, sdk.FeedbackStatus.FAILED)


class ListFieldsTest(unittest.TestCase):
    # record class, field, element class, a change to make to an element
    RECORD_LISTS = [
        (sdk.MapAllInfo, "stations", sdk.StationMark, lambda e: setattr(e.pose, "x", 5.0)),
        (sdk.MapAllInfo, "paths", sdk.PathStation, lambda e: setattr(e, "max_speed", 5.0)),
        (sdk.MapAllInfo, "virtual_areas", sdk.MapVirtualArea, lambda e: setattr(e.header, "id", "changed")),
        (sdk.PathStation, "control_points", sdk.Point2d, lambda e: setattr(e, "x", 5.0)),
        (sdk.MapVirtualArea, "vertex", sdk.Point2d, lambda e: setattr(e, "y", 5.0)),
        (sdk.NavInfo, "current_trajectory", sdk.Point2d, lambda e: setattr(e, "x", 5.0)),
    ]

    @staticmethod
    def snapshot(element):
        if isinstance(element, sdk.Point2d):
            return (element.x, element.y)
        return (element.header.id, getattr(getattr(element, "pose", None), "x", None),
                getattr(element, "max_speed", None))

    def test_lists_of_records_are_independent_copies(self):
        for cls, field, element_cls, change in self.RECORD_LISTS:
            with self.subTest(field="{}.{}".format(cls.__name__, field)):
                record = cls()
                setattr(record, field, (element_cls(), element_cls()))  # any sequence
                stored = [self.snapshot(e) for e in getattr(record, field)]

                read = getattr(record, field)
                change(read[0])
                read.append(element_cls())
                self.assertEqual([self.snapshot(e) for e in getattr(record, field)], stored)

                setattr(record, field, read)  # assigning the list back replaces the vector by copies
                change_after = read[1]
                change(change_after)
                self.assertEqual(len(getattr(record, field)), 3)
                self.assertNotEqual(self.snapshot(getattr(record, field)[0]), stored[0])
                self.assertEqual(self.snapshot(getattr(record, field)[1]), stored[1])

    def test_elements_read_earlier_survive_reassignment_of_the_field(self):
        all_info = sdk.MapAllInfo()
        station = sdk.StationMark()
        station.header.id = "kept"
        all_info.stations = [station] * 50
        first, second = all_info.stations, all_info.stations
        self.assertIsNot(first[0], second[0])
        all_info.stations = []  # frees the vector the elements were read from
        gc.collect()
        self.assertEqual([s.header.id for s in first + second], ["kept"] * 100)

    def test_lists_of_numbers_and_strings(self):
        map_info = sdk.MapInfo()
        map_info.data = [-1, 0, 100, 127, -128]
        self.assertEqual(map_info.data, [-1, 0, 100, 127, -128])
        map_info.data = range(3)
        self.assertEqual(map_info.data, [0, 1, 2])
        read = map_info.data
        read.append(9)
        self.assertEqual(map_info.data, [0, 1, 2])

        goal = sdk.NavGoalType()
        goal.stations_id = ("a", b"b")
        self.assertEqual(goal.stations_id, ["a", "b"])

    def test_rejected_list_assignments_leave_the_field_unchanged(self):
        cases = [
            (sdk.MapInfo, "data", [[128], [-129], [1.0], "ab", b"ab", {1}, (i for i in [1]), None]),
            (sdk.MapAllInfo, "stations", [[sdk.Header()], [sdk.StationMark(), None], sdk.StationMark(), "s", {1}]),
            (sdk.NavGoalType, "stations_id", [[1], "abc", [None]]),
        ]
        for cls, field, values in cases:
            record = cls()
            before = getattr(record, field)
            for value in values:
                with self.subTest(field="{}.{}".format(cls.__name__, field), value=repr(value)):
                    with self.assertRaises(TypeError):
                        setattr(record, field, value)
                    self.assertEqual(len(getattr(record, field)), len(before))


class WrongTypeAssignmentTest(unittest.TestCase):
    def test_only_the_field_type_is_accepted(self):
        cases = [
            (sdk.MapInfo(), "format", 1),
            (sdk.MapInfo(), "format", None),
            (sdk.MapInfo(), "header", sdk.Pose2d()),
            (sdk.MapInfo(), "header", None),
            (sdk.MapInfo(), "width", "1"),
            (sdk.SaveMapWorkingStatus(), "status", 1),
            (sdk.SaveMapWorkingStatus(), "status", sdk.ScriptRuntimeState.RUNNING),
            (sdk.AsyncInterfaceResultStatus(), "save_map_status", sdk.SwitchMapWorkingStatus()),
            (sdk.NavGoalType(), "type", sdk.AutoChargingType.NONE),
        ]
        for record, field, value in cases:
            with self.subTest(field="{}.{}".format(type(record).__name__, field), value=repr(value)):
                with self.assertRaisesRegex(TypeError, "incompatible function arguments"):
                    setattr(record, field, value)

    def test_alias_members_are_the_field_type(self):
        status = sdk.SaveMapWorkingStatus()
        status.status = sdk.SaveMapStatus.FINISHED
        self.assertEqual(status.status, sdk.FeedbackStatus.FINISHED)
        map_info = sdk.MapInfo()
        map_info.format = sdk.MapFormat.BASE64_PNG
        self.assertEqual(map_info.format, sdk.MapFormat.BASE64_PNG)


class DeprecatedNavTypeTest(unittest.TestCase):
    MESSAGE = "NavInfo.type 已弃用，请使用 nav_type 替代"

    def test_every_read_warns_at_the_reading_line(self):
        info = sdk.NavInfo()
        info.nav_type = sdk.NavType.PATH_TO_STATION
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            first = info.type; line = inspect.currentframe().f_lineno  # noqa: E702 (one line: the read's)
            second = info.type
        self.assertEqual(first, sdk.NavType.PATH_TO_STATION)
        self.assertEqual(second, sdk.NavType.PATH_TO_STATION)
        self.assertEqual([(w.category, str(w.message)) for w in caught], [(DeprecationWarning, self.MESSAGE)] * 2)
        self.assertEqual(caught[0].filename, __file__)
        self.assertEqual(caught[0].lineno, line)

    def test_value_is_a_copy(self):
        info = sdk.NavInfo()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            old = info.type
        info.nav_type = sdk.NavType.FREE_TO_POSE
        self.assertEqual(old, sdk.NavType.NONE)

    def test_error_filter_fails_the_read(self):
        info = sdk.NavInfo()
        with warnings.catch_warnings():
            warnings.simplefilter("error", DeprecationWarning)
            with self.assertRaises(DeprecationWarning) as raised:
                info.type
        self.assertEqual(str(raised.exception), self.MESSAGE)

    def test_read_only(self):
        info = sdk.NavInfo()
        with self.assertRaises(AttributeError):
            info.type = sdk.NavType.NONE
        with self.assertRaises(AttributeError):
            del info.type


class DocstringsTest(unittest.TestCase):
    def test_field_docstrings(self):
        cases = [
            (sdk.Header.id, "唯一标识符"), (sdk.Header.name, "设备名称"), (sdk.Header.stamp, "纳秒时间戳"),
            (sdk.Header.map_id, "当前地图ID"), (sdk.Header.error_code, "错误码"),
            (sdk.Pose2d.x, "x坐标 (m)"), (sdk.Pose2d.y, "y坐标 (m)"), (sdk.Pose2d.yaw, "角度 (rad)"),
            (sdk.Point2d.x, "x坐标 (m)"), (sdk.Point2d.y, "y坐标 (m)"),
            (sdk.Speed.v, "线速度 (m/s)"), (sdk.Speed.w, "角速度 (rad/s)"),
            (sdk.NavInfo.nav_type, "当前导航类型"),
            (sdk.NavInfo.type, "Deprecated since 0.7.0: 请使用 `nav_type` 替代。此属性返回 nav_type 的值。"),
            (sdk.NavGoalType.type, ""), (sdk.RunningInfo.pause, ""), (sdk.MapInfo.resolution, ""),
            (sdk.MapAllInfo.stations, ""), (sdk.SaveMapWorkingStatus.status, ""),
        ]
        for prop, doc in cases:
            with self.subTest(doc=doc):
                self.assertEqual(prop.__doc__, doc)

    def test_list_signatures_name_element_types_registered_later_natively(self):
        self.assertIn("List[tolv_interface::StationMark]", sdk.MapAllInfo.stations.fget.__doc__)
        self.assertIn("List[pykest_tolv_sdk.Point2d]", sdk.PathStation.control_points.fget.__doc__)


if __name__ == "__main__":
    unittest.main()
