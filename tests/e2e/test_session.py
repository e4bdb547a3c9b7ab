"""The session half of RpcClient through the whole chain:
Python -> pykest_tolv_sdk -> libtolv_sdk -> TCP -> tolv-sim."""
import math
import subprocess
import sys
import time
import unittest
import urllib.error

import pykest_tolv_sdk as sdk
from tolv_testing.polling import wait_until
from tolv_testing.processes import run_python
from tolvkit.codes import Event, Status
from tolvkit.simulator import DEFAULT_PASSWORD as PASSWORD, DEFAULT_USER as USER, Simulator

# A child client that makes one call (after any set-up) and prints the call's
# status, its seconds and whether it is still connected.
CHILD_CALL = (
    "import time, pykest_tolv_sdk as sdk\n"
    "c = sdk.RpcClient()\n"
    "assert c.connect('127.0.0.1', %d) == 0 and c.login('%s', '%s') == 0\n"
    "c.setRequestTimeout(60000)\n"
    "%s\n"
    "print(c.errorCode(), time.monotonic() - start, c.hasConnected())\n")

# Sends a map of 2048 x 2048 cells with a wall that leaves a gap only at its
# far end, then asks for a route round it: a search over most of the map.
LARGE_MAP_ROUTE = """
side, wall = 2048, 1000
cells = [0] * (side * side)
for row in range(side - 100):
    cells[row * side + wall] = 100
m = sdk.MapInfo()
m.header.id = m.header.map_id = "large"
m.resolution, m.width, m.height = 0.05, side, side
m.origin.x = m.origin.y = -1.0
m.format = sdk.MapFormat.OCCUPANCY_GRID
m.data = cells
assert c.send_grid_map_to_agv(m) == 0
goal = sdk.NavGoalType()
goal.type, goal.forward_flag = sdk.NavType.FREE_TO_POSE, True
goal.target_pose.x = 99.0
start = time.monotonic()
c.set_nav_goal(goal)
"""


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.sim = Simulator(test_control=True)
        self.addCleanup(self.sim.kill)
        self.client = sdk.RpcClient()

    def connect(self, client=None):
        client = client or self.client
        self.assertEqual(client.connect(ip="127.0.0.1", port=self.sim.port), 0)
        self.assertEqual(client.login(USER, PASSWORD), 0)

    def test_login_right_and_wrong_and_the_state_queries(self):
        self.assertIs(self.client.hasConnected(), False)
        self.assertEqual(self.client.connect(port=self.sim.port, ip=b"127.0.0.1"), 0)
        self.assertIs(self.client.hasConnected(), True)
        self.assertEqual(self.client.restart_agv(), Status.NOT_LOGGED_IN)
        self.assertEqual(self.client.login(username=USER, password="wrong"), Status.LOGIN_REFUSED)
        self.assertIs(self.client.hasLogined(), False)
        self.assertEqual(self.client.errorCode(), Status.LOGIN_REFUSED)
        self.assertEqual(self.client.login(USER, PASSWORD), 0)
        self.assertIs(self.client.hasLogined(), True)
        self.assertEqual(self.client.logout(), 0)
        self.assertIs(self.client.hasLogined(), False)
        self.assertEqual(self.client.disconnect(), 0)
        self.assertIs(self.client.hasConnected(), False)

    def test_delayed_response_times_out(self):
        self.connect()
        self.assertEqual(self.client.setRequestTimeout(300), 0)
        self.sim.control.script("getAgvDetails", {"delay_ms": 2000})
        start = time.monotonic()
        details = self.client.get_agv_details()
        self.assertLess(time.monotonic() - start, 1.5)
        self.assertEqual(details.name, "")
        self.assertEqual(self.client.errorCode(), Status.TIMEOUT)
        self.assertIs(self.client.hasConnected(), True)

    def test_slow_or_delayed_answer_to_one_client_holds_up_no_other(self):
        """While a child client waits for a slow answer, this client's
        requests that need no controller are answered at once, and both stay
        connected."""
        self.connect()
        cases = (
            # label, method, child's set-up and call, least seconds the call takes
            ("scripted delay of 3 s", "getAgvDetails", "start = time.monotonic()\nc.get_agv_details()", 2.9),
            ("route across a large map", "setNavGoal", LARGE_MAP_ROUTE, 1.0),
        )
        for label, method, call, least in cases:
            with self.subTest(label):
                if method == "getAgvDetails":
                    self.sim.control.script(method, {"delay_ms": 3000})
                # The waiting call holds its interpreter lock, so it runs in
                # a child process.
                child = subprocess.Popen(
                    [sys.executable, "-B", "-c", CHILD_CALL % (self.sim.port, USER, PASSWORD, call)],
                    stdout=subprocess.PIPE, universal_newlines=True)
                self.addCleanup(child.wait, 60)
                self.addCleanup(child.stdout.close)
                self.assertTrue(wait_until(lambda: any(e["method"] == method for e in self.sim.control.journal()), 30))
                slowest, deadline = 0.0, time.monotonic() + 60
                while child.poll() is None and time.monotonic() < deadline:
                    start = time.monotonic()
                    self.assertEqual(self.client.set_priority("probe", "127.0.0.1"), 0)
                    self.assertEqual(self.client.release_priority(), 0)
                    slowest = max(slowest, time.monotonic() - start)
                    time.sleep(0.1)
                self.assertLess(slowest, 0.5)
                self.assertIs(self.client.hasConnected(), True)
                status, elapsed, still_connected = child.communicate(timeout=60)[0].split()
                self.assertEqual((status, still_connected), ("0", "True"))
                self.assertGreater(float(elapsed), least)
                self.sim.control.journal(clear=True)

    def test_non_finite_floats_cross_the_test_control_port_both_ways(self):
        self.connect()
        self.sim.control.script("getAgvCurrentPose",
                        {"result": {"x": {"$float": "nan"}, "y": {"$float": "inf"}, "yaw": {"$float": "-inf"}}})
        pose = self.client.get_agv_current_pose()
        self.assertTrue(math.isnan(pose.x))
        self.assertEqual((pose.y, pose.yaw), (math.inf, -math.inf))
        for bad in ({"$float": "NaN"}, {"$float": "+inf"}, {"$bin": "not base64!"}):
            with self.subTest(bad=bad):
                with self.assertRaises(urllib.error.HTTPError) as refused:
                    self.sim.control.script("getAgvCurrentPose", {"result": {"x": bad}})
                self.assertEqual(refused.exception.code, 400)
                refused.exception.close()
        self.assertFalse(math.isnan(self.client.get_agv_current_pose().x))  # nothing was queued

    def test_killed_simulator_is_noticed_quickly(self):
        events = []
        self.client.setEventHandler(events.append)
        self.connect()
        self.assertEqual(self.client.setRequestTimeout(30000), 0)
        self.sim.control.script("getRunningInfo", {"delay_ms": 20000})
        # The call holds the interpreter lock while it waits, so the kill
        # comes from another process.
        killer = subprocess.Popen(["sh", "-c", "sleep 0.5; kill -KILL %d" % self.sim.process.pid])
        self.addCleanup(killer.wait)
        start = time.monotonic()
        self.client.get_running_info()
        self.assertEqual(self.client.errorCode(), Status.CONNECTION_LOST)
        self.assertLess(time.monotonic() - start, 2.5)
        self.assertIs(self.client.hasConnected(), False)
        self.assertIs(self.client.hasLogined(), False)
        self.assertTrue(wait_until(lambda: Event.CONNECTION_LOST in events))

    def test_exception_mode_raises_the_translated_exceptions(self):
        self.connect()
        self.assertEqual(self.client.setExceptionFree(enable=False), 0)
        cases = [(Status.INVALID_ARGUMENT, ValueError), (Status.NOT_FOUND, IndexError),
                 (Status.PRIORITY_HELD, RuntimeError), (Status.BUSY, RuntimeError)]
        for status, exception in cases:
            with self.subTest(status=status):
                self.sim.control.script("restartAgv", {"status": status})
                with self.assertRaises(exception):
                    self.client.restart_agv()
                self.assertEqual(self.client.errorCode(), status)
        self.sim.control.script("getAgvDetails", {"status": Status.NOT_FOUND})
        with self.assertRaises(IndexError):
            self.client.get_agv_details()
        with self.assertRaises(ValueError):
            self.client.setRequestTimeout(0)
        self.assertEqual(self.client.setExceptionFree(True), 0)
        self.sim.control.script("restartAgv", {"status": Status.BUSY})
        self.assertEqual(self.client.restart_agv(), Status.BUSY)

    def test_log_callable_receives_four_arguments_and_survives_bad_text(self):
        lines = []
        self.client.setLogHandler(lambda *args: lines.append(args))
        self.connect()
        self.sim.control.emit_log({"$bytes": "/w=="}, level=2, line=1)  # not UTF-8
        self.sim.control.emit_log("no file", level=2, file=None, line=7)
        self.sim.control.emit_log("with file", level=3, file="motion.cpp", line=8)
        self.assertTrue(wait_until(lambda: any(args[3] == "with file" for args in lines)))
        by_text = {args[3]: args for args in lines if isinstance(args[3], str)}
        self.assertEqual(by_text["no file"], (2, None, 7, "no file"))
        self.assertEqual(by_text["with file"], (3, "motion.cpp", 8, "with file"))
        self.assertIs(self.client.hasConnected(), True)


# A program that forks once per way a child can let go of the client it
# inherited; the child reports its own calls, the parent its next call after
# the child ended. Event handlers are installed, as a Session installs them.
FORKING_PROGRAM = """
import gc, os, sys
import pykest_tolv_sdk as sdk
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
client = sdk.RpcClient()
client.setEventHandler(lambda code: None)
client.setLogHandler(lambda *line: None)
assert client.connect('127.0.0.1', port) == 0 and client.login(user, password) == 0
for ending in ('exit', 'disconnect', 'delete', 'connect'):
    pid = os.fork()
    if pid == 0:
        client.get_agv_details()
        print('child', ending, client.errorCode(), client.cancel_navigation(), client.hasConnected(),
              client.hasLogined(), flush=True)
        if ending == 'disconnect':
            client.disconnect()
        elif ending == 'delete':
            del client
            gc.collect()
        elif ending == 'connect':
            own = client.connect('127.0.0.1', port), client.login(user, password)
            client.get_agv_details()
            print('own', ending, own, client.errorCode(), flush=True)
        sys.exit(0)
    _, status = os.waitpid(pid, 0)
    client.get_agv_details()
    print('parent', ending, os.WEXITSTATUS(status), client.errorCode(), client.hasLogined(), flush=True)
"""


class ForkTest(unittest.TestCase):
    def test_a_client_inherited_through_fork_leaves_the_parents_connection_alone(self):
        with Simulator() as sim:
            program = subprocess.run([sys.executable, "-c", FORKING_PROGRAM, str(sim.port), USER, PASSWORD],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                                     timeout=60)
        self.assertEqual(program.returncode, 0, program.stderr)
        lines = program.stdout.splitlines()
        for ending in ("exit", "disconnect", "delete", "connect"):
            with self.subTest(ending=ending):
                # In the child, every controller call fails cleanly: not connected.
                self.assertIn("child {} -1 -1 False False".format(ending), lines)
                # The parent's session is untouched, and still logged in.
                self.assertIn("parent {} 0 0 True".format(ending), lines)
        # A child may open a connection of its own on the same client.
        self.assertIn("own connect (0, 0) 0", lines)


class EventCallbackFailuresTest(unittest.TestCase):
    """The stderr line of a raising event callable, in a child interpreter
    whose standard error the test reads."""

    def run_child(self, handler_source):
        with Simulator(test_control=True) as sim:
            source = (
                "import time, urllib.request, json\n"
                "import pykest_tolv_sdk as sdk\n"
                "client = sdk.RpcClient()\n"
                + handler_source +
                "assert client.connect('127.0.0.1', %d) == 0\n"
                "assert client.login('%s', '%s') == 0\n"
                "request = urllib.request.Request('http://127.0.0.1:%d/emit/event',"
                " data=json.dumps({'code': 1000, 'count': 2}).encode(), method='POST',"
                " headers={'Content-Type': 'application/json'})\n"
                "urllib.request.urlopen(request).read()\n"
                "time.sleep(1.0)\n"
                "client.disconnect()\n" % (sim.port, USER, PASSWORD, sim.control_port))
            return run_python(source)

    def test_raising_callable_prints_one_line_per_event_and_stays_installed(self):
        child = self.run_child(
            "def handler(code):\n"
            "    if code >= 1000:\n"
            "        raise ValueError('bad')\n"
            "    return 'ignored'\n"
            "client.setEventHandler(handler)\n")
        self.assertEqual(child.returncode, 0, child.stderr)
        lines = [line for line in child.stderr.splitlines()
                 if line.startswith("Python callback threw an exception: ")]
        self.assertEqual(len(lines), 2, child.stderr)
        for line in lines:
            self.assertTrue(line.startswith("Python callback threw an exception: ValueError: bad"), line)

    def test_none_as_event_handler_reports_a_type_error_per_event(self):
        child = self.run_child("client.setEventHandler(None)\n")
        self.assertEqual(child.returncode, 0, child.stderr)
        lines = [line for line in child.stderr.splitlines()
                 if line.startswith("Python callback threw an exception: TypeError")]
        self.assertGreaterEqual(len(lines), 3, child.stderr)  # connected, then the two emitted


if __name__ == "__main__":
    unittest.main()
