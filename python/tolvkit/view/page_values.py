"""Controller records as plain values for the page (JSON-ready)."""
import array
import base64

import pykest_tolv_sdk as tolv

# Metres and radians to the millimetre / milliradian: finer than the page
# can show, and it keeps the stream small.
DIGITS = 3


def _round(value):
    return round(value, DIGITS)


def pose(p):
    return [_round(p.x), _round(p.y), _round(p.yaw)]


def points(ps):
    return [[_round(p.x), _round(p.y)] for p in ps]


def running_info(info):
    return {
        "mode": info.running_mode.name,
        "v": _round(info.current_speed.v),
        "w": _round(info.current_speed.w),
        "battery": info.remaining_voltage,
        "voltage": _round(info.battery_voltage),
        "current": _round(info.battery_current),
        "on_board": info.running_mode == tolv.RunningMode.CHARGING,
        # Current flowing into the battery, whatever the mode says.
        "charging": info.battery_current > 0,
        "flags": [name for name in ("low_battery", "pause", "emergency_stop", "blocked",
                                    "localization_loss", "fault_alarm") if getattr(info, name)],
        "location_score": info.location_score,
    }


def nav_info(info):
    goal = info.goal_station
    return {
        "status": info.status.name,
        "type": info.nav_type.name,
        "charging": info.auto_charging_type.name,
        "goal": {"id": goal.header.id, "pose": pose(goal.pose)} if goal.header.id else None,
        "trajectory": points(info.current_trajectory),
    }


def station(s):
    return {"id": s.header.id, "type": s.type, "pose": pose(s.pose)}


def path(p):
    return {"id": p.header.id, "shape": p.shape.name, "one_way": p.use_direction,
            "from": p.start_station_id, "to": p.end_station_id, "controls": points(p.control_points)}


def virtual_area(a):
    return {"id": a.header.id, "type": a.type.name, "shape": a.shape.name,
            "width_speed": _round(a.width_speed), "vertices": points(a.vertex)}


def layout(stations, paths, areas):
    return {"stations": [station(s) for s in stations], "paths": [path(p) for p in paths],
            "areas": [virtual_area(a) for a in areas]}


def grid(map_info):
    """The occupancy grid, cells row by row from the origin (row 0 lowest y),
    each one byte: 255 unknown, else the occupancy 0..100."""
    # Signed bytes as they come: -1 (unknown) becomes 255.
    cells = array.array("b", map_info.data).tobytes()
    return {"id": map_info.header.id, "width": map_info.width, "height": map_info.height,
            "resolution": map_info.resolution, "origin": pose(map_info.origin),
            "cells": base64.b64encode(cells).decode("ascii")}
