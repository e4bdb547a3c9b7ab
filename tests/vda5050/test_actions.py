"""Instant actions and node and edge actions with their blocking types,
each checked for its effect on the controller (the test-control journal) and
its actionState; cancelOrder with and without an order; anything else is
refused."""
import math
import unittest

from vda_testing import VehicleTestCase, action, action_status, edge, node, references_of, route


class InstantActionTest(VehicleTestCase):
    def run_action(self, entry, final="FINISHED"):
        self.sent = self.master.send_actions(self.serial, entry)
        return self.state(lambda s: action_status(s, entry["actionId"]) == final,
                                 what="{} {}".format(entry["actionType"], final))

    def assert_refused(self, state, error_type, entry):
        """`state` answers the instant action `entry`, sent last, with one
        error of `error_type` that names the message and the action."""
        errors = [e for e in state["errors"] if e["errorType"] == error_type]
        self.assertEqual(1, len(errors), state["errors"])
        self.assertLessEqual({"topic": "instantActions", "headerId": str(self.sent["headerId"]),
                              "actionId": entry["actionId"]}.items(), references_of(errors[0]).items())

    def methods(self):
        return [entry["method"] for entry in self.sim.control.journal()]

    def test_each_action_reaches_the_controller(self):
        # (the action, the controller call it makes, or None)
        cases = [
            (action("stateRequest", self.unique("a")), None),
            (action("logReport", self.unique("a"), reason="test"), "getAgvLogMessage"),
            (action("soundLightPrompt", self.unique("a"), "HARD"), "soundLightPrompt"),
            (action("initPosition", self.unique("a"), "HARD", x=4.0, y=8.1, theta=1.5707963, mapId="warehouse",
                    lastNodeId="W2"), "relocation"),
            (action("startPause", self.unique("a")), None),
            (action("stopPause", self.unique("a")), None),
        ]
        for entry, method in cases:
            with self.subTest(entry["actionType"]):
                self.sim.control.journal(clear=True)
                state = self.run_action(entry)
                if method:
                    self.assertIn(method, self.methods())
                if entry["actionType"] == "initPosition":
                    self.assertEqual("W2", state["lastNodeId"])
                    self.assertAlmostEqual(8.1, state["agvPosition"]["y"], places=1)
        with self.subTest("factsheetRequest"):
            mark = self.master.mark(self.serial, "factsheet")
            self.run_action(action("factsheetRequest", self.unique("a")))
            factsheet = self.master.wait_for(self.serial, "factsheet", lambda f: True, after=mark)
            types = {entry["actionType"] for entry in factsheet["protocolFeatures"]["agvActions"]}
            self.assertLessEqual({"startPause", "stopPause", "cancelOrder", "startCharging", "stopCharging",
                                  "initPosition", "stateRequest", "factsheetRequest", "logReport"}, types)
            physical = factsheet["physicalParameters"]
            self.assertEqual(len(repr(physical["speedMax"])), len(repr(round(physical["speedMax"], 6))),
                             "no single-precision artefact")
            # The envelope holds the disc the width and length describe.
            corners = factsheet["agvGeometry"]["envelopes2d"][0]["polygonPoints"]
            self.assertGreaterEqual(len(corners), 8)
            self.assertGreaterEqual(min(math.hypot(p["x"], p["y"]) for p in corners), physical["width"] / 2)
            self.assertEqual({"instantActions": 64}, factsheet["protocolLimits"]["maxArrayLens"])
            optional = {entry["parameter"] for entry in factsheet["protocolFeatures"]["optionalParameters"]}
            self.assertNotIn("order.edges.rotationAllowed", optional, "rotationAllowed false is refused")

    def assert_standing(self, state):
        """`state` says the vehicle stands, where it goes on standing."""
        self.assertFalse(state["driving"])
        self.assertLess(abs(state["velocity"]["vx"]), 0.01)
        later = self.master.wait_for(self.serial, "visualization", lambda v: v["_received"] > state["_received"],
                                     what="visualization after the state")
        moved = math.hypot(later["agvPosition"]["x"] - state["agvPosition"]["x"],
                           later["agvPosition"]["y"] - state["agvPosition"]["y"])
        self.assertLess(moved, 0.02, "the state's position is where the vehicle stands")

    def test_pause_holds_the_order_and_resume_finishes_it(self):
        order = route(self.unique("order"), ["W3", "W4", "E4"])
        self.master.send_order(self.serial, order)
        self.state(lambda s: s["driving"] and s["orderId"] == order["orderId"])
        pause = action("startPause", self.unique("pause"))
        mark = self.master.mark(self.serial, "state")
        paused = self.run_action(pause)
        self.assertTrue(paused["paused"])
        self.assert_standing(paused)
        self.assertIn("E4", [n["nodeId"] for n in paused["nodeStates"]])
        self.assertIn("pauseAgvSpeed", self.methods())
        for state in self.master.messages(self.serial, "state")[mark:]:
            if action_status(state, pause["actionId"]) == "RUNNING":
                self.assertTrue(state["paused"])
        resumed = self.run_action(action("stopPause", self.unique("resume")))
        self.assertFalse(resumed["paused"])
        self.reached(order["orderId"], "E4", 4)

    def test_a_pause_outlives_a_cancel_and_its_release_lets_the_next_order_drive(self):
        order = route(self.unique("order"), ["W3", "W4", "E4"])
        self.master.send_order(self.serial, order)
        self.state(lambda s: s["driving"] and s["orderId"] == order["orderId"])
        self.run_action(action("startPause", self.unique("pause")))
        cancelled = self.run_action(action("cancelOrder", self.unique("cancel")))
        self.assertTrue(cancelled["paused"])
        self.run_action(action("stopPause", self.unique("resume")))
        here = cancelled["agvPosition"]
        start = node("here", 0, position={"x": here["x"], "y": here["y"], "mapId": "warehouse",
                                           "allowedDeviationXY": 0.5})
        after = {"orderId": self.unique("order"), "orderUpdateId": 0, "nodes": [start, node("W4", 2)],
                 "edges": [edge("here", "W4", 1)]}
        self.master.send_order(self.serial, after)
        driving = self.state(lambda s: s["driving"] and s["orderId"] == after["orderId"], what="the next order driving")
        self.assertFalse(driving["paused"])
        self.reached(after["orderId"], "W4", 2)

    def test_cancel_with_and_without_an_order(self):
        order = route(self.unique("order"), ["W3", "W4", "E4"])
        self.master.send_order(self.serial, order)
        self.state(lambda s: s["driving"])
        cancel = action("cancelOrder", self.unique("cancel"))
        mark = self.master.mark(self.serial, "state")
        state = self.run_action(cancel)
        self.assertEqual(([], []), (state["nodeStates"], state["edgeStates"]))
        self.assertEqual(order["orderId"], state["orderId"], "the order id stays")
        self.assert_standing(state)
        self.assertIn("cancelNavigation", self.methods())
        for earlier in self.master.messages(self.serial, "state")[mark:]:
            if action_status(earlier, cancel["actionId"]) == "RUNNING":
                self.assertNotEqual([], earlier["nodeStates"], "the nodes go when the cancel is FINISHED")

        again = action("cancelOrder", self.unique("cancel"))
        self.assert_refused(self.run_action(again, "FAILED"), "noOrderToCancel", again)

    def test_unsupported_instant_actions_fail(self):
        cases = [action("weld", self.unique("a")),
                 action("logReport", self.unique("a")),                      # its reason is missing
                 action("stateRequest", self.unique("a"), colour="red"),     # a parameter it does not have
                 action("startCharging", self.unique("a"), "NONE")]          # HARD only
        for entry in cases:
            with self.subTest(entry["actionType"]):
                self.assert_refused(self.run_action(entry, "FAILED"), "orderError", entry)

        with self.subTest("malformed instant actions"):
            mark = self.master.mark(self.serial, "state")
            self.master.publish(self.serial, "instantActions", "{\"actions\": 7}")
            self.master.state(self.serial, lambda s: any(
                e["errorType"] == "validationError" and references_of(e) == {"topic": "instantActions", "field": "headerId"}
                for e in s["errors"]), after=mark, what="validationError of the instant actions")


class NodeAndEdgeActionTest(VehicleTestCase):
    def test_blocking_types(self):
        # A HARD signal on W3 holds the vehicle for its 3 s; a NONE signal on
        # the edge runs while driving and ends with the edge.
        hard = action("soundLightPrompt", self.unique("hard"), "HARD")
        on_edge = action("soundLightPrompt", self.unique("edge"), "NONE")
        order = {"orderId": self.unique("order"), "orderUpdateId": 0,
                 "nodes": [node("W3", 0, actions=[hard]), node("W4", 2)],
                 "edges": [edge("W3", "W4", 1, actions=[on_edge])]}
        self.master.send_order(self.serial, order)
        running = self.state(lambda s: action_status(s, hard["actionId"]) == "RUNNING")
        self.assertFalse(running["driving"])
        self.assertEqual("WAITING", action_status(running, on_edge["actionId"]))
        driving = self.state(lambda s: s["driving"] and s["orderId"] == order["orderId"])
        self.assertEqual("FINISHED", action_status(driving, hard["actionId"]))
        self.assertEqual("RUNNING", action_status(driving, on_edge["actionId"]))
        done = self.reached(order["orderId"], "W4", 2)
        self.assertEqual("FINISHED", action_status(done, on_edge["actionId"]))

    def test_charging_on_a_node_and_leaving_the_board(self):
        charge = action("startCharging", self.unique("charge"), "HARD")
        order = {"orderId": self.unique("order"), "orderUpdateId": 0,
                 "nodes": [node("W3", 0), node("charger", 2, actions=[charge])],
                 "edges": [edge("W3", "charger", 1)]}
        self.master.send_order(self.serial, order)
        charging = self.state(lambda s: action_status(s, charge["actionId"]) == "FINISHED",
                                     timeout=40)
        self.assertTrue(charging["batteryState"]["charging"])
        leave = action("stopCharging", self.unique("leave"), "HARD")
        self.master.send_actions(self.serial, leave)
        left = self.state(lambda s: action_status(s, leave["actionId"]) == "FINISHED", timeout=40)
        self.assertFalse(left["batteryState"]["charging"])


if __name__ == "__main__":
    unittest.main()
