"""A plant on hosts of its own (plant_hosts): one tolv-sim host for the
whole plant, adapter shards that each serve a group of its vehicles, a
three-node NATS cluster (nats_cluster) and the master control
(examples/fleet/plant_control.py), whose event lines are collected here.

    with Plant(folder, tolv_sim, tolv_vda5050, tolv_sim_warehouse, vehicles=20, shards=2) as plant:
        plant.wait_online(timeout)
        plant.cluster.kill(0); plant.kill_shard(1); plant.partition_shard(0) ...

Used by the plant test and bench/plant.py. Needs root. Python 3 standard
library, paho-mqtt and the adapter suites' helpers (tests/vda5050)."""
import json
import os
import signal
import subprocess
import threading
import time

from nats_cluster import MQTT_PORT, NatsCluster
from plant_hosts import Hosts
from vda_testing import stop_process

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
MASTER_CONTROL = os.path.join(SOURCE, "examples", "fleet", "plant_control.py")
MASTER_PYTHON = "/usr/bin/python3"   # Debian's, with paho-mqtt
CONTROLLER_PASSWORD_VARIABLE = "TOLV_PLANT_CONTROLLER_PASSWORD"
CONTROLLER_USER, CONTROLLER_PASSWORD = "admin", "admin"   # tolv-sim's development login
MANUFACTURER = "Tolv"
START_WAIT_PER_VEHICLE = 0.05   # s added to START_WAIT for each vehicle
START_WAIT = 30.0
FIRST_PORT = 20000              # vehicle K's controller listens on FIRST_PORT + K - 1 on the controllers' host
ERROR_TAIL = 2000               # characters of a failed part's error output shown


class Plant:
    """The plant's parts, started in order; a context manager that stops
    every one of them and removes the hosts."""

    def __init__(self, folder, tolv_sim, tolv_vda5050, tolv_sim_warehouse, vehicles, shards, nodes=3, time_scale=1.0,
                 state_interval=1.0, keep_alive=5, state_timeout=3.0, active=None, controller_poll=None):
        self.folder, self.tolv_sim, self.tolv_vda5050 = folder, tolv_sim, tolv_vda5050
        self.tolv_sim_warehouse = tolv_sim_warehouse
        self.count, self.shard_count = vehicles, shards
        self.time_scale, self.state_interval, self.keep_alive = time_scale, state_interval, keep_alive
        self.state_timeout, self.active, self.node_count = state_timeout, active, nodes
        self.controller_poll = controller_poll   # None: the adapter's default
        self.serials = ["tolv-{}".format(i + 1) for i in range(vehicles)]
        self.events = []
        self.events_changed = threading.Condition()
        self.hosts = Hosts()
        self.cluster = self.simulator = self.master = None
        self.shards = []          # [(host, process, serials, config path)]

    def __enter__(self):
        self.hosts.__enter__()
        try:
            self.cluster = NatsCluster(self.hosts, os.path.join(self.folder, "nats"), self.node_count)
            self._write_plant_map()
            self._start_simulator()
            self._start_shards()
            self._start_master()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- the parts ------------------------------------------------------
    def _write_plant_map(self):
        """The plant that tolv-sim --plant makes, as a map file for the master
        control: the same size and seed give the same stations and paths."""
        folder = os.path.join(self.folder, "plant")
        subprocess.run([self.tolv_sim_warehouse, "--plant", str(self.count), "--data-dir", folder],
                       check=True, stdout=subprocess.DEVNULL)
        maps = os.path.join(folder, "maps")
        self.plant_map = os.path.join(maps, os.listdir(maps)[0])

    def _start_simulator(self):
        self.sim_host = self.hosts.add("controllers")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.folder, "sim-data"))
        self.sim_err = open(os.path.join(self.folder, "tolv-sim.err"), "wb")
        self.simulator = self.sim_host.popen(
            [self.tolv_sim, "--plant", "--host", self.sim_host.address, "--port", str(FIRST_PORT),
             "--vehicles", str(self.count), "--time-scale", repr(self.time_scale)],
            stdout=subprocess.PIPE, stderr=self.sim_err, env=env, universal_newlines=True)
        self.controllers = []
        deadline = time.monotonic() + START_WAIT + START_WAIT_PER_VEHICLE * self.count
        while len(self.controllers) < self.count:
            line = self.simulator.stdout.readline()
            if not line or time.monotonic() > deadline:
                self.sim_err.flush()
                with open(self.sim_err.name, errors="replace") as file:
                    said = file.read()[-ERROR_TAIL:]
                raise RuntimeError("tolv-sim did not start: {}".format(said.strip() or "it said nothing"))
            if line.startswith("listening on "):
                self.controllers.append(line.split()[-1])
        threading.Thread(target=self.simulator.stdout.read, daemon=True).start()   # keeps its pipe empty

    def shard_serials(self, shard):
        return self.serials[shard::self.shard_count]

    def _start_shards(self):
        for shard in range(self.shard_count):
            host = self.hosts.add("shard-{}".format(shard + 1))
            serials = self.shard_serials(shard)
            controllers = dict(zip(self.serials, self.controllers))
            config = {
                "broker": {"urls": self.cluster.urls(), "server": "nats", "keepAlive": self.keep_alive,
                           "clientIdPrefix": "tolv-shard-{}".format(shard + 1)},
                "protocol": {"manufacturer": MANUFACTURER, "version": "2.1.0"},
                "intervals": dict({"state": self.state_interval, "visualization": 10.0},
                                  **({"controllerPoll": self.controller_poll} if self.controller_poll else {})),
                "controllerLogin": {"user": CONTROLLER_USER, "passwordEnv": CONTROLLER_PASSWORD_VARIABLE},
                "vehicles": [{"serialNumber": serial, "controller": controllers[serial]} for serial in serials],
            }
            path = os.path.join(self.folder, "shard-{}.json".format(shard + 1))
            with open(path, "w") as file:
                json.dump(config, file)
            self.shards.append([host, None, serials, path])
            self.start_shard(shard)

    def start_shard(self, shard):
        host, _, _, path = self.shards[shard]
        log = open(os.path.join(self.folder, "shard-{}.log".format(shard + 1)), "ab")
        env = dict(os.environ, **{CONTROLLER_PASSWORD_VARIABLE: CONTROLLER_PASSWORD})
        self.shards[shard][1] = host.popen([self.tolv_vda5050, "--config", path],
                                           stdout=log, stderr=subprocess.STDOUT, env=env)
        log.close()

    def kill_shard(self, shard):
        stop_process(self.shards[shard][1], signal.SIGKILL)

    def partition_shard(self, shard):
        self.hosts.partition(self.shards[shard][0], self.cluster.hosts)

    def heal_shard(self, shard):
        self.hosts.heal(self.shards[shard][0])

    def _start_master(self):
        host = self.hosts.add("master-control")
        brokers = ",".join("{}:{}".format(node.address, MQTT_PORT) for node in self.cluster.hosts)
        command = [MASTER_PYTHON, "-B", MASTER_CONTROL, "--brokers", brokers, "--vehicles", ",".join(self.serials),
                   "--state-timeout", repr(self.state_timeout), "--plant-map", self.plant_map]
        if self.active:
            command += ["--active", str(self.active)]
        self.master_err = open(os.path.join(self.folder, "master-control.err"), "wb")
        self.master = host.popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.master_err,
                                 universal_newlines=True, env=dict(os.environ, PYTHONPATH=os.path.dirname(
                                     MASTER_CONTROL)))
        threading.Thread(target=self._read_master, daemon=True).start()

    def _read_master(self):
        for line in self.master.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.events_changed:
                self.events.append(event)
                self.events_changed.notify_all()

    def tell_master(self, command):
        self.master.stdin.write(command + "\n")
        self.master.stdin.flush()

    # -- what the master control saw --------------------------------------
    def wait_events(self, predicate, timeout):
        """Waits until predicate(events) is true; returns it."""
        deadline = time.monotonic() + timeout
        with self.events_changed:
            while True:
                result = predicate(self.events)
                if result or time.monotonic() >= deadline:
                    return result
                self.events_changed.wait(min(1.0, deadline - time.monotonic()))

    def since(self, kind, moment):
        with self.events_changed:
            return [event for event in self.events if event["event"] == kind and event["t"] >= moment]

    def taking_orders(self, since):
        """The vehicles that had an order sent after `since` shown by a state."""
        with self.events_changed:
            return {event["serial"] for event in self.events
                    if event["event"] == "accepted" and event["t"] - event["after"] >= since}

    def wait_online(self, timeout):
        return self.wait_events(lambda events: {e["serial"] for e in events if e["event"] == "online"} >=
                                set(self.serials), timeout)

    def close(self):
        if self.master is not None:
            try:
                self.tell_master("stop")
            except OSError:
                pass
            stop_process(self.master)
        for shard in self.shards:
            stop_process(shard[1])
        if self.simulator is not None:
            stop_process(self.simulator)
        if self.cluster is not None:
            self.cluster.stop()
        self.hosts.close()
