"""The control actions a browser may ask for (only with --allow-control).

ACTIONS maps an action's name to a function that checks the request's JSON
object and returns the call to make: a function of the client returning the
controller's status code, which the poller thread that owns the client runs.
"""
import pykest_tolv_sdk as tolv


class BadRequest(ValueError):
    """The request names no usable argument; nothing is sent."""


def go_to_station(body):
    station = body.get("station")
    if not isinstance(station, str) or not station:
        raise BadRequest("'station' must be a station identifier")
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.PATH_TO_STATION
    goal.stations_id = [station]
    goal.forward_flag = True
    goal.goal_end_rotate = True
    return lambda client: client.set_nav_goal(goal)


def charge(body):
    command = tolv.AutoChargingCommand()
    # Now, whatever the battery: the operator asked for it.
    command.auto_charging_type = tolv.AutoChargingType.FORCE_TO_BOARD
    return lambda client: client.send_auto_charging_command(command)


ACTIONS = {
    "goto": go_to_station,
    "pause": lambda body: lambda client: client.pause_agv_speed(),
    "resume": lambda body: lambda client: client.resume_agv_speed(),
    "cancel": lambda body: lambda client: client.cancel_navigation(),
    "charge": charge,
}
