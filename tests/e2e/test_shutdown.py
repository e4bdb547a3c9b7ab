"""Python programs that exit while events flow, in every way a program ends,
50 times in a row: every exit is clean, with its expected status."""
import unittest

from tolv_testing.processes import run_python
from tolvkit.simulator import DEFAULT_PASSWORD as PASSWORD, DEFAULT_USER as USER, Simulator

RUNS = 50

PROGRAM = """
import json, sys, time, urllib.request
import pykest_tolv_sdk as sdk

client = sdk.RpcClient()
seen = []
client.setEventHandler(seen.append)
client.setLogHandler(lambda level, file, line, text: None)
assert client.connect("127.0.0.1", {port}) == 0
assert client.login("{user}", "{password}") == 0
request = urllib.request.Request("http://127.0.0.1:{control}/emit/event",
    data=json.dumps({{"code": 1000, "count": 100000, "interval_ms": 0}}).encode(), method="POST",
    headers={{"Content-Type": "application/json"}})
urllib.request.urlopen(request).read()
deadline = time.monotonic() + 5
while len(seen) < 50 and time.monotonic() < deadline:
    time.sleep(0.005)
{ending}
"""

# How the program ends, and the exit status expected.
ENDINGS = [
    ("pass", 0),                                          # normally, client still alive
    ("sys.exit(3)", 3),
    ("raise RuntimeError('uncaught')", 1),
    ("client.disconnect()\ndel client", 0),
    ("import threading\n"
     "threading.Thread(target=lambda: [client.get_agv_current_pose() for _ in range(10000)],"
     " daemon=True).start()\n"
     "time.sleep(0.05)", 0),                              # a thread still calling at exit
]


class ShutdownTest(unittest.TestCase):
    def test_exits_while_events_flow(self):
        with Simulator(test_control=True) as sim:
            for run in range(RUNS):
                ending, expected = ENDINGS[run % len(ENDINGS)]
                program = PROGRAM.format(port=sim.port, control=sim.control_port, user=USER,
                                         password=PASSWORD, ending=ending)
                child = run_python(program, timeout=60)
                with self.subTest(run=run, ending=ending):
                    self.assertEqual(child.returncode, expected, child.stderr[-2000:])
                    for fatal in ("Fatal Python error", "terminate called", "Segmentation fault",
                                  "Aborted", "core dumped"):
                        self.assertNotIn(fatal, child.stderr)


if __name__ == "__main__":
    unittest.main()
