"""Commands as controller calls, made in the controller's poller process:
call_for(command) gives the operation and a function of the client that
sends it and returns the controller's status."""
import pykest_tolv_sdk as tolv


def _go_to_station(station):
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.PATH_TO_STATION
    goal.stations_id = [station]
    goal.forward_flag = True
    goal.goal_end_rotate = True
    return lambda client: client.set_nav_goal(goal)


def _charge():
    command = tolv.AutoChargingCommand()
    # Now, whatever the battery: the operator asked for it.
    command.auto_charging_type = tolv.AutoChargingType.FORCE_TO_BOARD
    return lambda client: client.send_auto_charging_command(command)


# action -> (the client operation it calls, for error texts; the call)
_CALLS = {
    "goto": ("set_nav_goal", lambda command: _go_to_station(command.station)),
    "pause": ("pause_agv_speed", lambda command: lambda client: client.pause_agv_speed()),
    "resume": ("resume_agv_speed", lambda command: lambda client: client.resume_agv_speed()),
    "cancel": ("cancel_navigation", lambda command: lambda client: client.cancel_navigation()),
    "charge": ("send_auto_charging_command", lambda command: _charge()),
}


def call_for(command):
    """(operation name, function of the client that sends the command)."""
    operation, make = _CALLS[command.action]
    return operation, make(command)
