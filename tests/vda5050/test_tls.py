"""The adapter through a broker that speaks TLS only (mqtts://): it
connects when the broker's certificate checks against its caFile, and when
it does not, it stays off the broker and says why."""
import os
import shutil
import tempfile
import time
import unittest

from tolvkit.simulator import Simulator
from vda_testing import (AT_W3, TIME_SCALE, WAIT, Adapter, Broker, Certificates, MasterControl)

SERIAL = "tolv-1"
REFUSAL_WATCH = 5.0  # s that an adapter with the wrong authority is watched


class TlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolv-vda-tls-")
        cls.simulator = cls.broker = cls.master = None
        try:
            cls.certificates = Certificates(cls.folder)
            cls.stranger = Certificates(cls.folder, name="stranger")
            cls.broker = Broker(cls.folder, cls.certificates)
            data = os.path.join(cls.folder, "controller")
            shutil.copytree(os.environ["TOLV_WAREHOUSE"], data)
            cls.simulator = Simulator(data_dir=data, time_scale=TIME_SCALE, start_pose=AT_W3)
            cls.master = MasterControl(cls.broker.port, ca_file=cls.certificates.ca)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.master:
            cls.master.close()
        if cls.simulator:
            cls.simulator.stop()
        if cls.broker:
            cls.broker.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def adapter(self, ca_file):
        adapter = Adapter(self.folder, self.broker.port, {SERIAL: self.simulator.port},
                          extra={"broker": {"url": "mqtts://localhost:{}".format(self.broker.port), "caFile": ca_file}})
        self.addCleanup(adapter.stop)
        return adapter

    def test_the_adapter_reports_through_the_broker_it_trusts(self):
        mark = self.master.mark(SERIAL, "state")
        adapter = self.adapter(self.certificates.ca)
        self.master.state(SERIAL, lambda state: True, after=mark, what="a state over TLS")
        self.assertEqual("ONLINE", self.master.wait_for(SERIAL, "connection", lambda m: m["connectionState"] == "ONLINE",
                                                        what="ONLINE")["connectionState"])
        self.assertEqual([], self.master.problems)
        self.assertIsNone(adapter.process.poll())

    def test_a_broker_signed_by_another_authority_is_refused_and_named(self):
        mark = self.master.mark(SERIAL, "state")
        adapter = self.adapter(self.stranger.ca)
        deadline = time.monotonic() + WAIT
        while "certificate verify failed" not in adapter.output() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("certificate verify failed", adapter.output())
        time.sleep(REFUSAL_WATCH)
        self.assertEqual(mark, self.master.mark(SERIAL, "state"), "nothing reaches the broker")
        self.assertIsNone(adapter.process.poll(), "the adapter keeps trying")


if __name__ == "__main__":
    unittest.main()
