"""A program that ends with a session open leaves no vehicle driving.

Each case runs a small program against tolv-sim: it opens a session (a
``with Session`` block, or ``cli.session_from_args`` under ``cli.run``),
starts a navigation task, a tour or speed control, waits until the vehicle
moves and then ends: at the end of the script, by an uncaught exception,
or by SIGTERM. A second client then sees the navigation cancelled and the
vehicle standing, and the journal shows the cancel (or the zero speed)
before the logout.
"""
import contextlib
import os
import signal
import subprocess
import sys
import unittest

from tolv_testing.polling import wait_until
from tolv_testing.scenario import WarehouseCopy
import pykest_tolv_sdk as tolv
from tolvkit.simulator import DEFAULT_PASSWORD as PASSWORD, DEFAULT_USER as USER, Simulator

WAIT = 15.0  # wall seconds for anything the tests wait for
FAR_STATION = "P4"  # several metres of path from the vehicle's start at the charger

# The program: its first argument picks how it opens the session, the
# second what it starts, the third how it ends; --port follows.
PROGRAM = """
import sys, time
from tolvkit import cli, motion, tasks
from tolvkit.records import station_goal
from tolvkit.session import Session

opening, work, ending = sys.argv[1:4]
del sys.argv[1:4]

def drive(session):
    if work == "navigation":
        task = tasks.NavigationTask(session.client, station_goal({station!r}))
    elif work == "tour":
        task = tasks.TourTask(session.client, [{station!r}, "P1"])
    else:
        motion.SpeedControl(session.client).start().set(0.3)
    deadline = time.monotonic() + {wait}
    while session.checked.get_running_info().current_speed.v < 0.1 and time.monotonic() < deadline:
        time.sleep(0.05)
    print("moving", flush=True)
    if ending == "exception":
        raise RuntimeError("the program failed")
    if ending == "signal":
        time.sleep({wait})

if opening == "session":
    with Session("127.0.0.1", int(sys.argv[2]), {user!r}, {password!r}) as session:
        drive(session)
else:
    def main():
        with cli.session_from_args(cli.argument_parser("exit test").parse_args()) as session:
            drive(session)
    cli.run(main)
""".format(station=FAR_STATION, wait=WAIT, user=USER, password=PASSWORD)

EXIT_STATUS = {"end": 0, "exception": 1, "signal": 128 + signal.SIGTERM}


class ProgramEnd(unittest.TestCase):
    def run_case(self, opening, work, ending):
        with contextlib.ExitStack() as cleanup:
            warehouse = WarehouseCopy()
            cleanup.callback(warehouse.cleanup)
            sim = Simulator(data_dir=warehouse.data, test_control=True)
            cleanup.callback(sim.stop)
            program = subprocess.Popen(
                [sys.executable, "-c", PROGRAM, opening, work, ending, "--port", str(sim.port)],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                env=dict(os.environ, TOLV_PASSWORD=PASSWORD))
            cleanup.callback(program.kill)
            self.check_the_end(sim, program, work, ending)

    def check_the_end(self, sim, program, work, ending):
        observer = sim.client()
        self.assertEqual(program.stdout.readline().strip(), "moving")
        self.assertGreater(observer.get_running_info().current_speed.v, 0.1, "the vehicle never moved")
        if ending == "signal":
            program.send_signal(signal.SIGTERM)
        _, error = program.communicate(timeout=WAIT)
        self.assertEqual(program.returncode, EXIT_STATUS[ending], error)
        self.assertNotIn("finishes it on its own", error)

        self.assertNotEqual(observer.get_nav_info().status, tolv.FeedbackStatus.RUNNING)
        self.assertTrue(wait_until(lambda: observer.get_running_info().current_speed.v == 0.0, WAIT),
                        "the vehicle is still driving")
        # The stop went out on the session, before its logout.
        requests = [(e["method"], e["params"]) for e in sim.control.journal()]
        before_logout = requests[:[method for method, _ in requests].index("logout")]
        if work == "speed":
            speeds = [params for method, params in before_logout if method == "setControlSpeed"]
            self.assertEqual(speeds[-1], [{"v": 0.0, "w": 0.0}])
        else:
            self.assertIn(("cancelNavigation", []), before_logout)

    def test_a_task_is_cancelled_however_the_program_ends(self):
        for opening in ("session", "cli"):
            for ending in ("end", "exception", "signal"):
                with self.subTest(opening=opening, ending=ending):
                    self.run_case(opening, "navigation", ending)

    def test_a_tour_and_speed_control_stop_too(self):
        for work in ("tour", "speed"):
            with self.subTest(work=work):
                self.run_case("session", work, "end")


if __name__ == "__main__":
    unittest.main()
