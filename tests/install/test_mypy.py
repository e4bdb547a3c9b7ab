"""mypy with the committed stubs (tools/run_mypy.py): the examples and tolvkit
pass, and wrong uses of the module are reported where they are, so the stubs
are in use rather than an `Any` for a module mypy cannot find."""
import os
import sys
import unittest

from install_support import MYPY_MISUSE, SOURCE_DIR, misuse_lines, mypy_cache_option, reported_lines

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
import run_mypy  # noqa: E402


class MypyTest(unittest.TestCase):
    def test_examples_and_tolvkit_type_check(self):
        paths = [path for path in run_mypy.DEFAULT_PATHS if os.path.exists(path)]
        finished = run_mypy.run_mypy(paths, mypy_cache_option("sources"))
        self.assertEqual(finished.returncode, 0, finished.stdout)

    def test_each_wrong_use_is_reported_on_its_line(self):
        finished = run_mypy.run_mypy([MYPY_MISUSE], mypy_cache_option("misuse"))
        self.assertEqual(reported_lines(finished.stdout, MYPY_MISUSE), misuse_lines(), finished.stdout)


if __name__ == "__main__":
    unittest.main()
