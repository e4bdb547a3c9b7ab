"""Patrols the sample warehouse: drives a tour of stations along the stored
paths with a live progress line, goes charging whenever the battery runs low,
then draws the map with its named stations, paths, the driven trajectory, a
legend and a scale bar into a PNG picture and prints a summary.

Runs against tolv-sim on the sample warehouse (scripts/main.sh starts one),
or any controller whose current map has the tour's stations and a charging
station. Ctrl-C cancels the navigation under way: the vehicle stops.
"""
import logging
import os
import time

import pykest_tolv_sdk as tolv
from tolvkit import check, cli, motion
from tolvkit.errors import controller_error_text
from tolvkit.records import charging_command, station_goal
from tolvkit.render import render_map
from patrol_console import PatrolConsole

# Round the racks: the one-way middle aisle eastbound, out to dispatch, back
# through the lower aisle, along the bottom lane and over the top racks.
DEFAULT_TOUR = ["W3", "P3", "P4", "E3", "E4", "dispatch", "E2", "P2", "P1", "W2", "W1", "E1", "E4", "W4", "W3"]
POLL_INTERVAL = 0.02          # wall seconds between state polls
TRAJECTORY_SPACING = 0.05     # m between recorded trajectory points
STEP_TIMEOUT = 40.0           # wall seconds for one leg, docking or charge
FeedbackStatus = tolv.FeedbackStatus
RunningMode = tolv.RunningMode


class Patrol:
    def __init__(self, client, console, deadline):
        self.client = client
        self.console = console
        self.deadline = deadline
        self.trajectory = []
        self.legs = 0
        self.charges = []  # (battery before, battery after) in percent

    def record(self, progress):
        point = (progress.pose.x, progress.pose.y)
        last = self.trajectory[-1] if self.trajectory else None
        if last is None or (point[0] - last[0]) ** 2 + (point[1] - last[1]) ** 2 >= TRAJECTORY_SPACING ** 2:
            self.trajectory.append(point)

    def wait(self, what, done, describe):
        """Polls until done(progress), showing describe(progress); bounded by
        the step time-out and the patrol's deadline. The navigation is
        cancelled if it fails, times out or is interrupted."""
        def on_progress(progress):
            self.console.flush_notes()
            self.record(progress)
            self.console.progress(describe(progress))
            if progress.status == FeedbackStatus.FAILED:
                raise motion.NavigationFailed("{} failed: {}".format(
                    what, controller_error_text(self.client) or "no error code"))
            info = progress.info
            if info.remaining_voltage <= 0 and info.running_mode != RunningMode.CHARGING:
                raise motion.NavigationFailed("{}: the battery is empty, the vehicle cannot move".format(what))

        limit = min(STEP_TIMEOUT, self.deadline - time.monotonic())
        return motion.wait_for(self.client, done, limit, on_progress, POLL_INTERVAL, with_running_info=True,
                               what=what)

    def drive(self, number, total, origin, station):
        leg = "leg {}/{} {} -> {}".format(number, total, origin, station)
        check(self.client.set_nav_goal(station_goal([station])), leg, self.client)
        self.wait(leg, lambda p: not p.active, lambda p: "{:<26} {:6.1f} m left   battery {:3d}%".format(
            leg, p.distance_left, p.info.remaining_voltage))
        self.console.message("{:<26} arrived".format(leg))
        self.legs += 1

    def charge(self, battery):
        """Docks on the nearest charging board, charges to the controller's
        high threshold and backs off the board again."""
        # Low battery and an idle vehicle: the controller docks at once.
        check(self.client.send_auto_charging_command(charging_command(tolv.AutoChargingType.LOW_POWER_TO_BOARD)),
              "go charging", self.client)
        self.console.message("battery low ({}%): going to the charging board".format(battery))
        self.wait("docking", lambda p: p.info.running_mode == RunningMode.CHARGING,
                  lambda p: "to the charging board {:6.1f} m left   battery {:3d}%".format(
                      p.distance_left, p.info.remaining_voltage))

        check(self.client.send_auto_charging_command(
            charging_command(tolv.AutoChargingType.HIGH_POWER_LEAVE_BOARD)), "leave when charged", self.client)
        done = self.wait("charging", lambda p: p.info.running_mode == RunningMode.NAVIGATE and not p.active,
                         lambda p: "charging on the board              battery {:3d}%".format(
                             p.info.remaining_voltage))
        self.charges.append((battery, done.info.remaining_voltage))
        self.console.message("charged to {}%, back at the charging station".format(done.info.remaining_voltage))

    def run(self, tour):
        origin = "start"
        for number, station in enumerate(tour, 1):
            self.drive(number, len(tour), origin, station)
            origin = station
            info = self.client.get_running_info()
            if info.low_battery:
                self.charge(info.remaining_voltage)
                origin = "charger"


def check_tour(client, tour):
    known = {s.header.id for s in client.get_all_stations()}
    missing = [s for s in tour if s not in known]
    if missing:
        raise motion.NavigationFailed("the current map has no station {}".format(", ".join(missing)))


def draw_picture(client, trajectory, path):
    all_info = client.get_grid_map_all_info(client.get_current_map_header())
    if not all_info.map.width:
        raise motion.NavigationFailed("the controller sent no grid for its current map")
    picture = render_map(all_info, trajectory)
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    picture.save(path)
    return picture


def main():
    parser = cli.argument_parser(__doc__)
    parser.add_argument("picture", nargs="?", default=os.path.join("build", "patrol.png"),
                        help="PNG file to write (default %(default)s)")
    parser.add_argument("--tour", default=",".join(DEFAULT_TOUR), help="stations to visit, comma-separated")
    parser.add_argument("--time-limit", type=float, default=55.0,
                        help="wall seconds the whole patrol may take (default %(default)s)")
    args = parser.parse_args()
    tour = [s for s in args.tour.split(",") if s]
    started = time.monotonic()
    # The console prints the events and controller lines itself, between polls.
    package_log = logging.getLogger("tolv")
    package_log.propagate = False
    package_log.addHandler(logging.NullHandler())
    with cli.session_from_args(args, event_queue=True) as session:
        client = session.client
        console = PatrolConsole(session)
        logging.getLogger("tolv.controller").addHandler(console)
        check_tour(client, tour)
        before = client.get_running_info()
        patrol = Patrol(client, console, started + args.time_limit)
        try:
            patrol.run(tour)
        finally:
            console.flush_notes()
        after = client.get_running_info()
        picture = draw_picture(client, patrol.trajectory, args.picture)

    print("patrol done: {} legs, {:.1f} m in {:.0f} s of controller time ({:.1f} s wall)".format(
        patrol.legs, after.total_dist - before.total_dist,
        after.total_running_time - before.total_running_time, time.monotonic() - started))
    print("battery: {}% at the start, {}% at the end; charged {} time(s){}".format(
        before.remaining_voltage, after.remaining_voltage, len(patrol.charges),
        "".join(", {}% -> {}%".format(a, b) for a, b in patrol.charges)))
    print("controller: {} events, {} warning and {} error log lines".format(
        console.event_count, console.log_counts[logging.WARNING], console.log_counts[logging.ERROR]))
    print("picture: {} ({} x {}, {} trajectory points)".format(
        args.picture, picture.width, picture.height, len(patrol.trajectory)))


if __name__ == "__main__":
    cli.run(main)
