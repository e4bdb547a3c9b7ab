"""A new user's first programs, from the guide alone: the whole programs of
docs/python.md (a fleet of five with two vehicles sent at once, a tour
that runs while the program works on, error handling) run as they stand
in a fresh virtual environment with the wheel of scripts/wheel.sh, the
build tree out of reach, each on a simulator data folder that is new."""
import os
import re
import sys
import tempfile
import unittest

from install_support import BUILD_DIR, SOURCE_DIR, clean_environment, run
from test_wheel import Installation

GUIDE = os.path.join(SOURCE_DIR, "docs", "python.md")
# A whole program of the guide: a Python block whose first line names it.
PROGRAM_BLOCK = re.compile(r"^```python\n# program: (\S+)\n(.*?)^```", re.MULTILINE | re.DOTALL)
PROGRAM_TIMEOUT = 120  # wall s; the vehicles drive in real time or a few times faster


def guide_programs():
    """{file name: source} of the guide's whole programs."""
    with open(GUIDE) as stream:
        return dict(PROGRAM_BLOCK.findall(stream.read()))


class NewUser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work_dir = tempfile.TemporaryDirectory(prefix="tolv-new-user-")
        work = cls.work_dir.name
        clone, dist = os.path.join(work, "clone"), os.path.join(work, "dist")
        run(["git", "clone", "--quiet", SOURCE_DIR, clone])
        run(["bash", os.path.join(clone, "scripts", "wheel.sh"), dist],
            env=clean_environment(TOLV_PYTHON36=sys.executable, TOLV_BUILD_DIR=BUILD_DIR, TOLV_SKIP_BUILD="1"))
        wheel = [name for name in os.listdir(dist) if name.endswith(".whl")][0]
        cls.installation = Installation(os.path.join(work, "venv"))
        cls.installation.pip("install", "--no-index", os.path.join(dist, wheel))

    @classmethod
    def tearDownClass(cls):
        cls.work_dir.cleanup()

    def run_program(self, name):
        """The output of the guide's program `name`, run with the installed
        Python in a folder of its own; the simulator's data goes to a new
        folder there, not to the user's."""
        folder = os.path.join(self.work_dir.name, name[:-len(".py")])
        os.makedirs(folder)
        with open(os.path.join(folder, name), "w") as stream:
            stream.write(self.programs[name])
        environment = clean_environment(XDG_DATA_HOME=os.path.join(folder, "data"))
        environment.pop("TOLV_SIM", None)  # the installed tolv-sim, found beside the Python
        return run([self.installation.python, name], cwd=folder, env=environment, timeout=PROGRAM_TIMEOUT)

    def setUp(self):
        self.programs = guide_programs()

    def test_the_guide_has_the_three_programs(self):
        self.assertEqual(set(self.programs), {"fleet_of_five.py", "tour.py", "errors.py"})

    def test_a_fleet_of_five_sends_two_vehicles_at_once(self):
        output = self.run_program("fleet_of_five.py")
        self.assertRegex(output, r" to P1 done \n")
        self.assertRegex(output, r" to P3 done \n")
        vehicles = [line for line in output.splitlines() if "tolv-sim-" in line]
        self.assertEqual(len(vehicles), 5, output)
        self.assertEqual(sum(line.endswith(" FINISHED") for line in vehicles), 2, output)

    def test_a_tour_runs_while_the_program_works_on(self):
        output = self.run_program("tour.py")
        self.assertIn("leg 1/2 to P1: RUNNING", output)
        self.assertIn("leg 2/2 to P2: RUNNING", output)
        self.assertRegex(output, r"\nP1 FINISHED [0-9.]+ s\nP2 FINISHED [0-9.]+ s\n")

    def test_errors_name_their_step_and_cause(self):
        output = self.run_program("errors.py")
        for expected in (r"login: login as admin at 127\.0\.0\.1:\d+ failed: LOGIN_REFUSED",
                         r"goal: navigate along the paths to station 'X9' failed: NOT_FOUND",
                         r"lost: get_nav_info failed: NOT_CONNECTED .*: the link to localhost:\d+ was lost",
                         r"connect: connect to 127\.0\.0\.1:\d+ failed: CONNECT_FAILED .*connection refused"):
            self.assertRegex(output, expected)


if __name__ == "__main__":
    unittest.main()
