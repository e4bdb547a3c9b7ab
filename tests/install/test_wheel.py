"""The Python distribution end to end. From the sources that MANIFEST.in
ships (an sdist) and the already-built tree (TOLV_BUILD_DIR with
TOLV_SKIP_BUILD=1), pip makes a wheel; the wheel, and the sources through
`pip install` too, go into fresh virtual environments of CPython 3.6 without
a package index. Each installation is then used with the build tree out of
reach: the module and its library, the stubs, tolvkit, and the tolv-sim
command with examples/read_state.py against it."""
import base64
import csv
import glob
import hashlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

from install_support import (BUILD_DIR, MYPY_MISUSE, PROJECT_VERSION, SOURCE_DIR, clean_environment, misuse_lines,
                             mypy_cache_option, reported_lines, run)

DISTRIBUTION = "pykest_tolv_sdk"
WHEEL_TAG = "cp36-cp36m-linux_x86_64"
SITE_PACKAGES = os.path.join("lib", "python3.6", "site-packages")
STUB_FILE = os.path.join("pykest_tolv_sdk-stubs", "__init__.pyi")
WAREHOUSE = os.path.join("share", "tolv-sim", "warehouse")
SIMULATOR_START_TIMEOUT = 30
# Prints where the module and the library it loaded come from.
WHERE_FROM = """
import pykest_tolv_sdk
print(pykest_tolv_sdk.__file__)
with open("/proc/self/maps") as maps:
    print(next(line.split()[-1] for line in maps if "libtolv_sdk.so" in line))
"""


def simulator_command(simulator):
    """An empty controller on a free port; `--empty` where the simulator
    would otherwise load a warehouse."""
    usage = run([simulator, "--help"])
    return [simulator, "--port", "0"] + (["--empty"] if "--empty" in usage else [])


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
    tolv-sim, its warehouse, metadata), byte code included."""
    return {path for path in paths if "tolv" in path}


class WheelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work_dir = tempfile.TemporaryDirectory(prefix="tolv-wheel-")
        work = cls.work_dir.name
        prebuilt = {"TOLV_BUILD_DIR": BUILD_DIR, "TOLV_SKIP_BUILD": "1"}
        run([sys.executable, "setup.py", "-q", "egg_info", "--egg-base", work, "sdist", "--dist-dir", work],
            cwd=SOURCE_DIR, env=clean_environment(**prebuilt))
        cls.sdist = glob.glob(os.path.join(work, "*.tar.gz"))[0]

        cls.from_wheel = Installation(os.path.join(work, "from-wheel"))
        cls.from_wheel.pip("wheel", "--no-index", "--no-deps", "--wheel-dir", work, cls.sdist, **prebuilt)
        cls.wheel = glob.glob(os.path.join(work, "*.whl"))[0]
        cls.from_wheel.pip("install", "--no-index", cls.wheel)

        cls.from_sources = Installation(os.path.join(work, "from-sources"))
        cls.from_sources.pip("install", "--no-index", cls.sdist, **prebuilt)
        cls.installations = {"wheel": cls.from_wheel, "sources": cls.from_sources}

    @classmethod
    def tearDownClass(cls):
        cls.work_dir.cleanup()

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
        binaries = [module, os.path.join(site, "libtolv_sdk.so"), os.path.join(self.from_wheel.root, "bin", "tolv-sim")]
        for binary in binaries:
            with self.subTest(binary=os.path.basename(binary)):
                sections = run(["readelf", "--section-headers", "--wide", binary])
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_info", sections)
        self.assertIn("Library runpath: [$ORIGIN]", run(["readelf", "--dynamic", module]))

    def test_installations_work_with_the_build_tree_out_of_reach(self):
        stubs = os.path.join(SOURCE_DIR, "python", STUB_FILE)
        has_tolvkit = os.path.isdir(os.path.join(SOURCE_DIR, "python", "tolvkit"))
        for route, installation in self.installations.items():
            with self.subTest(route=route):
                module, library = self.from_where(installation)
                self.assertEqual(os.path.dirname(module), installation.site_packages)
                self.assertEqual(os.path.dirname(library), installation.site_packages)
                with open(stubs) as committed, open(os.path.join(installation.site_packages, STUB_FILE)) as installed:
                    self.assertEqual(installed.read(), committed.read())
                if has_tolvkit:
                    installation.python_output("import tolvkit")
                self.assertTrue(os.path.isfile(os.path.join(installation.root, WAREHOUSE, "controller.json")))
                self.assertIn("vehicle", self.read_state_through_installed_simulator(installation))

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

    def test_uninstalling_removes_everything_installed(self):
        sources = {"wheel": self.wheel, "sources": self.sdist}
        for route, source in sources.items():
            with self.subTest(route=route):
                installation = Installation(os.path.join(self.work_dir.name, "uninstall-" + route))
                installation.pip("install", "--no-index", source, TOLV_BUILD_DIR=BUILD_DIR, TOLV_SKIP_BUILD="1")
                self.assertTrue(ours(installation.installed_files()))
                installation.pip("uninstall", "--yes", DISTRIBUTION)
                self.assertEqual(ours(installation.installed_files()), set())

    def from_where(self, installation):
        return installation.python_output(WHERE_FROM).split()

    def read_state_through_installed_simulator(self, installation):
        simulator = subprocess.Popen(simulator_command(os.path.join(installation.root, "bin", "tolv-sim")),
                                     cwd=installation.root, env=clean_environment(), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, universal_newlines=True)
        try:
            listening = simulator.stdout.readline()
            self.assertTrue(listening.startswith("listening on "), listening)
            port = listening.strip().rsplit(":", 1)[1]
            return run([installation.python, os.path.join(SOURCE_DIR, "examples", "read_state.py"), "--port", port],
                       cwd=installation.root, env=clean_environment(), timeout=SIMULATOR_START_TIMEOUT)
        finally:
            simulator.terminate()
            simulator.wait(SIMULATOR_START_TIMEOUT)
            simulator.stdout.close()


if __name__ == "__main__":
    unittest.main()
