"""The adapter through a broker that speaks TLS only (mqtts://): it
connects when the broker's certificate checks against its caFile, and when
it does not, it stays off the broker and says why."""
import os
import time
import unittest

from vda_testing import WAIT, Adapter, Certificates, FleetTestCase

REFUSAL_WATCH = 5.0  # s that an adapter trusting another authority is watched


class TlsTest(FleetTestCase):
    TLS = True

    def test_the_adapter_reports_through_the_broker_it_trusts(self):
        # The class's adapter trusts the broker's authority: its first state
        # came over TLS before any test ran.
        serial = self.serials[0]
        online = self.master.wait_for(serial, "connection", lambda m: m["connectionState"] == "ONLINE", what="ONLINE")
        self.assertEqual("ONLINE", online["connectionState"])
        self.assertIsNone(self.adapter.process.poll())

    def test_a_broker_signed_by_another_authority_is_refused_and_named(self):
        folder = os.path.join(self.folder, "stranger")
        os.mkdir(folder)
        stranger = Certificates(folder, name="stranger")
        adapter = Adapter(folder, self.broker.port, {"tolv-stranger": self.simulators[0].port},
                          extra=self.tls_settings(stranger.ca))
        self.addCleanup(adapter.stop)
        deadline = time.monotonic() + WAIT
        while "certificate verify failed" not in adapter.output() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("certificate verify failed", adapter.output())
        time.sleep(REFUSAL_WATCH)
        self.assertEqual([], self.master.messages("tolv-stranger", "connection"), "nothing reaches the broker")
        self.assertIsNone(adapter.process.poll(), "the adapter keeps trying")


if __name__ == "__main__":
    unittest.main()
