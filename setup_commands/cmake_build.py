"""Builds with CMake, stages CMake's install of the components `python`,
`simulator`, `vda5050` and `examples`, and installs from that stage:
site-packages content through build_lib, tolv-sim and tolv-vda5050 as
commands, the sample warehouse and the examples as data under share/."""
import os
import shutil
import sys

from distutils import log
from distutils.command.install_data import install_data
from distutils.command.install_scripts import install_scripts
from distutils.dir_util import copy_tree
from distutils.errors import DistutilsSetupError
from setuptools import Command
from setuptools.command.install_lib import install_lib
from setuptools.dist import Distribution

BUILD_DIR_VARIABLE = "TOLV_BUILD_DIR"
SKIP_BUILD_VARIABLE = "TOLV_SKIP_BUILD"
PARALLEL_VARIABLE = "CMAKE_BUILD_PARALLEL_LEVEL"
# The CMake target that builds exactly what the install rules install.
INSTALLED_TARGETS = "tolv_installed_targets"
COMPONENTS = ("python", "simulator", "vda5050", "examples")
# The cache entry naming the staged folder with the site-packages content.
PYTHON_DIR_ENTRY = "TOLV_INSTALL_PYTHON_DIR"
# The cache entry naming the source folder that a tree was configured from.
SOURCE_DIR_ENTRY = "CMAKE_HOME_DIRECTORY"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class BinaryDistribution(Distribution):
    """A compiled module (so a platform wheel installed into platlib), a
    command and data files, none of them listed in setup()'s arguments."""

    def __init__(self, attrs=None):
        Distribution.__init__(self, attrs)
        # Empty lists rather than None for the commands that list sources
        # (sdist); the commands below install the staged files.
        self.scripts = []
        self.data_files = []

    def has_ext_modules(self):
        return True

    def has_scripts(self):
        return True

    def has_data_files(self):
        return True


def stage_dir(command):
    """The folder that receives CMake's install, shared by every command of
    one setup.py run."""
    return os.path.join(command.get_finalized_command("build").build_temp, "stage")


def cache_value(build_dir, entry):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
        for line in cache:
            name, _, value = line.rstrip("\n").partition("=")
            if name.split(":")[0] == entry:
                return value
    raise DistutilsSetupError("{}: no {} in CMakeCache.txt; is it a build tree of this project?".format(
        build_dir, entry))


def staged_python_dir(command, build_dir):
    return os.path.join(stage_dir(command), cache_value(build_dir, PYTHON_DIR_ENTRY))


def configure_command(build_dir):
    """Configures a Release tree of what is installed, without the test
    suites and the packages that only they need. The interpreter running
    setup.py is the one the module is for, also from inside a virtual
    environment."""
    return ["cmake", "-S", SOURCE_DIR, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
            "-DPYTHON36_ROOT=" + sys.base_prefix]


class build_cmake(Command):
    description = "build with CMake what is installed, stage its install and copy the Python packages to build_lib"
    user_options = []

    def initialize_options(self):
        self.build_lib = None
        self.build_temp = None

    def finalize_options(self):
        self.set_undefined_options("build", ("build_lib", "build_lib"), ("build_temp", "build_temp"))
        self.build_dir = os.path.abspath(os.environ.get(BUILD_DIR_VARIABLE) or os.path.join(self.build_temp, "cmake"))

    def run(self):
        configured = os.path.isfile(os.path.join(self.build_dir, "CMakeCache.txt"))
        if configured:
            self.check_sources_exist()
        if os.environ.get(SKIP_BUILD_VARIABLE) == "1":
            if not configured:
                raise DistutilsSetupError("{}=1 needs {} naming a built tree; {} is none".format(
                    SKIP_BUILD_VARIABLE, BUILD_DIR_VARIABLE, self.build_dir))
        else:
            self.build_with_cmake()
        stage = stage_dir(self)
        log.info("staging the install of %s in %s", ", ".join(COMPONENTS), stage)
        if os.path.isdir(stage):
            shutil.rmtree(stage)
        for component in COMPONENTS:
            self.spawn(["cmake", "--install", self.build_dir, "--prefix", stage, "--component", component, "--strip"])
        copy_tree(staged_python_dir(self, self.build_dir), self.build_lib)

    def check_sources_exist(self):
        """A tree that setup.py configured under pip refers to pip's copy of
        the sources, removed when pip ended; CMake could neither build it
        nor install from it."""
        sources = cache_value(self.build_dir, SOURCE_DIR_ENTRY)
        if not os.path.isdir(sources):
            raise DistutilsSetupError(
                "{} was configured from {}, which is gone (a copy that pip made and removed): to reuse a tree, "
                "configure it from the checkout (cmake -S . -B DIR -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF) "
                "and give it as {}".format(self.build_dir, sources, BUILD_DIR_VARIABLE))

    def build_with_cmake(self):
        # CMake writes its progress straight to the standard output that
        # setup.py inherited, line by line: `pip install -v` shows it while
        # the build runs, which takes minutes.
        if not os.path.isfile(os.path.join(self.build_dir, "CMakeCache.txt")):
            log.info("configuring %s with CMake", self.build_dir)
            self.spawn(configure_command(self.build_dir))
        build = ["cmake", "--build", self.build_dir, "--target", INSTALLED_TARGETS]
        if PARALLEL_VARIABLE not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        log.info("building %s in %s; this takes a few minutes", INSTALLED_TARGETS, self.build_dir)
        self.spawn(build)

    def get_source_files(self):
        return []

    def get_outputs(self):
        """The files copied to build_lib, listed from the stage so that an
        install that skips the build records them too."""
        python_dir = staged_python_dir(self, self.build_dir)
        outputs = []
        for folder, _, files in os.walk(python_dir):
            relative = os.path.relpath(folder, python_dir)
            outputs += [os.path.normpath(os.path.join(self.build_lib, relative, name)) for name in files]
        return outputs


class install_lib_with_bytecode(install_lib):
    """Records the byte code of the Python files that came through build_cmake
    too (setuptools records it only for build_py's), so that uninstalling
    removes it."""

    def get_outputs(self):
        outputs = install_lib.get_outputs(self)
        return outputs + self._bytecode_filenames([path for path in outputs if path.endswith(".py")])


class install_staged_scripts(install_scripts):
    """Installs the staged bin/ folder as it is: tolv-sim and tolv-vda5050
    are native programs, which build_scripts would try to read as scripts."""

    def run(self):
        self.outfiles = copy_tree(os.path.join(stage_dir(self), "bin"), self.install_dir)


class install_staged_data(install_data):
    """Installs the staged share/ folder under the prefix: the sample
    warehouse, where tolv-sim finds it from its bin/ folder, and the
    examples."""

    def run(self):
        self.outfiles = copy_tree(os.path.join(stage_dir(self), "share"), os.path.join(self.install_dir, "share"))
