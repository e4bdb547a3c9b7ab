"""tolv-sim under clients that misbehave, on bare sockets: its memory stays
bounded while they do and comes back once they leave, and one client's
burst does not hold up another client's requests."""
import contextlib
import struct
import tempfile
import threading
import unittest

from tolv_testing.misbehaving import resident_mib, send_until_blocked
from tolv_testing.polling import wait_until
from tolv_testing.raw_wire import RawClient, pack
from tolvkit.simulator import DEFAULT_PASSWORD, DEFAULT_USER, Simulator


@contextlib.contextmanager
def warehouse_simulator():
    """tolv-sim on its own copy of the sample warehouse, in a data folder of
    its own: a data folder serves one simulator at a time, and the user's
    may be in use."""
    with tempfile.TemporaryDirectory(prefix="tolv-limits-") as data_home:
        with Simulator(warehouse=True, env={"XDG_DATA_HOME": data_home}) as sim:
            yield sim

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


REQUEST = 0


def request(msgid, method, params):
    return pack([REQUEST, msgid, method, params])


@contextlib.contextmanager
def raw_clients(port, count, log_in=False):
    """`count` RawClients, logged in if asked, closed on exit."""
    raws = []
    try:
        for _ in range(count):
            raws.append(RawClient(port))
            if log_in:
                assert raws[-1].call("login", DEFAULT_USER, DEFAULT_PASSWORD)[0] is None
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
        with warehouse_simulator() as sim:
            with raw_clients(sim.port, clients, log_in=True) as raws:
                _, current = raws[0].call("getCurrentMapHeader")
                raws[0].call("getGridMapFromAgv", current)  # the map is loaded before the count starts
                burst = b"".join(request(100 + i, "getGridMapFromAgv", [current]) for i in range(requests))
                base = resident_mib(sim.process.pid)
                for raw in raws:
                    send_until_blocked(raw.socket, burst, STALL_SECONDS)
                # Each held to about 1 MiB unsent plus one answer.
                self.assert_held(sim, peak_growth(sim.process.pid, base, SETTLE_SECONDS), 100, "never reading")
            self.assert_memory_returns(sim, base)

    def test_partly_sent_huge_messages_share_one_budget(self):
        # Six clients each start a 60 MiB message and never finish it.
        clients, size = 6, 60 * MIB
        head = b"\x94\x00\x01" + pack("setGridMapAllInfo") + b"\x91\xc6" + struct.pack(">I", size)
        message_start = head + bytes(size - 1)
        with Simulator() as sim:
            base = resident_mib(sim.process.pid)
            with raw_clients(sim.port, clients) as raws:
                senders = [threading.Thread(target=send_until_blocked, args=(raw.socket, message_start, STALL_SECONDS))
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
        with Simulator(test_control=True) as sim, RawClient(sim.port) as raw:
            raw.call("login", DEFAULT_USER, DEFAULT_PASSWORD)
            sim.control.script("sendGridMapToAgv", {"delay_ms": 3000, "status": 0})
            large = raw.send("sendGridMapToAgv", [bytes(2 * MIB)])
            self.assertEqual(raw.answer(raw.send("ping", [])), [None, 0])
            self.assertNotIn(large, raw.answers)  # the ping's answer came first
            self.assertEqual(raw.answer(large), [None, 0])

    def test_a_burst_does_not_hold_up_another_client(self):
        # One client pipelines thousands of requests, map fetches among them;
        # another's cheap requests still take their turn at once.
        burst_size, map_every = 3000, 30
        with warehouse_simulator() as sim, raw_clients(sim.port, 1, log_in=True) as (raw,):
            _, current = raw.call("getCurrentMapHeader")
            burst = [[REQUEST, 100 + i, "getAgvCurrentPose", []] for i in range(burst_size)]
            for i in range(0, burst_size, map_every):
                burst[i][2:] = ["getBase64PngMapFromAgv", [current]]
            failed, answered = [], []

            def read_answers():
                for msgid in range(100, 100 + burst_size):
                    if raw.answer(msgid)[0] is not None:
                        failed.append(msgid)
                answered.append(True)

            reader = threading.Thread(target=read_answers)
            reader.start()
            sender = threading.Thread(target=raw.socket.sendall, args=(b"".join(pack(m) for m in burst),))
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
            self.assertTrue(answered, "the burst was not answered in full")
            self.assertEqual(failed, [])


if __name__ == "__main__":
    unittest.main()
