"""How a failing event or log callable is reported: the text of the report,
and programs that exit while that report runs Python code of their own."""
import textwrap
import unittest

import test_handlers
import tolv_native_probe as probe
from test_handlers import PREFIX, captured_stderr, failure_lines, run_script


class BrokenStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class FailureTextTest(unittest.TestCase):
    def test_description_of_each_kind_of_exception(self):
        cases = [  # exception raised by the callable, the report's first line
            (ValueError(), "ValueError"),
            (ValueError("bad \udcff"), "ValueError: bad \\udcff"),
            (BrokenStr(), "BrokenStr: <text unavailable>"),
        ]
        for exception, first_line in cases:
            def raising(code):
                raise exception
            with self.subTest(first_line=first_line):
                lines = []
                with captured_stderr(lines):
                    probe.fire_events(raising, [1])
                self.assertEqual(failure_lines(lines), [PREFIX + first_line], lines)

    def test_report_lists_the_frames_outermost_first(self):
        def inner():
            raise KeyError("deep")

        def outer(level, file, line, message):
            inner()
        lines = []
        with captured_stderr(lines):
            probe.fire_log_line(outer, 1, None, 2, b"text")
        start = lines.index(PREFIX + "KeyError: 'deep'")
        self.assertEqual(lines[start + 1:start + 3], ["", "At:"])
        frames = [line.rsplit(": ", 1)[1] for line in lines[start + 3:start + 5]]
        self.assertEqual(frames, ["outer", "inner"])
        self.assertIn(__file__, lines[start + 3])


# test_handlers' exit program, with callables that fail with an exception
# whose str() gives the lock up: the program's exit begins while a native
# thread is describing a failure, the program's slow teardown lets that
# thread take the lock again during finalization, and CPython then ends the
# thread where it stands.
FAILING_CALLABLES = """
class SlowToDescribe(Exception):
    def __str__(self):
        time.sleep(0.001)
        return "slow to describe"

# The event callable runs on one native thread, one call after another: its
# second call means the first failure has been described in full, so the
# program exits only once a report is certain to be there.
event_calls = []
first_failure_described = threading.Event()

def on_event(code):
    event_calls.append(code)
    if len(event_calls) > 1:
        first_failure_described.set()
    raise SlowToDescribe()

def on_log(level, file, line, message):
    raise SlowToDescribe()

"""
FLOOD = "tolv_native_probe.start_handler_flood("
PAUSE = "time.sleep(0.02)"
EXIT_SCRIPT = (textwrap.dedent(test_handlers.ProcessTest.SHUTDOWN_SCRIPT)
               .replace("import sys,", "import sys, threading,")
               .replace(FLOOD, FAILING_CALLABLES + FLOOD)
               .replace(PAUSE, "first_failure_described.wait(30)\n" + PAUSE))


class ExitWhileReportingTest(unittest.TestCase):
    ENDINGS = [("pass", 0), ("sys.exit(3)", 3), ("raise RuntimeError('uncaught')", 1)]
    RUNS = 50

    def test_every_exit_keeps_its_own_status(self):
        for run in range(self.RUNS):
            ending, status = self.ENDINGS[run % len(self.ENDINGS)]
            with self.subTest(run=run, ending=ending):
                result = run_script(EXIT_SCRIPT.format(ending=ending))
                self.assertEqual(result.returncode, status, result.stderr[-2000:])
                self.assertIn(PREFIX + "SlowToDescribe: slow to describe", result.stderr)
                for sign in ("Fatal Python error", "terminate called", "Segmentation"):
                    self.assertNotIn(sign, result.stderr)


if __name__ == "__main__":
    unittest.main()
