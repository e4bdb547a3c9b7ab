"""Sends the vehicle to a station, along the stored paths or by a free route,
and shows its progress until it arrives."""
import math
import sys

import pykest_tolv_sdk as tolv

import connection
import navigation


def main():
    parser = connection.argument_parser(__doc__)
    parser.add_argument("station", nargs="?", default="P2", help="station identifier (default %(default)s)")
    parser.add_argument("--free", action="store_true", help="take a free route instead of the paths")
    parser.add_argument("--timeout", type=float, default=120.0, help="wall seconds to wait (default %(default)s)")
    args = parser.parse_args()
    with connection.session(args) as client:
        def show(info):
            left = navigation.distance_left(info, client.get_agv_current_pose())
            sys.stdout.write("\r{:<9} {:6.1f} m left ".format(info.status.name, left))
            sys.stdout.flush()

        goal = navigation.station_goal([args.station], along_paths=not args.free)
        info = navigation.navigate(client, goal, args.timeout, show)
        print()
        station = info.goal_station.pose
        pose = client.get_agv_current_pose()
        print("{} at '{}': {:.3f} m from the station, heading off by {:.3f} rad".format(
            info.status.name, args.station, math.hypot(pose.x - station.x, pose.y - station.y),
            abs(navigation.angle_between(pose.yaw, station.yaw))))
        if info.status != tolv.FeedbackStatus.FINISHED:
            for error in client.get_current_error_codes():
                print("error {} {}".format(error.error_code, error.name))
            sys.exit(1)


if __name__ == "__main__":
    connection.run(main)
