"""Records of ``pykest_tolv_sdk`` read, printed and compared by value.

The module's records print as ``<pykest_tolv_sdk.Pose2d object at 0x…>``
and compare by identity. These helpers read their fields instead, in the
order the module declares them (nothing here keeps a list of fields: they
are the properties of each record class)::

    >>> describe(pose)
    'Pose2d(x=1.0, y=2.5, yaw=0.0)'
    >>> same(pose, copy_of_pose)
    True
    >>> as_dict(pose)
    {'x': 1.0, 'y': 2.5, 'yaw': 0.0}
"""
import enum
from typing import Any, List

import pykest_tolv_sdk as sdk

MODULE = sdk.__name__


def is_record(value: Any) -> bool:
    """True for an instance of one of the module's record classes."""
    kind = type(value)
    return kind.__module__ == MODULE and not hasattr(kind, "__members__") and bool(field_names(value))


def is_enumeration(value: Any) -> bool:
    return isinstance(value, enum.Enum) or (type(value).__module__ == MODULE and hasattr(type(value),
                                                                                          "__members__"))


def field_names(record: Any) -> List[str]:
    """The record's fields, in the order its class declares them."""
    return [name for name, member in vars(type(record)).items()
            if isinstance(member, property) and not name.startswith("_")]


def as_dict(value: Any) -> Any:
    """A record as a ``dict`` of its fields (nested records and lists of
    them converted too; enumeration members and plain values as they are)."""
    if is_record(value):
        return {name: as_dict(getattr(value, name)) for name in field_names(value)}
    if isinstance(value, list):
        return [as_dict(item) for item in value]
    return value


def _text(value: Any) -> str:
    if is_record(value):
        return describe(value)
    if is_enumeration(value):
        return "{}.{}".format(type(value).__name__, value.name)
    if isinstance(value, list):
        return "[{}]".format(", ".join(_text(item) for item in value))
    return repr(value)


def describe(record: Any) -> str:
    """``Pose2d(x=1.0, y=2.5, yaw=0.0)``: the record's class and fields."""
    if not is_record(record):
        return _text(record)
    return "{}({})".format(type(record).__name__, ", ".join(
        "{}={}".format(name, _text(getattr(record, name))) for name in field_names(record)))


def same(first: Any, second: Any) -> bool:
    """True when two records are of one class and all their fields are
    equal (nested records and lists compared the same way)."""
    return type(first) is type(second) and _freeze_enumerations(as_dict(first)) == _freeze_enumerations(
        as_dict(second))


def _freeze_enumerations(value: Any) -> Any:
    # The module's enumeration members compare by value already; this keeps
    # members of different enumerations with one value apart.
    if isinstance(value, dict):
        return {name: _freeze_enumerations(item) for name, item in value.items()}
    if isinstance(value, list):
        return [_freeze_enumerations(item) for item in value]
    if is_enumeration(value):
        return (type(value).__name__, int(value))
    return value
