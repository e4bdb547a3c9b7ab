# A small correct program on pykest_tolv_sdk and tolvkit, as a user writes
# one: `python -m tolvkit.typecheck` must find nothing wrong in it, nor in
# any public module of tolvkit, all of which it imports (test_mypy.py checks
# that the list is whole). Its twin typecheck_bad.py holds the same program
# with mistakes. Type-checked only.
import pykest_tolv_sdk as tolv
import tolvkit.canvas
import tolvkit.cli
import tolvkit.codes
import tolvkit.endpoints
import tolvkit.errors
import tolvkit.fleet
import tolvkit.fleet.prober  # the fleet's processes, which no import of tolvkit.fleet brings in
import tolvkit.fleet.worker
import tolvkit.font
import tolvkit.geometry
import tolvkit.maps
import tolvkit.motion
import tolvkit.names
import tolvkit.png
import tolvkit.records
import tolvkit.render
import tolvkit.session
import tolvkit.signals
import tolvkit.simulator
import tolvkit.tasks
import tolvkit.typecheck
import tolvkit.underway
import tolvkit.values
import tolvkit.view
from tolvkit import Event, LogLevel, check, motion
from tolvkit.fleet import Fleet
from tolvkit.records import station
from tolvkit.render import render_map
from tolvkit.session import Session
from tolvkit.tasks import TourTask

HOST = "127.0.0.1"
PORT = 7766


def on_event(code: int) -> None:
    print("event", Event(code).name)


def on_log(level: int, source_file: str, line: int, message: str) -> None:
    print(LogLevel(level).name, source_file, line, message)


def main() -> None:
    client = tolv.RpcClient()
    client.setEventHandler(on_event)
    client.setLogHandler(on_log)
    with Session(HOST, PORT) as session:
        new_station = station("P9", 1.0, 2.0)
        check(session.client.add_station(new_station), "add_station", session.client)
        info = motion.go_to_station(session.client, "P2", timeout=60.0)
        print(info.status.name)
        all_info = session.client.get_grid_map_all_info(session.client.get_current_map_header())
        render_map(all_info).save("map.png")
        tour = TourTask(session.client, ["P1"])
        print(tour.result(timeout=60.0))
        mode = client.get_running_info().running_mode
        print(mode == tolv.RunningMode.NAVIGATE)


def watch_fleet() -> None:
    with Fleet(["127.0.0.1:7766", "127.0.0.1:7767"]) as fleet:
        fleet.wait_fresh(5.0)
        for vehicle, seen in fleet.snapshot().items():
            if seen.running is not None:
                print(vehicle, seen.running.battery)


if __name__ == "__main__":
    main()
    watch_fleet()
