"""Hostile and unlucky input: messages that are refused naming the field,
retained messages, forged log lines, a cancel sent while the controller is
stopped, a flood on one vehicle, and controllers that give bad values. In
every case the adapter stays up, the other vehicle is served, and the vehicle
that got the input reports it."""
import json
import os
import signal
import time
import unittest

from vda_testing import (MANUFACTURER, WAIT, Adapter, VehicleTestCase, action, action_status, edge, node,
                         route)

DEEP = 100000  # levels of nesting: a recursive copy of it overflows a worker's stack


def references(error):
    return {entry["referenceKey"]: entry["referenceValue"] for entry in error.get("errorReferences", [])}


class HostileInputTest(VehicleTestCase):
    VEHICLES = 2

    def setUp(self):
        super().setUp()
        self.other = self.serials[1]

    def tearDown(self):
        self.assertIsNone(self.adapter.process.poll(), "the adapter is still running")
        answered = self.unique("other")
        self.master.send_actions(self.other, action("stateRequest", answered))
        self.master.state(self.other, lambda s: action_status(s, answered) == "FINISHED", what="other vehicle served")
        super().tearDown()

    def error(self, error_type, field=None, text=None):
        """The first state since setUp with such an error."""
        def matches(error):
            return (error["errorType"] == error_type and (field is None or references(error).get("field") == field)
                    and (text is None or text in error["errorDescription"]))
        state = self.state(lambda s: any(matches(e) for e in s["errors"]),
                           what="{} naming {}".format(error_type, field or text))
        return next(e for e in state["errors"] if matches(e))

    def stamped_actions(self, *actions, **header):
        message = self.master.stamped(self.serial, "instantActions", {"actions": list(actions)})
        message.update(header)
        return message

    def test_refused_messages_name_the_field(self):
        deep_value = "[" * DEEP + "]" * DEEP
        deep = json.dumps(self.stamped_actions(action("stateRequest", "deep", k="PLACEHOLDER")))
        deep = deep.replace('"PLACEHOLDER"', deep_value)
        twice = route(self.unique("twice"), ["W3", "W4"])
        twice["nodes"][0]["actions"] = [action("soundLightPrompt", "same")]
        twice["nodes"][1]["actions"] = [action("soundLightPrompt", "same")]
        stopped, backwards = route(self.unique("stop"), ["W3", "W4"]), route(self.unique("back"), ["W3", "W4"])
        stopped["edges"][0]["maxSpeed"] = 0.0
        backwards["edges"][0]["maxSpeed"] = -0.5
        many = [action("soundLightPrompt", self.unique("many")) for _ in range(65)]
        # (case, topic, payload, errorType, the field named, or a text of the description)
        cases = [
            ("nested {} deep".format(DEEP), "instantActions", deep, "validationError", None, "nested deeper"),
            ("other manufacturer", "instantActions",
             self.stamped_actions(action("stateRequest", "m"), manufacturer="Other"), "validationError",
             "manufacturer", None),
            ("other vehicle", "instantActions", self.stamped_actions(action("stateRequest", "s"), serialNumber="x"),
             "validationError", "serialNumber", None),
            ("other major version", "instantActions",
             self.stamped_actions(action("stateRequest", "v"), version="3.0.0"), "validationError", "version", None),
            ("actionId twice", "order", self.master.stamped(self.serial, "order", twice), "validationError", "nodes",
             None),
            ("maxSpeed 0", "order", self.master.stamped(self.serial, "order", stopped), "orderError", "maxSpeed",
             None),
            ("maxSpeed negative", "order", self.master.stamped(self.serial, "order", backwards), "validationError",
             "edges[0].maxSpeed", None),
            ("65 actions", "instantActions", self.stamped_actions(*many), "validationError", "actions", None),
        ]
        for name, topic, payload, error_type, field, text in cases:
            with self.subTest(name):
                self.mark = self.master.mark(self.serial, "state")
                self.master.publish(self.serial, topic, payload if isinstance(payload, str) else json.dumps(payload))
                self.error(error_type, field, text)
        self.assertEqual([], [g for g in self.goals()], "no refused order reached the controller")
        with self.subTest("another minor version is taken"):
            taken = self.unique("minor")
            self.master.publish(self.serial, "instantActions",
                                json.dumps(self.stamped_actions(action("stateRequest", taken), version="2.0.0")))
            self.state(lambda s: action_status(s, taken) == "FINISHED", what="2.0.0 message taken")

    def test_log_reports_cannot_forge_lines(self):
        forged = "tolv-vda5050: {}: controller lost (FAKE)".format(self.other)
        reported = self.unique("log")
        self.master.send_actions(self.serial, action("logReport", reported, reason="x\n" + forged + "\x1b[2J"))
        self.state(lambda s: action_status(s, reported) == "FINISHED", what="logReport done")
        lines = self.adapter_output().splitlines()
        self.assertFalse([line for line in lines if line.startswith(forged)], "a forged line")
        self.assertTrue([line for line in lines if "\\n" + forged + "\\x1b[2J" in line], "the reason, escaped")

    def test_a_cancel_sent_while_the_controller_is_stopped_is_carried_out_when_it_is_back(self):
        self.master.send_order(self.serial, route(self.unique("drive"), ["W3", "W4", "E4"]))
        self.state(lambda s: s["driving"], what="driving")
        simulator = self.sim.process.pid
        broken = self.master.mark(self.serial, "connection")
        os.kill(simulator, signal.SIGSTOP)
        try:
            cancel, other_action = self.unique("cancel"), self.unique("signal")
            self.master.send_actions(self.serial, action("cancelOrder", cancel),
                                     action("soundLightPrompt", other_action))
            self.master.wait_for(self.serial, "connection", lambda m: m["connectionState"] == "CONNECTIONBROKEN",
                                 after=broken, what="CONNECTIONBROKEN")
        finally:
            os.kill(simulator, signal.SIGCONT)
        done = self.state(lambda s: action_status(s, cancel) == "FINISHED", what="cancel carried out when back")
        self.assertEqual("FAILED", action_status(done, other_action))
        self.assertTrue(any(references(e).get("actionId") == other_action for e in done["errors"]))
        self.assertEqual(1, len(self.goals()), "no goal after the cancel: the order did not drive on")

    def test_a_flood_costs_its_vehicle_only_and_the_cancel_goes_first(self):
        self.master.send_order(self.serial, route(self.unique("drive"), ["W3", "W4", "E4"]))
        self.state(lambda s: s["driving"], what="driving")
        # One slow read holds the vehicle's strand while the flood comes in.
        self.sim.control.script("getRunningInfo", {"delay_ms": 1500})
        time.sleep(0.3)
        flood = json.dumps(self.stamped_actions(action("stateRequest", "flood")))
        for _ in range(2000):
            self.master.client.publish(self.master.topic(self.serial, "instantActions"), flood, qos=0)
        cancel = self.unique("cancel")
        self.master.send_actions(self.serial, action("cancelOrder", cancel))
        self.state(lambda s: action_status(s, cancel) in ("RUNNING", "FINISHED"), what="cancel taken")
        self.error("messageFloodError")
        self.sim.control.clear_scripts()
        self.state(lambda s: action_status(s, cancel) == "FINISHED" and not s["nodeStates"], what="order cancelled")


class StateSizeTest(VehicleTestCase):
    MSG_LEN = 262144  # the factsheet's msgLen: maxMessageBytes by default

    def test_a_state_never_exceeds_msg_len_and_drops_the_oldest_done_actions_first(self):
        batches = []
        # Each message just under maxMessageBytes; signals run for 3 s, so
        # their states cannot be trimmed while the next messages come.
        for batch in range(3):
            actions = [dict(action("soundLightPrompt", self.unique("big")), actionDescription="d" * 3900)
                       for _ in range(63)]
            batches.append([a["actionId"] for a in actions])
            self.master.send_actions(self.serial, *actions)
        newest = batches[-1][-1]
        last = self.state(lambda s: action_status(s, newest) in ("FINISHED", "FAILED"), what="the last batch done",
                          timeout=30)
        for state in self.master.messages(self.serial, "state")[self.mark:]:
            body = {key: value for key, value in state.items() if key != "_received"}
            self.assertLessEqual(len(json.dumps(body, separators=(",", ":"))), self.MSG_LEN)
        kept = {entry["actionId"] for entry in last["actionStates"]}
        self.assertNotIn(batches[0][0], kept, "the oldest went first")
        self.assertIn(newest, kept)


class RetainedMessageTest(VehicleTestCase):
    def test_retained_messages_are_refused_at_the_next_start(self):
        drive = self.master.stamped(self.serial, "order", route(self.unique("retained"), ["W3", "W4"]))
        pause = self.master.stamped(self.serial, "instantActions", {"actions": [action("startPause", "p")]})
        # Left on the broker while no adapter listens, as by a tool.
        self.adapter.stop()
        for topic, message in (("order", drive), ("instantActions", pause)):
            self.master.client.publish(self.master.topic(self.serial, topic), json.dumps(message), qos=1,
                                       retain=True).wait_for_publish(WAIT)
        try:
            # The new adapter counts headers from 0 again.
            self.master.last_header_id.clear()
            restarted = self.master.mark(self.serial, "state")
            type(self).adapter = Adapter(self.folder, self.broker.port, {self.serial: self.sim.port})
            for topic in ("order", "instantActions"):
                self.master.state(self.serial, lambda s: any(references(e).get("field") == "retain" and
                                                             references(e).get("topic") == topic for e in s["errors"]),
                                  after=restarted, what="retained {} refused".format(topic))
            state = self.master.messages(self.serial, "state")[-1]
            self.assertNotEqual(drive["orderId"], state["orderId"])
            self.assertFalse(state["paused"])
            self.assertEqual([], self.goals())
        finally:
            for topic in ("order", "instantActions"):
                self.master.client.publish(self.master.topic(self.serial, topic), b"", qos=1,
                                           retain=True).wait_for_publish(WAIT)


class ControllerValueTest(VehicleTestCase):
    VEHICLES = 2

    def reopen_with(self, method, result):
        """The controller answers `method` once with `result`, and drops the
        connection, so that the vehicle reads it again on its next login."""
        self.sim.control.script(method, {"result": result})
        self.sim.control.script("getRunningInfo", {"fault": "drop"})

    def test_bad_controller_values_are_reported_by_their_vehicle(self):
        not_utf8 = {"$bytes": "bf8="}  # b"m\xff"
        cases = [
            ("map id not UTF-8", "getCurrentMapHeader",
             {"id": not_utf8, "name": "", "stamp": 0, "map_id": "", "error_code": -1},
             lambda s: s["agvPosition"]["mapId"] == "m\ufffd"),
            ("radius not a number", "getAgvControllerParametersFile", json.dumps({"vehicle": {"radius": "big"}}),
             lambda s: any(e["errorType"] == "controllerDataError" and "radius" in e["errorDescription"]
                           for e in s["errors"])),
            ("acceleration null", "getAgvControllerParametersFile",
             json.dumps({"vehicle": {"linear_acceleration": None}}),
             lambda s: any("linear_acceleration" in e["errorDescription"] for e in s["errors"])),
        ]
        for name, method, result, reported in cases:
            with self.subTest(name):
                mark = self.master.mark(self.serial, "state")
                self.reopen_with(method, result)
                self.master.state(self.serial, reported, after=mark, what=name)
                self.assertIsNone(self.adapter.process.poll())
        answered = self.unique("other")
        self.master.send_actions(self.serials[1], action("stateRequest", answered))
        self.master.state(self.serials[1], lambda s: action_status(s, answered) == "FINISHED", what="other served")


if __name__ == "__main__":
    unittest.main()
