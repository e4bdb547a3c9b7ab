"""Type-checks code that uses pykest_tolv_sdk against the committed stubs,
with the settings of mypy.ini (target: Python 3.6).

    python3 tools/run_mypy.py [PATH...]    default: examples/ and python/tolvkit/

It checks the way a user's program is checked (python -m tolvkit.typecheck),
with the stubs and tolvkit of python/ in place of installed ones. Extra mypy
options go in MYPY_OPTIONS (e.g. "--cache-dir /tmp/mypy"). The exit status
is mypy's.
"""
import os
import shlex
import sys

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON_DIR = os.path.join(SOURCE_DIR, "python")
CONFIG_FILE = os.path.join(SOURCE_DIR, "mypy.ini")
DEFAULT_PATHS = [os.path.join(SOURCE_DIR, "examples"), os.path.join(PYTHON_DIR, "tolvkit")]

sys.path.insert(0, PYTHON_DIR)
from tolvkit import typecheck  # noqa: E402


def run_mypy(paths, extra_options=()):
    """Runs mypy over paths; returns the finished process, output as text."""
    arguments = ["--config-file", CONFIG_FILE] + list(extra_options) + list(paths)
    return typecheck.run_mypy(arguments, [PYTHON_DIR], capture=True)


def main(argv):
    paths = argv[1:] or [path for path in DEFAULT_PATHS if os.path.exists(path)]
    try:
        finished = run_mypy(paths, shlex.split(os.environ.get("MYPY_OPTIONS", "")))
    except typecheck.TypeCheckError as failure:
        sys.stderr.write("run_mypy: {}\n".format(failure))
        return typecheck.CANNOT_RUN_STATUS
    sys.stdout.write(finished.stdout)
    return finished.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
