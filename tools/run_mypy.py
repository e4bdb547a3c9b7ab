"""Type-checks code that uses pykest_tolv_sdk against the committed stubs,
with the settings of mypy.ini (target: Python 3.6).

    python3 tools/run_mypy.py [PATH...]    default: examples/ and python/tolvkit/

mypy finds a stub-only package (pykest_tolv_sdk-stubs) only among an
interpreter's installed packages, and Debian's mypy cannot ask a CPython 3.6
for those; so the stubs are offered as pykest_tolv_sdk.pyi on MYPYPATH, with
python/ for tolvkit. Extra mypy options go in MYPY_OPTIONS (e.g.
"--cache-dir /tmp/mypy"). The exit status is mypy's.
"""
import os
import shlex
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON_DIR = os.path.join(SOURCE_DIR, "python")
STUB_FILE = os.path.join(PYTHON_DIR, "pykest_tolv_sdk-stubs", "__init__.pyi")
DEFAULT_PATHS = [os.path.join(SOURCE_DIR, "examples"), os.path.join(PYTHON_DIR, "tolvkit")]
MYPY = os.environ.get("TOLV_MYPY", "mypy")


def run_mypy(paths, extra_options=()):
    """Runs mypy over paths; returns the finished process, output as text."""
    with tempfile.TemporaryDirectory(prefix="tolv-stubs-") as stub_dir:
        os.symlink(STUB_FILE, os.path.join(stub_dir, "pykest_tolv_sdk.pyi"))
        environment = dict(os.environ, MYPYPATH=os.pathsep.join([stub_dir, PYTHON_DIR]))
        command = [MYPY, "--config-file", os.path.join(SOURCE_DIR, "mypy.ini")] + list(extra_options) + list(paths)
        return subprocess.run(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True, timeout=600)


def main(argv):
    paths = argv[1:] or [path for path in DEFAULT_PATHS if os.path.exists(path)]
    finished = run_mypy(paths, shlex.split(os.environ.get("MYPY_OPTIONS", "")))
    sys.stdout.write(finished.stdout)
    return finished.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
