"""What the operation suites share: one tolv-sim per test class with two
logged-in clients, the simulator's journal as the witness of each native
call, and the JSON form in which the journal shows records.

Run from CTest, which puts the module and the test support on PYTHONPATH
and names tolv-sim in TOLV_SIM.
"""
import base64
import collections
import json
import unittest
import warnings

import pykest_tolv_sdk as sdk
from tolvkit import records
from tolvkit.records import point, pose  # noqa: F401 - the suites take them from here
from tolvkit.simulator import Simulator

MISMATCH = "incompatible function arguments"


def header_json(id="", name="", stamp=0, map_id="", error_code=-1):
    return {"id": id, "name": name, "stamp": stamp, "map_id": map_id, "error_code": error_code}


# The headers that a call passes when it omits its header argument.
DEFAULT_COMMAND_HEADER = header_json(stamp=1)
DEFAULT_FORCED_CHARGE_HEADER = header_json(stamp=99999)


def make(cls, **fields):
    """A new record of `cls` with the given fields assigned."""
    record = cls()
    for name, value in fields.items():
        setattr(record, name, value)
    return record


def header(id, **fields):
    return make(sdk.Header, id=id, **fields)


def _fields(cls):
    """The read-write fields of a record class (the deprecated read-only
    NavInfo.type is not one)."""
    return [name for name, member in vars(cls).items() if isinstance(member, property) and member.fset]


def wire_bytes(data):
    return {"$bin": base64.b64encode(bytes(cell & 0xFF for cell in data)).decode()}


def to_json(value):
    """A Python value as the journal shows it on the wire: records as objects
    of their fields, enumerations as integers, MapInfo.data as bin."""
    if isinstance(value, (bool, int, float, str)) or value is None:
        return value
    if isinstance(value, list):
        return [to_json(item) for item in value]
    if hasattr(type(value), "__members__"):
        return int(value)
    record = {}
    for name in _fields(type(value)):
        field = getattr(value, name)
        record[name] = wire_bytes(field) if isinstance(value, sdk.MapInfo) and name == "data" else to_json(field)
    return record


def bytes_json(raw):
    """The journal's form of a string that is not UTF-8."""
    return {"$bytes": base64.b64encode(raw).decode()}


def exact(value):
    """Canonical text of a JSON value, so that 1 and 1.0 differ."""
    return json.dumps(value, sort_keys=True, ensure_ascii=False)


# One row of a native-call table: `call(client)` must make exactly one
# request, `method` with `params`.
Call = collections.namedtuple("Call", "label call method params")


class OperationsTestCase(unittest.TestCase):
    """One simulator for the class; `client` writes, `reader` reads."""

    @classmethod
    def setUpClass(cls):
        # The journal shows the Wi-Fi and hotspot passwords that the calls pass.
        cls.sim = Simulator(test_control=True, extra_args=["--journal-secrets"])
        try:
            cls.client = cls.sim.client()
            cls.reader = cls.sim.client()
        except Exception:
            cls.sim.kill()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()  # disconnects both clients first

    def setUp(self):
        self.sim.control.clear_scripts()
        self.sim.control.journal(clear=True)

    def requests(self):
        """The requests journaled since the last call, as (method, params)."""
        return [(entry["method"], entry["params"]) for entry in self.sim.control.journal(clear=True)]


class OperationCallTests:
    """The tests of one group of operations over its tables, mixed into an
    OperationsTestCase:

    CALLS: Call rows, one or more for each operation of the group;
    NOT_STATUS_RESULTS: the native methods among them that do not return a
    status code;
    MISMATCHES: (label, call) rows that must fail to convert;
    INDEPENDENT_RESULTS: (label, method, result JSON, call, mutate) rows.
    """

    def test_native_calls(self):
        """Each row's call reaches the controller as exactly one request with
        the row's parameters, without a warning. The controller answers from
        a script, so the calls change none of its state."""
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            for row in self.CALLS:
                with self.subTest(row.label):
                    self.sim.control.clear_scripts()
                    self.sim.control.script(row.method, {"status": 0})
                    self.requests()
                    row.call(self.client)
                    got = self.requests()
                    self.assertEqual([(m, exact(p)) for m, p in got], [(row.method, exact(row.params))])

    def test_status_codes_pass_through(self):
        """Whatever status the controller answers, the call returns it."""
        for row in self.CALLS:
            if row.method in self.NOT_STATUS_RESULTS:
                continue
            for status in (-10, 0, 7, 2 ** 31 - 1, -2 ** 31):
                with self.subTest(row.label, status=status):
                    self.sim.control.script(row.method, {"status": status})
                    self.assertEqual(row.call(self.client), status)

    def test_argument_mismatches_send_nothing(self):
        """Each call raises the argument-mismatch error and sends nothing."""
        self.requests()
        for label, call in self.MISMATCHES:
            with self.subTest(label):
                with self.assertRaisesRegex(TypeError, MISMATCH):
                    call(self.client)
                self.assertEqual(self.requests(), [])

    def test_results_are_new_independent_objects(self):
        """The result of a scripted answer equals it, and changing one result
        leaves the next one as the controller sent it."""
        for label, method, result, call, mutate in self.INDEPENDENT_RESULTS:
            with self.subTest(label):
                self.sim.control.script(method, {"result": result}, {"result": result})
                first = call(self.client)
                self.assertEqual(exact(to_json(first)), exact(result))
                mutate(first)
                second = call(self.client)
                self.assertIsNot(second, first)
                self.assertEqual(exact(to_json(second)), exact(result))


# ---- Maps

FLOOR = "ops-floor"


def station(id, x, y, yaw=0.0, map_id=FLOOR, type="pick"):
    return records.station(id, x, y, yaw, type=type, map_id=map_id)


def floor_map():
    """4 m x 2 m at 10 cm around the vehicle's start at (0, 0) facing +x,
    walled, with a board 2 m ahead of the vehicle (the column x = 2.0 .. 2.1)."""
    width, height = 40, 20
    cells = [100 if r in (0, height - 1) or c in (0, width - 1, 30) else 0
             for r in range(height) for c in range(width)]
    return grid_map(FLOOR, width, height, cells, resolution=0.1, origin=(-1.0, -1.0))


class FloorTestCase(OperationsTestCase):
    """A controller whose current map is the floor map."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.client.send_grid_map_to_agv(floor_map()) != 0:
            cls.tearDownClass()
            raise RuntimeError("tolv-sim refused the floor map")


def grid_map(id, width, height, cells, resolution=0.1, origin=(0.0, 0.0)):
    return make(sdk.MapInfo, header=header(id, map_id=id), resolution=resolution, width=width, height=height,
                origin=pose(*origin), format=sdk.MapFormat.OCCUPANCY_GRID, data=cells)

