# A small correct program on pykest_tolv_sdk and tolvkit, as a user writes
# one: `python -m tolvkit.typecheck` must find nothing wrong in it. Its twin
# typecheck_bad.py holds the same program with mistakes. Type-checked only.
import pykest_tolv_sdk as tolv
from tolvkit import Event, LogLevel, check, motion
from tolvkit.records import station
from tolvkit.render import render_map
from tolvkit.session import Session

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


if __name__ == "__main__":
    main()
