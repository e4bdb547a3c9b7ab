"""A small master control (fleet manager) for the fleet demo
(scripts/fleet.sh): it speaks VDA 5050 over MQTT to the vehicles that
tolv-vda5050 serves, dispatches transport orders over the sample
warehouse's stations and paths, pauses and resumes one vehicle, cancels one
order and sends one vehicle to charge, printing what it sends and what the
vehicles report. Given a validator (tests/vda5050/node/validate.js of the
repository, after `npm ci` there), it checks every message it receives
(vda_fields.py).

    /usr/bin/python3 master_control.py --broker 127.0.0.1:1883 --vehicles tolv-1,tolv-2 \\
        [--validator FILE] [--manufacturer Tolv] [--version 2.1.0] [--timeout 240]

Runs under Debian's Python 3 with python3-paho-mqtt; the validator needs Node.js.
Exit status 0 when every vehicle did its part and no message broke the
rules, 1 otherwise."""
import argparse
import itertools
import json
import math
import sys
import threading
import time
from typing import Any, Dict, List

import paho.mqtt.client as mqtt  # type: ignore

import road_network
from vda_fields import FieldChecker, with_header

INTERFACE = "uagv"
# The sample warehouse as this fleet manager knows its plant: stations (x, y)
# and the paths between them (one-way ones from the first to the second).
STATIONS = {
    "charger": (1.6, 12.0), "W1": (4.0, 3.0), "W2": (4.0, 8.1), "W3": (4.0, 13.1), "W4": (4.0, 18.6),
    "P1": (12.0, 8.1), "P2": (24.0, 8.1), "P3": (12.0, 13.1), "P4": (24.0, 13.1),
    "E1": (32.0, 3.0), "E2": (32.0, 8.1), "E3": (32.0, 13.1), "E4": (32.0, 18.6), "dispatch": (36.5, 21.5),
}
TWO_WAY = [("charger", "W3"), ("W1", "W2"), ("W2", "W3"), ("W3", "W4"), ("E1", "E2"), ("E2", "E3"), ("E3", "E4"),
           ("W1", "E1"), ("W2", "P1"), ("P1", "P2"), ("P2", "E2"), ("W4", "E4"), ("E4", "dispatch")]
ONE_WAY = [("W3", "P3"), ("P3", "P4"), ("P4", "E3")]
MAP_ID = "warehouse"
LINKS = road_network.links_of(STATIONS, TWO_WAY, ONE_WAY)
ON_STATION = 0.5          # m: a vehicle this close to a station stands on it
PAUSE_SECONDS = 3.0
CONNECT_TIMEOUT = 30.0


PRINT_LOCK = threading.Lock()


def say(text):
    """One line, whole: the MQTT thread and the main thread both print."""
    with PRINT_LOCK:
        print(text, flush=True)


def distance(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def shortest_route(start, goal):
    """Station ids from start to goal along the paths."""
    route = road_network.shortest_route(LINKS, STATIONS, start, goal)
    if route is None:
        raise ValueError("no route from {} to {}".format(start, goal))
    return route


def nearest_station(x, y):
    name = min(STATIONS, key=lambda s: distance(STATIONS[s], (x, y)))
    return name if distance(STATIONS[name], (x, y)) <= ON_STATION else None


class Fleet:
    """The MQTT side: sends with headers, keeps the latest message of each
    vehicle and topic, prints what changes, and counts rule breaks."""

    def __init__(self, host, port, manufacturer, version, validator, serials):
        self.manufacturer, self.version, self.serials = manufacturer, version, serials
        self.checker = FieldChecker(validator, version) if validator else None
        self.latest = {}
        self.shown = {}
        self.problems = []
        self.header_ids = {}
        self.changed = threading.Condition()
        self.client = mqtt.Client(client_id="tolv-demo-master-control", clean_session=True)
        self.client.on_connect = lambda client, *_: client.subscribe(
            "{}/v2/{}/+/+".format(INTERFACE, manufacturer), qos=1)
        self.client.on_message = self.received
        self.client.connect(host, port, keepalive=15)
        self.client.loop_start()

    def received(self, client, userdata, message):
        serial, topic = message.topic.split("/")[3:5]
        if serial not in self.serials or topic in ("order", "instantActions"):
            return
        try:
            body = json.loads(message.payload.decode("utf-8"))
        except ValueError:
            self.problems.append("{} {}: not JSON".format(serial, topic))
            return
        for problem in self.checker.problems(topic, body, serial) if self.checker else ():
            self.problems.append("{} {}: {}".format(serial, topic, problem))
            say("!! {} {}: {}".format(serial, topic, problem))
        with self.changed:
            self.latest[(serial, topic)] = body
            self.changed.notify_all()
        self.show(serial, topic, body)

    def show(self, serial, topic, body):
        if topic == "connection":
            say("<- {} connection {}".format(serial, body["connectionState"]))
        elif topic == "state":
            actions = ", ".join("{} {}".format(a["actionType"], a["actionStatus"]) for a in body["actionStates"][-3:])
            summary = "order {}/{} at {}/{} {} ahead: {}{}{}{}".format(
                body["orderId"] or "-", body["orderUpdateId"], body["lastNodeId"] or "-", body["lastNodeSequenceId"],
                "driving" if body["driving"] else "standing",
                " ".join(n["nodeId"] + ("" if n["released"] else "?") for n in body["nodeStates"]) or "nothing",
                " | paused" if body.get("paused") else "", " | " + actions if actions else "",
                " | errors: " + "; ".join("{} ({})".format(e["errorType"], e.get("errorDescription", ""))
                                          for e in body["errors"]) if body["errors"] else "")
            if self.shown.get(serial) != summary:
                self.shown[serial] = summary
                say("<- {} {}".format(serial, summary))

    def send(self, serial, topic, body):
        counter = self.header_ids.setdefault((serial, topic), itertools.count())
        message = with_header(body, next(counter), self.version, self.manufacturer, serial)
        self.client.publish("{}/v2/{}/{}/{}".format(INTERFACE, self.manufacturer, serial, topic), json.dumps(message),
                            qos=0)

    def state(self, serial):
        with self.changed:
            return self.latest.get((serial, "state"))

    def wait(self, predicate, deadline):
        with self.changed:
            while not predicate():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self.changed.wait(min(remaining, 1.0))
        return True

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()
        if self.checker:
            self.checker.close()


def transport_order(order_id, start_pose, pick, drop):
    """From where the vehicle stands to `pick` (the base), then on to
    `drop` (the horizon, released by an update once at the pick)."""
    x, y = start_pose
    start = nearest_station(x, y)
    nodes, stations = [], []
    if start is None:
        # Not on a station: a temporary node where it stands, then on.
        start = min(STATIONS, key=lambda s: distance(STATIONS[s], (x, y)))
        nodes.append({"nodeId": "here-" + order_id, "released": True, "actions": [],
                      "nodePosition": {"x": x, "y": y, "mapId": MAP_ID, "allowedDeviationXY": ON_STATION}})
    stations = shortest_route(start, pick) + shortest_route(pick, drop)[1:]
    nodes += [{"nodeId": s, "released": True, "actions": []} for s in stations]
    released = len(nodes) - (len(stations) - stations.index(pick) - 1)
    for i, entry in enumerate(nodes):
        entry["sequenceId"] = 2 * i
        entry["released"] = i < released
    edges = [{"edgeId": "{}-{}".format(a["nodeId"], b["nodeId"]), "sequenceId": 2 * i + 1,
              "released": i + 1 < released, "startNodeId": a["nodeId"], "endNodeId": b["nodeId"], "actions": []}
             for i, (a, b) in enumerate(zip(nodes, nodes[1:]))]
    return {"orderId": order_id, "orderUpdateId": 0, "nodes": nodes, "edges": edges}


def release_rest(order):
    """The update that releases the horizon, from the decision point on."""
    first = max(i for i, n in enumerate(order["nodes"]) if n["released"])
    nodes = [dict(n, released=True) for n in order["nodes"][first:]]
    edges = [dict(e, released=True) for e in order["edges"][first:]]
    return dict(order, orderUpdateId=1, nodes=nodes, edges=edges)


def describe(order):
    return " ".join(n["nodeId"] + ("" if n["released"] else "?") for n in order["nodes"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--broker", required=True, help="HOST:PORT of the MQTT broker")
    parser.add_argument("--vehicles", required=True, help="serial numbers, comma-separated")
    parser.add_argument("--validator", help="the message validator to check what the vehicles send with")
    parser.add_argument("--manufacturer", default="Tolv")
    parser.add_argument("--version", default="2.1.0")
    parser.add_argument("--timeout", type=float, default=240.0, help="s for the whole demo")
    args = parser.parse_args()
    host, _, port = args.broker.rpartition(":")
    serials = args.vehicles.split(",")
    fleet = Fleet(host, int(port), args.manufacturer, args.version, args.validator, serials)
    deadline = time.monotonic() + args.timeout
    try:
        if not fleet.wait(lambda: all(fleet.state(s) for s in serials), time.monotonic() + CONNECT_TIMEOUT):
            say("not every vehicle reported within {} s".format(CONNECT_TIMEOUT))
            return 1
        return run(fleet, serials, deadline)
    finally:
        fleet.close()
        if fleet.problems:
            say("{} messages broke the rules".format(len(fleet.problems)))


# What each vehicle does, in the order of the serial numbers: the first
# docks on the charging board it starts at; the others carry a load from a
# pick station (the end of the base: the vehicle stops there until the rest
# is released) to a drop station, one of them paused on the way and one
# cancelled. The routes are apart, so the vehicles of the one warehouse do
# not block each other.
JOBS = [
    {"charge": True},
    {"pick": "E1", "drop": "E2", "pause": True},
    {"pick": "P1", "drop": "P2", "cancel": True},
    {"pick": "W4", "drop": "dispatch"},
]  # type: List[Dict[str, Any]]


def instant(fleet, serial, action_type, action_id):
    fleet.send(serial, "instantActions", {"actions": [{"actionType": action_type, "actionId": action_id,
                                                       "blockingType": "HARD"}]})
    say("-> {} {}".format(serial, action_type))


def run(fleet, serials, deadline):
    jobs = {serial: dict(JOBS[i % len(JOBS)]) for i, serial in enumerate(serials)}
    for i, (serial, job) in enumerate(jobs.items()):
        if job.get("charge"):
            instant(fleet, serial, "startCharging", "charge")
            continue
        position = fleet.state(serial)["agvPosition"]
        job["order"] = transport_order("transport-{}".format(i + 1), (position["x"], position["y"]), job["pick"],
                                       job["drop"])
        fleet.send(serial, "order", job["order"])
        say("-> {} order {}: {}   (? = horizon)".format(serial, job["order"]["orderId"], describe(job["order"])))

    def finished(serial, job, state):
        if job.get("charge"):
            return any(a["actionId"] == "charge" and a["actionStatus"] in ("FINISHED", "FAILED")
                       for a in state["actionStates"])
        order = job["order"]
        at_rest = state["orderId"] == order["orderId"] and not state["nodeStates"] and not state["driving"]
        if job.get("cancel"):
            return at_rest and job.get("cancelled", False)
        return at_rest and state["lastNodeId"] == order["nodes"][-1]["nodeId"]

    while not all(finished(serial, job, fleet.state(serial)) for serial, job in jobs.items()):
        if time.monotonic() > deadline:
            say("the demo ran out of time")
            return 1
        for serial, job in jobs.items():
            state = fleet.state(serial)
            order = job.get("order")
            if order is None or state["orderId"] != order["orderId"]:
                continue
            decision = max(n["sequenceId"] for n in order["nodes"] if n["released"])
            if not job.get("cancel") and not job.get("released") and state["lastNodeSequenceId"] == decision:
                job["released"] = True
                update = release_rest(order)
                fleet.send(serial, "order", update)
                say("-> {} update {}/1 from the decision point: {}".format(serial, order["orderId"],
                                                                          describe(update)))
            if job.get("pause") and state["driving"] and "paused_at" not in job:
                job["paused_at"] = time.monotonic()
                instant(fleet, serial, "startPause", "pause")
            if job.get("pause") and "paused_at" in job and not job.get("resumed") and \
                    time.monotonic() - job["paused_at"] > PAUSE_SECONDS:
                job["resumed"] = True
                instant(fleet, serial, "stopPause", "resume")
            if job.get("cancel") and state["driving"] and not job.get("cancelled"):
                job["cancelled"] = True
                instant(fleet, serial, "cancelOrder", "cancel")
        fleet.wait(lambda: False, time.monotonic() + 0.2)
    say("every vehicle did its part")
    return 1 if fleet.problems else 0


if __name__ == "__main__":
    sys.exit(main())
