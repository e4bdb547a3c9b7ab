"""Several vehicles in one tolv-sim (--vehicles N): the start-up lines, each
vehicle a controller of its own (port, login, priority, journal, name,
serial number, maps kept across a restart), the vehicles in one warehouse
(start poses, each one's laser sees the others), and the command lines a
fleet refuses. One vehicle, `--vehicles` left out, is what the other
suites run."""
import math
import os
import re
import socket
import subprocess
import tempfile
import unittest

from tolvkit import records
from tolvkit.simulator import Simulator, find_executable

VEHICLES = 3
PRIORITY_HELD = -11
WAREHOUSE_MAP = "warehouse"
PLANT_MAP = "plant"
RADIUS = 0.3  # m: the factory radius
VEHICLE_GAP = 0.1  # m a safety field keeps between two vehicles
REFUSAL_TIMEOUT = 20  # s for a refused start to end
LISTENING = re.compile(r"^listening on 127\.0\.0\.1:(\d+)$")
TEST_CONTROL = re.compile(r"^test control on 127\.0\.0\.1:(\d+)$")
SIMULATOR = os.path.abspath(find_executable())


def distance(a, b):
    return math.hypot(a.x - b.x, a.y - b.y)


class FleetTestCase(unittest.TestCase):
    def setUp(self):
        home = tempfile.TemporaryDirectory(prefix="tolv-sim-fleet-")
        self.addCleanup(home.cleanup)
        self.home = home.name
        self.env = {"HOME": self.home, "XDG_DATA_HOME": os.path.join(self.home, "data")}
        self.fleet_folder = os.path.join(self.home, "data", "tolv-sim", "fleet")

    def fleet(self, vehicles=VEHICLES, **options):
        """A fleet on the user's fleet folder, seeded with the sample warehouse."""
        return Simulator(executable=SIMULATOR, warehouse=True, env=self.env, vehicles=vehicles, **options)

    def run_refused(self, arguments):
        """(exit status, standard error) of a tolv-sim that must not start."""
        # A free port, should a start that must be refused get as far as listening.
        port = [] if "--port" in arguments else ["--port", "0"]
        finished = subprocess.run([SIMULATOR] + port + arguments, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=dict(os.environ, **self.env), timeout=REFUSAL_TIMEOUT)
        return finished.returncode, finished.stderr.decode(errors="replace")


class StartUpTest(FleetTestCase):
    def test_first_lines_name_each_vehicles_port_then_each_test_control_port(self):
        process = subprocess.Popen([SIMULATOR, "--port", "0", "--empty", "--vehicles", str(VEHICLES),
                                    "--test-control"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   universal_newlines=True, env=dict(os.environ, **self.env))
        try:
            lines = [process.stdout.readline().rstrip("\n") for _ in range(2 * VEHICLES)]
        finally:
            process.terminate()
            self.assertEqual(process.wait(timeout=REFUSAL_TIMEOUT), 0)
            process.stdout.close()
        listening = [LISTENING.match(line) for line in lines[:VEHICLES]]
        control = [TEST_CONTROL.match(line) for line in lines[VEHICLES:]]
        self.assertTrue(all(listening) and all(control), lines)
        ports = [int(m.group(1)) for m in listening + control]
        self.assertEqual(len(set(ports)), 2 * VEHICLES, lines)

    def test_a_fleet_refuses_what_it_cannot_lay_out(self):
        poses = os.path.join(self.home, "poses.txt")
        with open(poses, "w") as f:
            f.write("# x,y,theta\n10,8.1,0\n10.5,8.1,0\n")
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        taken_port = taken.getsockname()[1]
        # (arguments, what standard error says)
        cases = [
            (["--vehicles", "2", "--start-pose", "1,1,0"], "--start-pose places one vehicle"),
            (["--vehicles", "3", "--start-poses", poses], "has 2 pose(s) for 3 vehicles"),
            (["--vehicles", "2", "--start-poses", poses], "is taken by another vehicle"),
            (["--vehicles", "2", "--port", "65535"], "leaves no port for vehicle 2"),
            (["--vehicles", "2", "--empty", "--port", str(taken_port)],
             "cannot listen on 127.0.0.1:{}: Address already in use".format(taken_port)),
        ]
        for arguments, error in cases:
            with self.subTest(arguments):
                status, errors = self.run_refused(arguments)
                self.assertEqual(status, 1)
                self.assertIn(error, errors)


class OwnControllerTest(FleetTestCase):
    def test_each_vehicle_has_its_own_identity_priority_and_journal(self):
        with self.fleet(test_control=True) as sim:
            holders = [sim.client(vehicle=k) for k in range(VEHICLES)]
            others = [sim.client(vehicle=k) for k in range(VEHICLES)]
            details = [c.get_agv_details() for c in holders]
            self.assertEqual([d.name for d in details], ["tolv-sim-{}".format(k + 1) for k in range(VEHICLES)])
            self.assertEqual(len({d.SN for d in details}), VEHICLES)
            for control in sim.controls:
                control.journal(clear=True)

            # The first vehicle's priority holds only there.
            self.assertEqual(holders[0].set_priority("operator", "127.0.0.1"), 0)
            self.assertEqual(others[0].set_agv_name("taken-over"), PRIORITY_HELD)
            self.assertEqual(others[1].set_agv_name("second"), 0)
            self.assertEqual(holders[1].get_agv_details().name, "second")
            self.assertEqual(holders[0].get_agv_details().name, "tolv-sim-1")

            # Each journal holds its own vehicle's requests.
            journals = [[e["method"] for e in control.journal()] for control in sim.controls]
            self.assertEqual(journals[0], ["setPriority", "setAgvName", "getAgvDetails"])
            self.assertEqual(journals[1], ["setAgvName", "getAgvDetails"])
            self.assertEqual(journals[2], [])
            # A client is logged in to the vehicle it connected to, and no other.
            self.assertEqual([len(control.clients()) for control in sim.controls], [2] * VEHICLES)

    def test_each_vehicle_keeps_its_own_maps_in_its_own_folder_across_a_restart(self):
        with self.fleet(vehicles=2) as sim:
            self.assertEqual(sim.client(vehicle=1).add_station(records.station("only-2", 6.0, 3.0)), 0)
            self.assertEqual(sim.client(vehicle=0).set_agv_name("first"), 0)
            # The fleet folder is held as one simulator's.
            status, errors = self.run_refused(["--vehicles", "2"])
            self.assertEqual(status, 1)
            self.assertIn("the data folder {} is in use".format(self.fleet_folder), errors)
        self.assertEqual(sorted(os.listdir(self.fleet_folder)), [".tolv-sim.lock", "vehicle-1", "vehicle-2"])
        with self.fleet(vehicles=2) as sim:
            stations = [[s.header.id for s in sim.client(vehicle=k).get_all_stations()] for k in range(2)]
            self.assertNotIn("only-2", stations[0])
            self.assertIn("only-2", stations[1])
            self.assertEqual([sim.client(vehicle=k).get_agv_details().name for k in range(2)],
                             ["first", "tolv-sim-2"])


class DataFolderTest(FleetTestCase):
    def test_a_fleet_on_a_new_folder_serves_the_warehouse_on_every_vehicle(self):
        folder = os.path.join(self.home, "new-fleet")
        os.makedirs(os.path.join(folder, "vehicle-2"))  # an empty vehicle folder is seeded too
        with Simulator(executable=SIMULATOR, data_dir=folder, vehicles=VEHICLES, env=self.env) as sim:
            for k in range(VEHICLES):
                with self.subTest(vehicle=k):
                    client = sim.client(vehicle=k)
                    self.assertEqual(client.get_current_map_header().id, WAREHOUSE_MAP)
                    self.assertIn("charger", [s.header.id for s in client.get_all_stations()])
        self.assertEqual(sorted(os.listdir(folder)), [".tolv-sim.lock"] + ["vehicle-{}".format(k + 1)
                                                                           for k in range(VEHICLES)])


class PlantTest(FleetTestCase):
    def test_every_vehicle_of_a_plant_starts_on_its_own_parking_spot_and_nothing_is_kept(self):
        vehicles = 50
        with Simulator(executable=SIMULATOR, plant=True, seed=3, vehicles=vehicles, env=self.env) as sim:
            first = sim.client(vehicle=0)
            self.assertEqual(first.get_current_map_header().id, PLANT_MAP)
            spots = {s.header.id: s.pose for s in first.get_all_stations() if s.type == "parking"}
            self.assertEqual(len(spots), vehicles)
            for k in range(vehicles):
                client = sim.client(vehicle=k)
                self.assertLess(distance(client.get_agv_current_pose(), spots["park-{}".format(k + 1)]), 1e-6, k)
                client.disconnect()
        self.assertFalse(os.path.exists(os.path.join(self.home, "data", "tolv-sim")))

    def test_the_command_line_refuses_a_plant_beside_another_world(self):
        for arguments, error in [(["--seed", "3"], "--seed requires --plant"),
                                 (["--plant", "--data-dir", self.home], "--data-dir excludes --plant"),
                                 (["--plant", "--start-pose", "1,1,0"], "--start-pose excludes --plant")]:
            with self.subTest(arguments):
                status, errors = self.run_refused(arguments)
                self.assertNotEqual(status, 0)
                self.assertIn(error, errors)


class OneWarehouseTest(FleetTestCase):
    def test_vehicles_start_apart_on_the_maps_stations(self):
        with self.fleet() as sim:
            clients = [sim.client(vehicle=k) for k in range(VEHICLES)]
            self.assertEqual({c.get_current_map_header().id for c in clients}, {WAREHOUSE_MAP})
            poses = [c.get_agv_current_pose() for c in clients]
            stations = {s.header.id: s.pose for s in clients[0].get_all_stations()}
            # The charging station first, then the stations in the map's order.
            for pose, station in zip(poses, ("charger", "W1", "W2")):
                self.assertLess(distance(pose, stations[station]), 1e-6, station)

    def test_each_laser_sees_the_vehicle_ahead_of_it(self):
        # Two vehicles face each other 3 m apart in the lower aisle.
        poses = os.path.join(self.home, "poses.txt")
        with open(poses, "w") as f:
            f.write("10,8.1,0\n13,8.1,3.14159265\n")
        with self.fleet(vehicles=2, extra_args=["--start-poses", poses]) as sim:
            for k in range(2):
                with self.subTest(vehicle=k):
                    scan = sim.client(vehicle=k).get_laser_point_cloud()
                    ahead = scan[len(scan) // 2]
                    self.assertAlmostEqual(ahead.x, 3.0 - RADIUS, delta=0.01)
                    self.assertAlmostEqual(ahead.y, 0.0, delta=0.01)


if __name__ == "__main__":
    unittest.main()
