"""Four Python threads call operations while the simulator floods events and
log lines: no deadlock, and every event arrives once and in order."""
import threading
import time
import unittest

import pykest_tolv_sdk as sdk
from tolv_testing.polling import wait_until
from tolvkit.simulator import DEFAULT_PASSWORD as PASSWORD, DEFAULT_USER as USER, Simulator

FIRST_CODE = 10000
EVENTS = 4000
LOG_LINES = 4000
FLOOD_SECONDS = 4
CALLERS = 4


class StressTest(unittest.TestCase):
    def test_calls_and_flood_together(self):
        with Simulator(test_control=True) as sim:
            client = sdk.RpcClient()
            events, logs = [], []
            client.setEventHandler(events.append)
            client.setLogHandler(lambda level, file, line, text: logs.append(text))
            self.assertEqual(client.connect("127.0.0.1", sim.port), 0)
            self.assertEqual(client.login(USER, PASSWORD), 0)

            interval_ms = FLOOD_SECONDS * 1000 // EVENTS
            sim.control.emit_events(FIRST_CODE, count=EVENTS, interval_ms=interval_ms)
            sim.control.emit_log("flood", count=LOG_LINES, interval_ms=interval_ms)

            failures = []
            calls = [0] * CALLERS
            stop = time.monotonic() + FLOOD_SECONDS

            def caller(index):
                while time.monotonic() < stop:
                    client.get_agv_current_pose()
                    client.get_running_info()
                    if client.errorCode() != 0:
                        failures.append(client.errorCode())
                    calls[index] += 2

            threads = [threading.Thread(target=caller, args=(i,)) for i in range(CALLERS)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(FLOOD_SECONDS + 30)
            self.assertFalse(any(thread.is_alive() for thread in threads), "a caller is stuck")
            self.assertEqual(failures, [])
            self.assertTrue(all(count > 0 for count in calls), calls)

            # The client logs its own lines (connected, logged in) through the
            # same handler: only the flood's are counted.
            flood = lambda: [code for code in events if code >= FIRST_CODE]
            flood_logs = lambda: [text for text in logs if text.startswith("flood")]
            self.assertTrue(wait_until(lambda: len(flood()) >= EVENTS and len(flood_logs()) >= LOG_LINES, 30))
            self.assertEqual(flood(), list(range(FIRST_CODE, FIRST_CODE + EVENTS)))
            self.assertEqual(flood_logs(), ["flood #%d" % i for i in range(LOG_LINES)])
            client.disconnect()


if __name__ == "__main__":
    unittest.main()
