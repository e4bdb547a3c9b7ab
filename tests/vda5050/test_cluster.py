"""The adapter on a broker cluster's terms: a node that cannot be reached is
passed for the next one in broker.urls, and a subscription the broker
refuses in its SUBACK (as a cluster node does while its streams are
re-elected) is asked again until granted, the vehicle announced
only then."""
import os
import socket
import struct
import threading
import time
import unittest

from vda_testing import WAIT, Adapter, FleetTestCase, free_port

REFUSALS = 3  # SUBACKs that refuse, before the broker grants


class RefusingBroker:
    """Just enough of an MQTT 3.1.1 broker for one client: CONNACK, a SUBACK
    that says 0x80 (failure) to the first REFUSALS subscriptions and grants
    the rest, PINGRESP, PUBACK; `events` records ("subscribe", granted) and
    ("publish", topic) in order."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.events = []
        self.refusals = REFUSALS
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
            with connection:
                while True:
                    kind, body = self._packet(connection)
                    packet_id = body[:2]
                    if kind == 1:                                     # CONNECT
                        connection.sendall(bytes([0x20, 2, 0, 0]))
                    elif kind == 8:                                   # SUBSCRIBE
                        granted = self.refusals <= 0
                        self.refusals -= 1
                        self.events.append(("subscribe", granted))
                        connection.sendall(bytes([0x90, 3]) + packet_id + bytes([0 if granted else 0x80]))
                    elif kind == 3:                                   # PUBLISH
                        length = struct.unpack(">H", body[:2])[0]
                        self.events.append(("publish", body[2:2 + length].decode()))
                        if self._flags & 0x06:                        # QoS 1: PUBACK
                            connection.sendall(bytes([0x40, 2]) + body[2 + length:4 + length])
                    elif kind == 12:                                  # PINGREQ
                        connection.sendall(bytes([0xD0, 0]))
                    elif kind == 14:                                  # DISCONNECT
                        return
        except (OSError, ConnectionError):
            return

    def _packet(self, connection):
        header = self._read(connection, 1)[0]
        self._flags = header & 0x0F
        length, shift = 0, 0
        while True:
            byte = self._read(connection, 1)[0]
            length += (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        return header >> 4, self._read(connection, length)

    @staticmethod
    def _read(connection, count):
        data = b""
        while len(data) < count:
            chunk = connection.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def close(self):
        self.listener.close()


class ClusterTest(FleetTestCase):
    def wait_for_log(self, adapter, text):
        deadline = time.monotonic() + WAIT
        while text not in adapter.output() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn(text, adapter.output())

    def test_a_node_that_cannot_be_reached_is_passed_for_the_next(self):
        folder = os.path.join(self.folder, "failover")
        os.mkdir(folder)
        nodes = ["mqtt://127.0.0.1:{}".format(port) for port in (free_port(), self.broker.port)]
        adapter = Adapter(folder, self.broker.port, {"tolv-failover": self.simulators[0].port},
                          extra={"broker": {"urls": nodes}})
        self.addCleanup(adapter.stop)
        self.master.wait_for("tolv-failover", "connection", lambda m: m["connectionState"] == "ONLINE",
                             what="ONLINE through the second node")
        self.assertIn("attempt to connect failed", adapter.output())

    def test_a_refused_subscription_is_asked_again_and_the_vehicle_announced_once_granted(self):
        broker = RefusingBroker()
        self.addCleanup(broker.close)
        folder = os.path.join(self.folder, "refusing")
        os.mkdir(folder)
        adapter = Adapter(folder, broker.port, {"tolv-refused": self.simulators[0].port})
        self.addCleanup(adapter.stop)
        deadline = time.monotonic() + WAIT
        while not any(event == ("publish", "uagv/v2/Tolv/tolv-refused/connection") for event in broker.events) \
                and time.monotonic() < deadline:
            time.sleep(0.1)
        subscriptions = [granted for kind, granted in broker.events if kind == "subscribe"]
        self.assertEqual([False] * REFUSALS + [True, True], subscriptions[:REFUSALS + 2])
        first_publish = next(i for i, (kind, _) in enumerate(broker.events) if kind == "publish")
        self.assertEqual(REFUSALS + 2, first_publish, "nothing is published before both are granted")
        self.assertEqual("uagv/v2/Tolv/tolv-refused/connection", broker.events[first_publish][1])
        self.wait_for_log(adapter, "subscriptions refused by the broker")

if __name__ == "__main__":
    unittest.main()
