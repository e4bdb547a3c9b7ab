"""What the packaging tests share: the source and build trees, commands run
with a bounded time and their output shown on failure, and an environment
that keeps the build tree out of reach."""
import os
import re
import socket
import subprocess

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ["TOLV_BUILD_DIR"]  # CTest's build tree, already built
PROJECT_VERSION = os.environ["TOLV_PROJECT_VERSION"]  # CMake's project(VERSION)
COMMAND_TIMEOUT = 540
# Variables through which a process could find the build tree's module or
# library instead of the installed ones.
LEAKING_VARIABLES = ("PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE", "LD_LIBRARY_PATH",
                     "TOLV_BUILD_DIR", "TOLV_SKIP_BUILD", "MYPYPATH")


def clean_environment(**extra):
    environment = {name: value for name, value in os.environ.items() if name not in LEAKING_VARIABLES}
    environment.update(extra)
    return environment


def run(command, cwd=None, env=None, timeout=COMMAND_TIMEOUT):
    """Runs command to its end; returns its standard output, raises with all
    of its output if it fails."""
    finished = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, timeout=timeout)
    if finished.returncode != 0:
        raise AssertionError("{} exited with {}:\n{}".format(" ".join(command), finished.returncode, finished.stdout))
    return finished.stdout


def closed_port():
    """A loopback port on which nothing listens (it was free a moment ago)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]



# A file of wrong uses of the module, each on a line marked "# wrong".
MYPY_MISUSE = os.path.join(SOURCE_DIR, "tests", "install", "mypy_misuse.py")


def misuse_lines():
    with open(MYPY_MISUSE) as stream:
        return {number for number, line in enumerate(stream, 1) if "# wrong" in line}


def reported_lines(mypy_output, path):
    """The line numbers of path that mypy's output reports errors on (mypy
    names the file relative to its working folder)."""
    pattern = r"^(?:.*/)?{}:(\d+): error:".format(re.escape(os.path.basename(path)))
    return {int(number) for number in re.findall(pattern, mypy_output, re.MULTILINE)}


def mypy_cache_option(name):
    """A cache of its own per suite under the build tree, out of the sources."""
    return ["--cache-dir", os.path.join(BUILD_DIR, "mypy_cache", name)]
