"""Drives the vehicle by speed commands for a few seconds, then stops it.

The controller stops a vehicle whose speed commands stop arriving (its
watchdog, 0.5 s on tolv-sim), so the command is repeated every 0.1 s.
"""
import time

import connection

REPEAT = 0.1  # s between speed commands, well inside the watchdog's time


def main():
    parser = connection.argument_parser(__doc__)
    parser.add_argument("--v", type=float, default=0.2, help="linear speed, m/s (default %(default)s)")
    parser.add_argument("--w", type=float, default=0.5, help="angular speed, rad/s (default %(default)s)")
    parser.add_argument("--seconds", type=float, default=4.0, help="how long to drive (default %(default)s)")
    args = parser.parse_args()
    with connection.session(args) as client:
        start = client.get_agv_current_pose()
        end_time = time.monotonic() + args.seconds
        try:
            while time.monotonic() < end_time:
                connection.check(client.set_control_speed(args.v, args.w), "speed command")
                time.sleep(REPEAT)
        finally:
            # Stop at once rather than waiting for the watchdog.
            client.set_control_speed(0.0, 0.0)
        end = client.get_agv_current_pose()
        print("from x {:.2f} y {:.2f} yaw {:.2f}".format(start.x, start.y, start.yaw))
        print("to   x {:.2f} y {:.2f} yaw {:.2f}".format(end.x, end.y, end.yaw))
        if client.get_running_info().blocked:
            print("the safety field stopped the vehicle before a wall or an obstacle area")


if __name__ == "__main__":
    connection.run(main)
