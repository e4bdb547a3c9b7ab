"""The controllers are polled in the fleet's worker processes, against two
tolv-sims: one that stops answering (SIGSTOP) leaves the page and the other
vehicle live (it costs the shared worker one request time-out, then the
fleet's prober waits for it), is named on the page and once on the
terminal, and comes back; a controller that cannot be used is named for
what failed; the workers end with the view, also when it is killed."""
import json
import signal
import socket
import time
import unittest

import pykest_tolv_sdk as tolv

from frames import StreamReader
from tolv_testing.polling import wait_until
from tolv_testing.scenario import WarehouseCopy
from tolvkit.fleet.messages import STOP_TIME
from tolvkit.simulator import Simulator
from tolvkit.view.cli import VIEW_RATE
from view_processes import View, logged_in_client

ONLINE_TIMEOUT = 20.0     # s for the view to show a controller online
RECOVER_TIMEOUT = 30.0    # s: the reconnection back-off is 8 s at most
WINDOW = 4.0              # s of the stream watched while a controller is stopped
PAGE_LIMIT = 1.0          # s the page may take to answer
PAGE_EVERY = 0.5          # s between page requests while watching
RETRIES_WINDOW = 5.0      # s in which an unreachable controller is tried several times


def key_of(port):
    return "127.0.0.1:{}".format(port)


def watch(view, seconds, until=None, close_up=()):
    """The vehicles (key -> state) after each stream frame for `seconds` or
    until until(vehicles) holds, and the seconds each page request made
    every PAGE_EVERY s meanwhile took. The vehicles `close_up` are named
    in view, as a page zoomed in on them does: their poses come as read."""
    messages, page_times = [], []
    with StreamReader(view.host, view.port) as stream:
        if close_up:
            stream.next_frame()
            status, _ = view.request("POST", "/api/view", json.dumps({"stream": stream.stream_id,
                                                                       "vehicles": list(close_up)}),
                                     {"Content-Type": "application/json",
                                      "Origin": "http://{}:{}".format(view.host, view.port)})
            assert status == 200, status
        deadline = time.monotonic() + seconds
        next_page = time.monotonic()
        while time.monotonic() < deadline:
            stream.next_frame()
            vehicles = {key: dict(state) for key, state in stream.vehicles.items()}
            messages.append(vehicles)
            if until is not None and until(vehicles):
                break
            if time.monotonic() >= next_page:
                started = time.monotonic()
                view.request("GET", "/api/config")
                page_times.append(time.monotonic() - started)
                next_page = time.monotonic() + PAGE_EVERY
    return messages, page_times


def status_of(port, status):
    return lambda vehicles: key_of(port) in vehicles and vehicles[key_of(port)]["status"] == status


def all_online(*ports):
    return lambda vehicles: all(status_of(port, "online")(vehicles) for port in ports)


def alive(pid):
    """True while `pid` runs (a zombie has ended)."""
    try:
        with open("/proc/{}/stat".format(pid)) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def reached(view, until, timeout):
    messages, _ = watch(view, timeout, until)
    return bool(messages) and until(messages[-1])


class ControllerProcessesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.warehouses = [WarehouseCopy(), WarehouseCopy()]
        cls.stopped = Simulator(data_dir=cls.warehouses[0].data, time_scale=4.0, test_control=True)
        cls.running = Simulator(data_dir=cls.warehouses[1].data, time_scale=4.0)

    @classmethod
    def tearDownClass(cls):
        for simulator in (cls.stopped, cls.running):
            simulator.stop()
        for warehouse in cls.warehouses:
            warehouse.cleanup()

    def test_a_stopped_controller_holds_up_only_its_own_vehicle(self):
        with View([self.stopped.port, self.running.port]) as view:
            self.assertTrue(reached(view, all_online(self.stopped.port, self.running.port), ONLINE_TIMEOUT))
            # The other vehicle drives: each poll moves it on the page.
            driving = logged_in_client(self, self.running.port)
            goal = tolv.NavGoalType()
            goal.type = tolv.NavType.FREE_TO_STATION
            goal.stations_id = ["E4"]
            self.assertEqual(driving.set_nav_goal(goal), 0)
            self.addCleanup(driving.cancel_navigation)
            self.stopped.process.send_signal(signal.SIGSTOP)
            try:
                messages, page_times = watch(view, WINDOW, close_up=[key_of(self.running.port)])
            finally:
                self.stopped.process.send_signal(signal.SIGCONT)
            poses = {tuple(m[key_of(self.running.port)]["pose"]) for m in messages}
            self.assertGreater(len(poses), WINDOW * VIEW_RATE / 2)
            self.assertLess(max(page_times), PAGE_LIMIT, page_times)
            lost = [m[key_of(self.stopped.port)] for m in messages if status_of(self.stopped.port, "lost")(m)]
            self.assertTrue(lost, "the stopped controller was not shown lost")
            self.assertTrue(lost[-1]["message"].startswith("no answer: "), lost[-1]["message"])

            self.assertTrue(reached(view, all_online(self.stopped.port), RECOVER_TIMEOUT))
            told = [line for line in view.error_lines() if key_of(self.stopped.port) in line]
            self.assertEqual(len(told), 2, told)
            self.assertIn("unreachable: no answer: ", told[0])
            self.assertIn("is back", told[1])

    def test_unusable_controllers_are_named_for_what_failed_and_told_once(self):
        nowhere = socket.socket()
        nowhere.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
        refused = nowhere.getsockname()[1]
        not_a_controller = self.stopped.control_port  # an HTTP server
        with View([refused, not_a_controller]) as view:
            messages, _ = watch(view, RETRIES_WINDOW)
            shown = messages[-1]
            self.assertTrue(shown[key_of(refused)]["message"].startswith(
                "connection refused: nothing listens on {} (is the controller running?); retrying".format(key_of(refused))), shown)
            self.assertTrue(shown[key_of(not_a_controller)]["message"].startswith("not a controller: "), shown)
            for port in (refused, not_a_controller):
                with self.subTest(port=port):
                    told = [line for line in view.error_lines() if key_of(port) in line]
                    self.assertEqual(len(told), 1, told)

            nowhere.close()
            simulator = Simulator(port=refused)
            self.addCleanup(simulator.stop)
            self.assertTrue(reached(view, all_online(refused), RECOVER_TIMEOUT))
            self.assertEqual([line for line in view.error_lines(wait=0.5) if key_of(refused) in line][1:],
                             ["view: {} is back: tolv-sim online".format(key_of(refused))])

    def test_workers_end_with_the_view_even_when_it_is_killed(self):
        view = View([self.stopped.port, self.running.port])
        self.addCleanup(view.stop)
        self.assertTrue(reached(view, all_online(self.stopped.port, self.running.port), ONLINE_TIMEOUT))
        children = view.poller_pids()
        self.assertGreaterEqual(len(children), 2)
        view.process.kill()
        view.process.wait()
        self.assertTrue(wait_until(lambda: not any(alive(pid) for pid in children), STOP_TIME),
                        [pid for pid in children if alive(pid)])


if __name__ == "__main__":
    unittest.main()
