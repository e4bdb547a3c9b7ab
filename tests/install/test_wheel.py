"""The Python distribution end to end. scripts/wheel.sh, run in a fresh clone
of the repository (what is committed) that also holds local files, makes an
sdist of the tracked sources and, from that sdist, a wheel of the
already-built tree (TOLV_BUILD_DIR with TOLV_SKIP_BUILD=1). The wheel, and
the sdist through `pip install` too, go into fresh virtual environments of
CPython 3.6 without a package index and are used there with the build tree
out of reach, as a new user does: the installed tolv-sim serving its sample
warehouse and the installed examples run against it, and the installed
tolv-vda5050 serving a vehicle of the installed tolv-sim over a mosquitto.
The clone has nothing beside it: the build, the sdist and the wheel need
nothing outside the repository."""
import base64
import csv
import glob
import hashlib
import io
import json
import os
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

from install_support import (BUILD_DIR, MYPY_MISUSE, PROJECT_VERSION, SOURCE_DIR, clean_environment, misuse_lines,
                             mypy_cache_option, reported_lines, run)
from tolvkit.simulator import Simulator

DISTRIBUTION = "pykest_tolv_sdk"
WHEEL_TAG = "cp36-cp36m-linux_x86_64"
SITE_PACKAGES = os.path.join("lib", "python3.6", "site-packages")
STUB_FILE = os.path.join("pykest_tolv_sdk-stubs", "__init__.pyi")
SIMULATOR = os.path.join("bin", "tolv-sim")
ADAPTER = os.path.join("bin", "tolv-vda5050")
MOSQUITTO = "/usr/sbin/mosquitto"
ADAPTER_WAIT = 20  # s for the broker to listen and the adapter's first state
WAREHOUSE = os.path.join("share", "tolv-sim", "warehouse")
EXAMPLES = os.path.join("share", "tolvkit", "examples")
EXAMPLE_TIMEOUT = 60  # wall s per example; the vehicle drives in real time
# Files that a checkout gathers and no sdist may pack: secrets, a core dump,
# objects and byte code, at the top and inside source folders, where only
# version control tells them from sources.
LOCAL_FILES = (".env", "sim-credentials.txt", "core", "x.o", os.path.join("__pycache__", "a.pyc"),
               os.path.join("sim", "server", "sim-credentials.txt"), os.path.join("sim", "server", "x.o"),
               os.path.join("python", "tolvkit", "__pycache__", "a.pyc"))
# What setuptools adds to the tracked files in an sdist.
SDIST_METADATA = {"PKG-INFO", "setup.cfg"}
# A new user's first programs, from the installed examples: script and its
# arguments, something its output says.
EXAMPLE_RUNS = (
    (("read_state.py",), "mode"),
    (("navigate_to_station.py", "W3"), "FINISHED at 'W3'"),
    (("drive_by_speed.py", "--seconds", "1"), "to   x"),
    (("edit_stations_and_paths.py",), "status -51"),
    (("fetch_map.py",), "map.png"),
)
# Prints where the module and the library it loaded come from.
WHERE_FROM = """
import pykest_tolv_sdk
print(pykest_tolv_sdk.__file__)
with open("/proc/self/maps") as maps:
    print(next(line.split()[-1] for line in maps if "libtolv_sdk.so" in line))
"""
# Prints, as JSON, the CMake command with which setup.py configures its tree.
CONFIGURE_COMMAND = """
import json, sys
from setup_commands.cmake_build import configure_command
print(json.dumps(configure_command(sys.argv[1])))
"""


class Installation(object):
    """A virtual environment of its own, made from this CPython 3.6."""

    def __init__(self, root):
        self.root = root
        run([sys.executable, "-m", "venv", root], env=clean_environment())
        self.python = os.path.join(root, "bin", "python")
        self.site_packages = os.path.join(root, SITE_PACKAGES)

    def pip(self, *arguments, **environment):
        return run([self.python, "-m", "pip", "--disable-pip-version-check", "--no-cache-dir"] + list(arguments),
                   cwd=self.root, env=clean_environment(**environment))

    def python_output(self, source, *arguments):
        return run([self.python, "-c", source] + list(arguments), cwd=self.root, env=clean_environment())

    def installed_files(self):
        files = set()
        for folder, _, names in os.walk(self.root):
            files.update(os.path.relpath(os.path.join(folder, name), self.root) for name in names)
        return files


def ours(paths):
    """The paths of this distribution (module, library, stubs, tolvkit,
    tolv-sim, its warehouse, the examples, metadata), byte code included."""
    return {path for path in paths if "tolv" in path}


def tracked_files(checkout):
    return set(run(["git", "-C", checkout, "ls-files", "-z"]).split("\0")) - {""}


def clone_with_local_files(clone):
    run(["git", "clone", "--quiet", SOURCE_DIR, clone])
    for path in LOCAL_FILES:
        os.makedirs(os.path.join(clone, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(clone, path), "w") as stream:
            stream.write("local, not to be shipped\n")


def sdist_files(sdist):
    """The files of the sdist, relative to its top folder."""
    with tarfile.open(sdist) as archive:
        return {member.name.split("/", 1)[1] for member in archive.getmembers() if not member.isdir()}


class WheelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work_dir = tempfile.TemporaryDirectory(prefix="tolv-wheel-")
        work = cls.work_dir.name
        cls.clone = os.path.join(work, "clone")
        clone_with_local_files(cls.clone)
        prebuilt = {"TOLV_BUILD_DIR": BUILD_DIR, "TOLV_SKIP_BUILD": "1"}
        dist = os.path.join(work, "dist")
        run(["bash", os.path.join(cls.clone, "scripts", "wheel.sh"), dist],
            env=clean_environment(TOLV_PYTHON36=sys.executable, **prebuilt))
        cls.sdist = glob.glob(os.path.join(dist, "*.tar.gz"))[0]
        cls.wheel = glob.glob(os.path.join(dist, "*.whl"))[0]

        cls.from_wheel = Installation(os.path.join(work, "from-wheel"))
        cls.from_wheel.pip("install", "--no-index", cls.wheel)
        cls.from_sources = Installation(os.path.join(work, "from-sources"))
        cls.from_sources.pip("install", "--no-index", cls.sdist, **prebuilt)
        cls.installations = {"wheel": cls.from_wheel, "sources": cls.from_sources}

    @classmethod
    def tearDownClass(cls):
        cls.work_dir.cleanup()

    def test_sdist_holds_the_tracked_files_and_nothing_local(self):
        files = sdist_files(self.sdist)
        self.assertEqual({path for path in files if path.split("/")[0] == ".git"}, set())
        self.assertEqual(files & set(LOCAL_FILES), set())
        self.assertEqual(files - SDIST_METADATA, tracked_files(self.clone))

    def test_sdist_configures_as_setup_py_does_without_the_test_packages(self):
        """setup.py's configuration leaves out the suites, so a machine
        without GTest or Google Benchmark builds the module; CMake is told
        that they are missing. It also shows that the sdist holds every
        source the installed targets are made of."""
        unpacked = os.path.join(self.work_dir.name, "unpacked")
        with tarfile.open(self.sdist) as archive:
            archive.extractall(unpacked)
        sources = glob.glob(os.path.join(unpacked, "*"))[0]
        build_dir = os.path.join(self.work_dir.name, "configured")
        configure = json.loads(run([sys.executable, "-c", CONFIGURE_COMMAND, build_dir], cwd=sources,
                                   env=clean_environment()))
        run(configure + ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE"],
            env=clean_environment())
        self.assertIn("tolv_installed_targets", run(["cmake", "--build", build_dir, "--target", "help"]))

    def test_wheel_is_tagged_and_versioned_and_its_record_is_complete(self):
        self.assertEqual(os.path.basename(self.wheel),
                         "{}-{}-{}.whl".format(DISTRIBUTION, PROJECT_VERSION, WHEEL_TAG))
        dist_info = "{}-{}.dist-info/".format(DISTRIBUTION, PROJECT_VERSION)
        with zipfile.ZipFile(self.wheel) as archive:
            metadata = archive.read(dist_info + "METADATA").decode()
            self.assertIn("\nVersion: {}\n".format(PROJECT_VERSION), metadata)
            self.assertIn("Tag: {}\n".format(WHEEL_TAG), archive.read(dist_info + "WHEEL").decode())
            record = list(csv.reader(io.StringIO(archive.read(dist_info + "RECORD").decode())))
            self.assertEqual({row[0] for row in record}, set(archive.namelist()))
            for path, digest, size in record:
                if path == dist_info + "RECORD":
                    continue
                content = archive.read(path)
                expected = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=").decode()
                self.assertEqual((digest, int(size)), (expected, len(content)), path)

    def test_binaries_are_stripped_and_the_module_finds_its_library_beside_it(self):
        site = self.from_wheel.site_packages
        module = glob.glob(os.path.join(site, "pykest_tolv_sdk.cpython-36m-*.so"))[0]
        binaries = [module, os.path.join(site, "libtolv_sdk.so"), os.path.join(self.from_wheel.root, SIMULATOR)]
        for binary in binaries:
            with self.subTest(binary=os.path.basename(binary)):
                sections = run(["readelf", "--section-headers", "--wide", binary])
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_info", sections)
        self.assertIn("Library runpath: [$ORIGIN]", run(["readelf", "--dynamic", module]))

    def test_installations_work_with_the_build_tree_out_of_reach(self):
        stubs = os.path.join(SOURCE_DIR, "python", STUB_FILE)
        examples = {os.path.relpath(path, "examples") for path in tracked_files(self.clone)
                    if path.startswith("examples/")}
        for route, installation in self.installations.items():
            with self.subTest(route=route):
                module, library = self.from_where(installation)
                self.assertEqual(os.path.dirname(module), installation.site_packages)
                self.assertEqual(os.path.dirname(library), installation.site_packages)
                with open(stubs) as committed, open(os.path.join(installation.site_packages, STUB_FILE)) as installed:
                    self.assertEqual(installed.read(), committed.read())
                installation.python_output("import tolvkit")
                self.assertTrue(os.access(os.path.join(installation.root, SIMULATOR), os.X_OK))
                self.assertTrue(os.path.isfile(os.path.join(installation.root, WAREHOUSE, "controller.json")))
                installed_examples = os.path.join(installation.root, EXAMPLES)
                # pip compiles the installed scripts into __pycache__ folders beside them.
                self.assertEqual({os.path.relpath(os.path.join(folder, name), installed_examples)
                                  for folder, _, names in os.walk(installed_examples)
                                  if os.path.basename(folder) != "__pycache__" for name in names}, examples)

    def test_mypy_finds_the_installed_stubs(self):
        """Debian's mypy cannot ask a CPython 3.6 for its packages, so a
        Python 3 of mypy's own, with the environment's site-packages on its
        path, stands in for it."""
        mypy = os.environ["TOLV_MYPY"]
        self.assertTrue(os.path.isfile(mypy), "mypy not found; scripts/deps.sh installs it")
        finished = subprocess.run(
            [mypy, "--config-file", os.path.join(SOURCE_DIR, "mypy.ini"), "--python-executable", "/usr/bin/python3",
             "--no-incremental"] + mypy_cache_option("installed") + [MYPY_MISUSE],
            env=clean_environment(PYTHONPATH=self.from_wheel.site_packages), cwd=self.from_wheel.root,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)
        self.assertEqual(reported_lines(finished.stdout, MYPY_MISUSE), misuse_lines(), finished.stdout)

    def test_uninstalling_what_pip_built_from_the_sdist_removes_everything(self):
        installation = Installation(os.path.join(self.work_dir.name, "uninstall-sources"))
        installation.pip("install", "--no-index", self.sdist, TOLV_BUILD_DIR=BUILD_DIR, TOLV_SKIP_BUILD="1")
        self.assertTrue(ours(installation.installed_files()))
        installation.pip("uninstall", "--yes", DISTRIBUTION)
        self.assertEqual(ours(installation.installed_files()), set())

    def test_new_user_runs_the_installed_examples_against_the_installed_simulator_then_uninstalls(self):
        installation = Installation(os.path.join(self.work_dir.name, "new-user"))
        installation.pip("install", "--no-index", self.wheel)
        with tempfile.TemporaryDirectory(prefix="tolv-user-") as home:
            # A user of their own: tolv-sim copies the sample warehouse into
            # an empty per-user data folder.
            user = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data")}
            with Simulator(executable=os.path.join(installation.root, SIMULATOR), warehouse=True,
                           env=user) as simulator:
                address = ["--host", simulator.host, "--port", str(simulator.port)]
                for arguments, expected in EXAMPLE_RUNS:
                    with self.subTest(example=arguments[0]):
                        script = os.path.join(installation.root, EXAMPLES, arguments[0])
                        output = run([installation.python, script] + list(arguments[1:]) + address, cwd=home,
                                     env=clean_environment(**user), timeout=EXAMPLE_TIMEOUT)
                        self.assertIn(expected, output)
            self.assertTrue(os.path.isfile(os.path.join(home, "map.png")))
        installation.pip("uninstall", "--yes", DISTRIBUTION)
        self.assertEqual(ours(installation.installed_files()), set())

    def test_installed_adapter_serves_a_vehicle_of_the_installed_simulator(self):
        root = self.from_wheel.root
        adapter = os.path.join(root, ADAPTER)
        self.assertIn(PROJECT_VERSION, run([adapter, "--version"], env=clean_environment()))
        self.assertIn("Library runpath: [$ORIGIN/../lib:$ORIGIN/../{}]".format(SITE_PACKAGES),
                      run(["readelf", "--dynamic", adapter]))
        with tempfile.TemporaryDirectory(prefix="tolv-adapter-") as home:
            user = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data")}
            broker_port = free_port()
            broker_config = os.path.join(home, "mosquitto.conf")
            with open(broker_config, "w") as file:
                file.write("listener {} 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n".format(
                    broker_port))
            with Simulator(executable=os.path.join(root, SIMULATOR), warehouse=True, env=user) as simulator, \
                    subprocess.Popen([MOSQUITTO, "-c", broker_config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL) as broker:
                try:
                    config = os.path.join(home, "adapter.json")
                    with open(config, "w") as file:
                        json.dump({"broker": {"url": "mqtt://127.0.0.1:{}".format(broker_port)},
                                   "protocol": {"manufacturer": "Tolv"},
                                   "controllerLogin": {"user": "admin", "passwordEnv": "TOLV_TEST_PASSWORD"},
                                   "vehicles": [{"serialNumber": "tolv-1",
                                                 "controller": "{}:{}".format(simulator.host, simulator.port)}]},
                                  file)
                    # One state of the vehicle, whenever the adapter sends it:
                    # subscribed before the adapter starts.
                    wait_for_port(broker_port)
                    with subprocess.Popen(["mosquitto_sub", "-p", str(broker_port), "-t", "uagv/v2/Tolv/tolv-1/state",
                                           "-C", "1", "-W", str(ADAPTER_WAIT)],
                                          stdout=subprocess.PIPE, universal_newlines=True) as subscriber, \
                            subprocess.Popen([adapter, "--config", config], cwd=home,
                                             env=clean_environment(TOLV_TEST_PASSWORD="admin", **user),
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                             universal_newlines=True) as served:
                        state_text = subscriber.communicate(timeout=ADAPTER_WAIT + 5)[0]
                        served.terminate()
                        log = served.communicate(timeout=ADAPTER_WAIT)[1]
                    self.assertTrue(state_text, log)
                    state = json.loads(state_text)
                    self.assertEqual("tolv-1", state["serialNumber"], log)
                    self.assertIn("agvPosition", state, log)
                    self.assertEqual(0, served.returncode, log)
                finally:
                    broker.terminate()

    def from_where(self, installation):
        return installation.python_output(WHERE_FROM).split()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port):
    deadline = time.monotonic() + ADAPTER_WAIT
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
