"""tolv-sim under clients that misbehave, on bare sockets: its memory stays
bounded while they do and comes back once they leave, and one client's
burst does not hold up another client's requests."""
import contextlib
import threading
import unittest

from tolv_testing.polling import wait_until
from tolv_testing.raw_rpc import REQUEST, RESPONSE, RawConnection, bin_header, encode, resident_mib
from tolvkit.simulator import Simulator

MIB = 1 << 20
SETTLE_SECONDS = 4.0     # for the simulator to take what it will of a flood
SENDING_SECONDS = 120.0  # at most, for the huge messages to be taken
STALL_SECONDS = 1.5      # without progress, a sender takes the simulator as blocked
RETURN_SECONDS = 15.0    # for its memory to come back after the clients left
# Growth allowed once every misbehaving client has gone: a little for pools.
LEFT_OVER_MIB = 40
# A request of a well-behaved client must be answered within this while
# another client floods the simulator (well under the default 5 s time-out).
FAIR_ANSWER_MS = 1000


def peak_growth(pid, base, seconds, until=lambda: False):
    """The largest resident growth over `base` seen during `seconds` or
    until `until()` is true."""
    peak = [0.0]

    def grown():
        peak[0] = max(peak[0], resident_mib(pid) - base)
        return until()

    wait_until(grown, seconds)
    return peak[0]


@contextlib.contextmanager
def raw_clients(port, count, **options):
    """`count` RawConnections, closed on exit."""
    raws = []
    try:
        for _ in range(count):
            raws.append(RawConnection(port, **options))
        yield raws
    finally:
        for raw in raws:
            raw.close()


class ServerLimitsTest(unittest.TestCase):
    def assert_held(self, sim, growth, limit_mib, what):
        """The simulator grew less than `limit_mib` and still serves others."""
        print("%s: +%.0f MiB" % (what, growth))
        self.assertLess(growth, limit_mib)
        self.assert_serves(sim)

    def assert_memory_returns(self, sim, base):
        settled = wait_until(lambda: resident_mib(sim.process.pid) - base < LEFT_OVER_MIB, RETURN_SECONDS)
        left_over = resident_mib(sim.process.pid) - base
        print("after they left: %+.0f MiB (from %.0f MiB)" % (left_over, base))
        self.assertTrue(settled, "still %.0f MiB above the start" % left_over)

    def assert_serves(self, sim):
        client = sim.client()
        client.setRequestTimeout(FAIR_ANSWER_MS)
        client.get_agv_current_pose()
        self.assertEqual(client.errorCode(), 0)
        client.disconnect()

    def test_clients_that_never_read_are_held_back(self):
        # Map answers of the warehouse (800 x 480 cells) pipelined by clients
        # that read nothing: the simulator stops reading them and makes no
        # further answers for them, instead of queueing every answer.
        clients, requests = 4, 1000
        with Simulator(warehouse=True) as sim:
            with raw_clients(sim.port, clients, receive_buffer=4096) as raws:
                for raw in raws:
                    raw.login()
                _, current = raws[0].call(1, "getCurrentMapHeader", [])
                raws[0].call(2, "getGridMapFromAgv", [current])  # the map is loaded before the count starts
                burst = b"".join(encode([REQUEST, 100 + i, "getGridMapFromAgv", [current]]) for i in range(requests))
                base = resident_mib(sim.process.pid)
                for raw in raws:
                    raw.send_until_blocked(burst, STALL_SECONDS)
                # Each held to about 1 MiB unsent plus one answer.
                self.assert_held(sim, peak_growth(sim.process.pid, base, SETTLE_SECONDS), 100, "never reading")
            self.assert_memory_returns(sim, base)

    def test_partly_sent_huge_messages_share_one_budget(self):
        # Six clients each start a 60 MiB message and never finish it.
        clients, size = 6, 60 * MIB
        head = b"\x94\x00\x01" + encode("setGridMapAllInfo") + b"\x91" + bin_header(size)
        message_start = head + bytes(size - 1)
        with Simulator() as sim:
            base = resident_mib(sim.process.pid)
            with raw_clients(sim.port, clients) as raws:
                senders = [threading.Thread(target=raw.send_until_blocked, args=(message_start, STALL_SECONDS))
                           for raw in raws]
                for sender in senders:
                    sender.start()
                # Until every sender is blocked: a simulator without a cap
                # takes all six messages, however long it needs.
                growth = peak_growth(sim.process.pid, base, SENDING_SECONDS,
                                     until=lambda: not any(sender.is_alive() for sender in senders))
                for sender in senders:
                    sender.join()
                # All six in full would be 360 MiB and more; small requests
                # of other clients need no budget.
                self.assert_held(sim, growth, 300, "partly sent")
            self.assert_memory_returns(sim, base)

    def test_ping_is_answered_behind_a_large_request(self):
        # Reading stops for a second large request, not for a ping.
        with Simulator(test_control=True) as sim, RawConnection(sim.port) as raw:
            raw.login()
            sim.control.script("sendGridMapToAgv", {"delay_ms": 3000, "status": 0})
            raw.send_request(5, "sendGridMapToAgv", [bytes(2 * MIB)])
            raw.send_request(6, "ping", [])
            self.assertEqual(raw.read_message()[:3], [RESPONSE, 6, None])
            self.assertEqual(raw.read_message()[:4], [RESPONSE, 5, None, 0])

    def test_a_burst_does_not_hold_up_another_client(self):
        # One client pipelines thousands of requests, map fetches among them;
        # another's cheap requests still take their turn at once.
        burst_size, map_every = 3000, 30
        with Simulator(warehouse=True) as sim:
            with RawConnection(sim.port) as raw:
                raw.login()
                _, current = raw.call(1, "getCurrentMapHeader", [])
                burst = [[REQUEST, 100 + i, "getAgvCurrentPose", []] for i in range(burst_size)]
                for i in range(0, burst_size, map_every):
                    burst[i][2:] = ["getBase64PngMapFromAgv", [current]]
                answered = set()

                def read_answers():
                    while len(answered) < burst_size:
                        message = raw.read_message()
                        if message[0] == RESPONSE and message[2] is None:
                            answered.add(message[1])

                reader = threading.Thread(target=read_answers)
                reader.start()
                sender = threading.Thread(target=raw.sock.sendall, args=(b"".join(encode(m) for m in burst),))
                sender.start()
                client = sim.client()
                client.setRequestTimeout(FAIR_ANSWER_MS)
                failures = []
                while reader.is_alive() and len(failures) < 3:
                    client.get_agv_current_pose()
                    if client.errorCode() != 0:
                        failures.append(client.errorCode())
                client.disconnect()
                sender.join()
                reader.join()
                self.assertEqual(failures, [])
                self.assertEqual(answered, set(range(100, 100 + burst_size)))


if __name__ == "__main__":
    unittest.main()
