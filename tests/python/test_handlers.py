"""The event and log handlers that the module hands to the SDK, called the way
the SDK calls them: from native threads without a Python thread state
(tolv_native_probe builds them with the module's own code)."""
import contextlib
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import tolv_native_probe as probe

PREFIX = "Python callback threw an exception: "


@contextlib.contextmanager
def captured_stderr(lines):
    """Collects what native code writes to file descriptor 2 into `lines`."""
    sys.stderr.flush()
    saved = os.dup(2)
    with tempfile.TemporaryFile(mode="w+b") as capture:
        os.dup2(capture.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            capture.seek(0)
            lines.extend(capture.read().decode("utf-8", "replace").splitlines())


def failure_lines(lines):
    return [line for line in lines if line.startswith(PREFIX)]


class EventHandlerTest(unittest.TestCase):
    def test_events_reach_the_callable_in_order_and_results_are_ignored(self):
        received = []

        def on_event(code):
            received.append(code)
            return "ignored"
        probe.fire_events(on_event, [1, 2, -3, 2 ** 31 - 1])
        self.assertEqual(received, [1, 2, -3, 2 ** 31 - 1])

    def test_each_failing_call_prints_one_line_and_the_next_event_still_calls(self):
        calls = []

        def raising(code):
            calls.append(code)
            raise ValueError("bad")
        cases = [  # callable, start of the reported description
            (raising, "ValueError: bad"),
            (None, "TypeError: 'NoneType' object is not callable"),
            (42, "TypeError: 'int' object is not callable"),
            (lambda: None, "TypeError: <lambda>() takes 0 positional arguments but 1 was given"),
        ]
        for callable_, description in cases:
            with self.subTest(description=description):
                lines = []
                with captured_stderr(lines):
                    probe.fire_events(callable_, [1, 2])
                failures = failure_lines(lines)
                self.assertEqual(len(failures), 2, lines)
                for line in failures:
                    self.assertTrue(line.startswith(PREFIX + description), line)
        self.assertEqual(calls, [1, 2])

    def test_copies_on_native_threads_balance_their_references(self):
        def on_event(code):
            pass
        before = sys.getrefcount(on_event)
        for _ in range(3):
            probe.fire_events(on_event, [1])
        self.assertEqual(sys.getrefcount(on_event), before)


class LogHandlerTest(unittest.TestCase):
    def test_four_positional_arguments(self):
        received = []
        probe.fire_log_line(lambda *args: received.append(args), 3, b"main.cpp", 17, "日志".encode())
        probe.fire_log_line(lambda *args: received.append(args), -1, None, 0, b"")
        self.assertEqual(received, [(3, "main.cpp", 17, "日志"), (-1, None, 0, "")])

    def test_text_that_is_not_utf8_is_delivered_with_replacement_characters(self):
        received = []
        probe.fire_log_line(lambda *args: received.append(args), 1, b"f\xffle.cpp", 2, b"bad \xfe\xff end")
        self.assertEqual(received, [(1, "f\ufffdle.cpp", 2, "bad \ufffd\ufffd end")])

    def test_failures_are_reported_and_do_not_escape(self):
        def raising(level, file, line, message):
            raise KeyError("log")
        cases = [(raising, "KeyError: 'log'"),
                 (lambda message: None, "TypeError: <lambda>() takes 1 positional argument but 4 were given")]
        for callable_, description in cases:
            with self.subTest(description=description):
                lines = []
                with captured_stderr(lines):
                    probe.fire_log_line(callable_, 1, None, 2, b"text")
                self.assertEqual(len(failure_lines(lines)), 1, lines)
                self.assertTrue(failure_lines(lines)[0].startswith(PREFIX + description))

    def test_only_callables_or_none_are_accepted(self):
        with self.assertRaisesRegex(TypeError, "incompatible function arguments"):
            probe.fire_log_line(42, 1, None, 2, b"text")


def run_script(source, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(source)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


class ProcessTest(unittest.TestCase):
    """Whole programs, each in its own interpreter."""

    def test_callbacks_work_before_python_started_any_thread(self):
        # Before 3.7 the interpreter lock exists only once Python starts a
        # thread; without it a native thread would wait for it forever.
        result = run_script("""
            import tolv_native_probe
            received = []
            tolv_native_probe.fire_events(received.append, [5])
            print(received)
        """, timeout=30)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "[5]"), result.stderr)

    # Exits while a native thread keeps delivering events and log lines. The
    # callables give the lock up inside (time.sleep), and a module whose
    # teardown runs Python code lets that thread take the lock again while
    # the interpreter is being finalized.
    SHUTDOWN_SCRIPT = """
        import sys, time, types, tolv_native_probe

        def on_event(code):
            time.sleep(0)

        def on_log(level, file, line, message):
            time.sleep(0)

        class SlowTeardown:
            def __del__(self, clock=time.monotonic):
                started = clock()
                while clock() - started < 0.05:
                    sum(range(100))

        teardown = types.ModuleType("slow_teardown")
        teardown.keep = SlowTeardown()
        sys.modules["slow_teardown"] = teardown
        del teardown

        tolv_native_probe.start_handler_flood(on_event, on_log, 10 ** 7)
        time.sleep(0.02)
        {ending}
    """

    def test_exits_stay_clean_while_handlers_are_being_called(self):
        endings = [("pass", 0), ("sys.exit(3)", 3), ("raise RuntimeError('uncaught')", 1)]
        for ending, status in endings:
            for attempt in range(8):
                with self.subTest(ending=ending, attempt=attempt):
                    result = run_script(self.SHUTDOWN_SCRIPT.format(ending=ending))
                    self.assertEqual(result.returncode, status, result.stderr[-2000:])
                    for sign in ("Fatal Python error", "terminate called", "Segmentation", PREFIX):
                        self.assertNotIn(sign, result.stderr)


if __name__ == "__main__":
    unittest.main()
