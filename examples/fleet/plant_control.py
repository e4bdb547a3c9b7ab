"""A master control that keeps a plant moving: a demonstration and a load
generator for the plant run (tests/plant, bench/plant.py), not a product.

It speaks VDA 5050 over MQTT to every vehicle of the plant, through any node
of a broker cluster, and
- dispatches transport orders, each from where the vehicle stands to a pick
  station, on to a drop station and back to the parking spot it started
  on, and sends a vehicle whose battery is low to a free charging station
  (startCharging at the node); --active caps the orders under way;
- reserves the nodes and edges of the road network, so that no two
  vehicles are released onto the same one: an order's base goes as far as
  this vehicle holds the reservations, the rest is horizon, and order
  updates extend the base as reservations free up behind other vehicles
  (VDA 5050's base and horizon), never more than BASE_AHEAD ahead of it,
  with the next HORIZON nodes as horizon. A base never ends inside a spur (a
  parking spot, charger or drop station and its lane node) unless the
  order ends there: the spur, its lane node and the way out are taken at
  once, so no vehicle waits where it shuts another in;
- treats a vehicle whose state is overdue (--state-timeout) as lost,
  whatever its connection topic says: a broker node that dies fires no
  wills, so the connection topic alone would keep a dead vehicle ONLINE.

    /usr/bin/python3 plant_control.py --brokers HOST:PORT[,HOST:PORT...] --vehicles tolv-1,tolv-2 \\
        [--plant-map FILE | --layout FILE] [--active N] [--state-timeout 3] [--duration 60]

--plant-map reads tolv-sim --plant's stations and paths from the map file
that `tolv-sim-warehouse --plant N --data-dir DIR` writes for the same N.
The layout (--layout) is JSON: {"mapId": ..., "stations": {ID: {"x": .., "y": .., "role": "pick" |
"drop" | "charge" | "park" | "way"}}, "paths": [{"from": ID, "to": ID, "oneWay": bool}]}; without
it, the sample warehouse's stations and paths (master_control.py). Vehicles that do not stand on a
station are left where they are: a free drive onto the network could cross a reserved node.

Prints one JSON object a line on standard output, for the plant run to
read: {"event": "connected" (to a broker node) | "dispatched" | "accepted" | "lost" | "back" | "online" |
"finished" | "waiting" | "twice" | "moving" (the first state driving an order, "after" its first
released edge went out) | "pausing" | "paused" (standing, "after" startPause went out) | "closest"
(a new least distance between two vehicles), "serial": ..., "t": monotonic seconds, ...}. Standard
input takes "probe" (every vehicle gets an order or an order update at once, to show it takes
orders), "pause N" (startPause for N driving vehicles), "resume" and "stop". Runs under Debian's Python 3
with python3-paho-mqtt."""
import argparse
import itertools
import json
import math
import random
import sys
import threading
import time

import paho.mqtt.client as mqtt  # type: ignore

import road_network

INTERFACE = "uagv"
# tolv-sim's station types as this master control uses them.
PLANT_ROLES = {"parking": "park", "charging": "charge", "pick": "pick", "drop": "drop"}
ON_NODE = 0.5             # m: a vehicle this close to a station stands on it
LOW_BATTERY = 30.0        # % below which a vehicle is sent to charge
STEP = 0.1                # s between two rounds of dispatching
RECONNECT_AFTER = 1.0     # s without the broker before the next node is tried
KEEP_ALIVE = 5            # s, MQTT keep-alive of this client
WAITING_REPORT = 30.0     # s a vehicle may wait for a reservation before it is reported
# s after which an order or update that no state shows is sent again: QoS 0
# loses it when the vehicle's broker node dies on the way.
RESEND_AFTER = 2.0
# m of route a base reaches past the node a vehicle last passed: enough to
# drive on without braking while updates come, little enough that a vehicle
# does not hold a lane that others could use before it gets there.
BASE_AHEAD = 8.0
# Nodes of horizon an order carries past its base: the rest of a route
# across a plant (hundreds of nodes) would go out again with every update,
# and the vehicle would look each of them up among thousands of stations.
HORIZON = 8
CELL = 2.0                # m: vehicles are compared with those in the cells around theirs
PAIR_WINDOW = 0.2         # s between two driving vehicles' states that are compared


def say(event, serial=None, **fields):
    record = dict(event=event, t=round(time.monotonic(), 3), **fields)
    if serial is not None:
        record["serial"] = serial
    print(json.dumps(record), flush=True)


class Network:
    """Stations and the paths between them."""

    def __init__(self, map_id, stations, paths):
        self.map_id = map_id
        self.stations = stations                       # id -> {"x", "y", "role"}
        self.positions = {name: (station["x"], station["y"]) for name, station in stations.items()}
        self.links = road_network.links_of(
            stations, [(p["from"], p["to"]) for p in paths if not p.get("oneWay")],
            [(p["from"], p["to"]) for p in paths if p.get("oneWay")])
        neighbours = {station: set(nexts) for station, nexts in self.links.items()}
        for station, nexts in self.links.items():
            for nxt in nexts:
                neighbours[nxt].add(station)
        # A spur's end (a parking spot, a charger, a drop station): the only
        # way out is the way in.
        self.dead_ends = {station for station, around in neighbours.items() if len(around) == 1}
        self.by_role = {}
        for name in sorted(stations):
            self.by_role.setdefault(stations[name].get("role"), []).append(name)

    @classmethod
    def load(cls, path):
        with open(path) as file:
            layout = json.load(file)
        return cls(layout["mapId"], layout["stations"], layout["paths"])

    @classmethod
    def plant_map(cls, path):
        """A map file as tolv-sim-warehouse writes it (tolv-sim --plant's plant)."""
        with open(path) as file:
            plant = json.load(file)
        stations = {s["header"]["id"]: {"x": s["pose"]["x"], "y": s["pose"]["y"],
                                        "role": PLANT_ROLES.get(s["type"], "way")} for s in plant["stations"]}
        paths = [{"from": p["start_station_id"], "to": p["end_station_id"], "oneWay": p["use_direction"]}
                 for p in plant["paths"]]
        return cls(plant["map"]["header"]["id"], stations, paths)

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
        return self.by_role.get(role, [])

    def position(self, station):
        return self.positions[station]

    def station_at(self, x, y):
        best = min(self.stations, key=lambda s: math.hypot(x - self.position(s)[0], y - self.position(s)[1]))
        spot = self.position(best)
        return best if math.hypot(x - spot[0], y - spot[1]) <= ON_NODE else None

    def route(self, start, goal):
        return road_network.shortest_route(self.links, self.positions, start, goal)

    def may_stop(self, route, k):
        """Whether a base may end at route[k]: not in a spur, nor on the lane
        node a spur leaves from when the route turns into it, since a vehicle
        standing there shuts the spur's vehicle in (and the spur's end may
        be held by a vehicle that has to come out first)."""
        if k == len(route) - 1:
            return True
        return route[k] not in self.dead_ends and route[k + 1] not in self.dead_ends


def edge_key(a, b):
    """An edge is one resource both ways: two vehicles never meet on it."""
    return ("edge",) + tuple(sorted((a, b)))


class Reservations:
    """Who holds each node and edge; a vehicle holds what it stands on and
    what it has been released onto, until it has passed it."""

    def __init__(self):
        self.owner = {}

    def take(self, serial, keys):
        """All of `keys` for `serial` (returns None), or none of them: then
        returns who holds the first that another holds."""
        for key in keys:
            holder = self.owner.get(key, serial)
            if holder != serial:
                return holder
        for key in keys:
            self.owner[key] = serial
        return None

    def free(self, serial, keys):
        for key in keys:
            if self.owner.get(key) == serial:
                del self.owner[key]


class Closest:
    """The least distance between two vehicles over the run, from their
    states. A standing vehicle is where its last state put it until the next
    (a state goes out when it starts); a driving one only at its state's
    moment, so two driving vehicles are compared only when their states are
    at most PAIR_WINDOW apart."""

    def __init__(self):
        self.cells = {}           # (column, row) -> {serial: (x, y, driving, seen)}
        self.where = {}           # serial -> its cell
        self.least = None

    def saw(self, serial, x, y, driving, seen):
        cell = (int(x // CELL), int(y // CELL))
        old = self.where.get(serial)
        if old is not None:
            del self.cells[old][serial]
        self.cells.setdefault(cell, {})[serial] = (x, y, driving, seen)
        self.where[serial] = cell
        for column in (cell[0] - 1, cell[0], cell[0] + 1):
            for row in (cell[1] - 1, cell[1], cell[1] + 1):
                for other, (ox, oy, other_driving, other_seen) in self.cells.get((column, row), {}).items():
                    if other == serial or (other_driving and seen - other_seen > PAIR_WINDOW):
                        continue
                    apart = math.hypot(x - ox, y - oy)
                    if self.least is None or apart < self.least:
                        self.least = apart
                        say("closest", serial, other=other, distance=round(apart, 3))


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
        self.home = None          # the parking spot it first stood on, where its orders end
        self.at = None            # the station it stands on between orders
        self.motion_from = None   # (orderId, when the first edge went out released)
        self.pause = None         # (actionId, when startPause went out) until it stands
        self.paused = False
        self.blocked_by = None    # the vehicle holding what its base needs next


class PlantControl:
    def __init__(self, brokers, manufacturer, version, serials, network, state_timeout, active=None,
                 base_ahead=BASE_AHEAD):
        self.brokers, self.manufacturer, self.version = brokers, manufacturer, version
        self.network, self.state_timeout, self.base_ahead = network, state_timeout, base_ahead
        self.random = random.Random(5050)
        # Orders under way at most: a plant whose every vehicle drives at
        # once fills its lanes, and a full loop of lanes locks.
        self.active = active or len(serials)
        # Round-robin, who gets the next order: shuffled, so that the first
        # orders do not all leave from one parking lane.
        self.idle = list(serials)
        self.random.shuffle(self.idle)
        self.closest = Closest()
        self.vehicles = {serial: Vehicle(serial) for serial in serials}
        self.reservations = Reservations()
        self.lock = threading.Lock()
        self.header_ids = {}
        self.orders = itertools.count(1)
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
        position = state.get("agvPosition") or {}
        if "x" in position:
            self.closest.saw(vehicle.serial, position["x"], position["y"], bool(state.get("driving")), vehicle.seen)
            if vehicle.home is None:
                vehicle.home = vehicle.at = self.network.station_at(position["x"], position["y"])
        if vehicle.motion_from and state.get("driving") and state.get("orderId") == vehicle.motion_from[0]:
            say("moving", vehicle.serial, orderId=vehicle.motion_from[0],
                after=round(vehicle.seen - vehicle.motion_from[1], 3))
            vehicle.motion_from = None
        if vehicle.pause and state.get("paused") and not state.get("driving"):
            say("paused", vehicle.serial, after=round(vehicle.seen - vehicle.pause[1], 3))
            vehicle.pause = None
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
            vehicle.at, vehicle.route = vehicle.route[-1], None
            self.idle.append(vehicle.serial)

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
                elif vehicle.lost or vehicle.paused:
                    continue   # it keeps what it holds: it may still stand there
                elif vehicle.route is not None:
                    self.extend(vehicle, now)
            self.dispatch_next()

    def dispatch_next(self):
        """Orders for idle vehicles, oldest idle first, up to the cap."""
        under_way = len(self.vehicles) - len(self.idle)
        for _ in range(len(self.idle)):
            if under_way >= self.active:
                return
            vehicle = self.vehicles[self.idle.pop(0)]
            if not vehicle.lost and not vehicle.paused and vehicle.state is not None and self.dispatch(vehicle):
                under_way += 1
            else:
                self.idle.append(vehicle.serial)

    def dispatch(self, vehicle):
        """An order for a vehicle that stands on a station: returns whether it went out."""
        state, here = vehicle.state, vehicle.at
        if here is None or state.get("nodeStates") or state.get("driving"):
            return False
        if self.reservations.take(vehicle.serial, [("node", here)]) is not None:
            return False
        charge = (state.get("batteryState") or {}).get("batteryCharge", 100.0)
        free_chargers = [c for c in self.network.with_role("charge") if ("node", c) not in self.reservations.owner]
        if charge < LOW_BATTERY and not vehicle.charging and free_chargers:
            goals = [self.random.choice(free_chargers)]
        else:
            vehicle.charging = False
            goals = [self.random.choice(self.network.with_role("pick")),
                     self.random.choice(self.network.with_role("drop"))]
            # Back to its own spot, which no other vehicle's route enters.
            if vehicle.home is not None and self.network.stations[vehicle.home].get("role") == "park":
                goals.append(vehicle.home)
        route = [here]
        for goal in goals:
            leg = self.network.route(route[-1], goal)
            if leg is None:
                return False
            route += leg[1:]
        if len(route) < 2:
            return False
        vehicle.route, vehicle.order_id, vehicle.update_id = route, "plant-{}".format(next(self.orders)), 0
        vehicle.released, vehicle.passed = 1, 0
        vehicle.waiting_since = time.monotonic()
        self.release(vehicle)
        self.send_order(vehicle)
        say("dispatched", vehicle.serial, orderId=vehicle.order_id, route=route)
        return True

    def release(self, vehicle):
        """Takes the reservations of the next nodes and edges for as long as
        they are free, up to each node the base may end on at once; returns
        whether the base grew."""
        grew = False
        route = vehicle.route
        while vehicle.released < len(route) and self.ahead(vehicle) < self.base_ahead:
            end = vehicle.released
            while not self.network.may_stop(route, end):
                end += 1
            keys = [key for k in range(vehicle.released, end + 1)
                    for key in (edge_key(route[k - 1], route[k]), ("node", route[k]))]
            vehicle.blocked_by = self.reservations.take(vehicle.serial, keys)
            if vehicle.blocked_by is not None:
                break
            vehicle.released = end + 1
            grew = True
        return grew

    def ahead(self, vehicle):
        """m of the base beyond the node the vehicle last passed."""
        route, positions = vehicle.route, self.network.positions
        return sum(math.hypot(positions[a][0] - positions[b][0], positions[a][1] - positions[b][1])
                   for a, b in zip(route[vehicle.passed:vehicle.released - 1], route[vehicle.passed + 1:vehicle.released]))

    def extend(self, vehicle, now):
        if vehicle.released == len(vehicle.route) or self.ahead(vehicle) >= self.base_ahead:
            vehicle.waiting_since = now   # it has all the base it may have: it waits for nobody
            return
        if vehicle.pending is None and self.release(vehicle):
            vehicle.update_id += 1
            vehicle.waiting_since = now
            self.send_order(vehicle)
        elif now - vehicle.waiting_since > WAITING_REPORT:
            vehicle.waiting_since = now
            say("waiting", vehicle.serial, orderId=vehicle.order_id, at=vehicle.route[vehicle.released - 1],
                behind=vehicle.blocked_by, cycle=self.wait_cycle(vehicle))

    def wait_cycle(self, vehicle):
        """The vehicles that wait for each other in a ring through this one
        (a deadlock no time resolves), or [] if the chain of who waits for
        whom ends at a vehicle that can move."""
        chain, serial = [vehicle.serial], vehicle.blocked_by
        while serial is not None and serial not in chain:
            chain.append(serial)
            serial = self.waits_for(self.vehicles[serial])
        ring = chain[chain.index(serial):] if serial is not None else []
        return ring if vehicle.serial in ring else []

    def waits_for(self, vehicle):
        """Whom the vehicle waits for, or None if it has base left to drive
        (or none to wait for)."""
        route = vehicle.route
        if route is None or vehicle.released == len(route) or vehicle.passed < vehicle.released - 1:
            return None
        return vehicle.blocked_by

    def order_body(self, vehicle):
        """The order from the decision point on (from the start for a new
        order) and HORIZON nodes of horizon: an update repeats the last
        released node of the base first."""
        first = 0 if vehicle.update_id == 0 else vehicle.sent_released - 1
        route = vehicle.route
        last = min(len(route), vehicle.released + HORIZON)
        nodes, edges = [], []
        for k in range(first, last):
            node = {"nodeId": route[k], "sequenceId": 2 * k, "released": k < vehicle.released, "actions": []}
            x, y = self.network.position(route[k])
            node["nodePosition"] = {"x": x, "y": y, "mapId": self.network.map_id, "allowedDeviationXY": ON_NODE}
            if k == len(route) - 1 and self.network.stations[route[k]].get("role") == "charge":
                node["actions"].append({"actionType": "startCharging", "actionId": vehicle.order_id + "-charge",
                                        "blockingType": "HARD"})
            nodes.append(node)
            if k + 1 < last:
                edges.append({"edgeId": "{}-{}".format(route[k], route[k + 1]), "sequenceId": 2 * k + 1,
                              "released": k + 1 < vehicle.released, "startNodeId": route[k],
                              "endNodeId": route[k + 1], "actions": []})
        return {"orderId": vehicle.order_id, "orderUpdateId": vehicle.update_id, "nodes": nodes, "edges": edges}

    def send_order(self, vehicle, body=None):
        if body is None:
            body = self.order_body(vehicle)
            first_edge = vehicle.released > 1 and (vehicle.update_id == 0 or vehicle.sent_released <= 1)
            if first_edge:
                # Order-to-motion runs from the first message that lets it drive.
                vehicle.motion_from = (body["orderId"], time.monotonic())
            vehicle.sent_released = vehicle.released
        self.send(vehicle.serial, "order", body)
        vehicle.pending = (body["orderId"], body["orderUpdateId"], body, time.monotonic())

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

    def pause(self, count):
        """startPause for up to `count` driving vehicles; each is held until "resume"."""
        with self.lock:
            driving = [v for v in self.vehicles.values() if v.state and v.state.get("driving") and not v.lost]
            for vehicle in driving[:count]:
                action_id = "pause-{}".format(next(self.orders))
                vehicle.paused, vehicle.pause = True, (action_id, time.monotonic())
                say("pausing", vehicle.serial)
                self.send(vehicle.serial, "instantActions", {"actions": [
                    {"actionType": "startPause", "actionId": action_id, "blockingType": "HARD"}]})

    def resume(self):
        with self.lock:
            for vehicle in self.vehicles.values():
                if vehicle.paused:
                    vehicle.paused, vehicle.pause = False, None
                    self.send(vehicle.serial, "instantActions", {"actions": [
                        {"actionType": "stopPause", "actionId": "resume-{}".format(next(self.orders)),
                         "blockingType": "HARD"}]})

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def read_commands(control, stop):
    for line in sys.stdin:
        command = line.split()
        if command == ["probe"]:
            control.probe()
        elif command[:1] == ["pause"] and len(command) == 2 and command[1].isdigit():
            control.pause(int(command[1]))
        elif command == ["resume"]:
            control.resume()
        elif command == ["stop"]:
            break
    stop.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--brokers", required=True, help="HOST:PORT of each broker node, comma-separated")
    parser.add_argument("--vehicles", required=True, help="serial numbers, comma-separated")
    parser.add_argument("--layout", help="the plant's stations and paths (JSON); default: the sample warehouse")
    parser.add_argument("--plant-map", help="the map file that tolv-sim-warehouse --plant writes (instead of --layout)")
    parser.add_argument("--active", type=int, help="orders under way at most (default: one for every vehicle)")
    parser.add_argument("--manufacturer", default="Tolv")
    parser.add_argument("--version", default="2.1.0")
    parser.add_argument("--state-timeout", type=float, default=3.0, help="s without a state: the vehicle is lost")
    parser.add_argument("--duration", type=float, default=3600.0, help="s to run at most")
    args = parser.parse_args()
    if args.plant_map:
        network = Network.plant_map(args.plant_map)
    else:
        network = Network.load(args.layout) if args.layout else Network.sample_warehouse()
    control = PlantControl(args.brokers.split(","), args.manufacturer, args.version, args.vehicles.split(","),
                           network, args.state_timeout, args.active)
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
