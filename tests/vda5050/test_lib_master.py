"""The adapter driven by a master control that no one here wrote:
vda-5050-lib's MasterController (node/lib_master.js, pinned by the lockfile
there). Its callbacks are the judge: each order processed once, with the
right error or cancel flag; nodes and edges traversed in order; actions at
the right end state; no message dropped by the lib's validation. Our own
master control only watches (and checks every message as in the other
suites)."""
import json
import os
import subprocess
import threading
import time
import unittest

from vda_fields import end_by_input
from vda_testing import AT_W3, MANUFACTURER, WAIT, FleetTestCase, action, edge, node, route

LIB_MASTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node", "lib_master.js")
STOP_WAIT = 10.0  # s for the lib's master control to end once its input closes
# s after the last awaited callback in which a second answer to an order would have come
SETTLE = 1.0


class LibMaster:
    """node lib_master.js: sends what it is given, records every callback."""

    def __init__(self, broker_port, serial, version):
        self.events = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(
            ["node", LIB_MASTER, "mqtt://127.0.0.1:{}".format(broker_port), MANUFACTURER, serial, version],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, universal_newlines=True, encoding="utf-8", bufsize=1)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.wait(lambda e: e["event"] == "started", "the lib's master control started")

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.events.append(json.loads(line))
                self.changed.notify_all()
        with self.changed:
            self.events.append({"event": "ended"})
            self.changed.notify_all()

    def send(self, tag, **what):
        self.process.stdin.write(json.dumps(dict(what, tag=tag)) + "\n")
        self.process.stdin.flush()
        return self.wait(lambda e: e.get("tag") == tag and e["event"] in ("sent", "sendFailed"), "sending " + tag)

    def wait(self, predicate, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for event in self.events:
                    if predicate(event):
                        return event
                if self.events and self.events[-1]["event"] in ("ended", "failed"):
                    raise AssertionError("the lib's master control ended: {}".format(self.events[-1]))
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("no {} within {} s; last events: {}".format(what, timeout, self.events[-5:]))
                self.changed.wait(remaining)

    def of(self, tag, event):
        with self.changed:
            return [e for e in self.events if e.get("tag") == tag and e["event"] == event]

    def dropped(self):
        with self.changed:
            return [e["text"] for e in self.events if e["event"] == "dropped"]

    def close(self):
        end_by_input(self.process, STOP_WAIT)
        self.reader.join(STOP_WAIT)


class LibMasterTest(FleetTestCase):
    """Each test starts with the vehicle idle at W3, placed there and given
    a one-node order by the lib."""

    count = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.lib = LibMaster(cls.broker.port, cls.serials[0], cls.VERSION)
        except BaseException:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lib.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.serial = self.serials[0]
        latest = self.master.messages(self.serial, "state")[-1]
        if latest["paused"]:
            self.instant("stopPause")
        if latest["nodeStates"]:
            self.instant("cancelOrder")
        self.instant("initPosition", "HARD", x=AT_W3[0], y=AT_W3[1], theta=AT_W3[2], mapId="warehouse",
                     lastNodeId="W3")
        self.processed(self.assign(route(self.unique("reset"), ["W3"])))
        self.dropped_before = len(self.lib.dropped())

    def tearDown(self):
        self.assertEqual([], self.lib.dropped()[self.dropped_before:], "messages the lib's validation dropped")
        super().tearDown()

    def unique(self, what):
        LibMasterTest.count += 1
        return "{}-{}".format(what, LibMasterTest.count)

    def instant(self, action_type, blocking="NONE", final="FINISHED", **parameters):
        """Sends one instant action; the callback with its end state."""
        entry = action(action_type, self.unique(action_type), blocking, **parameters)
        tag = entry["actionId"]
        self.lib.send(tag, actions=[entry])
        return self.lib.wait(lambda e: e.get("tag") == tag and e["event"] == "actionStateChanged" and
                             e["actionStatus"] in ("FINISHED", "FAILED"), "end of " + tag)

    def assign(self, order):
        tag = "{}/{}".format(order["orderId"], order["orderUpdateId"])
        sent = self.lib.send(tag, order=order)
        self.assertEqual("sent", sent["event"], sent)
        return tag

    def processed(self, tag):
        """The one onOrderProcessed of the order `tag`."""
        event = self.lib.wait(lambda e: e.get("tag") == tag and e["event"] == "orderProcessed", "processing " + tag)
        time.sleep(SETTLE)
        self.assertEqual(1, len(self.lib.of(tag, "orderProcessed")), "answered once")
        return event

    def traversed(self, tag):
        return ([(e["nodeId"], e["sequenceId"]) for e in self.lib.of(tag, "nodeTraversed")],
                [(e["edgeId"], e["sequenceId"]) for e in self.lib.of(tag, "edgeTraversed")])

    def drive(self, stations):
        order = route(self.unique("order"), stations)
        tag = self.assign(order)
        self.master.state(self.serial, lambda s: s["driving"] and s["orderId"] == order["orderId"],
                          what="the order driving")
        return tag

    def assert_completed(self, tag, nodes, edges):
        done = self.processed(tag)
        self.assertEqual((None, False), (done["withError"], done["byCancelation"]), done)
        self.assertEqual((nodes, edges), self.traversed(tag))

    def test_pause_and_resume_during_a_drive(self):
        tag = self.drive(["W3", "W4", "E4"])
        paused = self.instant("startPause")
        self.assertEqual(("FINISHED", {"driving": False, "paused": True}),
                         (paused["actionStatus"], {k: paused["state"][k] for k in ("driving", "paused")}))
        resumed = self.instant("stopPause")
        self.assertEqual(("FINISHED", False), (resumed["actionStatus"], resumed["state"]["paused"]))
        self.assert_completed(tag, [("W3", 0), ("W4", 2), ("E4", 4)], [("W3-W4", 1), ("W4-E4", 3)])

    def test_cancel_during_a_drive(self):
        tag = self.drive(["W3", "W4", "E4"])
        cancelled = self.instant("cancelOrder")
        self.assertEqual(("FINISHED", False, 0), (cancelled["actionStatus"], cancelled["state"]["driving"],
                                                  cancelled["state"]["nodeStates"]))
        done = self.processed(tag)
        self.assertEqual((None, True), (done["withError"], done["byCancelation"]), done)

    def test_pause_cancel_resume_then_a_new_order_drives(self):
        tag = self.drive(["W3", "W4", "E4"])
        self.instant("startPause")
        self.assertEqual("FINISHED", self.instant("cancelOrder")["actionStatus"])
        self.assertTrue(self.processed(tag)["byCancelation"])
        resumed = self.instant("stopPause")
        self.assertEqual(("FINISHED", False), (resumed["actionStatus"], resumed["state"]["paused"]))
        here = self.master.messages(self.serial, "state")[-1]["agvPosition"]
        start = node("here", 0, position={"x": here["x"], "y": here["y"], "mapId": "warehouse",
                                           "allowedDeviationXY": 0.5})
        after = {"orderId": self.unique("order"), "orderUpdateId": 0, "nodes": [start, node("W4", 2)],
                 "edges": [edge("here", "W4", 1)]}
        self.assert_completed(self.assign(after), [("here", 0), ("W4", 2)], [("here-W4", 1)])

    def test_rejections_answer_their_own_order(self):
        standing = route(self.unique("standing"), ["W3"], update_id=2)
        self.processed(self.assign(standing))

        def sequence_gap(order):
            order["nodes"][1]["sequenceId"] = 4

        def zone_set(order):
            order["zoneSetId"] = "zones-1"

        def unknown_action(order):
            order["nodes"][1]["actions"].append(action("weld", self.unique("weld")))

        def new(change):
            def make():
                order = route(self.unique("order"), ["W3", "W4"])
                change(order)
                return order
            return make

        def older_update(update_id):
            return lambda: dict(standing, orderUpdateId=update_id)

        # (what, two makers of orders refused in a row, the error type)
        cases = [
            ("structure", [new(sequence_gap)] * 2, "validationError"),
            ("zone set", [new(zone_set)] * 2, "orderError"),
            ("unsupported node action", [new(unknown_action)] * 2, "orderError"),
            ("first node out of reach", [lambda: route(self.unique("order"), ["E3", "E4"])] * 2, "noRouteError"),
            ("older update", [older_update(1), older_update(0)], "orderUpdateError"),
        ]
        for what, makers, error_type in cases:
            with self.subTest(what):
                for make in makers:
                    order = make()
                    tag = "{}/{}".format(order["orderId"], order["orderUpdateId"])
                    sent = self.lib.send(tag, order=order)
                    answer = self.processed(tag)["withError"]
                    self.assertEqual(error_type, (answer or {}).get("errorType"), answer)
                    references = {r["referenceKey"]: r["referenceValue"] for r in answer["errorReferences"]}
                    self.assertEqual({"topic": "order", "headerId": str(sent["headerId"]),
                                      "orderId": order["orderId"], "orderUpdateId": str(order["orderUpdateId"])},
                                     {k: references.get(k) for k in ("topic", "headerId", "orderId", "orderUpdateId")})


if __name__ == "__main__":
    unittest.main()
