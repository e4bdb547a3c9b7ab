"""Navigation goals, and following a navigation until it ends."""
import math
import time

import pykest_tolv_sdk as tolv

ACTIVE = (tolv.FeedbackStatus.RUNNING, tolv.FeedbackStatus.PAUSED)
POLL_INTERVAL = 0.01  # s between two looks at the navigation


def station_goal(station_ids):
    """Along the stored paths through the stations in turn, ending facing
    the way the last station says."""
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.PATH_TO_STATION
    goal.stations_id = list(station_ids)
    goal.forward_flag = goal.goal_end_rotate = True
    return goal


def pose_goal(x, y, yaw):
    """A free route to the pose."""
    goal = tolv.NavGoalType()
    goal.type = tolv.NavType.FREE_TO_POSE
    goal.target_pose.x, goal.target_pose.y, goal.target_pose.yaw = x, y, yaw
    goal.forward_flag = goal.goal_end_rotate = True
    return goal


def angle_between(a, b):
    """a - b in radians, folded into [-pi, pi)."""
    return (a - b + math.pi) % (2 * math.pi) - math.pi


def follow(client, timeout, on_poll):
    """Polls the navigation until it is no longer active and returns the last
    NavInfo; on_poll(nav_info) sees every poll. After `timeout` wall seconds
    the navigation is cancelled and TimeoutError raised."""
    deadline = time.monotonic() + timeout
    while True:
        info = client.get_nav_info()
        on_poll(info)
        if info.status not in ACTIVE:
            return info
        if time.monotonic() >= deadline:
            client.cancel_navigation()
            raise TimeoutError("the navigation did not end within {} s".format(timeout))
        time.sleep(POLL_INTERVAL)
