"""MapInfo.data has a conversion of its own for speed; it must accept and
refuse exactly what pybind11's standard conversion of a field of the same
type does (tolv_native_probe.PlainCells has such a field)."""
import array
import decimal
import enum
import fractions
import unittest

import pykest_tolv_sdk as sdk
import tolv_native_probe as probe


class Index:
    def __init__(self, number):
        self.number = number

    def __index__(self):
        return self.number

    def __repr__(self):
        return "Index({})".format(self.number)


class IntOnly:
    def __int__(self):
        return 7

    def __repr__(self):
        return "IntOnly()"


class FloatOnly:
    def __float__(self):
        return 7.0

    def __repr__(self):
        return "FloatOnly()"


class FailingIndex:
    def __index__(self):
        raise ValueError("no index")

    def __repr__(self):
        return "FailingIndex()"


class MyInt(int):
    def __index__(self):
        return 0  # not consulted for an int: its own value is used


class Colour(enum.IntEnum):
    RED = 3


class Cells:
    """A sequence by __len__ and __getitem__ alone; `failing_at` raises there."""

    def __init__(self, items, failing_at=None):
        self.items = items
        self.failing_at = failing_at

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        if index == self.failing_at:
            raise ValueError("item {} unavailable".format(index))
        return self.items[index]

    def __repr__(self):
        return "Cells({!r})".format(self.items)


class ReversedList(list):
    def __getitem__(self, index):
        return list.__getitem__(self, len(self) - 1 - index)


def list_changed_by_its_first_item(change):
    """A list whose first item, when converted, changes the list itself."""
    cells = [None, 1, 2]

    class Changer:
        def __index__(self):
            change(cells)
            return 5

        def __repr__(self):
            return "Changer()"
    cells[0] = Changer()
    return cells


def shorten(cells):
    del cells[1:]


def lengthen(cells):
    cells.extend([3, 4])


GENERATOR = (n for n in [1, 2])
ITERATOR = iter([1, 2])

# Each input made afresh for each record, since some change as they are read.
INPUTS = [
    lambda: [],
    lambda: list(range(-128, 128)),
    lambda: (0, 1, -1, 127, -128),
    lambda: [127, 128],
    lambda: [-128, -129],
    lambda: (-129,),
    lambda: [2 ** 63],
    lambda: [-2 ** 63 - 1],
    lambda: [2 ** 100],
    lambda: [True, False],
    lambda: [1.0],
    lambda: (1.5,),
    lambda: [None],
    lambda: ["1"],
    lambda: [b"1"],
    lambda: [Index(5), Index(-128)],
    lambda: [Index(128)],
    lambda: [IntOnly()],
    lambda: [FloatOnly()],
    lambda: [FailingIndex()],
    lambda: [MyInt(5), MyInt(300)],
    lambda: (MyInt(-5), Colour.RED),
    lambda: [decimal.Decimal("3.7")],
    lambda: [fractions.Fraction(3, 1)],
    lambda: (1, Index(2), True, MyInt(-3), 4),
    lambda: range(-3, 3),
    lambda: range(120, 130),
    lambda: array.array("b", [1, -1]),
    lambda: array.array("d", [1.0]),
    lambda: Cells([1, 2, 3]),
    lambda: Cells([1, 2, 3], failing_at=1),
    lambda: ReversedList([1, 2, 3]),
    lambda: GENERATOR,
    lambda: ITERATOR,
    lambda: b"\x01\x02",
    lambda: bytearray(b"\x01\x7f"),
    lambda: bytearray(b"\x80"),
    lambda: "abc",
    lambda: None,
    lambda: 5,
    lambda: {1: 2},
    lambda: {1, 2},
    lambda: list_changed_by_its_first_item(shorten),
    lambda: list_changed_by_its_first_item(lengthen),
]


def assignment_outcome(record_type, value):
    """The value read back, or the error's type and its message with the
    record's own names replaced by neutral ones."""
    record = record_type()
    try:
        record.data = value
    except Exception as error:
        message = str(error).replace(repr(record), "<record>")
        return type(error), neutral_names(message, record_type)
    return record.data


def neutral_names(text, record_type):
    return text.replace("{}.{}".format(record_type.__module__, record_type.__name__), "Record")


class MapCellsTest(unittest.TestCase):
    def test_accepts_and_refuses_like_the_standard_conversion(self):
        for make_input in INPUTS:
            with self.subTest(value=make_input()):
                self.assertEqual(assignment_outcome(sdk.MapInfo, make_input()),
                                 assignment_outcome(probe.PlainCells, make_input()))

    def test_documentation_is_that_of_a_plain_field(self):
        for part in ("fget", "fset"):
            with self.subTest(part=part):
                self.assertEqual(neutral_names(getattr(sdk.MapInfo.data, part).__doc__, sdk.MapInfo),
                                 neutral_names(getattr(probe.PlainCells.data, part).__doc__, probe.PlainCells))
        self.assertEqual(sdk.MapInfo.data.__doc__, probe.PlainCells.data.__doc__)


if __name__ == "__main__":
    unittest.main()
