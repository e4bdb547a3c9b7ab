"""What the VDA 5050 suites share: a mosquitto broker of their own, tolv-sim
controllers, the adapter, and a master control that checks every message it
receives (vda_fields.FieldChecker) and the header ids per topic.

Run by Debian's /usr/bin/python3, which has paho-mqtt. The environment
names the programs (TOLV_SIM, TOLV_VDA5050, MOSQUITTO), the sample
warehouse (TOLV_WAREHOUSE) and the message validator (VDA5050_VALIDATOR)."""
import collections
import getpass
import itertools
import json
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt  # type: ignore

from tolvkit.simulator import Simulator
from vda_fields import FieldChecker, with_header

INTERFACE = "uagv"
MANUFACTURER = "Tolv"
CONTROLLER_PASSWORD_VARIABLE = "TOLV_VDA_TEST_PASSWORD"
# tolv-sim's development login.
CONTROLLER_USER, CONTROLLER_PASSWORD = "admin", "admin"
TIME_SCALE = 10.0       # simulated seconds per wall second: the drives take a fraction of their time
WAIT = 20.0             # s for anything the suites wait for
START_WAIT = 20.0       # s for a process to start listening
STOP_WAIT = 10.0        # s for a process to end
OUTGOING = ("order", "instantActions")
# A vehicle at W3 of the sample warehouse, facing north along the west corridor.
AT_W3 = (4.0, 13.1, 1.5707963267948966)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, timeout=START_WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the process ended with status {}".format(process.returncode))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port {} after {} s".format(port, timeout))


def raise_descriptor_limit():
    """A connection per vehicle: a large fleet needs more than 1024."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def stop_process(process, sig=signal.SIGTERM):
    if process.poll() is None:
        process.send_signal(sig)
        try:
            process.wait(STOP_WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(STOP_WAIT)
    return process.returncode


class Certificates:
    """A test authority and a broker certificate it signed, for localhost
    and 127.0.0.1, made with openssl in `folder`: ca, certificate and key
    are their files."""

    def __init__(self, folder, name="broker"):
        def path(suffix):
            return os.path.join(folder, "{}-{}".format(name, suffix))
        self.ca, ca_key = path("ca.pem"), path("ca.key")
        self.certificate, self.key = path("cert.pem"), path("cert.key")
        request, extensions = path("cert.csr"), path("cert.ext")
        with open(extensions, "w") as file:
            file.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        for command in (["req", "-x509", *new_key, "-keyout", ca_key, "-out", self.ca, "-days", "2",
                         "-subj", "/CN={} test authority".format(name)],
                        ["req", *new_key, "-keyout", self.key, "-out", request, "-subj", "/CN=localhost"],
                        ["x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
                         "-out", self.certificate, "-days", "2", "-extfile", extensions]):
            subprocess.run(["openssl", *command], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Broker:
    """mosquitto on a free loopback port with a generated configuration; no
    system service, nothing kept on disk. restart() comes back on the same
    port. With `certificates`, it speaks TLS only."""

    def __init__(self, folder, certificates=None):
        self.port = free_port()
        self.config = os.path.join(folder, "mosquitto.conf")
        # Run as root, mosquitto would become the user "mosquitto", who
        # cannot read the owner-only key: it stays the user who made it.
        tls = ("cafile {}\ncertfile {}\nkeyfile {}\nuser {}\n".format(
            certificates.ca, certificates.certificate, certificates.key, getpass.getuser()) if certificates else "")
        with open(self.config, "w") as file:
            file.write("listener {} 127.0.0.1\n{}allow_anonymous true\npersistence false\n"
                       "log_dest none\nmax_queued_messages 100000\n".format(self.port, tls))
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen([os.environ.get("MOSQUITTO", "/usr/sbin/mosquitto"), "-c", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=raise_descriptor_limit)
        wait_for_port(self.port, self.process)

    def kill(self):
        stop_process(self.process, signal.SIGKILL)

    def stop(self):
        stop_process(self.process)


class Adapter:
    """tolv-vda5050 with a generated configuration for `controllers`
    (serial number -> port); stderr goes to a file for the failure report."""

    def __init__(self, folder, broker_port, controllers, version="2.1.0", extra=None):
        self.config = {
            "broker": {"url": "mqtt://127.0.0.1:{}".format(broker_port)},
            "protocol": {"manufacturer": MANUFACTURER, "version": version},
            "intervals": {"visualization": 0.5, "controllerPoll": 0.1},
            "controllerLogin": {"user": CONTROLLER_USER, "passwordEnv": CONTROLLER_PASSWORD_VARIABLE},
            "vehicles": [{"serialNumber": serial, "controller": "127.0.0.1:{}".format(port)}
                         for serial, port in controllers.items()],
        }
        self.config.update(extra or {})
        self.path = os.path.join(folder, "adapter.json")
        with open(self.path, "w") as file:
            json.dump(self.config, file)
        self.log_path = os.path.join(folder, "adapter.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([os.environ["TOLV_VDA5050"], "--config", self.path],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=adapter_environment())

    def stop(self, sig=signal.SIGTERM):
        status = stop_process(self.process, sig)
        self.log.close()
        return status

    def output(self):
        with open(self.log_path, "rb") as file:
            return file.read().decode(errors="replace")


def adapter_environment():
    return dict(os.environ, **{CONTROLLER_PASSWORD_VARIABLE: CONTROLLER_PASSWORD})


class MasterControl:
    """A fleet manager's side over MQTT (paho): sends orders and instant
    actions, records every message of the vehicles, and notes each one that
    breaks the rules (schema, unknown field, header) in `problems`."""

    def __init__(self, broker_port, version="2.1.0", check=True, ca_file=None):
        self.version = version
        # The benchmark leaves the checks out: they would take its CPU.
        self.checker = FieldChecker(os.environ["VDA5050_VALIDATOR"], version) if check else None
        self.received = collections.defaultdict(list)   # (serial, topic) -> [message]
        self.last_header_id = {}
        self.problems = []
        self.changed = threading.Condition()
        self.header_ids = collections.defaultdict(itertools.count)
        self.client = mqtt.Client(client_id="master-control-{}".format(os.getpid()), clean_session=True)
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.client.reconnect_delay_set(min_delay=0.2, max_delay=1)
        if ca_file:
            self.client.tls_set(ca_certs=ca_file)
        self.client.connect("127.0.0.1", broker_port, keepalive=15)
        self.client.loop_start()

    def _on_connect(self, client, userdata, flags, rc):
        client.subscribe("{}/v2/{}/+/+".format(INTERFACE, MANUFACTURER), qos=1)

    def _on_message(self, client, userdata, message):
        levels = message.topic.split("/")
        serial, topic = levels[3], levels[4]
        if topic in OUTGOING:
            return
        try:
            body = json.loads(message.payload.decode("utf-8"))
        except ValueError as error:
            self._problem(serial, topic, "not JSON: {}".format(error))
            return
        for problem in self.checker.problems(topic, body, serial) if self.checker else ():
            self._problem(serial, topic, problem)
        # The broker's will carries the header of the connect: stale by
        # nature. Retained messages come again on every subscription.
        stale = message.retain or body.get("connectionState") == "CONNECTIONBROKEN"
        if not stale and isinstance(body.get("headerId"), int):
            key = (serial, topic)
            if key in self.last_header_id and body["headerId"] <= self.last_header_id[key]:
                self._problem(serial, topic, "headerId {} after {}".format(body["headerId"], self.last_header_id[key]))
            self.last_header_id[key] = body["headerId"]
        body["_received"] = time.monotonic()
        with self.changed:
            self.received[(serial, topic)].append(body)
            self.changed.notify_all()

    def _problem(self, serial, topic, text):
        self.problems.append("{} {}: {}".format(serial, topic, text))

    def stamped(self, serial, topic, body):
        """`body` with the next header of the vehicle's topic."""
        return with_header(body, next(self.header_ids[(serial, topic)]), self.version, MANUFACTURER, serial)

    def topic(self, serial, name):
        return "{}/v2/{}/{}/{}".format(INTERFACE, MANUFACTURER, serial, name)

    def publish(self, serial, topic, payload):
        self.client.publish(self.topic(serial, topic), payload, qos=0).wait_for_publish(WAIT)

    def send_order(self, serial, order):
        """Sends `order` (without header) and returns the message sent."""
        message = self.stamped(serial, "order", order)
        self.publish(serial, "order", json.dumps(message))
        return message

    def send_actions(self, serial, *actions):
        message = self.stamped(serial, "instantActions", {"actions": list(actions)})
        self.publish(serial, "instantActions", json.dumps(message))
        return message

    def messages(self, serial, topic):
        with self.changed:
            return list(self.received[(serial, topic)])

    def mark(self, serial, topic):
        """How many messages of the topic have come so far: wait_for(after=)
        looks only at later ones."""
        return len(self.messages(serial, topic))

    def wait_for(self, serial, topic, predicate, timeout=WAIT, after=0, what="the message awaited"):
        """The first message of `serial`'s `topic` (from number `after` on)
        that satisfies `predicate`; AssertionError after `timeout` s."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for message in self.received[(serial, topic)][after:]:
                    if predicate(message):
                        return message
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    last = self.received[(serial, topic)][-1:] or [None]
                    raise AssertionError("{} {}: no {} within {} s; last: {}".format(
                        serial, topic, what, timeout, json.dumps(last[0])[:1500]))
                self.changed.wait(remaining)

    def state(self, serial, predicate, after=0, timeout=WAIT, what="state awaited"):
        return self.wait_for(serial, "state", predicate, timeout=timeout, after=after, what=what)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()
        if self.checker:
            self.checker.close()


def node(node_id, sequence_id, released=True, actions=(), position=None):
    entry = {"nodeId": node_id, "sequenceId": sequence_id, "released": released, "actions": list(actions)}
    if position is not None:
        entry["nodePosition"] = position
    return entry


def edge(start, end, sequence_id, released=True, actions=(), **fields):
    return dict({"edgeId": "{}-{}".format(start, end), "sequenceId": sequence_id, "released": released,
                 "startNodeId": start, "endNodeId": end, "actions": list(actions)}, **fields)


def route(order_id, stations, released=None, update_id=0, first_sequence=0):
    """An order along `stations` (node ids); the first `released` nodes (all
    by default) and the edges between them form the base."""
    released = len(stations) if released is None else released
    nodes = [node(station, first_sequence + 2 * i, i < released) for i, station in enumerate(stations)]
    edges = [edge(stations[i], stations[i + 1], first_sequence + 2 * i + 1, i + 1 < released)
             for i in range(len(stations) - 1)]
    return {"orderId": order_id, "orderUpdateId": update_id, "nodes": nodes, "edges": edges}


def action(action_type, action_id, blocking="NONE", **parameters):
    return {"actionType": action_type, "actionId": action_id, "blockingType": blocking,
            "actionParameters": [{"key": key, "value": value} for key, value in parameters.items()]}


def has_error(state, error_type):
    return any(error["errorType"] == error_type for error in state["errors"])


def references_of(error):
    """An error's references as a dict."""
    return {entry["referenceKey"]: entry["referenceValue"] for entry in error.get("errorReferences", [])}


def action_status(state, action_id):
    for entry in state["actionStates"]:
        if entry["actionId"] == action_id:
            return entry["actionStatus"]
    return None


class FleetTestCase(unittest.TestCase):
    """A broker, VEHICLES tolv-sim controllers in the sample warehouse at
    START_POSE, the adapter serving them, and a master control, for the
    whole class; each test's messages are checked as they arrive."""

    VEHICLES = 1
    START_POSE = AT_W3
    VERSION = "2.1.0"
    TLS = False  # the broker speaks TLS only, with a certificate made for the class

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tolv-vda-")
        cls.simulators = []
        cls.adapter = None
        cls.master = None
        try:
            cls.certificates = Certificates(cls.folder) if cls.TLS else None
            cls.broker = Broker(cls.folder, cls.certificates)
            cls.serials = ["tolv-{}".format(i + 1) for i in range(cls.VEHICLES)]
            cls.simulators = [cls.start_simulator(i) for i in range(cls.VEHICLES)]
            cls.master = MasterControl(cls.broker.port, cls.VERSION,
                                       ca_file=cls.certificates.ca if cls.TLS else None)
            controllers = cls.other_controllers()
            controllers.update({serial: sim.port for serial, sim in zip(cls.serials, cls.simulators)})
            cls.adapter = Adapter(cls.folder, cls.broker.port, controllers,
                                  version=cls.VERSION,
                                  extra=cls.tls_settings(cls.certificates.ca) if cls.TLS else None)
            for serial in cls.serials:
                cls.master.state(serial, lambda state: True, what="first state")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def other_controllers(cls):
        """Controllers served besides the simulators (serial number -> port),
        listed first: those of fakes that the class starts."""
        return {}

    @classmethod
    def tls_settings(cls, ca_file):
        """The adapter's broker settings for the TLS broker, trusting
        `ca_file`; localhost is the name its certificate gives."""
        return {"broker": {"url": "mqtts://localhost:{}".format(cls.broker.port), "caFile": ca_file}}

    @classmethod
    def start_simulator(cls, index, port=0):
        data = os.path.join(cls.folder, "controller-{}".format(index))
        if not os.path.isdir(data):
            shutil.copytree(os.environ["TOLV_WAREHOUSE"], data)
        return Simulator(data_dir=data, time_scale=TIME_SCALE, start_pose=cls.START_POSE, port=port,
                         test_control=True)

    @classmethod
    def tearDownClass(cls):
        if cls.master:
            cls.master.close()
        if cls.adapter:
            cls.adapter.stop()
        for simulator in cls.simulators:
            simulator.stop()
        if getattr(cls, "broker", None):
            cls.broker.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.problems_before = len(self.master.problems)

    def tearDown(self):
        problems = self.master.problems[self.problems_before:]
        self.assertEqual([], problems, "messages that break the rules")

    def adapter_output(self):
        return self.adapter.output() if self.adapter else ""

    def settle(self, serial):
        """Waits until the vehicle has no order left to drive and stands."""
        return self.master.state(serial, lambda s: not s["driving"] and not any(n["released"] for n in s["nodeStates"])
                                 and all(a["actionStatus"] in ("FINISHED", "FAILED") for a in s["actionStates"]),
                                 what="idle state")


class VehicleTestCase(FleetTestCase):
    """Each test starts with vehicle 1 idle at W3 and a fresh order id."""

    orders = 0

    def setUp(self):
        super().setUp()
        self.serial = self.serials[0]
        self.sim = self.simulators[0]
        latest = self.master.messages(self.serial, "state")[-1]
        if latest["paused"]:
            self.master.send_actions(self.serial, action("stopPause", self.unique("resume")))
        if latest["nodeStates"]:
            cancel = self.unique("cancel")
            self.master.send_actions(self.serial, action("cancelOrder", cancel))
            self.master.state(self.serial, lambda s: action_status(s, cancel) == "FINISHED", what="order cancelled")
        self.settle(self.serial)
        placed = self.unique("place")
        self.master.send_actions(self.serial, action("initPosition", placed, "HARD", x=AT_W3[0], y=AT_W3[1],
                                                     theta=AT_W3[2], mapId="warehouse", lastNodeId="W3"))
        self.master.state(self.serial, lambda s: any(a["actionId"] == placed and a["actionStatus"] == "FINISHED"
                                                     for a in s["actionStates"]), what="vehicle placed at W3")
        # A one-node order at W3: accepted, it clears earlier rejections.
        reset = route(self.unique("reset"), ["W3"])
        self.master.send_order(self.serial, reset)
        self.master.state(self.serial, lambda s: s["orderId"] == reset["orderId"] and not s["errors"],
                          what="reset order accepted")
        self.sim.control.journal(clear=True)
        self.mark = self.master.mark(self.serial, "state")

    def state(self, predicate, what="state awaited", timeout=None):
        """The first state since setUp that satisfies `predicate`."""
        return self.master.state(self.serial, predicate, after=self.mark, what=what,
                                 **({"timeout": timeout} if timeout else {}))

    def unique(self, what):
        VehicleTestCase.orders += 1
        return "{}-{}".format(what, VehicleTestCase.orders)

    def goals(self):
        return [entry["params"][0] for entry in self.sim.control.journal() if entry["method"] == "setNavGoal"]

    def answer(self, sent, error_type=None):
        """The state that answers the order `sent`: with an error of
        `error_type` that names the order's headerId, or echoing its orderId
        and orderUpdateId."""
        def answers(state):
            if error_type is None:
                return (state["orderId"], state["orderUpdateId"]) == (sent["orderId"], sent["orderUpdateId"])
            return any(error["errorType"] == error_type and
                       {"referenceKey": "headerId", "referenceValue": str(sent["headerId"])}
                       in error.get("errorReferences", []) for error in state["errors"])
        return self.master.state(self.serial, answers, what="answer to order {}/{}".format(
            sent["orderId"], sent["orderUpdateId"]))

    def reached(self, order_id, node_id, sequence_id, after=0):
        return self.master.state(self.serial, lambda s: s["orderId"] == order_id and s["lastNodeId"] == node_id and
                                 s["lastNodeSequenceId"] == sequence_id and not s["driving"] and
                                 not any(n["released"] for n in s["nodeStates"]),
                                 after=after, what="{} reached as {}".format(node_id, sequence_id))
