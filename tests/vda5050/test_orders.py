"""Orders through a real broker: base and horizon, the decision point, the
five ways an order or update is taken or refused, repeated nodes, one-node
orders, updates after the base is done, duplicates, malformed input, and
how nodes become the controller's goals."""
import json
import math
import unittest

from vda_testing import VehicleTestCase, action, edge, has_error, node, references_of, route

PATH_TO_STATION, FREE_TO_POSE, FREE_TO_STATION = 3, 1, 2  # NavType


class BaseAndHorizonTest(VehicleTestCase):
    def test_vehicle_stops_at_the_decision_point_until_the_base_grows(self):
        order = route(self.unique("order"), ["W3", "P3", "P4", "E3"], released=2)
        self.master.send_order(self.serial, order)
        stopped = self.reached(order["orderId"], "P3", 2)
        self.assertEqual([("P4", False), ("E3", False)], [(n["nodeId"], n["released"]) for n in stopped["nodeStates"]])
        self.assertEqual(["P3-P4", "P4-E3"], [e["edgeId"] for e in stopped["edgeStates"]])
        position = stopped["agvPosition"]
        self.assertLess(math.hypot(position["x"] - 12.0, position["y"] - 13.1), 0.3)
        self.assertEqual([["P3"]], [goal["stations_id"] for goal in self.goals()], "only the base is driven")

        update = route(order["orderId"], ["P3", "P4", "E3"], update_id=1, first_sequence=2)
        self.master.send_order(self.serial, update)
        done = self.reached(order["orderId"], "E3", 6)
        self.assertEqual(1, done["orderUpdateId"])
        self.assertEqual([], done["nodeStates"] + done["edgeStates"])
        self.assertEqual([["P3"], ["P4"], ["E3"]], [goal["stations_id"] for goal in self.goals()])

    def test_update_after_the_base_is_done(self):
        order = route(self.unique("order"), ["W3", "W4"])
        self.master.send_order(self.serial, order)
        self.reached(order["orderId"], "W4", 2)
        refused = self.answer(self.master.send_order(
            self.serial, route(order["orderId"], ["W3", "P3"], update_id=1, first_sequence=2)), "orderUpdateError")
        self.assertEqual(0, refused["orderUpdateId"])
        self.master.send_order(self.serial, route(order["orderId"], ["W4", "E4"], update_id=2, first_sequence=2))
        done = self.reached(order["orderId"], "E4", 4)
        self.assertFalse(has_error(done, "orderUpdateError"), "an accepted update clears the rejection")

    def test_repeated_node_and_one_node_orders(self):
        there_and_back = route(self.unique("order"), ["W3", "W4", "W3"])
        self.master.send_order(self.serial, there_and_back)
        self.reached(there_and_back["orderId"], "W3", 4)
        single = route(self.unique("order"), ["W3"])
        mark = self.master.mark(self.serial, "state")
        self.master.send_order(self.serial, single)
        state = self.reached(single["orderId"], "W3", 0, after=mark)
        self.assertEqual([], state["nodeStates"])
        self.assertEqual([], state["errors"])

    def test_nodes_become_goals(self):
        # (node, the goal the controller gets: type and station, or target x)
        cases = [
            (node("P3", 2), PATH_TO_STATION, "P3"),
            (node("pick-1", 2, position={"x": 12.05, "y": 13.1, "mapId": "warehouse", "allowedDeviationXY": 0.2}),
             PATH_TO_STATION, "P3"),
            (node("W4", 2), FREE_TO_STATION, "W4"),  # no path joins P3 and W4
            (node("free-1", 2, position={"x": 8.0, "y": 12.0, "theta": 0.0, "mapId": "warehouse"}),
             FREE_TO_POSE, 8.0),
        ]
        for target, goal_type, where in cases:
            with self.subTest(target["nodeId"]):
                self.setUp()
                start = "W3" if goal_type != FREE_TO_STATION else "P3"
                if start == "P3":
                    first = route(self.unique("order"), ["W3", "P3"])
                    self.master.send_order(self.serial, first)
                    self.reached(first["orderId"], "P3", 2)
                    self.sim.control.journal(clear=True)
                order = {"orderId": self.unique("order"), "orderUpdateId": 0,
                         "nodes": [node(start, 0), dict(target)], "edges": [edge(start, target["nodeId"], 1)]}
                self.master.send_order(self.serial, order)
                self.reached(order["orderId"], target["nodeId"], 2)
                goal = self.goals()[-1]
                self.assertEqual(goal_type, goal["type"])
                if goal_type == FREE_TO_POSE:
                    self.assertAlmostEqual(where, goal["target_pose"]["x"], places=3)
                else:
                    self.assertEqual([where], goal["stations_id"])


class AcceptingOrdersTest(VehicleTestCase):
    def test_five_cases(self):
        order_id = self.unique("order")
        other_id = self.unique("order")
        # (what, the order, the error type expected or None, orderId and orderUpdateId after)
        steps = [
            ("new order", route(order_id, ["W3", "P3", "P4"], released=2), None, (order_id, 0)),
            ("new orderId while busy", route(other_id, ["W3", "W4"]), "orderError", (order_id, 0)),
            ("update from the decision point",
             route(order_id, ["P3", "P4", "E3"], released=2, update_id=2, first_sequence=2), None, (order_id, 2)),
            ("older update", route(order_id, ["P3", "P4"], update_id=1, first_sequence=2), "orderUpdateError",
             (order_id, 2)),
            ("update not from the decision point", route(order_id, ["W3", "W4"], update_id=3), "orderUpdateError",
             (order_id, 2)),
        ]
        for what, order, error_type, (expect_id, expect_update) in steps:
            with self.subTest(what):
                state = self.answer(self.master.send_order(self.serial, order), error_type)
                if error_type:
                    error = state["errors"][-1]
                    self.assertEqual((error_type, "WARNING"), (error["errorType"], error["errorLevel"]))
                    self.assertIn({"referenceKey": "orderId", "referenceValue": order["orderId"]},
                                  error["errorReferences"])
                else:
                    self.assertEqual([], state["errors"])
                self.assertEqual((expect_id, expect_update), (state["orderId"], state["orderUpdateId"]))
        self.reached(order_id, "P4", 4)

        with self.subTest("the same update again is ignored"):
            before = self.master.messages(self.serial, "state")[-1]
            mark = self.master.mark(self.serial, "state")
            self.master.send_order(self.serial, steps[2][1])
            after = self.master.state(self.serial, lambda s: True, after=mark)
            self.assertEqual(before["errors"], after["errors"])
            self.assertEqual((order_id, 2, "P4", 4), (after["orderId"], after["orderUpdateId"], after["lastNodeId"],
                                                       after["lastNodeSequenceId"]))

    def test_first_node_out_of_reach(self):
        order = route(self.unique("order"), ["E3", "E4"])
        state = self.answer(self.master.send_order(self.serial, order), "noRouteError")
        self.assertNotEqual(order["orderId"], state["orderId"])
        self.assertEqual([], self.goals())

    def test_rejections_name_the_message_and_the_fields(self):
        good = route("malformed", ["W3", "W4"], update_id=3)

        def changed(change):
            """A maker of the good order, freshly stamped, with `change`."""
            def make():
                order = json.loads(json.dumps(self.master.stamped(self.serial, "order", good)))
                change(order)
                return order
            return make

        def raw(payload):
            return lambda: payload

        charging = action("startCharging", "a-3", "NONE")
        # (what, a maker of the payload, the error type, the offending fields
        # as references); orders given as dicts are answered with their ids.
        cases = [
            ("not JSON", raw("{\"orderId\": "), "validationError", {}),
            ("not an object", raw("[1, 2]"), "validationError", {"field": "message"}),
            ("orderUpdateId as text", changed(lambda o: o.update(orderUpdateId="1")), "validationError",
             {"field": "orderUpdateId"}),
            ("no nodes", changed(lambda o: o.pop("nodes")), "validationError", {"field": "nodes"}),
            ("released as a number", changed(lambda o: o["nodes"][1].update(released=1)), "validationError",
             {"field": "nodes[1].released"}),
            ("an edge too many", changed(lambda o: o["edges"].append(edge("W4", "W3", 3))), "validationError",
             {"field": "edges"}),
            ("sequence gap", changed(lambda o: o["nodes"][1].update(sequenceId=4)), "validationError",
             {"field": "nodes[1].sequenceId"}),
            ("edge joins other nodes", changed(lambda o: o["edges"][0].update(endNodeId="E4")), "validationError",
             {"field": "edges[0]"}),
            ("trajectory", changed(lambda o: o["edges"][0].update(trajectory={"degree": 1})), "orderError",
             {"edgeId": "W3-W4", "field": "trajectory"}),
            ("rotation not allowed", changed(lambda o: o["edges"][0].update(rotationAllowed=False)), "orderError",
             {"edgeId": "W3-W4", "field": "rotationAllowed"}),
            ("zone set", changed(lambda o: o.update(zoneSetId="zones-1")), "orderError", {"zoneSetId": "zones-1"}),
            ("unknown action", changed(lambda o: o["nodes"][1]["actions"].append(action("weld", "a-1"))),
             "orderError", {"actionId": "a-1", "actionType": "weld"}),
            ("cancelOrder on a node", changed(lambda o: o["nodes"][1]["actions"].append(action("cancelOrder", "a-2"))),
             "orderError", {"actionId": "a-2", "actionType": "cancelOrder"}),
            ("blocking type", changed(lambda o: o["nodes"][1]["actions"].append(charging)), "orderError",
             {"actionId": "a-3", "actionType": "startCharging", "blockingType": "NONE"}),
            ("unknown map", changed(lambda o: o["nodes"][1].update(
                nodePosition={"x": 4.0, "y": 18.6, "mapId": "floor-9"})), "orderError",
             {"nodeId": "W4", "mapId": "floor-9"}),
            ("node nowhere", changed(lambda o: (o["nodes"][1].update(nodeId="nowhere"),
                                                o["edges"][0].update(endNodeId="nowhere"))), "orderError",
             {"nodeId": "nowhere"}),
        ]
        before = self.master.messages(self.serial, "state")[-1]["orderId"]
        for what, make, error_type, fields in cases:
            with self.subTest(what):
                # The second rejection of a kind replaces the first: each
                # state answers the latest message alone.
                for _ in range(2):
                    message = make()
                    references = {"topic": "order"}
                    if isinstance(message, dict):
                        references.update({key: str(message[key]) for key in ("headerId", "orderId", "orderUpdateId")
                                           if isinstance(message[key], type(good.get(key, 0)))})
                        message = json.dumps(message)
                    references.update(fields)
                    mark = self.master.mark(self.serial, "state")
                    self.master.publish(self.serial, "order", message)
                    state = self.master.state(
                        self.serial, lambda s: any(references_of(e) == references for e in s["errors"]), after=mark,
                        what="answer to " + what)
                    self.assertEqual(1, sum(e["errorType"] == error_type for e in state["errors"]), state["errors"])
                    self.assertEqual(before, state["orderId"])
        self.assertIsNone(self.adapter.process.poll(), "the adapter survives")
        self.assertEqual([], self.goals())


class HeaderTest(VehicleTestCase):
    def test_header_ids_count_up_per_topic(self):
        mark = {topic: self.master.mark(self.serial, topic) for topic in ("state", "visualization")}
        order = route(self.unique("order"), ["W3", "W4"])
        self.master.send_order(self.serial, order)
        self.reached(order["orderId"], "W4", 2)
        # A short drive may fit in one visualization interval: wait for a second one.
        self.master.wait_for(self.serial, "visualization", lambda message: True, after=mark["visualization"] + 1,
                             what="second visualization")
        for topic in ("state", "visualization"):
            ids = [m["headerId"] for m in self.master.messages(self.serial, topic)[mark[topic]:]]
            self.assertGreaterEqual(len(ids), 2, topic)
            self.assertEqual(sorted(set(ids)), ids, topic)


class Version20Test(VehicleTestCase):
    """The same adapter speaking 2.0.0: header version, no 2.1 fields (the
    master control checks both on every message)."""

    VERSION = "2.0.0"

    def test_order_and_factsheet_in_2_0(self):
        factsheet = self.master.wait_for(self.serial, "factsheet", lambda f: True)
        self.assertNotIn("vehicleConfig", factsheet)
        order = route(self.unique("order"), ["W3", "W4"])
        self.master.send_order(self.serial, order)
        self.reached(order["orderId"], "W4", 2)


if __name__ == "__main__":
    unittest.main()
