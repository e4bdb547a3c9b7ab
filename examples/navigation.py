"""Navigation goals, and following a navigation until it ends."""
import math
import time

import pykest_tolv_sdk as tolv

from connection import check

ACTIVE = (tolv.FeedbackStatus.RUNNING, tolv.FeedbackStatus.PAUSED)


def station_goal(station_ids, along_paths=True):
    """A goal through the stations in turn, along the stored paths or, with
    `along_paths` false, by free routes; the vehicle ends facing the way the
    last station says."""
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.PATH_TO_STATION if along_paths else tolv.NavType.FREE_TO_STATION
    goal.stations_id = list(station_ids)
    goal.forward_flag = True
    goal.goal_end_rotate = True
    return goal


def pose_goal(x, y, yaw):
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.FREE_TO_POSE
    goal.target_pose.x, goal.target_pose.y, goal.target_pose.yaw = x, y, yaw
    goal.forward_flag = True
    goal.goal_end_rotate = True
    return goal


def angle_between(a, b):
    """a - b in radians, folded into [-pi, pi)."""
    return (a - b + math.pi) % (2 * math.pi) - math.pi


def distance_left(nav_info, pose):
    """Metres along the rest of the trajectory, from the vehicle's pose."""
    points = [(pose.x, pose.y)] + [(p.x, p.y) for p in nav_info.current_trajectory]
    return sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))


def follow(client, timeout, on_poll=None, interval=0.05):
    """Polls the running navigation until it ends; returns the last NavInfo.
    on_poll(nav_info) sees every poll. After `timeout` wall seconds the
    navigation is cancelled and TimeoutError raised."""
    deadline = time.monotonic() + timeout
    while True:
        info = client.get_nav_info()
        if on_poll is not None:
            on_poll(info)
        if info.status not in ACTIVE:
            return info
        if time.monotonic() >= deadline:
            client.cancel_navigation()
            raise TimeoutError("the navigation did not end within {} s".format(timeout))
        time.sleep(interval)


def navigate(client, goal, timeout, on_poll=None):
    """Sends the goal and follows it; returns the final NavInfo."""
    check(client.set_nav_goal(goal), "navigation goal")
    return follow(client, timeout, on_poll)
