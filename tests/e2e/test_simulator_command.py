"""tolv-sim's command line with the real program: the host names it listens
on, its version, and the data folder it serves (one simulator per folder,
and what it makes of the user's folder as it finds it)."""
import os
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from tolvkit._version import PROTOCOL_VERSION, __version__
from tolvkit.simulator import Simulator, SimulatorError, find_executable

REFUSAL_TIMEOUT = 20  # s for a refused start to end
WAREHOUSE_MAP = "warehouse"
# A label longer than 63 characters is refused by the resolver itself, so
# the test asks no name server about it.
UNRESOLVABLE_HOST = "x" * 64 + ".invalid"
# Found before any test changes the working folder.
SIMULATOR = os.path.abspath(find_executable())


def run_refused(arguments, env=None, cwd=None):
    """(exit status, standard error) of a tolv-sim that must not start."""
    # A free port, should a start that must be refused get as far as listening.
    finished = subprocess.run([SIMULATOR, "--port", "0"] + arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=dict(os.environ, **(env or {})), cwd=cwd, timeout=REFUSAL_TIMEOUT)
    return finished.returncode, finished.stderr.decode(errors="replace")


def in_use_error(folder, pid):
    return "the data folder {} is in use by another tolv-sim (PID {})".format(folder, pid)


class HostAndVersionTest(unittest.TestCase):
    def test_host_names_and_addresses_are_listened_on(self):
        for host, addresses in (("localhost", ("127.0.0.1", "::1")), ("127.0.0.1", ("127.0.0.1",)),
                                ("::1", ("::1",))):
            with self.subTest(host):
                with Simulator(executable=SIMULATOR, host=host) as sim:
                    self.assertIn(sim.host, addresses)
                    self.assertEqual(sim.client().get_map_list(), [])

    def test_a_host_that_does_not_resolve_is_named(self):
        status, errors = run_refused(["--empty", "--host", UNRESOLVABLE_HOST])
        self.assertEqual(status, 1)
        self.assertIn("cannot resolve the host '{}'".format(UNRESOLVABLE_HOST), errors)
        self.assertNotIn("Invalid argument", errors)

    def test_version_is_the_projects_and_the_protocol_the_controller_reports(self):
        finished = subprocess.run([SIMULATOR, "--version"], stdout=subprocess.PIPE, timeout=REFUSAL_TIMEOUT)
        self.assertEqual(finished.returncode, 0)
        self.assertEqual(finished.stdout.decode(),
                         "tolv-sim {} (controller protocol {})\n".format(__version__, PROTOCOL_VERSION))
        with Simulator(executable=SIMULATOR) as sim:
            self.assertEqual(sim.client().get_agv_details().communication_version, PROTOCOL_VERSION)


class DataFolderTest(unittest.TestCase):
    def setUp(self):
        self.addCleanup(os.chdir, os.getcwd())
        self.new_home()

    def new_home(self):
        """A user of their own, whose home is the working folder: a relative
        XDG_DATA_HOME taken as a path would land there."""
        home = tempfile.TemporaryDirectory(prefix="tolv-sim-home-")
        self.addCleanup(home.cleanup)
        self.home = home.name
        os.chdir(self.home)
        self.env = {"HOME": self.home, "XDG_DATA_HOME": os.path.join(self.home, "data")}
        self.user_folder = os.path.join(self.home, "data", "tolv-sim")
        self.warehouse = os.path.join(self.user_folder, WAREHOUSE_MAP)

    def test_one_simulator_per_folder_until_it_dies(self):
        with Simulator(executable=SIMULATOR, warehouse=True, env=self.env) as first:
            # The same folder named by --data-dir is the same folder.
            status, errors = run_refused(["--data-dir", self.warehouse], env=self.env)
            self.assertEqual(status, 1)
            self.assertIn(in_use_error(self.warehouse, first.process.pid), errors)
            first.kill()
            # The kernel released the dead simulator's lock.
            with Simulator(executable=SIMULATOR, data_dir=self.warehouse) as second:
                self.assertEqual(second.client().get_current_map_header().id, WAREHOUSE_MAP)

    def test_two_first_starts_at_once_give_one_simulator_and_one_clear_refusal(self):
        def start(_):
            try:
                return Simulator(executable=SIMULATOR, warehouse=True, env=self.env)
            except SimulatorError as error:
                return error

        with ThreadPoolExecutor(2) as pool:
            outcomes = list(pool.map(start, range(2)))
        started = [outcome for outcome in outcomes if isinstance(outcome, Simulator)]
        try:
            refused = [str(outcome) for outcome in outcomes if isinstance(outcome, SimulatorError)]
            self.assertEqual((len(started), len(refused)), (1, 1), refused)
            self.assertIn(in_use_error(self.warehouse, started[0].process.pid), refused[0])
            self.assertEqual(os.listdir(self.user_folder), [WAREHOUSE_MAP])  # no partial copy left
        finally:
            for sim in started:
                sim.stop()

    def test_the_user_folder_as_found(self):
        dangling = ", which does not exist: remove the link or point it at a folder"
        # (what is there, environment, the warehouse served or the error),
        # each in a home of its own.
        cases = [
            ("an empty folder", lambda: os.makedirs(self.warehouse), {}, lambda: self.warehouse, None),
            ("a relative XDG_DATA_HOME", lambda: None, {"XDG_DATA_HOME": "data"},
             lambda: os.path.join(self.home, ".local", "share", "tolv-sim", WAREHOUSE_MAP), None),
            ("a regular file", lambda: self.make_file(self.warehouse), {}, None,
             lambda: self.warehouse + " is not a folder"),
            ("a dangling link at warehouse", lambda: self.make_link(self.warehouse), {}, None,
             lambda: self.warehouse + " is a symbolic link to " + self.gone() + dangling),
            ("a dangling link at tolv-sim", lambda: self.make_link(self.user_folder), {}, None,
             lambda: self.user_folder + " is a symbolic link to " + self.gone() + dangling),
        ]
        for label, make, env, served, error in cases:
            with self.subTest(label):
                self.new_home()
                make()
                env = dict(self.env, **env)
                if error:
                    status, errors = run_refused([], env=env)
                    self.assertEqual(status, 1)
                    self.assertIn(error(), errors)
                    continue
                with Simulator(executable=SIMULATOR, warehouse=True, env=env) as sim:
                    self.assertEqual(sim.client().get_current_map_header().id, WAREHOUSE_MAP)
                    self.assertIn("serving the data folder " + served() + "\n", sim.error_output())

    def make_file(self, path):
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("not a folder")

    def gone(self):
        return os.path.join(self.home, "gone")

    def make_link(self, path):
        """A link at `path` to a folder that does not exist."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        os.symlink(self.gone(), path)


if __name__ == "__main__":
    unittest.main()
