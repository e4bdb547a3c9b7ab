"""Sends the vehicle to a station, along the stored paths or by a free route,
and shows its progress until it arrives. Ctrl-C or the time-out cancels the
navigation: the vehicle stops."""
import math
import sys

import pykest_tolv_sdk as tolv
from tolvkit import cli, geometry, motion


def show(progress):
    sys.stdout.write("\r{:<9} {:6.1f} m left ".format(progress.status.name, progress.distance_left))
    sys.stdout.flush()


def main():
    parser = cli.argument_parser(__doc__)
    parser.add_argument("station", nargs="?", default="P2", help="station identifier (default %(default)s)")
    parser.add_argument("--free", action="store_true", help="take a free route instead of the paths")
    parser.add_argument("--timeout", type=float, default=None,
                        help="wall seconds to wait (default: what the planned distance needs)")
    args = parser.parse_args()
    with cli.session_from_args(args) as session:
        info = motion.go_to_station(session.client, args.station, args.timeout, along_paths=not args.free,
                                    on_progress=show)
        print()
        calls = session.checked
        station, pose = info.goal_station.pose, calls.get_agv_current_pose()
        print("{} at '{}': {:.3f} m from the station, heading off by {:.3f} rad".format(
            info.status.name, args.station, math.hypot(pose.x - station.x, pose.y - station.y),
            abs(geometry.angle_between(pose.yaw, station.yaw))))
        if info.status != tolv.FeedbackStatus.FINISHED:
            for error in calls.get_current_error_codes():
                print("error {} {}".format(error.error_code, error.name))
            sys.exit(1)


if __name__ == "__main__":
    cli.run(main)
