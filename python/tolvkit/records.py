"""Builders for the records of ``pykest_tolv_sdk`` that programs fill in by
hand: headers, poses, stations, paths, navigation goals, charging commands.

Each returns a new record; fields not named keep the record's defaults.
"""
from typing import Iterable, Optional, Tuple, Union

import pykest_tolv_sdk as sdk


def header(id: str = "", map_id: str = "", name: str = "") -> sdk.Header:
    """A ``Header`` naming an object; an empty ``map_id`` means the current map."""
    result = sdk.Header()
    result.id, result.map_id, result.name = id, map_id, name
    return result


def pose(x: float, y: float, yaw: float = 0.0) -> sdk.Pose2d:
    result = sdk.Pose2d()
    result.x, result.y, result.yaw = x, y, yaw
    return result


def point(x: float, y: float) -> sdk.Point2d:
    result = sdk.Point2d()
    result.x, result.y = x, y
    return result


def station(id: str, x: float, y: float, yaw: float = 0.0, type: str = "", map_id: str = "") -> sdk.StationMark:
    """A ``StationMark``; ``type`` ``'charging'`` marks a charging station."""
    result = sdk.StationMark()
    result.header = header(id, map_id)
    result.type = type
    result.pose = pose(x, y, yaw)
    return result


def path(id: str, start: str, end: str, shape: Optional[sdk.PathShape] = None,
         control_points: Iterable[Tuple[float, float]] = (), one_way: bool = False, max_speed: float = 0.0,
         map_id: str = "") -> sdk.PathStation:
    """A ``PathStation`` from station ``start`` to ``end``: a line, or an
    ``ARC`` through one control point, or a ``BEZIER`` of one or two;
    ``control_points`` are (x, y) pairs."""
    result = sdk.PathStation()
    result.header = header(id, map_id)
    result.shape = sdk.PathShape.LINE if shape is None else shape
    result.start_station_id, result.end_station_id = start, end
    result.control_points = [point(x, y) for x, y in control_points]
    result.use_direction = one_way
    result.max_speed = max_speed
    return result


def station_goal(station_ids: Union[str, Iterable[str]], along_paths: bool = True, forward: bool = True,
                 end_rotate: bool = True) -> sdk.NavGoalType:
    """A goal through the stations in turn, along the stored paths or, with
    ``along_paths`` false, by free routes (the last station alone counts
    then). With ``end_rotate`` the vehicle ends facing the way the last
    station says."""
    if isinstance(station_ids, str):
        station_ids = [station_ids]
    goal = sdk.NavGoalType()
    goal.type = sdk.NavType.PATH_TO_STATION if along_paths else sdk.NavType.FREE_TO_STATION
    goal.stations_id = list(station_ids)
    goal.forward_flag = forward
    goal.goal_end_rotate = end_rotate
    return goal


def pose_goal(x: float, y: float, yaw: float, forward: bool = True, end_rotate: bool = True) -> sdk.NavGoalType:
    """A goal to a free pose, by a free route."""
    goal = sdk.NavGoalType()
    goal.type = sdk.NavType.FREE_TO_POSE
    goal.target_pose = pose(x, y, yaw)
    goal.forward_flag = forward
    goal.goal_end_rotate = end_rotate
    return goal


def charging_command(kind: sdk.AutoChargingType) -> sdk.AutoChargingCommand:
    """An ``AutoChargingCommand`` of ``AutoChargingType`` ``kind``; it
    replaces the deprecated charging operations."""
    command = sdk.AutoChargingCommand()
    command.auto_charging_type = kind
    return command
