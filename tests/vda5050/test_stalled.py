"""A hundred controllers that accept the connection and never answer,
served beside working ones: the working vehicles come up and answer as
quickly as without them, since no stalled controller holds a worker. The
log says what happened: a time-out, not a refusal; and a broker that never
answers CONNECT is named as such."""
import selectors
import shutil
import socket
import tempfile
import threading
import time
import unittest

from vda_testing import WAIT, Adapter, FleetTestCase, action, action_status

STALLED = 100
# Far above what a vehicle takes without stalled neighbours (well under a
# second), far below what 100 stalled controllers cost when they hold the
# workers (tens of seconds).
PROMPT = 5.0


class StalledControllers:
    """`count` loopback ports that accept connections, read what comes and
    never answer; one thread serves them all until close()."""

    def __init__(self, count):
        self.selector = selectors.DefaultSelector()
        self.listeners = []
        for _ in range(count):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(16)
            listener.setblocking(False)
            self.selector.register(listener, selectors.EVENT_READ, "listener")
            self.listeners.append(listener)
        self.ports = [listener.getsockname()[1] for listener in self.listeners]
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            for key, _ in self.selector.select(timeout=0.2):
                if key.data == "listener":
                    try:
                        connection, _ = key.fileobj.accept()
                    except OSError:
                        continue
                    connection.setblocking(False)
                    self.selector.register(connection, selectors.EVENT_READ, "connection")
                    continue
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self.selector.unregister(key.fileobj)
                    key.fileobj.close()

    def close(self):
        self.stopping = True
        self.thread.join(5)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


class StalledControllerTest(FleetTestCase):
    VEHICLES = 2

    @classmethod
    def other_controllers(cls):
        cls.stalled = StalledControllers(STALLED)
        cls.started = time.monotonic()
        return {"stalled-{}".format(i): port for i, port in enumerate(cls.stalled.ports)}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if getattr(cls, "stalled", None):
            cls.stalled.close()

    def test_working_vehicles_are_served_promptly(self):
        for serial in self.serials:
            first = self.master.messages(serial, "state")[0]
            self.assertLess(first["_received"] - self.started, PROMPT, "first state of " + serial)
        # While the stalled ones are tried again and again.
        for attempt in range(5):
            for serial in self.serials:
                sent = time.monotonic()
                action_id = "prompt-{}-{}".format(serial, attempt)
                self.master.send_actions(serial, action("stateRequest", action_id))
                answer = self.master.state(serial, lambda s: action_status(s, action_id) == "FINISHED")
                self.assertLess(answer["_received"] - sent, PROMPT, "answer to " + action_id)
            time.sleep(0.5)
        self.assertIsNone(self.adapter.process.poll())
        self.assertIn("stalled-0: the controller at 127.0.0.1:{} did not answer the login".format(
            self.stalled.ports[0]), self.adapter_output())
        self.assertNotIn("refused the login", self.adapter_output())


class StalledBrokerTest(unittest.TestCase):
    def test_a_broker_that_never_answers_connect_is_named_so(self):
        broker = StalledControllers(1)
        folder = tempfile.mkdtemp(prefix="tolv-vda-")
        adapter = Adapter(folder, broker.ports[0], {"tolv-1": broker.ports[0]})
        try:
            deadline = time.monotonic() + WAIT
            while "did not answer CONNECT" not in adapter.output() and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertIn("the broker did not answer CONNECT in time", adapter.output())
            self.assertNotIn("disconnected", adapter.output())
        finally:
            adapter.stop()
            broker.close()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
