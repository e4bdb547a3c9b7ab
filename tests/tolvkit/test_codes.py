"""The named codes against the C++ header they mirror, and status codes
turned into errors."""
import os
import pickle
import re
import unittest

from tolvkit.codes import Event, LogLevel, Status, describe_event, describe_status
from tolvkit.errors import ConnectionLost, TolvError, check, checked, controller_error_text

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
    """Answers the queries that error reports and checked calls use."""

    def __init__(self, errors=(), logged_in=True, fail=False, status=0):
        self.errors, self.logged_in, self.fail, self.status = errors, logged_in, fail, status
        self.queries = 0

    def hasLogined(self):
        return self.logged_in

    def errorCode(self):
        return self.status

    def get_agv_current_pose(self):
        return "default pose" if self.status else "pose"

    def get_current_error_codes(self):
        self.queries += 1
        if self.fail:
            raise RuntimeError("connection gone")
        return [type("Header", (), {"error_code": code, "name": name}) for code, name in self.errors]

    def error_code_decoder(self, code):
        return {2001: "navigation goal unreachable: no route or free way to it", 7: "wheel stuck"}.get(code, "")


# What the simulator's error list holds after a goal could not be reached:
# the entry's name and the decoder's text are the same words.
UNREACHABLE_ENTRY = (2001, "navigation goal unreachable: no route or free way to it")


class StatusesBecomeErrors(unittest.TestCase):
    def test_error_texts(self):
        cases = (
            ("unknown code", -77, (), "set_nav_goal",
             TolvError, "set_nav_goal failed: unknown status -77"),
            ("named code, no client", -10, None, "navigate along the paths to station 'X9'",
             TolvError, "navigate along the paths to station 'X9' failed: NOT_FOUND (the station, path, map or area "
                        "named does not exist)"),
            ("the controller explains, each text once", -52, [UNREACHABLE_ENTRY, (7, "stuck")], "set_nav_goal",
             TolvError, "set_nav_goal failed: UNREACHABLE (no route or free way to the goal): 2001 navigation goal "
                        "unreachable: no route or free way to it; 7 stuck wheel stuck"),
            # An out-of-range goal: the list still holds the previous goal's
            # failure, which says nothing about this one.
            ("a stale entry is not this refusal's reason", -7, [UNREACHABLE_ENTRY], "set_nav_goal",
             TolvError, "set_nav_goal failed: INVALID_ARGUMENT (a request or argument the controller (or client) "
                        "cannot use)"),
            ("a lost link is its own subclass", -4, [UNREACHABLE_ENTRY], "get_nav_info",
             ConnectionLost, "get_nav_info failed: CONNECTION_LOST (the connection broke or was closed while the "
                             "request was pending)"),
        )
        for name, status, errors, operation, kind, text in cases:
            client = None if errors is None else FakeClient(errors=errors)
            with self.subTest(name), self.assertRaises(TolvError) as caught:
                check(status, operation, client)
            self.assertIs(type(caught.exception), kind)
            self.assertEqual(str(caught.exception), text)
        self.assertEqual(check(0, "set_nav_goal"), 0)

    def test_checked_reads_raise_instead_of_returning_defaults(self):
        self.assertEqual(checked(FakeClient()).get_agv_current_pose(), "pose")
        with self.assertRaises(ConnectionLost) as caught:
            checked(FakeClient(status=Status.NOT_CONNECTED)).get_agv_current_pose()
        self.assertEqual((caught.exception.status, caught.exception.operation),
                         (Status.NOT_CONNECTED, "get_agv_current_pose"))
        # Session operations pass through untouched.
        self.assertEqual(checked(FakeClient(status=-4)).errorCode(), -4)

    def test_a_failing_query_does_not_hide_the_first_failure(self):
        for client in (FakeClient(fail=True), FakeClient(logged_in=False)):
            self.assertEqual(controller_error_text(client), "")

    def test_error_survives_pickling(self):
        for error in (TolvError(-13, "save_map", "mapping busy"), ConnectionLost(-4, "get_nav_info")):
            copy = pickle.loads(pickle.dumps(error))
            self.assertEqual((type(copy), copy.status, copy.operation, copy.text, str(copy)),
                             (type(error), error.status, error.operation, error.text, str(error)))


if __name__ == "__main__":
    unittest.main()
