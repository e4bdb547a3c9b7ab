"""What a new user does first: start tolv-sim without any option, then run
the README's snippet and each one-task example without any option either.
They must work exactly as the README says, against the sample warehouse that
tolv-sim serves from a per-user data folder it creates."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from tolv_testing.polling import wait_until
from tolvkit.simulator import find_executable

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
DEFAULT_ADDRESS = "listening on 127.0.0.1:7766"  # what the README and the examples assume
START_TIMEOUT = 20   # s for tolv-sim to say where it listens
RUN_TIMEOUT = 120    # wall s per program; the vehicle drives in real time here
STOP_TIMEOUT = 10


def readme_snippet():
    """The README's first Python block, the one a user copies first."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
        return re.search(r"```python\n(.*?)```", readme.read(), re.S).group(1)


class OutOfTheBoxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory(prefix="tolv-user-")
        # A user of their own: the per-user data folder starts empty, and
        # nothing of the controller's address or login comes from outside.
        cls.environment = {key: value for key, value in os.environ.items() if not key.startswith("TOLV_")}
        cls.environment.update(HOME=cls.home.name, XDG_DATA_HOME=os.path.join(cls.home.name, "data"))
        # Its output goes to files, so that a chatty simulator never blocks
        # on a full pipe.
        cls.output = open(os.path.join(cls.home.name, "tolv-sim.out"), "w+")
        cls.errors = open(os.path.join(cls.home.name, "tolv-sim.err"), "w")
        cls.sim = subprocess.Popen([find_executable()], cwd=cls.home.name, env=cls.environment,
                                   stdout=cls.output, stderr=cls.errors, universal_newlines=True)
        first_line = wait_until(lambda: cls.first_line(), START_TIMEOUT)
        if first_line != DEFAULT_ADDRESS:
            cls.tearDownClass()
            raise AssertionError("tolv-sim without options said {!r}, not {!r} (is port 7766 taken?)".format(
                first_line, DEFAULT_ADDRESS))

    @classmethod
    def first_line(cls):
        cls.output.seek(0)
        line = cls.output.readline()
        return line.strip() if line.endswith("\n") else None

    @classmethod
    def tearDownClass(cls):
        cls.sim.terminate()
        try:
            cls.sim.communicate(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            cls.sim.kill()
            cls.sim.communicate()
        cls.output.close()
        cls.errors.close()
        cls.home.cleanup()

    def run_program(self, arguments):
        result = subprocess.run([sys.executable, "-B"] + arguments, cwd=self.home.name, env=self.environment,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                                timeout=RUN_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def test_readme_snippet_and_every_example_run_without_options(self):
        examples = os.path.join(SOURCE_DIR, "examples")
        cases = (  # program and its arguments, something its output must say
            (["-c", readme_snippet()], "RunningMode."),
            ([os.path.join(examples, "read_state.py")], "mode"),
            ([os.path.join(examples, "navigate_to_station.py"), "W3"], "FINISHED at 'W3'"),
            ([os.path.join(examples, "drive_by_speed.py"), "--seconds", "1"], "to   x"),
            ([os.path.join(examples, "edit_stations_and_paths.py")], "status -51"),
            ([os.path.join(examples, "fetch_map.py")], "map.png"),
        )
        for arguments, expected in cases:
            with self.subTest(program=os.path.basename(arguments[0]) if len(arguments) == 1 else arguments[:2]):
                self.assertIn(expected, self.run_program(arguments))
        self.assertTrue(os.path.isfile(os.path.join(self.home.name, "map.png")))


if __name__ == "__main__":
    unittest.main()
