"""Patrols the sample warehouse: drives a tour of stations along the stored
paths with a live progress line, goes charging whenever the battery runs low,
then draws the map with its named stations, paths, the driven trajectory, a
legend and a scale bar into a PNG picture and prints a summary.

Runs against tolv-sim on the sample warehouse as it starts without options
(in real time; scripts/main.sh starts a faster one), or any controller whose
current map has the tour's stations and a charging station. Each leg is
given the time its planned distance needs at the vehicle's top speed (with
slack); charging may take as long as the battery keeps rising. Ctrl-C,
SIGTERM or SIGHUP cancel the navigation under way: the vehicle stops.
"""
import logging
import math
import os
import time

import pykest_tolv_sdk as tolv
from tolvkit import cli, motion
from tolvkit.errors import controller_error_text
from tolvkit.records import charging_command, station_goal
from tolvkit.render import render_map
from patrol_console import PatrolConsole

# Round the racks: the one-way middle aisle eastbound, out to dispatch, back
# through the lower aisle, along the bottom lane and over the top racks.
DEFAULT_TOUR = ["W3", "P3", "P4", "E3", "E4", "dispatch", "E2", "P2", "P1", "W2", "W1", "E1", "E4", "W4", "W3"]
POLL_INTERVAL = 0.02          # wall seconds between state polls
TRAJECTORY_SPACING = 0.05     # m between recorded trajectory points
CHARGE_STALL = 60.0           # wall seconds the battery may go without rising while charging
FeedbackStatus = tolv.FeedbackStatus
RunningMode = tolv.RunningMode


class Patrol:
    def __init__(self, session, console, deadline):
        self.client = session.client
        self.calls = session.checked  # every read raises on failure, never passes for the vehicle's state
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

    def wait(self, what, done, describe, start=None, check_progress=None, timeout=None):
        """Polls until done(progress), showing describe(progress). A leg is
        allowed what its planned distance needs, bounded by the patrol's
        deadline if it has one; check_progress(progress) may raise to end
        a wait that stalls; timeout (wall seconds) replaces the allowance
        of a leg. The navigation is cancelled if it fails, times
        out, is interrupted or a read fails."""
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
            if check_progress is not None:
                check_progress(progress)

        limit = timeout if self.deadline is None else min(timeout or math.inf, self.deadline - time.monotonic())
        return motion.wait_for(self.client, done, limit, on_progress, POLL_INTERVAL, with_running_info=True,
                               what=what, start=start)

    def drive(self, number, total, origin, station):
        leg = "leg {}/{} {} -> {}".format(number, total, origin, station)
        self.wait(leg, lambda p: not p.active, lambda p: "{:<26} {:6.1f} m left   battery {:3d}%".format(
            leg, p.distance_left, p.info.remaining_voltage),
            start=lambda: self.calls.set_nav_goal(station_goal([station])))
        self.console.message("{:<26} arrived".format(leg))
        self.legs += 1

    def charge(self, battery):
        """Docks on the nearest charging board, charges to the controller's
        high threshold and backs off the board again."""
        # Low battery and an idle vehicle: the controller docks at once.
        self.console.message("battery low ({}%): going to the charging board".format(battery))
        self.wait("docking", lambda p: p.info.running_mode == RunningMode.CHARGING,
                  lambda p: "to the charging board {:6.1f} m left   battery {:3d}%".format(
                      p.distance_left, p.info.remaining_voltage),
                  start=lambda: self.calls.send_auto_charging_command(
                      charging_command(tolv.AutoChargingType.LOW_POWER_TO_BOARD)))

        self.calls.send_auto_charging_command(charging_command(tolv.AutoChargingType.HIGH_POWER_LEAVE_BOARD))
        done = self.wait("charging", lambda p: p.info.running_mode == RunningMode.NAVIGATE and not p.active,
                         lambda p: "charging on the board              battery {:3d}%".format(
                             p.info.remaining_voltage), check_progress=ChargeWatch(), timeout=math.inf)
        self.charges.append((battery, done.info.remaining_voltage))
        self.console.message("charged to {}%, back at the charging station".format(done.info.remaining_voltage))

    def run(self, tour):
        origin = "start"
        for number, station in enumerate(tour, 1):
            self.drive(number, len(tour), origin, station)
            origin = station
            info = self.calls.get_running_info()
            if info.low_battery:
                self.charge(info.remaining_voltage)
                origin = "charger"


class ChargeWatch:
    """Ends a charge whose battery has not risen for CHARGE_STALL seconds:
    how long a charge takes depends on the controller's charging rate."""

    def __init__(self):
        self.best = None
        self.since = time.monotonic()

    def __call__(self, progress):
        battery = progress.info.remaining_voltage
        if self.best is None or battery > self.best:
            self.best, self.since = battery, time.monotonic()
        elif time.monotonic() - self.since > CHARGE_STALL:
            raise motion.NavigationFailed("charging: the battery stayed at {}% for {:.0f} s".format(
                battery, CHARGE_STALL))


def check_tour(calls, tour):
    known = {s.header.id for s in calls.get_all_stations()}
    missing = [s for s in tour if s not in known]
    if missing:
        raise motion.NavigationFailed("the current map has no station {}".format(
            ", ".join("'{}'".format(s) for s in missing)))


def draw_picture(calls, trajectory, path):
    all_info = calls.get_grid_map_all_info(calls.get_current_map_header())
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
    parser.add_argument("picture", nargs="?", default="patrol.png",
                        help="PNG file to write (default %(default)s, in the current folder)")
    parser.add_argument("--tour", default=",".join(DEFAULT_TOUR), help="stations to visit, comma-separated")
    parser.add_argument("--time-limit", type=float, default=None,
                        help="wall seconds the whole patrol may take (default: each leg the time its distance "
                             "needs)")
    args = parser.parse_args()
    tour = [s for s in args.tour.split(",") if s]
    picture_path = os.path.abspath(args.picture)
    started = time.monotonic()
    # The console prints the events and controller lines itself, between polls.
    package_log = logging.getLogger("tolv")
    package_log.propagate = False
    package_log.addHandler(logging.NullHandler())
    with cli.session_from_args(args, event_queue=True) as session:
        calls = session.checked
        console = PatrolConsole(session)
        logging.getLogger("tolv.controller").addHandler(console)
        check_tour(calls, tour)
        before = calls.get_running_info()
        patrol = Patrol(session, console, None if args.time_limit is None else started + args.time_limit)
        try:
            patrol.run(tour)
        finally:
            console.flush_notes()
        after = calls.get_running_info()
        picture = draw_picture(calls, patrol.trajectory, picture_path)

    print("patrol done: {} legs, {:.1f} m in {:.0f} s of controller time ({:.1f} s wall)".format(
        patrol.legs, after.total_dist - before.total_dist,
        after.total_running_time - before.total_running_time, time.monotonic() - started))
    print("battery: {}% at the start, {}% at the end; charged {} time(s){}".format(
        before.remaining_voltage, after.remaining_voltage, len(patrol.charges),
        "".join(", {}% -> {}%".format(a, b) for a, b in patrol.charges)))
    print("controller: {} events, {} warning and {} error log lines".format(
        console.event_count, console.log_counts[logging.WARNING], console.log_counts[logging.ERROR]))
    print("picture: {} ({} x {}, {} trajectory points)".format(
        picture_path, picture.width, picture.height, len(patrol.trajectory)))


if __name__ == "__main__":
    cli.run(main)
