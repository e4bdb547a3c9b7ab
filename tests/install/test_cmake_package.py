"""The C++ package: `cmake --install --component sdk` into a prefix, then a
consumer program configured with find_package(tolv_sdk) against that prefix
alone, built and run."""
import os
import subprocess
import tempfile
import unittest

from install_support import BUILD_DIR, PROJECT_VERSION, SOURCE_DIR, closed_port, run

CONSUMER_SOURCE = os.path.join(SOURCE_DIR, "tests", "install", "consumer")


class CMakePackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work_dir = tempfile.TemporaryDirectory(prefix="tolv-cmake-package-")
        cls.prefix = os.path.join(cls.work_dir.name, "prefix")
        run(["cmake", "--install", BUILD_DIR, "--component", "sdk", "--prefix", cls.prefix])
        consumer_build = os.path.join(cls.work_dir.name, "consumer")
        cls.configure_output = run(["cmake", "-S", CONSUMER_SOURCE, "-B", consumer_build,
                                    "-DCMAKE_PREFIX_PATH=" + cls.prefix, "-DCMAKE_BUILD_TYPE=Release"])
        run(["cmake", "--build", consumer_build])
        cls.consumer = os.path.join(consumer_build, "tolv_sdk_consumer")

    @classmethod
    def tearDownClass(cls):
        cls.work_dir.cleanup()

    def test_package_reports_the_project_version(self):
        self.assertIn("found tolv_sdk " + PROJECT_VERSION, self.configure_output)

    def test_consumer_links_the_installed_library_and_gets_connect_failed(self):
        libraries = run(["ldd", self.consumer])
        library_line = next(line for line in libraries.splitlines() if "libtolv_sdk.so" in line)
        self.assertIn(self.prefix, library_line)
        finished = subprocess.run([self.consumer, str(closed_port())], stdout=subprocess.PIPE,
                                  universal_newlines=True, timeout=30)
        self.assertEqual((finished.returncode, finished.stdout), (0, "connect: -5\n"))


if __name__ == "__main__":
    unittest.main()
