"""mypy with the committed stubs and tolvkit's annotations: the examples and
tolvkit pass (tools/run_mypy.py), wrong uses of the module and of tolvkit are
reported where they are, so the stubs and annotations are in use rather than
an `Any` for a package mypy cannot find; and a user's check of a program,
`python -m tolvkit.typecheck`, passes a correct program and names each
mistake of a wrong one."""
import ast
import os
import re
import subprocess
import sys
import tempfile
import unittest

from install_support import (MYPY_MISUSE, SOURCE_DIR, clean_environment, mypy_cache_option, reported_lines)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import run_mypy  # noqa: E402

INSTALL_TESTS = os.path.join(SOURCE_DIR, "tests", "install")
GUIDE = os.path.join(SOURCE_DIR, "docs", "python.md")
TOLVKIT = os.path.join(SOURCE_DIR, "python", "tolvkit")
GOOD_PROGRAM = os.path.join(INSTALL_TESTS, "typecheck_good.py")
BAD_PROGRAM = os.path.join(INSTALL_TESTS, "typecheck_bad.py")
TYPECHECK_TIMEOUT = 300
# What the guide's examples take as given, each as a reader would have it.
GUIDE_PRELUDE = """\
import pykest_tolv_sdk as tolv
from tolvkit import check
from tolvkit.records import station_goal
from tolvkit.render import render_map
client = tolv.RpcClient()
password = "admin"
goal = tolv.NavGoalType()
header = tolv.Header()
def on_event(code: int) -> None: ...
def on_log(level: int, source_file: str, line: int, message: str) -> None: ...
def do_other_work() -> None: ...
"""
PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```", re.MULTILINE | re.DOTALL)


def wrong_lines(path):
    """The numbers of the lines marked "# wrong" in path."""
    with open(path) as stream:
        return {number for number, line in enumerate(stream, 1) if "# wrong" in line}


def guide_examples():
    """(line in the guide where it starts, code) of each Python example."""
    with open(GUIDE) as stream:
        text = stream.read()
    return [(text.count("\n", 0, match.start(1)) + 1, match.group(1)) for match in PYTHON_BLOCK.finditer(text)]


def public_modules():
    """tolvkit's modules and packages that a user may import."""
    names = (name[:-len(".py")] if name.endswith(".py") else name for name in os.listdir(TOLVKIT)
             if name.endswith(".py") or os.path.isfile(os.path.join(TOLVKIT, name, "__init__.py")))
    return {"tolvkit." + name for name in names if not name.startswith("_")}


def imported_modules(path):
    with open(path) as stream:
        tree = ast.parse(stream.read())
    return {alias.name for node in tree.body if isinstance(node, ast.Import) for alias in node.names}


def typecheck(arguments, **environment):
    """`python -m tolvkit.typecheck` as a user runs it: in a folder of its own
    (no project mypy.ini applies), with tolvkit and the stubs from python/."""
    with tempfile.TemporaryDirectory(prefix="tolv-user-") as user_dir:
        return subprocess.run(
            [sys.executable, "-m", "tolvkit.typecheck"] + arguments, cwd=user_dir,
            env=clean_environment(PYTHONPATH=os.path.join(SOURCE_DIR, "python"), **environment),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=TYPECHECK_TIMEOUT)


class MypyTest(unittest.TestCase):
    def test_examples_and_tolvkit_type_check(self):
        paths = [path for path in run_mypy.DEFAULT_PATHS if os.path.exists(path)]
        finished = run_mypy.run_mypy(paths, mypy_cache_option("sources"))
        self.assertEqual(finished.returncode, 0, finished.stdout)

    def test_each_wrong_use_is_reported_on_its_line(self):
        finished = run_mypy.run_mypy([MYPY_MISUSE], mypy_cache_option("misuse"))
        self.assertEqual(reported_lines(finished.stdout, MYPY_MISUSE), wrong_lines(MYPY_MISUSE), finished.stdout)


class TypecheckCommandTest(unittest.TestCase):
    def test_a_correct_program_passes_and_each_mistake_is_named(self):
        """Under mypy's own defaults, as a user without a configuration gets
        them: tolvkit itself must pass those too, since mypy reports what it
        finds in a package on MYPYPATH."""
        for program, expected_status in ((GOOD_PROGRAM, 0), (BAD_PROGRAM, 1)):
            with self.subTest(program=os.path.basename(program)):
                finished = typecheck(mypy_cache_option("typecheck") + [program])
                self.assertEqual(finished.returncode, expected_status, finished.stdout + finished.stderr)
                self.assertEqual(reported_lines(finished.stdout, program), wrong_lines(program), finished.stdout)
                outside = [line for line in finished.stdout.splitlines()
                           if ": error:" in line and not line.startswith(program + ":")]
                self.assertEqual(outside, [], "errors outside the program")

    def test_the_good_program_imports_every_public_module(self):
        self.assertEqual(public_modules() - imported_modules(GOOD_PROGRAM), set())

    def test_the_guides_examples_pass_as_they_stand(self):
        examples = guide_examples()
        prelude_lines = GUIDE_PRELUDE.count("\n")
        with tempfile.TemporaryDirectory(prefix="tolv-guide-") as folder:
            programs = []
            for number, (_, code) in enumerate(examples):
                programs.append(os.path.join(folder, "guide_example_{}.py".format(number)))
                with open(programs[-1], "w") as stream:
                    stream.write(GUIDE_PRELUDE + code)
            finished = typecheck(mypy_cache_option("guide") + programs)
        # Named by the guide's line, for whoever fixes the example.
        errors = ["docs/python.md:{}: {}".format(examples[int(number)][0] + int(line) - prelude_lines - 1, text)
                  for number, line, text in re.findall(r"guide_example_(\d+)\.py:(\d+): error: (.*)", finished.stdout)]
        self.assertEqual(errors, [])
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)

    def test_a_missing_mypy_is_named_with_its_package(self):
        finished = typecheck([GOOD_PROGRAM], TOLV_MYPY="tolv-no-such-mypy")
        self.assertEqual(finished.returncode, 2)
        self.assertIn("apt-get install mypy", finished.stderr)


if __name__ == "__main__":
    unittest.main()
