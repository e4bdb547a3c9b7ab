"""Drives the vehicle by speed commands for a few seconds, then stops it.

The controller stops a vehicle whose speed commands stop arriving (its
watchdog, 0.5 s); tolvkit's SpeedControl repeats the command from a thread
of its own and stops the vehicle when the block ends, Ctrl-C included.
"""
import time

from tolvkit import cli
from tolvkit.motion import SpeedControl


def main():
    parser = cli.argument_parser(__doc__)
    parser.add_argument("--v", type=float, default=0.2, help="linear speed, m/s (default %(default)s)")
    parser.add_argument("--w", type=float, default=0.5, help="angular speed, rad/s (default %(default)s)")
    parser.add_argument("--seconds", type=float, default=4.0, help="how long to drive (default %(default)s)")
    args = parser.parse_args()
    with cli.session_from_args(args) as session:
        calls = session.checked
        start = calls.get_agv_current_pose()
        with SpeedControl(session.client) as drive:
            drive.set(args.v, args.w)
            time.sleep(args.seconds)
            drive.check()
        end = calls.get_agv_current_pose()
        print("from x {:.2f} y {:.2f} yaw {:.2f}".format(start.x, start.y, start.yaw))
        print("to   x {:.2f} y {:.2f} yaw {:.2f}".format(end.x, end.y, end.yaw))
        if calls.get_running_info().blocked:
            print("the safety field stopped the vehicle before a wall or an obstacle area")


if __name__ == "__main__":
    cli.run(main)
