"""The client library stays within its bounds against a peer that misbehaves
(fake_controller.py): a call ends within its request time-out, sending
included, and a peer that stops reading is given up; a flood of log lines
to a slow log callable keeps the client's memory bounded and the loss is
told."""
import re
import threading
import time
import unittest

import pykest_tolv_sdk as sdk
from fake_controller import FakeController
from tolv_testing.polling import wait_until
from tolvkit.codes import Event, Status

# A 20 MB map: far more than the socket buffers between client and peer hold.
MAP_SIDE = (5000, 4000)
# docs/protocol.md: a client gives the connection up after 5 s in which the
# peer neither sent a byte nor took one.
HEARTBEAT_TIMEOUT = 5.0
# What a loaded machine may add to a bound, in s; before the fix these calls
# were still blocked after 100 s.
MARGIN = 2.0

FLOOD_LINES = 1500
FLOOD_LINE_BYTES = 1024 * 1024
SLOW_HANDLER_SECONDS = 0.01  # per log line
# Growth of the client's resident memory allowed during the flood; before the
# fix it grew by 1.5 GB, all lines queued.
RSS_GROWTH_LIMIT = 300 * 1024 * 1024
FLOOD_TIMEOUT = 120  # s for the peer to send every line
MEMORY_SAMPLE_INTERVAL = 0.01  # s
DROPPED = re.compile(r"^(\d+) events or log lines dropped")


def resident_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def big_map():
    grid = sdk.MapInfo()
    grid.header.id = "big"
    grid.width, grid.height = MAP_SIDE
    grid.resolution = 0.05
    grid.format = sdk.MapFormat.OCCUPANCY_GRID
    grid.data = [0] * (MAP_SIDE[0] * MAP_SIDE[1])
    return grid


class SlowPeerTest(unittest.TestCase):
    def test_sending_a_map_ends_in_time_when_the_peer_reads_slowly_or_not_at_all(self):
        grid = big_map()
        # (bytes the peer reads a second, request time-out in ms, status, seconds the call may take)
        cases = [
            (4096, 2000, Status.TIMEOUT, 2.0),                     # the time-out ends it, sending included
            (0, 60000, Status.CONNECTION_LOST, HEARTBEAT_TIMEOUT),  # a peer that stopped reading is dead
        ]
        for rate, timeout_ms, expected, bound in cases:
            with self.subTest(rate=rate), FakeController("read-slowly", rate) as peer:
                client = sdk.RpcClient()
                events = []
                client.setEventHandler(events.append)
                self.assertEqual(client.connect("127.0.0.1", peer.port), Status.OK)
                self.assertEqual(client.setRequestTimeout(timeout_ms), Status.OK)

                start = time.monotonic()
                status = client.send_grid_map_to_agv(grid)
                took = time.monotonic() - start

                self.assertEqual(status, expected)
                self.assertLess(took, bound + MARGIN)
                # Part of the map is on the stream: the link is over, and says so.
                self.assertFalse(client.hasConnected())
                self.assertTrue(wait_until(lambda: Event.CONNECTION_LOST in events))
                self.assertEqual(client.get_agv_current_pose().x, 0.0)
                self.assertEqual(client.errorCode(), Status.NOT_CONNECTED)


class LogFloodTest(unittest.TestCase):
    def test_flood_to_a_slow_log_callable_keeps_memory_bounded_and_tells_the_loss(self):
        delivered = []
        dropped = []
        lock = threading.Lock()

        def slow_log(level, file, line, text):
            time.sleep(SLOW_HANDLER_SECONDS)
            with lock:
                if text.startswith("flood #"):
                    delivered.append(int(text.split(" ", 2)[1][1:]))
                else:
                    match = DROPPED.match(text)
                    if match:
                        dropped.append(int(match.group(1)))

        with FakeController("flood-log", FLOOD_LINES, FLOOD_LINE_BYTES) as peer:
            client = sdk.RpcClient()
            client.setLogHandler(slow_log)
            before = resident_bytes()
            peak = [before]
            sampled = threading.Event()

            def sample_memory():
                while not sampled.wait(MEMORY_SAMPLE_INTERVAL):
                    peak[0] = max(peak[0], resident_bytes())

            sampler = threading.Thread(target=sample_memory)
            sampler.start()
            try:
                self.assertEqual(client.connect("127.0.0.1", peer.port), Status.OK)
                self.assertEqual(peer.next_line(FLOOD_TIMEOUT), "sent")

                def all_accounted():
                    with lock:
                        return len(delivered) + sum(dropped) >= FLOOD_LINES

                self.assertTrue(wait_until(all_accounted, FLOOD_TIMEOUT))
            finally:
                sampled.set()
                sampler.join()
                client.disconnect()

        self.assertLess(peak[0] - before, RSS_GROWTH_LIMIT)
        with lock:
            self.assertGreater(sum(dropped), 0)
            self.assertEqual(len(delivered) + sum(dropped), FLOOD_LINES)
            # What was delivered came in order, the first lines at least.
            self.assertEqual(delivered, sorted(delivered))
            self.assertEqual(delivered[0], 0)


if __name__ == "__main__":
    unittest.main()
