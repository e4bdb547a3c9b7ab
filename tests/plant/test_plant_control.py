"""The plant master control's reservations, without a broker: two vehicles
whose routes cross are never released onto the same node or edge, the one
that waits gets the rest of its base by an update once the other has passed
(never stopping where it would shut the other into a spur), no more orders
are under way than the cap, the least distance compares only states of one
moment, and a vehicle whose state is overdue is lost."""
import io
import json
import os
import sys
import unittest
import unittest.mock
from contextlib import redirect_stdout

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "fleet"))

import plant_control  # noqa: E402

# A corridor A - B - C - D with a pick at D and a drop at A; E joins B from
# the side, so that a vehicle at E must cross B too.
STATIONS = {"A": (0, 0, "drop"), "B": (2, 0, "way"), "C": (4, 0, "way"), "D": (6, 0, "pick"), "E": (2, 2, "way")}
PATHS = [("A", "B"), ("B", "C"), ("C", "D"), ("E", "B")]
UNREACHABLE = "127.0.0.1:1"   # nothing listens: the control runs without a broker


def state_at(station, order_id="", update_id=0, last_sequence=0, nodes=(), battery=90.0):
    x, y, _ = STATIONS[station]
    return {"orderId": order_id, "orderUpdateId": update_id, "lastNodeSequenceId": last_sequence,
            "nodeStates": [{"nodeId": n} for n in nodes], "driving": bool(nodes),
            "agvPosition": {"x": x, "y": y, "mapId": "plant"}, "batteryState": {"batteryCharge": battery}}


class PlantControlTest(unittest.TestCase):
    def setUp(self):
        network = plant_control.Network("plant", {name: {"x": x, "y": y, "role": role}
                                                  for name, (x, y, role) in STATIONS.items()},
                                        [{"from": a, "to": b} for a, b in PATHS])
        self.sent = []
        with redirect_stdout(io.StringIO()):
            # The corridor is short: a base may reach all of it.
            self.control = plant_control.PlantControl([UNREACHABLE], "Tolv", "2.1.0", ["v1", "v2"], network, 3.0,
                                                      base_ahead=100.0)
        self.control.client.loop_stop()
        self.control.idle = ["v1", "v2"]          # v1's order goes first
        self.control.disconnected_since = None    # as if connected: step() dispatches
        self.control.send = lambda serial, topic, body: self.sent.append((serial, topic, json.loads(json.dumps(body))))
        self.addCleanup(self.control.close)

    def report(self, serial, state):
        with redirect_stdout(io.StringIO()):
            self.control.on_state(self.control.vehicles[serial], state)

    def step(self):
        output = io.StringIO()
        with redirect_stdout(output):
            self.control.step()
        return [json.loads(line) for line in output.getvalue().splitlines()]

    def released(self, serial):
        vehicle = self.control.vehicles[serial]
        return vehicle.route[:vehicle.released]

    def test_crossing_routes_share_no_released_node_or_edge(self):
        self.report("v1", state_at("A"))
        self.report("v2", state_at("E"))
        self.step()
        one, two = self.released("v1"), self.released("v2")
        self.assertTrue(one and two, "both dispatched")
        self.assertFalse(set(one) & set(two), "a node released to both: {} / {}".format(one, two))
        # Each order's base ends where its reservations do; the rest is horizon.
        for serial, base in (("v1", one), ("v2", two)):
            order = self.last_order(serial)
            self.assertEqual(base, [node["nodeId"] for node in order["nodes"] if node["released"]])
            released_edges = [(e["startNodeId"], e["endNodeId"]) for e in order["edges"] if e["released"]]
            self.assertEqual(list(zip(base, base[1:])), released_edges)

    def last_order(self, serial):
        return [body for to, topic, body in self.sent if to == serial and topic == "order"][-1]

    def test_the_waiting_vehicle_gets_more_base_by_an_update_once_the_other_has_passed(self):
        # v1 (dispatched first) holds all of A-B-C-D-C-B-A; v2 at E waits at E.
        self.report("v1", state_at("A"))
        self.report("v2", state_at("E"))
        self.step()
        self.assertEqual(["A", "B", "C", "D", "C", "B", "A"], self.released("v1"))
        self.assertEqual(["E"], self.released("v2"))
        self.control.vehicles["v2"].waiting_since -= 2 * plant_control.WAITING_REPORT
        self.assertIn(("waiting", "v2"), [(event["event"], event.get("serial")) for event in self.step()])
        order = self.last_order("v1")
        # At D, v1 has passed A, B and C once, but comes back through them.
        self.report("v1", state_at("D", order["orderId"], 0, 6, ["C", "B", "A"]))
        self.step()
        self.assertEqual(["E"], self.released("v2"), "a node v1 comes back through is still held")
        self.report("v2", state_at("E", self.last_order("v2")["orderId"], 0, 0, ["B"]))
        # v1 ends at A and stays there (lost, so not dispatched again).
        self.report("v1", state_at("A", order["orderId"], 0, 12))
        self.control.vehicles["v1"].seen -= 10.0
        self.step()
        # Not onto B either: standing there, v2 would shut v1 into its spur A.
        self.assertEqual(["E", "B", "C", "D", "C"], self.released("v2"), "the base ends before v1's spur")
        update = self.last_order("v2")
        self.assertEqual(1, update["orderUpdateId"])
        self.assertEqual(("E", 0), (update["nodes"][0]["nodeId"], update["nodes"][0]["sequenceId"]),
                         "an update starts at the last node of the base sent before")
        self.assertEqual(["E", "B", "C", "D", "C"], [n["nodeId"] for n in update["nodes"] if n["released"]])
        self.assertEqual(["B", "A"], [n["nodeId"] for n in update["nodes"] if not n["released"]])

    def test_a_base_reaches_no_further_than_its_bound_and_grows_as_the_vehicle_passes(self):
        self.control.base_ahead = 1.0
        self.report("v1", state_at("A"))
        self.step()
        self.assertEqual(["A", "B"], self.released("v1"))
        # Past B, the next stop may not be C (the lane node of the spur D)
        # but the C after it.
        self.report("v1", state_at("B", self.last_order("v1")["orderId"], 0, 2))
        self.step()
        self.assertEqual(["A", "B", "C", "D", "C"], self.released("v1"))
        self.assertEqual(1, self.last_order("v1")["orderUpdateId"])
        # A vehicle with all the base it may have waits for nobody, however long.
        self.report("v1", state_at("B", self.last_order("v1")["orderId"], 1, 2, ["C"]))
        self.control.vehicles["v1"].waiting_since -= 2 * plant_control.WAITING_REPORT
        self.assertNotIn("waiting", [event["event"] for event in self.step()])

    def test_an_order_carries_a_few_nodes_of_horizon(self):
        self.control.base_ahead = 1.0
        self.report("v1", state_at("A"))
        with unittest.mock.patch.object(plant_control, "HORIZON", 2):
            self.step()
        order = self.last_order("v1")
        self.assertEqual(["A", "B", "C", "D"], [node["nodeId"] for node in order["nodes"]])
        self.assertEqual(["C", "D"], [node["nodeId"] for node in order["nodes"] if not node["released"]])
        self.assertEqual(3, len(order["edges"]))

    def test_a_ring_of_vehicles_each_at_the_end_of_its_base_is_named(self):
        # v1 stands at A wanting E's way in; v2 stands at E wanting A's:
        # each holds what the other needs next.
        one, two = self.control.vehicles["v1"], self.control.vehicles["v2"]
        one.route, one.released, one.passed, one.blocked_by = ["A", "B"], 1, 0, "v2"
        two.route, two.released, two.passed, two.blocked_by = ["E", "B"], 1, 0, "v1"
        self.assertEqual(["v1", "v2"], self.control.wait_cycle(one))
        two.released = 2      # v2 has base to drive: it frees what v1 waits for
        self.assertEqual([], self.control.wait_cycle(one))

    def test_no_more_orders_under_way_than_the_cap(self):
        self.control.active = 1
        self.report("v1", state_at("A"))
        self.report("v2", state_at("E"))
        self.step()
        self.assertEqual({"v1"}, {to for to, topic, _ in self.sent if topic == "order"})

    def test_the_least_distance_compares_only_states_of_one_moment(self):
        # (first: x, driving, at; second: x, driving, at; the distance counted)
        cases = [((0.0, False, 0.0), (1.0, True, 5.0), 1.0),     # a standing vehicle is still there
                 ((0.0, True, 0.0), (0.5, True, 0.1), 0.5),      # two drivers within the window
                 ((0.0, True, 0.0), (0.5, True, 1.0), None),     # ... and a second apart: not comparable
                 ((0.0, False, 0.0), (9.0, False, 0.0), None)]   # too far apart to be looked at
        for first, second, expected in cases:
            with self.subTest(first=first, second=second):
                closest = plant_control.Closest()
                with redirect_stdout(io.StringIO()):
                    closest.saw("v1", first[0], 0.0, first[1], first[2])
                    closest.saw("v2", second[0], 0.0, second[1], second[2])
                self.assertEqual(expected, closest.least)

    def test_a_vehicle_whose_state_is_overdue_is_lost_and_back_with_its_next(self):
        self.report("v1", state_at("A"))
        self.control.vehicles["v1"].seen -= 4.0    # older than the 3 s time-out
        events = self.step()
        self.assertIn(("lost", "v1"), [(event["event"], event.get("serial")) for event in events])
        output = io.StringIO()
        with redirect_stdout(output):
            self.control.on_state(self.control.vehicles["v1"], state_at("A"))
        self.assertIn('"back"', output.getvalue())


if __name__ == "__main__":
    unittest.main()
