"""A master control that keeps a plant moving: a demonstration and a load
generator for the plant run (tests/plant, bench/plant.py), not a product.

It speaks VDA 5050 over MQTT to every vehicle of the plant, through any node
of a broker cluster, and
- dispatches transport orders, each from where the vehicle stands to a pick
  station and on to a drop station, and sends a vehicle whose battery is
  low to a charging station (startCharging at the node);
- reserves the nodes and edges of the road network, so that no two
  vehicles are released onto the same one: an order's base goes as far as
  this vehicle holds the reservations, the rest is horizon, and order
  updates extend the base as reservations free up behind other vehicles
  (VDA 5050's base and horizon);
- treats a vehicle whose state is overdue (--state-timeout) as lost,
  whatever its connection topic says: a broker node that dies fires no
  wills, so the connection topic alone would keep a dead vehicle ONLINE.

    /usr/bin/python3 plant_control.py --brokers HOST:PORT[,HOST:PORT...] --vehicles tolv-1,tolv-2 \\
        [--layout FILE] [--state-timeout 3] [--duration 60]

The layout (--layout) is JSON: {"mapId": ..., "stations": {ID: {"x": .., "y": .., "role": "pick" |
"drop" | "charge" | "park" | "way"}}, "paths": [{"from": ID, "to": ID, "oneWay": bool}]}; without
it, the sample warehouse's stations and paths (master_control.py). Vehicles that do not stand on a
station are left where they are: a free drive onto the network could cross a reserved node.

Prints one JSON object a line on standard output, for the plant run to
read: {"event": "connected" (to a broker node) | "dispatched" | "accepted" | "lost" | "back" | "online" |
"finished" | "waiting" | "twice",
"serial": ..., "t": monotonic seconds, ...}. Standard input takes "probe" (every vehicle gets an
order or an order update at once, to show it takes orders) and "stop". Runs under Debian's Python 3
with python3-paho-mqtt."""
import argparse
import heapq
import itertools
import json
import math
import random
import sys
import threading
import time

import paho.mqtt.client as mqtt  # type: ignore

INTERFACE = "uagv"
ON_NODE = 0.5             # m: a vehicle this close to a station stands on it
LOW_BATTERY = 30.0        # % below which a vehicle is sent to charge
STEP = 0.1                # s between two rounds of dispatching
RECONNECT_AFTER = 1.0     # s without the broker before the next node is tried
KEEP_ALIVE = 5            # s, MQTT keep-alive of this client
WAITING_REPORT = 30.0     # s a vehicle may wait for a reservation before it is reported
# s after which an order or update that no state shows is sent again: QoS 0
# loses it when the vehicle's broker node dies on the way.
RESEND_AFTER = 2.0


def say(event, serial=None, **fields):
    record = dict(event=event, t=round(time.monotonic(), 3), **fields)
    if serial is not None:
        record["serial"] = serial
    print(json.dumps(record), flush=True)


class Network:
    """Stations and the paths between them; routes by Dijkstra."""

    def __init__(self, map_id, stations, paths):
        self.map_id = map_id
        self.stations = stations                       # id -> {"x", "y", "role"}
        self.links = {station: [] for station in stations}
        for path in paths:
            self.links[path["from"]].append(path["to"])
            if not path.get("oneWay"):
                self.links[path["to"]].append(path["from"])

    @classmethod
    def load(cls, path):
        with open(path) as file:
            layout = json.load(file)
        return cls(layout["mapId"], layout["stations"], layout["paths"])

    @classmethod
    def sample_warehouse(cls):
        import master_control as sample
        roles = {"charger": "charge", "P1": "pick", "P3": "pick", "E2": "drop", "dispatch": "drop"}
        stations = {name: {"x": x, "y": y, "role": roles.get(name, "way")}
                    for name, (x, y) in sample.STATIONS.items()}
        paths = [{"from": a, "to": b} for a, b in sample.TWO_WAY] + \
                [{"from": a, "to": b, "oneWay": True} for a, b in sample.ONE_WAY]
        return cls(sample.MAP_ID, stations, paths)

    def with_role(self, role):
        return sorted(name for name, station in self.stations.items() if station.get("role") == role)

    def position(self, station):
        return self.stations[station]["x"], self.stations[station]["y"]

    def station_at(self, x, y):
        best = min(self.stations, key=lambda s: math.hypot(x - self.position(s)[0], y - self.position(s)[1]))
        spot = self.position(best)
        return best if math.hypot(x - spot[0], y - spot[1]) <= ON_NODE else None

    def route(self, start, goal):
        queue, seen = [(0.0, start, [start])], set()
        while queue:
            cost, station, route = heapq.heappop(queue)
            if station == goal:
                return route
            if station in seen:
                continue
            seen.add(station)
            for nxt in self.links[station]:
                step = math.hypot(*(a - b for a, b in zip(self.position(station), self.position(nxt))))
                heapq.heappush(queue, (cost + step, nxt, route + [nxt]))
        return None


def edge_key(a, b):
    """An edge is one resource both ways: two vehicles never meet on it."""
    return ("edge",) + tuple(sorted((a, b)))


class Reservations:
    """Who holds each node and edge; a vehicle holds what it stands on and
    what it has been released onto, until it has passed it."""

    def __init__(self):
        self.owner = {}

    def take(self, serial, keys):
        """All of `keys` for `serial`, or none of them."""
        if any(self.owner.get(key, serial) != serial for key in keys):
            return False
        for key in keys:
            self.owner[key] = serial
        return True

    def free(self, serial, keys):
        for key in keys:
            if self.owner.get(key) == serial:
                del self.owner[key]


class Vehicle:
    def __init__(self, serial):
        self.serial = serial
        self.state = None
        self.seen = None          # monotonic time of its last state
        self.lost = False
        self.online = False
        self.route = None         # station ids of the current order
        self.order_id = None
        self.update_id = 0
        self.released = 0         # route[:released] is the base
        self.sent_released = 0    # the base of the last order or update sent
        self.pending = None       # (orderId, orderUpdateId, body, sent at): no state shows it yet
        self.progress = {}        # orderId -> the furthest lastNodeSequenceId seen
        self.passed = 0           # route[:passed] lies behind the vehicle
        self.charging = False
        self.waiting_since = None
        self.finished_orders = set()


class PlantControl:
    def __init__(self, brokers, manufacturer, version, serials, network, state_timeout):
        self.brokers, self.manufacturer, self.version = brokers, manufacturer, version
        self.network, self.state_timeout = network, state_timeout
        self.vehicles = {serial: Vehicle(serial) for serial in serials}
        self.reservations = Reservations()
        self.lock = threading.Lock()
        self.header_ids = {}
        self.orders = itertools.count(1)
        self.random = random.Random(5050)
        self.node = 0
        self.disconnected_since = None
        self.client = self.open_next()

    # -- the broker ------------------------------------------------------
    def connect(self):
        self.client.loop_stop()
        self.client.disconnect()
        self.client = self.open_next()

    def open_next(self):
        """A client of the next broker node, connecting."""
        host, _, port = self.brokers[self.node % len(self.brokers)].rpartition(":")
        self.node += 1
        client = mqtt.Client(client_id="tolv-plant-control", clean_session=True)
        base = "{}/v2/{}/+/".format(INTERFACE, self.manufacturer)
        client.on_connect = lambda c, *_: self.connected(c, base, "{}:{}".format(host, port))
        client.on_message = self.received
        client.on_disconnect = lambda *_: setattr(self, "disconnected_since", time.monotonic())
        self.disconnected_since = None
        try:
            client.connect(host, int(port), keepalive=KEEP_ALIVE)
        except OSError:
            self.disconnected_since = time.monotonic()
        client.loop_start()
        return client

    def connected(self, client, base, broker):
        client.subscribe([(base + "state", 0), (base + "connection", 0)])
        say("connected", broker=broker)
        # States missed while this master control had no broker are not
        # the vehicles' fault: their time-out starts again now.
        now = time.monotonic()
        with self.lock:
            for vehicle in self.vehicles.values():
                if vehicle.seen is not None:
                    vehicle.seen = max(vehicle.seen, now)

    def received(self, client, userdata, message):
        serial, topic = message.topic.split("/")[3:5]
        vehicle = self.vehicles.get(serial)
        if vehicle is None:
            return
        try:
            body = json.loads(message.payload.decode("utf-8"))
        except ValueError:
            return
        with self.lock:
            if topic == "connection":
                online = body.get("connectionState") == "ONLINE"
                if online and not vehicle.online:
                    say("online", serial)
                vehicle.online = online
            elif topic == "state":
                self.on_state(vehicle, body)

    def send(self, serial, topic, body):
        counter = self.header_ids.setdefault((serial, topic), itertools.count())
        body = dict(body, headerId=next(counter), timestamp=time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime()),
                    version=self.version, manufacturer=self.manufacturer, serialNumber=serial)
        self.client.publish("{}/v2/{}/{}/{}".format(INTERFACE, self.manufacturer, serial, topic), json.dumps(body),
                            qos=0)

    # -- what the vehicles report ------------------------------------------
    def on_state(self, vehicle, state):
        vehicle.state, vehicle.seen = state, time.monotonic()
        if vehicle.lost:
            vehicle.lost = False
            say("back", vehicle.serial)
        order_id, sequence = state.get("orderId"), state.get("lastNodeSequenceId", 0)
        pending = vehicle.pending
        if pending and (order_id, state.get("orderUpdateId")) == pending[:2]:
            vehicle.pending = None
            say("accepted", vehicle.serial, orderId=order_id, orderUpdateId=pending[1],
                after=round(time.monotonic() - pending[3], 3))
        # An order carried out twice shows as its progress starting over.
        if sequence < vehicle.progress.get(order_id, 0):
            say("twice", vehicle.serial, orderId=order_id)
        vehicle.progress[order_id] = max(sequence, vehicle.progress.get(order_id, 0))
        if vehicle.route is None or order_id != vehicle.order_id:
            return
        # Sequence ids are 2 * index for nodes: the vehicle has reached route[k].
        reached = state.get("lastNodeSequenceId", 0) // 2
        if reached > vehicle.passed and reached < len(vehicle.route):
            passed = self.route_keys(vehicle.route, vehicle.passed, reached)
            # A route may come back the way it went: what its base still
            # holds ahead stays held.
            last = vehicle.released - 1
            ahead = self.route_keys(vehicle.route, reached, last) | {("node", vehicle.route[last])}
            self.reservations.free(vehicle.serial, passed - ahead)
            vehicle.passed = reached
        done = not state.get("nodeStates") and not state.get("driving") and vehicle.released == len(vehicle.route)
        if done and vehicle.order_id not in vehicle.finished_orders:
            vehicle.finished_orders.add(vehicle.order_id)
            say("finished", vehicle.serial, orderId=vehicle.order_id)
            if self.network.stations[vehicle.route[-1]].get("role") == "charge":
                vehicle.charging = True
            vehicle.route = None

    @staticmethod
    def route_keys(route, first, last):
        """The nodes route[first:last] and the edges from each to the next."""
        keys = set()
        for k in range(first, last):
            keys |= {("node", route[k]), edge_key(route[k], route[k + 1])}
        return keys

    # -- dispatching --------------------------------------------------------
    def step(self):
        if self.disconnected_since is not None:
            if time.monotonic() - self.disconnected_since > RECONNECT_AFTER:
                self.connect()
            return   # nothing to send through, and no state can come
        now = time.monotonic()
        with self.lock:
            for vehicle in self.vehicles.values():
                if vehicle.seen is None:
                    continue
                if not vehicle.lost and now - vehicle.seen > self.state_timeout:
                    vehicle.lost = True
                    say("lost", vehicle.serial, overdue=round(now - vehicle.seen, 3))
                if vehicle.pending and now - vehicle.pending[3] > RESEND_AFTER:
                    self.send(vehicle.serial, "order", vehicle.pending[2])
                    vehicle.pending = vehicle.pending[:3] + (now,)
                elif vehicle.lost:
                    continue   # it keeps what it holds: it may still stand there
                elif vehicle.route is None:
                    self.dispatch(vehicle)
                else:
                    self.extend(vehicle, now)

    def dispatch(self, vehicle):
        state = vehicle.state
        position = state.get("agvPosition") or {}
        here = self.network.station_at(position.get("x", 1e9), position.get("y", 1e9))
        if here is None or state.get("nodeStates") or state.get("driving"):
            return
        if not self.reservations.take(vehicle.serial, [("node", here)]):
            return
        charge = (state.get("batteryState") or {}).get("batteryCharge", 100.0)
        if charge < LOW_BATTERY and not vehicle.charging:
            goals = [self.random.choice(self.network.with_role("charge"))]
        else:
            vehicle.charging = False
            goals = [self.random.choice(self.network.with_role("pick")),
                     self.random.choice(self.network.with_role("drop"))]
        route = [here]
        for goal in goals:
            leg = self.network.route(route[-1], goal)
            if leg is None:
                return
            route += leg[1:]
        if len(route) < 2:
            return
        vehicle.route, vehicle.order_id, vehicle.update_id = route, "plant-{}".format(next(self.orders)), 0
        vehicle.released, vehicle.passed = 1, 0
        vehicle.waiting_since = time.monotonic()
        self.release(vehicle)
        self.send_order(vehicle)
        say("dispatched", vehicle.serial, orderId=vehicle.order_id, route=route)

    def release(self, vehicle):
        """Takes the reservations of the next nodes and edges for as long as
        they are free; returns whether the base grew."""
        grew = False
        route = vehicle.route
        while vehicle.released < len(route):
            k = vehicle.released
            if not self.reservations.take(vehicle.serial, [edge_key(route[k - 1], route[k]), ("node", route[k])]):
                break
            vehicle.released += 1
            grew = True
        return grew

    def extend(self, vehicle, now):
        if vehicle.pending is None and vehicle.released < len(vehicle.route) and self.release(vehicle):
            vehicle.update_id += 1
            vehicle.waiting_since = now
            self.send_order(vehicle)
        elif vehicle.released < len(vehicle.route) and now - vehicle.waiting_since > WAITING_REPORT:
            vehicle.waiting_since = now
            say("waiting", vehicle.serial, orderId=vehicle.order_id, at=vehicle.route[vehicle.released - 1])

    def order_body(self, vehicle):
        """The order from the decision point on (all of it for a new order):
        an update repeats the last released node of the base first."""
        first = 0 if vehicle.update_id == 0 else vehicle.sent_released - 1
        route = vehicle.route
        nodes, edges = [], []
        for k in range(first, len(route)):
            node = {"nodeId": route[k], "sequenceId": 2 * k, "released": k < vehicle.released, "actions": []}
            x, y = self.network.position(route[k])
            node["nodePosition"] = {"x": x, "y": y, "mapId": self.network.map_id, "allowedDeviationXY": ON_NODE}
            if k == len(route) - 1 and self.network.stations[route[k]].get("role") == "charge":
                node["actions"].append({"actionType": "startCharging", "actionId": vehicle.order_id + "-charge",
                                        "blockingType": "HARD"})
            nodes.append(node)
            if k + 1 < len(route):
                edges.append({"edgeId": "{}-{}".format(route[k], route[k + 1]), "sequenceId": 2 * k + 1,
                              "released": k + 1 < vehicle.released, "startNodeId": route[k],
                              "endNodeId": route[k + 1], "actions": []})
        return {"orderId": vehicle.order_id, "orderUpdateId": vehicle.update_id, "nodes": nodes, "edges": edges}

    def send_order(self, vehicle, body=None):
        body = body or self.order_body(vehicle)
        self.send(vehicle.serial, "order", body)
        vehicle.pending = (body["orderId"], body["orderUpdateId"], body, time.monotonic())
        vehicle.sent_released = vehicle.released

    def probe(self):
        """Every vehicle gets an order now, resent until a state shows it (a
        lost one's too, for when it is back): an update of the order it
        drives (the same base, the next update id), or a one-node order
        where it stands."""
        with self.lock:
            for vehicle in self.vehicles.values():
                if vehicle.state is None:
                    continue
                if vehicle.route is not None:
                    vehicle.update_id += 1
                    self.send_order(vehicle)
                    continue
                position = vehicle.state.get("agvPosition") or {}
                if "x" not in position:
                    continue
                probe_id = "probe-{}".format(next(self.orders))
                node = {"nodeId": "here", "sequenceId": 0, "released": True, "actions": [],
                        "nodePosition": {"x": position["x"], "y": position["y"], "mapId": position["mapId"],
                                         "allowedDeviationXY": ON_NODE}}
                self.send_order(vehicle, {"orderId": probe_id, "orderUpdateId": 0, "nodes": [node], "edges": []})
                say("dispatched", vehicle.serial, orderId=probe_id, route=[])

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def read_commands(control, stop):
    for line in sys.stdin:
        if line.strip() == "probe":
            control.probe()
        elif line.strip() == "stop":
            break
    stop.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--brokers", required=True, help="HOST:PORT of each broker node, comma-separated")
    parser.add_argument("--vehicles", required=True, help="serial numbers, comma-separated")
    parser.add_argument("--layout", help="the plant's stations and paths (JSON); default: the sample warehouse")
    parser.add_argument("--manufacturer", default="Tolv")
    parser.add_argument("--version", default="2.1.0")
    parser.add_argument("--state-timeout", type=float, default=3.0, help="s without a state: the vehicle is lost")
    parser.add_argument("--duration", type=float, default=3600.0, help="s to run at most")
    args = parser.parse_args()
    network = Network.load(args.layout) if args.layout else Network.sample_warehouse()
    control = PlantControl(args.brokers.split(","), args.manufacturer, args.version, args.vehicles.split(","),
                           network, args.state_timeout)
    stop = threading.Event()
    threading.Thread(target=read_commands, args=(control, stop), daemon=True).start()
    deadline = time.monotonic() + args.duration
    try:
        while not stop.is_set() and time.monotonic() < deadline:
            control.step()
            stop.wait(STEP)
    finally:
        control.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
