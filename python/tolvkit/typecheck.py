"""Type-checks programs that use pykest_tolv_sdk and tolvkit with mypy, for
the CPython 3.6 they run on:

    python3.6 -m tolvkit.typecheck [MYPY OPTION...] PROGRAM...

Run it with the Python in which the wheel is installed (a virtual
environment's too): it checks against that installation's module stubs and
tolvkit. The arguments go to mypy as they are; the exit status is mypy's
(0 no errors, 1 errors found), or 2 when mypy cannot be run.

Debian's mypy (``apt-get install mypy``) runs on the system's Python 3 and
crashes when asked to read a CPython 3.6's installed packages
(``--python-executable``). So mypy is run without them
(``--no-site-packages``), and the two typed packages are offered on MYPYPATH
instead, as links in a temporary folder: the stub package under the module's
name, and tolvkit. mypy would refuse a site-packages folder itself on
MYPYPATH. Set TOLV_MYPY to run another mypy than the one on PATH.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
from typing import Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

MODULE_NAME = "pykest_tolv_sdk"
STUB_PACKAGE = MODULE_NAME + "-stubs"
TOLVKIT_DIR = os.path.dirname(os.path.abspath(__file__))
TARGET_VERSION = "3.6"  # the interpreter the module is built for
# --strict-equality: an enumeration member never equals a number, so
# `mode == 3` is a mistake that only this option names.
MYPY_OPTIONS = ["--python-version", TARGET_VERSION, "--no-site-packages", "--strict-equality"]
CANNOT_RUN_STATUS = 2  # mypy's own status for a run that did not check
INTERRUPTED_STATUS = 130
# A bound on one check: minutes for a large program with a cold cache.
MYPY_TIMEOUT = 1800.0  # s
USAGE = "usage: python3.6 -m tolvkit.typecheck [MYPY OPTION...] PROGRAM..."
MYPY_MISSING = ("mypy not found: install Debian's mypy (apt-get install mypy), "
                "or name one with TOLV_MYPY")


class TypeCheckError(Exception):
    """mypy or the module's stubs cannot be found."""


def find_stub_package(search_path: Iterable[str]) -> str:
    """The folder of the module's stub package, from the first entry of
    ``search_path`` (an interpreter's ``sys.path``) that has one, as the
    interpreter finds the module itself."""
    for entry in search_path:
        folder = os.path.join(entry or os.curdir, STUB_PACKAGE)
        if os.path.isfile(os.path.join(folder, "__init__.pyi")):
            return os.path.abspath(folder)
    raise TypeCheckError("{} not found beside the installed module: reinstall the wheel".format(STUB_PACKAGE))


def find_mypy() -> str:
    name = os.environ.get("TOLV_MYPY") or "mypy"
    found = shutil.which(name)
    if found is None:
        raise TypeCheckError(MYPY_MISSING)
    return found


def linked_packages(search_path: Iterable[str]) -> Dict[str, str]:
    """Folder name on MYPYPATH -> the package folder it links to."""
    return {MODULE_NAME: find_stub_package(search_path), "tolvkit": TOLVKIT_DIR}


@contextlib.contextmanager
def mypy_invocation(search_path: Sequence[str]) -> Iterator[Tuple[List[str], Dict[str, str]]]:
    """The command (mypy and its fixed options) and the environment that
    check against the stubs and tolvkit found on ``search_path``; the
    folder of links lasts as long as the block."""
    mypy = find_mypy()
    packages = linked_packages(search_path)
    with tempfile.TemporaryDirectory(prefix="tolv-typecheck-") as link_dir:
        for name, target in packages.items():
            os.symlink(target, os.path.join(link_dir, name))
        mypy_path = [link_dir] + [entry for entry in os.environ.get("MYPYPATH", "").split(os.pathsep) if entry]
        environment = dict(os.environ, MYPYPATH=os.pathsep.join(mypy_path))
        yield [mypy] + MYPY_OPTIONS, environment


def run_mypy(arguments: Sequence[str], search_path: Sequence[str],
             capture: bool = False) -> "subprocess.CompletedProcess[str]":
    """Runs mypy with ``arguments``; with ``capture``, its output (standard
    output and error together) is in the result's ``stdout``."""
    output = subprocess.PIPE if capture else None
    with mypy_invocation(search_path) as (command, environment):
        return subprocess.run(command + list(arguments), env=environment, stdout=output,
                              stderr=subprocess.STDOUT if capture else None, universal_newlines=True,
                              timeout=MYPY_TIMEOUT)


def main(argv: Optional[List[str]] = None) -> int:
    arguments = sys.argv[1:] if argv is None else argv
    if not arguments or arguments[0] in ("-h", "--help"):
        # No docstrings under python -OO.
        print(__doc__ or USAGE, file=sys.stdout if arguments else sys.stderr)
        return 0 if arguments else CANNOT_RUN_STATUS
    try:
        return run_mypy(arguments, sys.path).returncode
    except TypeCheckError as failure:
        print("tolvkit.typecheck: {}".format(failure), file=sys.stderr)
    except subprocess.TimeoutExpired:
        print("tolvkit.typecheck: mypy took longer than {:.0f} s and was stopped".format(MYPY_TIMEOUT),
              file=sys.stderr)
    except KeyboardInterrupt:
        return INTERRUPTED_STATUS
    return CANNOT_RUN_STATUS


if __name__ == "__main__":
    sys.exit(main())
