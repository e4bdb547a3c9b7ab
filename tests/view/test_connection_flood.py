"""The view under a flood of 3,000 half-open connections from the page's own
address: the page answers within a second during the flood and after it,
the view keeps its threads and memory, and it holds no more connections
than its cap. No controller is needed: the view's one controller is an
address where nothing listens."""
import os
import socket
import time
import unittest

from half_open_flood import HalfOpenFlood
from tolvkit.view import server
from view_processes import View

FLOOD = 3000
FLOOD_LONGEST = 120.0   # s, a bound the flood never reaches here
OPEN_TIMEOUT = 60.0     # s to have the flood's connections open
PAGE_LIMIT = 1.0        # s the page may take to answer
LOOKS = 20              # page requests during the flood and after it
LOOK_INTERVAL = 0.1     # s between them
MEMORY_GROWTH = 20 * 1024 * 1024  # bytes of resident memory the flood may add
# Descriptors of the view besides its connections: the listening socket,
# its wake-up pair, the pollers' pipes, standard streams, the selector...
OTHER_DESCRIPTORS = 32


def proc_status(pid, field):
    with open("/proc/{}/status".format(pid)) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def open_descriptors(pid):
    return len(os.listdir("/proc/{}/fd".format(pid)))


def page_times(view, count=LOOKS):
    """Seconds each of `count` page requests took."""
    times = []
    for _ in range(count):
        started = time.monotonic()
        status, _ = view.request("GET", "/static/view.js")
        times.append(time.monotonic() - started)
        assert status == 200, status
        time.sleep(LOOK_INTERVAL)
    return times


class ConnectionFloodTest(unittest.TestCase):
    def test_page_answers_during_and_after_a_flood_of_half_open_connections(self):
        # A port that is bound but never listens: connecting is refused.
        with socket.socket() as nowhere:
            nowhere.bind(("127.0.0.1", 0))
            with View([nowhere.getsockname()[1]]) as view:
                pid = view.process.pid
                page_times(view, 2)
                threads_before = proc_status(pid, "Threads")
                memory_before = proc_status(pid, "VmRSS") * 1024

                flood = HalfOpenFlood(view.port, FLOOD, FLOOD_LONGEST)
                flood.start()
                try:
                    self.assertTrue(flood.reached.wait(OPEN_TIMEOUT), "opened {}, {} failed".format(
                        flood.opened, flood.failed))
                    during = page_times(view)
                    threads_during = proc_status(pid, "Threads")
                    memory_during = proc_status(pid, "VmRSS") * 1024
                    descriptors_during = open_descriptors(pid)
                finally:
                    flood.stop()
                after = page_times(view)

        self.assertLess(max(during), PAGE_LIMIT, during)
        self.assertLess(max(after), PAGE_LIMIT, after)
        self.assertEqual(threads_during, threads_before)
        self.assertLess(memory_during - memory_before, MEMORY_GROWTH)
        self.assertLessEqual(descriptors_during, server.MAX_PER_ADDRESS + OTHER_DESCRIPTORS)


if __name__ == "__main__":
    unittest.main()
