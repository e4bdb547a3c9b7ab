"""What the operation suites share: one tolv-sim per test class with two
logged-in clients, the simulator's journal as the witness of each native
call, and the JSON form in which the journal shows records.

Run from CTest, which puts the module and the test support on PYTHONPATH
and names tolv-sim in TOLV_SIM.
"""
import base64
import collections
import json
import struct
import unittest
import warnings
import zlib

import pykest_tolv_sdk as sdk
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


def pose(x, y, yaw=0.0):
    return make(sdk.Pose2d, x=x, y=y, yaw=yaw)


def point(x, y):
    return make(sdk.Point2d, x=x, y=y)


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
    return make(sdk.StationMark, header=header(id, map_id=map_id), type=type, pose=pose(x, y, yaw))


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


def grey_of(cell):
    """The grey level that stands for an occupancy value in a map picture."""
    return 205 if cell == -1 else 255 - int(cell * 2.55 + 0.5)


def cell_of(grey):
    return -1 if grey == 205 else int((255 - grey) / 2.55 + 0.5)


def png_of(width, height, cells):
    """An 8-bit greyscale PNG of a grid; its top row is the grid's last row."""
    rows = [cells[r * width:(r + 1) * width] for r in range(height)][::-1]
    raw = b"".join(b"\0" + bytes(grey_of(cell) for cell in row) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def cells_of_png(png):
    """(width, height, cells) of an 8-bit greyscale PNG, as a grid."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    position, idat, width = 8, b"", None
    while position < len(png):
        length, kind = struct.unpack(">I4s", png[position:position + 8])
        body = png[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 0, 0):
                raise ValueError("not an 8-bit greyscale PNG")
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    raw, rows, previous = zlib.decompress(idat), [], bytearray(width)
    for r in range(height):
        line = raw[r * (width + 1):(r + 1) * (width + 1)]
        row = bytearray(line[1:])
        for i in range(width):
            left = row[i - 1] if i else 0
            up, up_left = previous[i], previous[i - 1] if i else 0
            if line[0] == 1:
                row[i] = (row[i] + left) & 0xFF
            elif line[0] == 2:
                row[i] = (row[i] + up) & 0xFF
            elif line[0] == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif line[0] == 4:
                estimate = left + up - up_left
                nearest = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                              (abs(estimate - up_left), 2, up_left))[2]
                row[i] = (row[i] + nearest) & 0xFF
        rows.append(row)
        previous = row
    return width, height, [cell_of(grey) for row in rows[::-1] for grey in row]
