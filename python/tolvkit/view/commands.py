"""The control actions a browser may ask for (only with --allow-control):
a request body is checked here, in the serving process, into a
tolvkit.fleet.commands.Command, which the fleet sends through the vehicle's
worker. Every answer says the truth about the command: done, refused by
the controller, not sent (the view did not send it and never will), or
outcome unknown (it went out but no answer came).
"""
from ..fleet.commands import ACTIONS, DONE, GO_TO_STATION, NOT_SENT, REFUSED, UNKNOWN, Command

MAX_STATION_ID = 256   # characters of a station identifier
HTTP_STATUS = {DONE: 200, REFUSED: 409, NOT_SENT: 503, UNKNOWN: 504}


class BadRequest(ValueError):
    """The request names no usable action or argument; nothing is sent."""


class UnknownController(BadRequest):
    """The request names a controller that the view does not show."""


def _text(body, name, what):
    """A string member that the controller can take: UTF-8, no lone
    surrogates (JSON can spell them), not empty."""
    value = body.get(name)
    if not isinstance(value, str) or not value:
        raise BadRequest("'{}' must be {}".format(name, what))
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise BadRequest("'{}' is not valid Unicode text".format(name))
    return value


def parse(body, controller_keys):
    """(controller key, Command) of a request body, a JSON object;
    BadRequest when it names no known controller or no usable action."""
    if not isinstance(body, dict):
        raise BadRequest("the body must be a JSON object")
    key = _text(body, "controller", "a controller's HOST:PORT")
    if key not in controller_keys:
        raise UnknownController("no such controller")
    action = _text(body, "action", "one of " + ", ".join(ACTIONS))
    if action not in ACTIONS:
        raise BadRequest("unknown action: 'action' must be one of " + ", ".join(ACTIONS))
    station = None
    if action == GO_TO_STATION:
        station = _text(body, "station", "a station identifier")
        if len(station) > MAX_STATION_ID:
            raise BadRequest("'station' may have {} characters at most".format(MAX_STATION_ID))
    return key, Command(action, station)


def answer(result):
    """The JSON value of a CommandOutcome: its error only when there is one."""
    value = {"outcome": result.outcome, "status": result.status}
    if result.error:
        value["error"] = result.error
    return value
