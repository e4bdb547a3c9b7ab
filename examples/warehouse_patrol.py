"""Patrols the sample warehouse: drives a tour of stations along the stored
paths with a live progress line, goes charging whenever the battery runs low,
then draws the map with its stations, paths and the driven trajectory into a
PNG picture and prints a summary.

Runs against tolv-sim on the sample warehouse (scripts/main.sh starts one),
or any controller whose current map has the tour's stations and a charging
station.
"""
import os
import time

import pykest_tolv_sdk as tolv

import connection
import map_overlay
import navigation
from map_picture import MapPicture
from patrol_console import PatrolConsole

# Round the racks: the one-way middle aisle eastbound, out to dispatch, back
# through the lower aisle, along the bottom lane and over the top racks.
DEFAULT_TOUR = ["W3", "P3", "P4", "E3", "E4", "dispatch", "E2", "P2", "P1", "W2", "W1", "E1", "E4", "W4", "W3"]
POLL_INTERVAL = 0.02          # wall seconds between state polls
TRAJECTORY_SPACING = 0.05     # m between recorded trajectory points
STEP_TIMEOUT = 40.0           # wall seconds for one leg, docking or charge
FeedbackStatus = tolv.FeedbackStatus
RunningMode = tolv.RunningMode


class PatrolError(connection.ControllerError):
    pass


class Snapshot:
    """One poll of the vehicle."""

    def __init__(self, client):
        self.info = client.get_running_info()
        self.pose = client.get_agv_current_pose()
        self.nav = client.get_nav_info()


class Patrol:
    def __init__(self, client, console, deadline):
        self.client = client
        self.console = console
        self.deadline = deadline
        self.trajectory = []
        self.legs = 0
        self.charges = []  # (battery before, battery after) in percent

    def poll(self):
        self.console.flush_notes()
        snap = Snapshot(self.client)
        point = (snap.pose.x, snap.pose.y)
        last = self.trajectory[-1] if self.trajectory else None
        if last is None or (point[0] - last[0]) ** 2 + (point[1] - last[1]) ** 2 >= TRAJECTORY_SPACING ** 2:
            self.trajectory.append(point)
        return snap

    def wait(self, what, done, describe):
        """Polls until done(snapshot), showing describe(snapshot); bounded by
        the step time-out and the patrol's deadline."""
        limit = min(time.monotonic() + STEP_TIMEOUT, self.deadline)
        while True:
            snap = self.poll()
            self.console.progress(describe(snap))
            if done(snap):
                return snap
            if snap.nav.status == FeedbackStatus.FAILED:
                raise PatrolError("{} failed: {}".format(what, self.error_text()))
            if snap.info.remaining_voltage <= 0 and snap.info.running_mode != RunningMode.CHARGING:
                self.client.cancel_navigation()
                raise PatrolError("{}: the battery is empty, the vehicle cannot move".format(what))
            if time.monotonic() >= limit:
                self.client.cancel_navigation()
                raise TimeoutError("{} took too long".format(what))
            time.sleep(POLL_INTERVAL)

    def error_text(self):
        errors = self.client.get_current_error_codes()
        return "; ".join("{} {}".format(e.error_code, e.name) for e in errors) or "no error code"

    def drive(self, number, total, origin, station):
        leg = "leg {}/{} {} -> {}".format(number, total, origin, station)
        connection.check(self.client.set_nav_goal(navigation.station_goal([station])), leg)

        def describe(snap):
            return "{:<26} {:6.1f} m left   battery {:3d}%".format(
                leg, navigation.distance_left(snap.nav, snap.pose), snap.info.remaining_voltage)

        self.wait(leg, lambda snap: snap.nav.status not in navigation.ACTIVE, describe)
        self.console.message("{:<26} arrived".format(leg))
        self.legs += 1

    def charge(self, battery):
        """Docks on the nearest charging board, charges to the controller's
        high threshold and backs off the board again."""
        command = tolv.AutoChargingCommand()
        # Low battery and an idle vehicle: the controller docks at once.
        command.auto_charging_type = tolv.AutoChargingType.LOW_POWER_TO_BOARD
        connection.check(self.client.send_auto_charging_command(command), "go charging")
        self.console.message("battery low ({}%): going to the charging board".format(battery))
        self.wait("docking", lambda snap: snap.info.running_mode == RunningMode.CHARGING,
                  lambda snap: "to the charging board {:6.1f} m left   battery {:3d}%".format(
                      navigation.distance_left(snap.nav, snap.pose), snap.info.remaining_voltage))

        command.auto_charging_type = tolv.AutoChargingType.HIGH_POWER_LEAVE_BOARD
        connection.check(self.client.send_auto_charging_command(command), "leave when charged")
        snap = self.wait("charging",
                         lambda snap: (snap.info.running_mode == RunningMode.NAVIGATE
                                       and snap.nav.status not in navigation.ACTIVE),
                         lambda snap: "charging on the board              battery {:3d}%".format(
                             snap.info.remaining_voltage))
        self.charges.append((battery, snap.info.remaining_voltage))
        self.console.message("charged to {}%, back at the charging station".format(snap.info.remaining_voltage))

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
        raise PatrolError("the current map has no station {}".format(", ".join(missing)))


def draw_picture(client, trajectory, path):
    all_info = client.get_grid_map_all_info(client.get_current_map_header())
    if not all_info.map.width:
        raise PatrolError("the controller sent no grid for its current map")
    picture = MapPicture(all_info.map)
    map_overlay.draw_map_all_info(picture, all_info)
    map_overlay.draw_trajectory(picture, trajectory)
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    picture.save(path)
    return picture


def main():
    parser = connection.argument_parser(__doc__)
    parser.add_argument("picture", nargs="?", default=os.path.join("build", "patrol.png"),
                        help="PNG file to write (default %(default)s)")
    parser.add_argument("--tour", default=",".join(DEFAULT_TOUR), help="stations to visit, comma-separated")
    parser.add_argument("--time-limit", type=float, default=55.0,
                        help="wall seconds the whole patrol may take (default %(default)s)")
    args = parser.parse_args()
    tour = [s for s in args.tour.split(",") if s]
    started = time.monotonic()
    console = PatrolConsole()
    with connection.session(args, on_event=console.on_event, on_log=console.on_log) as client:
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
        console.event_count, console.log_counts.get(2, 0), console.log_counts.get(3, 0)))
    print("picture: {} ({} x {}, {} trajectory points)".format(
        args.picture, picture.width, picture.height, len(patrol.trajectory)))


if __name__ == "__main__":
    connection.run(main)
