"""Commands to one vehicle of a fleet, and the truth about each: done,
refused by the controller, not sent (it was not and never will be), or
outcome unknown (it went out and no answer came in time).

A Command is plain values; the vehicle's worker process turns it into the
controller call (call_for). CommandDesk is the fleet's side of the claim
and grant between the caller, who waits a bounded time, and the worker,
who asks for the grant right before the call (tolvkit.fleet.messages).
"""
import itertools
import threading
import time
from typing import Any, Callable, Dict, NamedTuple, Optional, Set, Tuple

from ..codes import Status
from ..errors import error_for
from .failures import UNANSWERED_STATUSES, describe
from .messages import COMMAND, COMMAND_TIMEOUT_MS, GRANT

GO_TO_STATION, PAUSE, RESUME, CANCEL, CHARGE = "goto", "pause", "resume", "cancel", "charge"
ACTIONS = (GO_TO_STATION, PAUSE, RESUME, CANCEL, CHARGE)
DONE, REFUSED, NOT_SENT, UNKNOWN = "done", "refused", "not sent", "unknown"

COMMAND_LIMIT = 5.0        # s within which a command is answered
ANSWER_MARGIN = 0.2        # s of it kept for the answer's way back
# s a granted command may still take: its call's time-out, and the pipe's
# way both ends.
CALL_BUDGET = COMMAND_TIMEOUT_MS / 1000.0 + 0.3
MAX_IN_FLIGHT = 8          # commands handed to a worker and not yet finished by it


class Command(NamedTuple):
    """An action for one vehicle; `station` only for GO_TO_STATION."""
    action: str
    station: Optional[str] = None


class CommandOutcome(NamedTuple):
    """What came of a command: `outcome` one of DONE, REFUSED, NOT_SENT,
    UNKNOWN; the controller's status code when one came; why, when it is
    not done."""
    outcome: str
    status: Optional[int]
    error: str

    @property
    def done(self) -> bool:
        return self.outcome == DONE


def outcome(kind: str, status: Optional[int] = None, why: str = "") -> CommandOutcome:
    """The outcome `kind`, its error text naming the kind."""
    error = "{}: {}".format(kind if kind != UNKNOWN else "outcome unknown", why) if why else ""
    return CommandOutcome(kind, status, error)


def outcome_of_status(status: int, operation: str) -> CommandOutcome:
    """The outcome of a command that was sent, by the status it got."""
    if status == Status.OK:
        return outcome(DONE, status)
    error = error_for(status, operation)
    if status in UNANSWERED_STATUSES:
        return outcome(UNKNOWN, status, describe(error))
    if status == Status.NOT_CONNECTED:
        return outcome(NOT_SENT, status, describe(error))
    return outcome(REFUSED, status, str(error))


def _go_to_station(command: Command) -> Callable[[Any], int]:
    import pykest_tolv_sdk as tolv

    assert command.station is not None, "check_command lets no goal without a station through"
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.PATH_TO_STATION
    goal.stations_id = [command.station]
    goal.forward_flag = True
    goal.goal_end_rotate = True
    return lambda client: client.set_nav_goal(goal)


def _charge() -> Callable[[Any], int]:
    import pykest_tolv_sdk as tolv

    command = tolv.AutoChargingCommand()
    # Now, whatever the battery: the operator asked for it.
    command.auto_charging_type = tolv.AutoChargingType.FORCE_TO_BOARD
    return lambda client: client.send_auto_charging_command(command)


# action -> (the client operation it calls, for error texts; the call's maker)
_CALLS = {
    GO_TO_STATION: ("set_nav_goal", _go_to_station),
    PAUSE: ("pause_agv_speed", lambda command: lambda client: client.pause_agv_speed()),
    RESUME: ("resume_agv_speed", lambda command: lambda client: client.resume_agv_speed()),
    CANCEL: ("cancel_navigation", lambda command: lambda client: client.cancel_navigation()),
    CHARGE: ("send_auto_charging_command", lambda command: _charge()),
}  # type: Dict[str, Tuple[str, Callable[[Command], Callable[[Any], int]]]]


def call_for(command: Command) -> Tuple[str, Callable[[Any], int]]:
    """(operation name, function of the client that sends the command and
    returns the controller's status); in a worker process."""
    operation, make = _CALLS[command.action]
    return operation, make(command)


def check_command(command: Command) -> None:
    """ValueError when `command` names no known action or lacks its station."""
    if command.action not in ACTIONS:
        raise ValueError("unknown action {!r}: one of {}".format(command.action, ", ".join(ACTIONS)))
    if (command.action == GO_TO_STATION) != bool(command.station):
        raise ValueError("a station goes with {!r} and only with it".format(GO_TO_STATION))


class _Waiting:
    """A command handed to the worker, whose caller waits."""

    def __init__(self, deadline: float) -> None:
        self.deadline = deadline  # monotonic time by which the outcome must be known
        self.answered = threading.Event()
        self.result = None  # type: Optional[CommandOutcome]
        self.done_at = None  # type: Optional[float]  # time.time() when the call of a command done ended
        self.granted = False
        self.closed = False       # the caller has been answered: no grant any more


class CommandDesk:
    """The commands of one worker: handed over by callers' threads, granted
    and finished by the fleet's reader thread.

    send(message) passes a message to the worker (False if it has gone); it
    is called under the desk's lock and must not block for long: at most
    MAX_IN_FLIGHT commands and their grants are on their way at a time, far
    less than a pipe holds."""

    def __init__(self, send: Callable[..., bool]) -> None:
        self._send = send
        self._lock = threading.Lock()
        self._waiting = {}  # type: Dict[int, _Waiting]
        self._in_flight = set()  # type: Set[int]  # sent, and no RESULT yet
        self._ids = itertools.count(1)

    def submit(self, vehicle: str, command: Command, deadline: float) -> Tuple[CommandOutcome, Optional[float]]:
        """Hands `command` for `vehicle` to the worker; its outcome by the
        monotonic time `deadline`, and for a command done the time.time()
        at which its call ended."""
        waiting = _Waiting(deadline)
        with self._lock:
            if len(self._in_flight) >= MAX_IN_FLIGHT:
                return outcome(NOT_SENT, None, "the vehicle's worker is busy with earlier commands"), None
            command_id = next(self._ids)
            if not self._send(COMMAND, command_id, vehicle, command):
                return outcome(NOT_SENT, None, "the vehicle's worker is not running"), None
            self._waiting[command_id] = waiting
            self._in_flight.add(command_id)
        waiting.answered.wait(max(0.0, waiting.deadline - time.monotonic()))
        with self._lock:
            del self._waiting[command_id]
            waiting.closed = True
            if waiting.result is not None:
                return waiting.result, waiting.done_at
            if waiting.granted:
                return outcome(UNKNOWN, None, "sent, and the controller had not answered in time"), None
            return outcome(NOT_SENT, None, "the worker was busy with slower requests until the time was up"), None

    def grant(self, command_id: int) -> None:
        """The worker claims command `command_id`: granted while its call
        can end before the caller's answer is due."""
        with self._lock:
            waiting = self._waiting.get(command_id)
            if waiting is None or waiting.closed:
                self._send(GRANT, command_id, False)
                return
            granted = waiting.deadline - time.monotonic() >= CALL_BUDGET
            self._send(GRANT, command_id, granted)
            if granted:
                waiting.granted = True
            else:
                # Too late to send it and know the outcome in time: the
                # caller is told so now.
                waiting.result = outcome(NOT_SENT, None, "the worker was busy with slower requests until too late")
                waiting.answered.set()

    def finish(self, command_id: int, result: CommandOutcome, ended_at: float) -> None:
        """The worker's RESULT; `ended_at` the time.time() at which the
        command's call ended."""
        with self._lock:
            self._in_flight.discard(command_id)
            waiting = self._waiting.get(command_id)
            if waiting is not None and not waiting.closed and waiting.result is None:
                waiting.result = result
                waiting.done_at = ended_at if result.done else None
                waiting.answered.set()

    def worker_ended(self) -> None:
        """Every waiting caller is answered now: a granted command may have
        gone out, the others never will."""
        with self._lock:
            self._in_flight.clear()
            for waiting in self._waiting.values():
                if waiting.result is None and not waiting.closed:
                    waiting.result = (outcome(UNKNOWN, None, "the worker ended during the call") if waiting.granted
                                      else outcome(NOT_SENT, None, "the vehicle's worker ended"))
                    waiting.answered.set()
