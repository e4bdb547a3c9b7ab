# typecheck_good.py with mistakes that a user makes: `python -m
# tolvkit.typecheck` must report each line marked "wrong" and no other.
# Type-checked only.
import pykest_tolv_sdk as tolv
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
    client.setEventHandler(42)  # wrong: a handler is a callable
    client.setLogHandler(on_event)  # wrong: a log handler takes four arguments
    with Session(HOST, "7766") as session:  # wrong: the port is a number
        new_station = station("P9", "1.0", 2.0)  # wrong: x is a number
        check(session.client.add_station(new_station), "add_station", session.client)
        info = motion.go_to_station(session.client, "P2", timeout="60")  # wrong: seconds are a number
        print(info.status.name)
        all_info = session.client.get_grid_map_all_info(session.client.get_current_map_header())
        render_map(all_info, legend=True).save("map.png")  # wrong: a corner's name or None
        tour = TourTask(session.client, "P1")  # wrong: a list of stations
        print(tour.result(timeout=60.0))
        mode = client.get_running_info().running_mode
        print(mode == 3)  # wrong: a member never equals a number


def watch_fleet() -> None:
    with Fleet("127.0.0.1:7766") as fleet:  # wrong: a list of controllers
        fleet.wait_fresh(5.0)
        for vehicle, seen in fleet.snapshot().items():
            if seen.running is not None:
                print(vehicle, seen.running.battery)


if __name__ == "__main__":
    main()
    watch_fleet()
