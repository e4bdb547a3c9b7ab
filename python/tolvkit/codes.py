"""Named status codes, event codes and log levels of libtolv_sdk.

The values and meanings are those of the C++ header
``tolv_interface/codes.hpp``; a test keeps the two in step.

>>> Status(-51).name, Status(-51).meaning
('STATION_IN_USE', 'a path still starts or ends at the station')
>>> describe_status(-99)
'unknown status -99'
"""
import enum
from typing import Type, TypeVar

_CodedMember = TypeVar("_CodedMember", bound="_Coded")


class _Coded(enum.IntEnum):
    """An ``IntEnum`` whose members carry a one-line meaning.

    Members compare equal to the plain ``int`` codes that ``RpcClient``
    returns, so ``status == Status.OK`` works on raw results.
    """

    meaning: str

    # A lookup by value, Status(-51), does not come here: the enumeration
    # finds the member; the default only tells type checkers so.
    def __new__(cls: Type[_CodedMember], value: int, meaning: str = "") -> _CodedMember:
        member = int.__new__(cls, value)
        member._value_ = value
        member.meaning = meaning
        return member


class Status(_Coded):
    """What an ``RpcClient`` operation returns as its ``int`` result."""

    OK = (0, "the controller accepted the request")
    NOT_CONNECTED = (-1, "no connection: none made yet, or it was closed or lost")
    NOT_LOGGED_IN = (-2, "the controller refuses requests before login")
    TIMEOUT = (-3, "no answer within the request time-out (setRequestTimeout)")
    CONNECTION_LOST = (-4, "the connection broke or was closed while the request was pending")
    CONNECT_FAILED = (-5, "connect() could not reach the controller: refused, unreachable or no answer in time")
    LOGIN_REFUSED = (-6, "wrong user name or password")
    INVALID_ARGUMENT = (-7, "a request or argument the controller (or client) cannot use")
    PROTOCOL_ERROR = (-8, "the peer sent something that is not this protocol")
    MESSAGE_TOO_LARGE = (-9, "a message is larger than the protocol allows")
    NOT_FOUND = (-10, "the station, path, map or area named does not exist")
    PRIORITY_HELD = (-11, "another client holds the control priority")
    NOT_ALLOWED = (-12, "not allowed in the vehicle's current running mode")
    BUSY = (-13, "the controller is already running such a command")
    UNKNOWN_METHOD = (-14, "the controller does not know the request")
    INTERNAL_ERROR = (-15, "the controller failed while handling the request")
    ALREADY_CONNECTED = (-16, "connect() while connected: disconnect() first")
    NO_CHARGING_BOARD = (-50, "no charging board in front of the vehicle")
    STATION_IN_USE = (-51, "a path still starts or ends at the station")
    UNREACHABLE = (-52, "no route or free way to the goal")
    WRONG_PASSWORD = (-53, "the network refused the password")
    WRONG_STATE = (-54, "the script, charging or calibration state does not allow the command")
    STORAGE_FAILED = (-55, "the change could not be stored on the controller's disk: nothing changed")


class Event(_Coded):
    """What the event handler given to ``RpcClient.setEventHandler`` receives."""

    CONNECTED = (1, "the connection to the controller is up")
    DISCONNECTED = (2, "disconnect() closed the connection")
    CONNECTION_LOST = (3, "the peer closed, the link broke or heartbeats stopped")
    ASYNC_COMMAND_STARTED = (100, "an asynchronous command is RUNNING")
    ASYNC_COMMAND_FINISHED = (101, "an asynchronous command FINISHED")
    ASYNC_COMMAND_FAILED = (102, "an asynchronous command FAILED")
    RUNNING_MODE_CHANGED = (103, "the running mode changed")
    NAVIGATION_STARTED = (110, "a navigation goal was accepted and is RUNNING")
    NAVIGATION_FINISHED = (111, "the vehicle arrived")
    NAVIGATION_FAILED = (112, "the navigation FAILED (error code in the current errors)")
    NAVIGATION_CANCELED = (113, "the navigation was cancelled")
    NAVIGATION_PAUSED = (114, "motion paused")
    NAVIGATION_RESUMED = (115, "motion resumed")
    WATCHDOG_STOP = (120, "speed commands stopped arriving: the vehicle stopped")
    BLOCKED = (121, "an obstacle stopped the vehicle")
    LOW_BATTERY = (130, "the battery fell below the low threshold")
    CHARGING_STARTED = (131, "the vehicle is on the charging board and charging")
    CHARGING_LEFT = (132, "the vehicle left the charging board")
    SCRIPT_STATE_CHANGED = (140, "the script changed state")
    FIRMWARE_UPDATE_DONE = (141, "a firmware update ended (finished or failed)")
    CALIBRATION_DONE = (142, "a calibration run ended")
    RESTARTED = (143, "the controller finished restarting")


class LogLevel(_Coded):
    """The first argument of the log handler given to ``RpcClient.setLogHandler``."""

    DEBUG = (0, "detail for developers")
    INFO = (1, "normal operation: connected, logged in, ...")
    WARNING = (2, "something went wrong and was handled: connection lost, message dropped")
    ERROR = (3, "something failed that needs attention")


def _describe(kind: str, enumeration: Type[_Coded], code: int) -> str:
    try:
        member = enumeration(code)
    except ValueError:
        return "unknown {} {}".format(kind, code)
    return "{} ({})".format(member.name, member.meaning)


def describe_status(status: int) -> str:
    """``'NOT_FOUND (the station, ...)'`` for a status code; never raises."""
    return _describe("status", Status, status)


def describe_event(code: int) -> str:
    """``'BLOCKED (an obstacle stopped the vehicle)'`` for an event code; never raises."""
    return _describe("event", Event, code)
