"""Reads the vehicle's state once: identity, running information, pose,
navigation, current errors, the laser and the latest log lines."""
from tolvkit import cli


def main():
    args = cli.argument_parser(__doc__).parse_args()
    with cli.session_from_args(args) as session:
        client = session.checked  # every read raises TolvError on failure, never returns defaults
        details = client.get_agv_details()
        print("vehicle   {} (software {}, SN {})".format(details.name, details.version, details.SN))
        print("limits    {:.2f} m/s, {:.2f} rad/s".format(details.max_speed, details.max_angular))

        info = client.get_running_info()
        print("mode      {}".format(info.running_mode.name))
        print("speed     v {:.2f} m/s, w {:.2f} rad/s".format(info.current_speed.v, info.current_speed.w))
        print("battery   {}% ({:.1f} V){}".format(info.remaining_voltage, info.battery_voltage,
                                                   ", LOW" if info.low_battery else ""))
        print("driven    {:.1f} m in {:.0f} s".format(info.total_dist, info.total_running_time))
        flags = [name for name in ("pause", "emergency_stop", "blocked", "localization_loss", "fault_alarm")
                 if getattr(info, name)]
        print("flags     {}".format(", ".join(flags) or "none"))

        pose = client.get_agv_current_pose()
        print("map       {}".format(client.get_current_map_header().id or "(none)"))
        print("pose      x {:.2f} m, y {:.2f} m, yaw {:.2f} rad".format(pose.x, pose.y, pose.yaw))

        nav = client.get_nav_info()
        print("navigation {} ({}), goal station '{}'".format(
            nav.status.name, nav.nav_type.name, nav.goal_station.header.id))

        for error in client.get_current_error_codes():
            print("error     {} {}".format(error.error_code, error.name))

        scan = client.get_laser_point_cloud()
        nearest = min((p.x ** 2 + p.y ** 2) ** 0.5 for p in scan) if scan else float("nan")
        print("laser     {} points, nearest {:.2f} m".format(len(scan), nearest))

        print("last log lines:")
        for line in client.get_agv_log_message().splitlines()[-5:]:
            print("  " + line)


if __name__ == "__main__":
    cli.run(main)
