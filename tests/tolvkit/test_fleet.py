"""tolvkit.fleet against tolv-sims: snapshots of several vehicles stay fresh
at the rate and hold what the controllers say; a read the controller
refuses marks the vehicle unreachable instead of passing for state; a
killed controller is marked unreachable while the others stay fresh, and
comes back after a restart on the same port; commands answer with the
truth, and the snapshot right after one shows what it did; vehicles that
stand and are of no interest are polled at the idle rate; a map's layout
is read once for all the vehicles on it, and their serial numbers with
their names; the workers end
with the fleet and with a killed owner. The
vehicles are separate tolv-sim processes, so that one can be killed alone;
a stand-in shows what Simulator reads of a tolv-sim that hosts a fleet.
"""
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

from tolv_testing.polling import wait_until
from tolvkit.fleet import Fleet, addresses_from_output, parse_address, records, workers_for
from tolvkit.fleet.commands import DONE, NOT_SENT, REFUSED, Command
from tolvkit.fleet.messages import STOP_TIME
from tolvkit.simulator import Simulator
from tolvkit.tasks import TourTask

VEHICLES = 3
RATE = 10.0
FRESH_TIMEOUT = 10.0   # s for the first snapshots: the workers start as fresh interpreters
STALE_AFTER = 1.0      # s: a snapshot older than ten periods is not being kept fresh
WINDOW = 2.0           # s watched
RECOVER_TIMEOUT = 20.0  # s: the prober tries again at 0.5, 1, 2, 4 s...
POSE_TOLERANCE = 1e-3
IDLE_RATE = 1.0
PLANT_VEHICLES = 4
GOAL = "E4"            # a station of the sample warehouse, away from where a vehicle starts


def thread_count():
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith("Threads:")).split()[1])


def alive(pid):
    """True while `pid` runs (a zombie has ended)."""
    try:
        with open("/proc/{}/stat".format(pid)) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class AddressesTest(unittest.TestCase):
    def test_addresses_and_the_simulator_lines(self):
        self.assertEqual(addresses_from_output(["listening on 127.0.0.1:7766\n", "listening on [::1]:7767",
                                                "test control on 127.0.0.1:9000"]),
                         ["127.0.0.1:7766", "[::1]:7767"])
        self.assertEqual(parse_address("[::1]:7767"), ("::1", 7767))
        for bad in ("127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", ":7766", "host:port"):
            with self.subTest(address=bad), self.assertRaises(ValueError):
                parse_address(bad)
        self.assertEqual([workers_for(n, per_worker=64) for n in (1, 64, 65, 500)], [1, 1, 2, 8])
        for addresses, options in ((["127.0.0.1:1", "127.0.0.1:1"], {}), ([], {}), (["127.0.0.1:1"], {"rate": 0})):
            with self.subTest(addresses=addresses, options=options), self.assertRaises(ValueError):
                Fleet(addresses, **options)

    def test_one_bare_text_is_refused_where_a_list_belongs(self):
        """Python would take the text for a list of one-letter names."""
        for make, text in ((lambda: Fleet("127.0.0.1:7766"), "['127.0.0.1:7766']"),
                           (lambda: TourTask(None, "P1"), "['P1']")):
            with self.subTest(text=text), self.assertRaisesRegex(TypeError, re.escape(text)):
                make()


# A stand-in for a tolv-sim that hosts fleets: it prints where its vehicles
# listen (and their test-control ports) only when given --vehicles, then
# waits to be stopped.
FAKE_FLEET_SIMULATOR = """#!{python}
import sys, time
args = sys.argv[1:]
count = int(args[args.index("--vehicles") + 1]) if "--vehicles" in args else 1
print("\\n".join("listening on 127.0.0.1:{{}}".format(7000 + i) for i in range(count)))
if "--test-control" in args:
    print("\\n".join("test control on 127.0.0.1:{{}}".format(9000 + i) for i in range(count)))
sys.stdout.flush()
time.sleep(60)
"""


class TrajectoryTest(unittest.TestCase):
    def test_what_is_left_of_the_last_trajectory_reads_as_a_fresh_conversion(self):
        point = collections.namedtuple("Point2d", "x y")
        planned = [point(float(i), float(i % 3)) for i in range(10)]
        last = records.trajectory(planned)
        cases = [
            ("driven on, a new first point", [point(2.5, 0.5)] + planned[3:]),
            ("driven on, exactly a suffix", planned[4:]),
            ("planned again, same length", [point(9.0, 9.0)] + [point(p.x, p.y + 1) for p in planned[1:]]),
            ("planned again, same ends", [planned[0]] + [point(p.x, 7.0) for p in planned[1:-1]] + [planned[-1]]),
            ("longer", planned + [point(10.0, 0.0)]),
            ("two points", planned[-2:]),
            ("none", []),
        ]
        for what, reported in cases:
            with self.subTest(what):
                converted = records.trajectory(reported, last)
                self.assertEqual(converted, tuple((p.x, p.y) for p in reported))
                # Sent to the fleet as the end of the last one where it is.
                suffix = records.suffix_of(converted, last)
                self.assertEqual(records.from_suffix(suffix, last) if suffix else converted, converted)
                self.assertEqual(suffix is not None, what.startswith("driven on"))


class FleetSimulatorTest(unittest.TestCase):
    def test_a_fleet_simulator_lists_every_vehicle_in_order(self):
        with tempfile.TemporaryDirectory() as folder:
            fake = os.path.join(folder, "tolv-sim")
            with open(fake, "w") as script:
                script.write(FAKE_FLEET_SIMULATOR.format(python=sys.executable))
            os.chmod(fake, 0o755)
            for vehicles, test_control in ((3, True), (1, False)):
                with self.subTest(vehicles=vehicles), \
                        Simulator(executable=fake, vehicles=vehicles, test_control=test_control) as simulator:
                    ports = [7000 + i for i in range(vehicles)]
                    self.assertEqual((simulator.port, simulator.ports), (7000, ports))
                    self.assertEqual(simulator.addresses, ["127.0.0.1:{}".format(port) for port in ports])
                    self.assertEqual([control.url for control in simulator.controls],
                                     ["http://127.0.0.1:{}".format(9000 + i) for i in range(vehicles)]
                                     if test_control else [])
                    self.assertEqual(simulator.control_port, 9000 if test_control else None)
            with self.assertRaises(ValueError):
                Simulator(executable=fake, vehicles=0)


class FleetTest(unittest.TestCase):
    def setUp(self):
        self.simulators = [Simulator(test_control=True, data_dir=self.warehouse_copy()) for _ in range(VEHICLES)]
        for simulator in self.simulators:
            self.addCleanup(simulator.stop)
        self.notices = []
        threads_before = thread_count()
        self.fleet = Fleet([s.addresses[0] for s in self.simulators], rate=RATE, on_notice=self.notices.append)
        self.fleet.open()
        self.addCleanup(self.fleet.close)
        self.assertTrue(self.fleet.wait_fresh(FRESH_TIMEOUT), self.fleet.unreachable())
        # One thread of the fleet's in this process, whatever the number of vehicles.
        self.assertEqual(thread_count(), threads_before + 1)

    def warehouse_copy(self):
        folder = tempfile.mkdtemp(prefix="tolv-fleet-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        data = os.path.join(folder, "data")
        shutil.copytree(os.environ["TOLV_WAREHOUSE"], data)
        return data

    def watch(self, seconds, vehicles, fleet=None):
        """The distinct snapshot times of each of `vehicles` seen over
        `seconds`, and the oldest age of a snapshot seen meanwhile."""
        taken = {key: set() for key in vehicles}
        oldest = 0.0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            now, seen = time.time(), (fleet or self.fleet).snapshot()
            for key in vehicles:
                taken[key].add(seen[key].taken)
                oldest = max(oldest, now - seen[key].taken)
            time.sleep(0.02)
        return taken, oldest

    def test_snapshots_stay_fresh_at_the_rate_and_hold_the_controllers_state(self):
        taken, oldest = self.watch(WINDOW, self.fleet.vehicles)
        self.assertLess(oldest, STALE_AFTER)
        for key, times in taken.items():
            self.assertGreater(len(times), WINDOW * RATE / 2, key)
        for simulator, key in zip(self.simulators, self.fleet.vehicles):
            truth = simulator.client().get_agv_current_pose()
            seen = self.fleet.snapshot()[key]
            self.assertTrue(seen.reachable)
            self.assertEqual((seen.name, seen.reason, seen.running.mode, seen.navigation.status),
                             ("tolv-sim", "", "NAVIGATE", "NONE"))
            self.assertAlmostEqual(seen.pose.x, truth.x, delta=POSE_TOLERANCE)
            self.assertAlmostEqual(seen.pose.y, truth.y, delta=POSE_TOLERANCE)
        self.assertEqual(self.fleet.unreachable(), {})

    def test_a_refused_read_marks_the_vehicle_unreachable_and_is_never_state(self):
        key = self.fleet.vehicles[0]
        before = self.fleet.snapshot()[key]
        self.simulators[0].control.script("getNavInfo", *[{"status": -10}] * 1000)
        self.addCleanup(self.simulators[0].control.clear_scripts)
        self.assertTrue(wait_until(lambda: key in self.fleet.unreachable(), FRESH_TIMEOUT))
        self.assertIn("get_nav_info", self.fleet.unreachable()[key])
        time.sleep(WINDOW)
        refused = self.fleet.snapshot()[key]
        # What the last good round read, no newer: a failed round adds nothing.
        self.assertLess(refused.taken, time.time() - WINDOW / 2)
        self.assertEqual((refused.pose, refused.navigation), (before.pose, before.navigation))
        self.assertTrue(self.fleet.wait_fresh(FRESH_TIMEOUT))   # an unreachable vehicle is not waited for
        self.simulators[0].control.clear_scripts()
        self.assertTrue(wait_until(lambda: self.fleet.snapshot()[key].reachable, FRESH_TIMEOUT))

    def test_a_killed_controller_is_marked_while_the_others_stay_fresh_and_comes_back(self):
        killed, others = self.fleet.vehicles[0], self.fleet.vehicles[1:]
        port = self.simulators[0].port
        self.simulators[0].kill()
        self.assertTrue(wait_until(lambda: self.fleet.unreachable().get(killed, "").startswith(
            "connection refused: nothing listens on {} (is the controller running?); retrying in ".format(killed)), FRESH_TIMEOUT),
            self.fleet.unreachable())
        taken, oldest = self.watch(WINDOW, others)
        self.assertLess(oldest, STALE_AFTER)
        self.assertEqual(set(self.fleet.unreachable()), {killed})

        self.simulators[0] = Simulator(port=port, test_control=True)
        self.addCleanup(self.simulators[0].stop)
        self.assertTrue(wait_until(lambda: self.fleet.snapshot()[killed].reachable, RECOVER_TIMEOUT))
        self.assertTrue(self.fleet.wait_fresh(FRESH_TIMEOUT))
        told = [line for line in self.notices if killed in line]
        self.assertEqual(len(told), 2, told)
        self.assertIn("unreachable: connection lost", told[0])
        self.assertIn("is back: tolv-sim online", told[1])

    def test_commands_answer_with_the_truth(self):
        key = self.fleet.vehicles[1]
        journal = self.simulators[1].control
        journal.journal(clear=True)
        self.assertEqual(self.fleet.go_to_station(key, "nowhere").outcome, REFUSED)
        self.assertEqual(self.fleet.pause(key).outcome, DONE)
        self.assertEqual(self.fleet.resume(key).outcome, DONE)
        sent = [e["method"] for e in journal.journal() if e["method"] in ("setNavGoal", "pauseAgvSpeed",
                                                                         "resumeAgvSpeed")]
        self.assertEqual(sent, ["setNavGoal", "pauseAgvSpeed", "resumeAgvSpeed"])
        with self.assertRaises(ValueError):
            self.fleet.command(key, Command("self-destruct"))
        with self.assertRaises(KeyError):
            self.fleet.cancel("127.0.0.1:1")
        self.simulators[2].kill()
        gone = self.fleet.vehicles[2]
        self.assertTrue(wait_until(lambda: gone in self.fleet.unreachable(), FRESH_TIMEOUT))
        answer = self.fleet.cancel(gone)
        self.assertEqual((answer.outcome, answer.error), (NOT_SENT, "not sent: the controller is not connected"))

    def test_the_snapshot_right_after_a_command_shows_what_it_did(self):
        key = self.fleet.vehicles[0]
        self.addCleanup(self.simulators[0].client().cancel_navigation)
        answer = self.fleet.go_to_station(key, GOAL)
        self.assertEqual(answer.outcome, DONE, answer.error)
        seen = self.fleet.snapshot()[key]
        self.assertEqual((seen.navigation.status, seen.navigation.goal_id), ("RUNNING", GOAL))
        self.assertGreater(seen.distance_left, 0.0)
        self.assertEqual(self.fleet.cancel(key).outcome, DONE)
        self.assertEqual(self.fleet.snapshot()[key].navigation.status, "CANCELED")

    def test_vehicles_that_stand_and_are_of_no_interest_are_polled_at_the_idle_rate(self):
        fleet = Fleet(self.fleet.vehicles, rate=RATE, idle_rate=IDLE_RATE).open()
        self.addCleanup(fleet.close)
        self.assertTrue(fleet.wait_fresh(FRESH_TIMEOUT))
        watched, driving, idle = fleet.vehicles
        fleet.set_interest([watched])
        self.addCleanup(self.simulators[1].client().cancel_navigation)
        self.assertEqual(fleet.go_to_station(driving, GOAL).outcome, DONE)
        taken, _ = self.watch(WINDOW, fleet.vehicles, fleet)
        for key in (watched, driving):
            self.assertGreater(len(taken[key]), WINDOW * RATE / 2, key)
        self.assertLessEqual(len(taken[idle]), WINDOW * IDLE_RATE + 2)
        fleet.set_interest([idle])   # polled at the full rate from now on
        taken, _ = self.watch(WINDOW, [idle], fleet)
        self.assertGreater(len(taken[idle]), WINDOW * RATE / 2)

    def test_workers_end_with_the_fleet(self):
        pids = self.fleet.worker_pids()
        self.assertEqual(len(pids), 2)   # one worker for three vehicles, and the prober
        # An unpaced fleet too, whose workers are always in the middle of a
        # round: the request to stop is read between two calls.
        unpaced = Fleet(self.fleet.vehicles, rate=None).open()
        self.assertTrue(unpaced.wait_fresh(FRESH_TIMEOUT))
        for simulator in self.simulators:
            simulator.control.journal(clear=True)
        for fleet in (self.fleet, unpaced):
            fleet.close()
        self.assertFalse([pid for pid in pids if alive(pid)])
        # Each worker ended when asked, logging out, rather than being ended.
        for simulator in self.simulators:
            self.assertEqual([e["method"] for e in simulator.control.journal()].count("logout"), 2)
        self.assertEqual(self.fleet.cancel(self.fleet.vehicles[0]).outcome, NOT_SENT)


class FleetMapsTest(unittest.TestCase):
    def test_a_map_is_read_once_for_every_vehicle_on_it(self):
        # Two workers, each with vehicles on the plant's one map: one
        # layout for all of them, whichever worker read it.
        with Simulator(plant=True, vehicles=PLANT_VEHICLES) as simulator, \
                Fleet(simulator.addresses, rate=RATE, maps=True, workers=2) as fleet:
            def complete():
                seen = fleet.snapshot()
                return all(s.map is not None and fleet.layout(k) is not None for k, s in seen.items())

            self.assertTrue(wait_until(complete, FRESH_TIMEOUT, 0.05), fleet.unreachable())
            layouts = [fleet.layout(key) for key in fleet.vehicles]
            self.assertTrue(all(layout is layouts[0] for layout in layouts))
            stations = {station["id"] for station in layouts[0]["stations"]}
            self.assertLessEqual({"park-{}".format(k) for k in range(1, PLANT_VEHICLES + 1)}, stations)
            # The serial numbers read with the names, once per login.
            serials = [simulator.client(vehicle=index).get_agv_details().SN for index in range(PLANT_VEHICLES)]
            self.assertEqual([fleet.snapshot()[key].serial for key in fleet.vehicles], serials)
            self.assertEqual(len(set(serials)), PLANT_VEHICLES)
            key = fleet.snapshot()[fleet.vehicles[0]].map
            self.assertEqual(key.id, "plant")
            self.assertGreater(fleet.map_picture(key).width, 0)


class KilledOwnerTest(unittest.TestCase):
    OWNER = textwrap.dedent("""
        import sys, time
        from tolvkit.fleet import Fleet
        fleet = Fleet(sys.argv[1:]).open()
        fleet.wait_fresh(10.0)
        print(" ".join(str(pid) for pid in fleet.worker_pids()), flush=True)
        time.sleep(60)
    """)

    def test_workers_end_when_the_owning_process_is_killed(self):
        with Simulator() as simulator:
            owner = subprocess.Popen([sys.executable, "-c", self.OWNER] + simulator.addresses,
                                     stdout=subprocess.PIPE, universal_newlines=True, env=dict(os.environ))
            self.addCleanup(owner.stdout.close)
            pids = [int(pid) for pid in owner.stdout.readline().split()]
            self.assertEqual(len(pids), 2)
            owner.send_signal(signal.SIGKILL)
            owner.wait()
            self.assertTrue(wait_until(lambda: not any(alive(pid) for pid in pids), STOP_TIME),
                            [pid for pid in pids if alive(pid)])


if __name__ == "__main__":
    unittest.main()
