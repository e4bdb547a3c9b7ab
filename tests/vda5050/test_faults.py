"""Faults: the broker killed and restarted, one controller slow, killed and
restarted, and the adapter stopped with SIGTERM."""
import time
import unittest

from vda_testing import WAIT, FleetTestCase, MasterControl, route


def connection_states(master, serial, since):
    return [m["connectionState"] for m in master.messages(serial, "connection") if m["_received"] >= since]


class BrokerLossTest(FleetTestCase):
    VEHICLES = 2

    def test_vehicles_come_back_online_and_finish_their_orders(self):
        orders = {serial: route("long-" + serial, ["W3", "W4", "E4"]) for serial in self.serials}
        for serial, order in orders.items():
            self.master.send_order(serial, order)
            self.master.state(serial, lambda s: s["driving"], what="driving")
        online_before = {serial: self.master.messages(serial, "connection")[-1] for serial in self.serials}
        self.broker.kill()
        time.sleep(1.0)
        restarted = time.monotonic()
        self.broker.start()
        for serial, order in orders.items():
            online = self.master.wait_for(serial, "connection", lambda m: m["connectionState"] == "ONLINE" and
                                          m["_received"] >= restarted, what="ONLINE after the restart")
            # Failed attempts take no headerId: the will set by the new
            # connection comes next, then this ONLINE.
            self.assertEqual(("ONLINE", online_before[serial]["headerId"] + 2),
                             (online_before[serial]["connectionState"], online["headerId"]))
            # Subscribed before it said ONLINE: what is sent now is answered.
            self.master.send_actions(serial, {"actionType": "stateRequest", "actionId": "after-" + serial,
                                              "blockingType": "NONE", "actionParameters": []})
            self.master.state(serial, lambda s: any(a["actionId"] == "after-" + serial for a in s["actionStates"]),
                              what="answer after the restart")
            first_state = next(m for m in self.master.messages(serial, "state") if m["_received"] >= restarted)
            self.assertLessEqual(online["_received"], first_state["_received"], "no state before ONLINE")
            self.master.state(serial, lambda s: s["lastNodeId"] == "E4" and s["orderId"] == order["orderId"],
                              timeout=2 * WAIT, what="order finished")


class ControllerLossTest(FleetTestCase):
    VEHICLES = 2

    def visualization_gaps(self, serial, seconds):
        start = self.master.mark(serial, "visualization")
        time.sleep(seconds)
        times = [m["_received"] for m in self.master.messages(serial, "visualization")[start:]]
        return [b - a for a, b in zip(times, times[1:])], len(times)

    def test_slow_controller_holds_up_only_its_vehicle(self):
        slow, other = self.serials
        # Each read of the slow controller takes 2.5 s: had the other vehicle
        # to wait for it, its 0.5 s visualization would show gaps that long.
        self.simulators[0].control.script("getRunningInfo", *[{"delay_ms": 2500}] * 2)
        gaps, count = self.visualization_gaps(other, 4.0)
        self.assertGreaterEqual(count, 6)
        self.assertLess(max(gaps), 1.5, "the other vehicle's visualization kept its 0.5 s interval")
        self.simulators[0].control.clear_scripts()

    def test_lost_controller_breaks_only_its_vehicle(self):
        lost, other = self.serials
        port = self.simulators[0].port
        killed = time.monotonic()
        self.simulators[0].kill()
        self.master.wait_for(lost, "connection", lambda m: m["connectionState"] == "CONNECTIONBROKEN" and
                             m["_received"] >= killed, what="CONNECTIONBROKEN")
        gaps, count = self.visualization_gaps(other, 2.0)
        self.assertGreaterEqual(count, 3)
        self.assertEqual([], connection_states(self.master, other, killed))
        quiet = self.master.mark(lost, "state")
        time.sleep(1.0)
        self.assertEqual(quiet, self.master.mark(lost, "state"), "no stale state while the controller is away")

        back = time.monotonic()
        self.simulators[0] = self.start_simulator(0, port=port)
        online = self.master.wait_for(lost, "connection", lambda m: m["connectionState"] == "ONLINE" and
                                      m["_received"] >= back, what="ONLINE when the controller is back")
        state = self.master.state(lost, lambda s: s["_received"] >= online["_received"])
        self.assertAlmostEqual(13.1, state["agvPosition"]["y"], places=1)
        order = route("after-restart", ["W3", "W4"])
        self.master.send_order(lost, order)
        self.master.state(lost, lambda s: s["lastNodeId"] == "W4" and s["orderId"] == order["orderId"],
                          what="order after the controller came back")


class StopTest(FleetTestCase):
    VEHICLES = 3

    def test_sigterm_says_offline_for_every_vehicle(self):
        stopped = time.monotonic()
        self.assertEqual(0, self.adapter.stop())
        self.assertNotIn("retrying", self.adapter_output(), "a stop is no lost connection")
        for serial in self.serials:
            self.master.wait_for(serial, "connection", lambda m: m["connectionState"] == "OFFLINE" and
                                 m["_received"] >= stopped, what="OFFLINE")
        # What a fleet manager that connects later sees: the retained OFFLINE,
        # not the will.
        late = MasterControl(self.broker.port)
        try:
            for serial in self.serials:
                late.wait_for(serial, "connection", lambda m: True, what="retained connection state")
                self.assertEqual(["OFFLINE"], [m["connectionState"] for m in late.messages(serial, "connection")])
        finally:
            late.close()


if __name__ == "__main__":
    unittest.main()
