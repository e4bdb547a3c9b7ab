"""tolvkit.simulator.Simulator with the real tolv-sim: which controller each
way of starting gives, the start failures it reports instead of hanging, and
how it ends the process."""
import os
import signal
import stat
import sys
import tempfile
import time
import unittest
from unittest import mock

from tolvkit.simulator import Simulator, SimulatorError, find_executable

WAREHOUSE_MAP = "warehouse"
CHARGER = (1.6, 12.0)  # where the vehicle starts in the sample warehouse


class StartTest(unittest.TestCase):
    def test_each_start_gives_its_controller(self):
        with Simulator() as sim:
            client = sim.client()
            self.assertEqual(client.get_map_list(), [])
            self.assertIn("empty controller", sim.error_output())
        with Simulator(start_pose=(1.5, -2.0, 0.5)) as sim:
            pose = sim.client().get_agv_current_pose()
            self.assertEqual((pose.x, pose.y, pose.yaw), (1.5, -2.0, 0.5))

    def test_user_warehouse_is_made_on_first_start_and_keeps_changes(self):
        with tempfile.TemporaryDirectory() as home:
            environment = {"XDG_DATA_HOME": home}
            folder = os.path.join(home, "tolv-sim", WAREHOUSE_MAP)
            with Simulator(warehouse=True, env=environment) as sim:
                client = sim.client()
                self.assertEqual(client.get_current_map_header().id, WAREHOUSE_MAP)
                pose = client.get_agv_current_pose()
                self.assertEqual((round(pose.x, 6), round(pose.y, 6)), CHARGER)
                self.assertEqual(client.set_agv_name("kept"), 0)
                self.assertIn("serving the data folder " + folder, sim.error_output())
            self.assertTrue(os.path.isfile(os.path.join(folder, "controller.json")))
            self.assertEqual(os.listdir(os.path.dirname(folder)), [WAREHOUSE_MAP])  # no partial copy left
            with Simulator(warehouse=True, env=environment) as sim:
                self.assertEqual(sim.client().get_agv_details().name, "kept")

    def test_refused_starts_raise_with_the_simulators_reason(self):
        cases = [
            ("unknown option", dict(extra_args=["--no-such-option"]), "no-such-option"),
            ("two values", dict(extra_args=["--start-pose", "1,2"]), "X,Y,THETA"),
            ("four values", dict(extra_args=["--start-pose", "1,2,3,4"]), "X,Y,THETA"),
            ("not a number", dict(extra_args=["--start-pose", "1,x,3"]), "X,Y,THETA"),
            ("not finite", dict(extra_args=["--start-pose", "nan,0,0"]), "X,Y,THETA"),
            ("data folder and empty", dict(extra_args=["--data-dir", "/tmp", "--empty"]), "excludes"),
            ("no home", dict(warehouse=True, env={"HOME": "", "XDG_DATA_HOME": ""}), "HOME"),
        ]
        for label, arguments, reason in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(SimulatorError, reason):
                    Simulator(**arguments)
        for contradiction in (dict(data_dir="/tmp", warehouse=True), dict(plant=True, warehouse=True),
                              dict(plant=True, data_dir="/tmp"), dict(seed=3)):
            with self.subTest(contradiction), self.assertRaises(ValueError):
                Simulator(**contradiction)

    def test_executable_that_cannot_run_is_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaisesRegex(SimulatorError, "cannot run"):
                Simulator(executable=os.path.join(folder, "no-tolv-sim"))
            with self.assertRaisesRegex(SimulatorError, "cannot run"):
                Simulator(executable=folder)

    def test_silent_executable_times_out_and_is_killed(self):
        with tempfile.TemporaryDirectory() as folder:
            silent = os.path.join(folder, "silent-sim")
            pid_file = os.path.join(folder, "pid")
            with open(silent, "w") as f:
                f.write("#!/bin/sh\necho $$ > {}\nexec sleep 60\n".format(pid_file))
            os.chmod(silent, stat.S_IRWXU)
            started = time.monotonic()
            with self.assertRaisesRegex(SimulatorError, "within 0.5 s"):
                Simulator(executable=silent, start_timeout=0.5)
            self.assertLess(time.monotonic() - started, 5.0)
            with open(pid_file) as f:
                pid = int(f.read())
            with self.assertRaises(ProcessLookupError):
                os.kill(pid, 0)


class FindExecutableTest(unittest.TestCase):
    def test_argument_then_environment_then_beside_python_then_path(self):
        with tempfile.TemporaryDirectory() as root:
            found = {}
            for place in ("argument", "environment", "python", "path"):
                os.mkdir(os.path.join(root, place))
                found[place] = os.path.join(root, place, "tolv-sim")
                with open(found[place], "w") as f:
                    f.write("#!/bin/sh\n")
                os.chmod(found[place], stat.S_IRWXU)
            # A virtual environment's python: a link, not resolved, and
            # its bin/ not on PATH.
            python = os.path.join(root, "python", "python3")
            os.symlink(sys.executable, python)
            environment = {"TOLV_SIM": found["environment"], "PATH": os.path.join(root, "path")}
            with mock.patch.object(sys, "executable", python), mock.patch.dict(os.environ, environment):
                self.assertEqual(find_executable(found["argument"]), found["argument"])
                self.assertEqual(find_executable(), found["environment"])
                del os.environ["TOLV_SIM"]
                self.assertEqual(find_executable(), found["python"])
                os.chmod(found["python"], stat.S_IRUSR)  # not a program: passed over
                self.assertEqual(find_executable(), found["path"])
                os.environ["PATH"] = ""
                with self.assertRaisesRegex(SimulatorError, "not found"):
                    find_executable()


class StopTest(unittest.TestCase):
    def test_stop_and_kill_end_the_process_and_close_the_clients(self):
        for end, status in (("stop", 0), ("kill", -signal.SIGKILL)):
            with self.subTest(end):
                sim = Simulator()
                client = sim.client()
                self.assertEqual(getattr(sim, end)(), status)
                self.assertFalse(sim.running)
                self.assertIs(client.hasConnected(), False)
                self.assertEqual(sim.stop(), status)  # again: nothing more to do


if __name__ == "__main__":
    unittest.main()
