"""The module file as a binary: its one exported symbol, the pybind11 shared
state it joins, and its refusal to load into another interpreter version."""
import builtins
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pykest_tolv_sdk as sdk

MODULE_FILE = sdk.__file__
MODULE_DIR = os.path.dirname(MODULE_FILE)
# pyenv keeps every interpreter under <root>/versions/<version>/bin.
PYENV_VERSIONS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(sys.executable))))


class ExportedSymbolsTest(unittest.TestCase):
    def test_entry_point_is_the_only_dynamic_symbol(self):
        listing = subprocess.run(["nm", "-D", "--defined-only", MODULE_FILE], stdout=subprocess.PIPE,
                                 universal_newlines=True, check=True).stdout
        names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
        self.assertEqual(names, ["PyInit_pykest_tolv_sdk"])

    def test_pybind11_shared_state_key(self):
        keys = [key for key in vars(builtins) if key.startswith("__pybind11_internals")]
        self.assertEqual(keys, ["__pybind11_internals_v4_gcc_libstdcpp_cxxabi1011__"])
        self.assertEqual(type(vars(builtins)[keys[0]]).__name__, "PyCapsule")


class VersionMismatchTest(unittest.TestCase):
    """The same file imported by another interpreter fails with pybind11's message."""

    @classmethod
    def setUpClass(cls):
        # Named without the 3.6 ABI tag so that any interpreter finds it.
        cls.directory = tempfile.mkdtemp()
        shutil.copy(MODULE_FILE, os.path.join(cls.directory, "pykest_tolv_sdk.so"))
        shutil.copy(os.path.join(MODULE_DIR, "libtolv_sdk.so"), cls.directory)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def import_under(self, minor):
        candidates = sorted(glob.glob(os.path.join(PYENV_VERSIONS, "3.{}.*".format(minor), "bin", "python3")))
        if not candidates:
            self.skipTest("no Python 3.{} interpreter".format(minor))
        result = subprocess.run([candidates[-1], "-c", "import pykest_tolv_sdk"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True, cwd=self.directory, timeout=60,
                                env=dict(os.environ, PYTHONPATH=self.directory))
        version = subprocess.run([candidates[-1], "-c", "import sys; print(sys.version, end='')"],
                                 stdout=subprocess.PIPE, universal_newlines=True, timeout=60).stdout
        return result, version

    def test_other_interpreters_refuse_the_module(self):
        for minor in (7, 11):
            with self.subTest(python="3.{}".format(minor)):
                result, version = self.import_under(minor)
                self.assertNotEqual(result.returncode, 0)
                expected = ("ImportError: Python version mismatch: module was compiled for Python 3.6, "
                            "but the interpreter version is incompatible: {}.".format(version))
                self.assertIn(expected, result.stderr)


if __name__ == "__main__":
    unittest.main()
