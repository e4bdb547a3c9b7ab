"""The named codes against the C++ header they mirror, and status codes
turned into errors."""
import os
import pickle
import re
import unittest

from tolvkit.codes import Event, LogLevel, Status, describe_event, describe_status
from tolvkit.errors import TolvError, check, controller_error_text

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                      "sdk", "include", "tolv_interface", "codes.hpp")
NAMESPACE = re.compile(r"^namespace (?!tolv_interface)(\w+) \{\n(.*?)^\}  // namespace \1$", re.S | re.M)
CONSTANT = re.compile(r"constexpr int k(\w+) = (-?\d+);\s*// (.*)")


def python_name(camel):
    """kNotLoggedIn -> NOT_LOGGED_IN (the k already stripped)."""
    return re.sub(r"(?<!^)(?=[A-Z])", "_", camel).upper()


def header_tables():
    """{namespace: {NAME: (value, meaning)}} from codes.hpp."""
    with open(HEADER) as f:
        text = f.read()
    return {space: {python_name(m.group(1)): (int(m.group(2)), m.group(3).strip())
                    for m in CONSTANT.finditer(body)}
            for space, body in NAMESPACE.findall(text)}


class CodesMatchTheHeader(unittest.TestCase):
    def test_every_code_both_ways(self):
        tables = header_tables()
        for space, enumeration in (("status", Status), ("event", Event), ("log_level", LogLevel)):
            with self.subTest(space):
                header = tables[space]
                self.assertGreater(len(header), 3, "the header parser found too little")
                python = {m.name: (m.value, m.meaning) for m in enumeration}
                self.assertEqual(python, header)

    def test_members_are_plain_ints_for_raw_results(self):
        self.assertEqual(Status.STATION_IN_USE, -51)
        self.assertIs(Status(-1), Status.NOT_CONNECTED)
        self.assertEqual({0: "ok"}[Status.OK], "ok")

    def test_descriptions_never_raise(self):
        cases = ((describe_status, -10, "NOT_FOUND (the station, path, map or area named does not exist)"),
                 (describe_status, 7, "unknown status 7"),
                 (describe_event, 121, "BLOCKED (an obstacle stopped the vehicle)"),
                 (describe_event, 999, "unknown event 999"))
        for describe, code, expected in cases:
            self.assertEqual(describe(code), expected)


class FakeClient:
    """Answers the two queries that error reports use."""

    def __init__(self, errors=(), logged_in=True, fail=False):
        self.errors, self.logged_in, self.fail = errors, logged_in, fail
        self.queries = 0

    def hasLogined(self):
        return self.logged_in

    def get_current_error_codes(self):
        self.queries += 1
        if self.fail:
            raise RuntimeError("connection gone")
        return [type("Header", (), {"error_code": code, "name": name}) for code, name in self.errors]

    def error_code_decoder(self, code):
        return {52: "no free way"}.get(code, "")


class StatusesBecomeErrors(unittest.TestCase):
    def test_ok_passes_and_failures_raise_with_names(self):
        self.assertEqual(check(0, "set_nav_goal"), 0)
        cases = ((-52, Status.UNREACHABLE, "set_nav_goal failed: UNREACHABLE (no route or free way to the goal)"),
                 (-77, -77, "set_nav_goal failed: unknown status -77"))
        for raw, status, message in cases:
            with self.subTest(raw), self.assertRaises(TolvError) as caught:
                check(raw, "set_nav_goal")
            self.assertEqual((caught.exception.status, caught.exception.operation, str(caught.exception)),
                             (status, "set_nav_goal", message))

    def test_controller_text_only_where_the_controller_can_say_something(self):
        client = FakeClient(errors=[(52, "unreachable"), (7, "stuck")])
        with self.assertRaises(TolvError) as caught:
            check(Status.UNREACHABLE, "set_nav_goal", client)
        self.assertEqual(caught.exception.text, "52 unreachable no free way; 7 stuck")
        self.assertTrue(str(caught.exception).endswith(": 52 unreachable no free way; 7 stuck"))
        # A lost connection is itself the explanation: no query on a dead link.
        quiet = FakeClient(errors=[(52, "unreachable")])
        with self.assertRaises(TolvError) as caught:
            check(Status.CONNECTION_LOST, "get_nav_info", quiet)
        self.assertEqual((caught.exception.text, quiet.queries), ("", 0))

    def test_a_failing_query_does_not_hide_the_first_failure(self):
        for client in (FakeClient(fail=True), FakeClient(logged_in=False)):
            self.assertEqual(controller_error_text(client), "")

    def test_error_survives_pickling(self):
        copy = pickle.loads(pickle.dumps(TolvError(-13, "save_map", "mapping busy")))
        self.assertEqual((copy.status, copy.operation, copy.text), (Status.BUSY, "save_map", "mapping busy"))


if __name__ == "__main__":
    unittest.main()
