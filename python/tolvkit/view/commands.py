"""The control actions a browser may ask for (only with --allow-control).

Each takes the client and the request's JSON object and returns the
controller's status code; the poller thread that owns the client runs them.
"""
import pykest_tolv_sdk as tolv


class BadRequest(ValueError):
    """The request names no usable argument; nothing was sent."""


def go_to_station(client, body):
    station = body.get("station")
    if not isinstance(station, str) or not station:
        raise BadRequest("'station' must be a station identifier")
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.PATH_TO_STATION
    goal.stations_id = [station]
    goal.forward_flag = True
    goal.goal_end_rotate = True
    return client.set_nav_goal(goal)


def charge(client, body):
    command = tolv.AutoChargingCommand()
    # Now, whatever the battery: the operator asked for it.
    command.auto_charging_type = tolv.AutoChargingType.FORCE_TO_BOARD
    return client.send_auto_charging_command(command)


ACTIONS = {
    "goto": go_to_station,
    "pause": lambda client, body: client.pause_agv_speed(),
    "resume": lambda client, body: client.resume_agv_speed(),
    "cancel": lambda client, body: client.cancel_navigation(),
    "charge": charge,
}
