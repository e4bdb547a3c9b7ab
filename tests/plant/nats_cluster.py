"""A NATS cluster for a plant run: one nats-server per host, each started
from a generated configuration (server name, a cluster block with routes to
the others, JetStream with a store folder of its own, and the MQTT gateway
with its streams replicated to every node), as a plant would run it.

    cluster = NatsCluster(hosts, folder, nodes=3)
    cluster.urls()            # ["mqtt://198.18.x.y:1883", ...] for broker.urls
    cluster.kill(0); cluster.start(0)   # kill -9 and restart a node

Python 3 standard library only."""
import os
import resource
import signal
import subprocess
import time
import urllib.request

NATS_SERVER = os.environ.get("NATS_SERVER", "/usr/sbin/nats-server")
CLIENT_PORT, CLUSTER_PORT, MQTT_PORT, MONITOR_PORT = 4222, 6222, 1883, 8222
CLUSTER_NAME = "tolv-plant"
# Every MQTT stream (sessions, retained messages, QoS 1 deliveries) on all
# three nodes: a node's loss loses nothing it held.
STREAM_REPLICAS = 3
START_WAIT = 30.0       # s for a node to serve MQTT
STOP_WAIT = 10.0        # s for a node to end


def node_configuration(name, address, store_dir, peers):
    routes = ", ".join("nats-route://{}:{}".format(peer, CLUSTER_PORT) for peer in peers)
    return """server_name: {name}
listen: {address}:{client}
http: {address}:{monitor}
max_connections: 100000
jetstream {{
  store_dir: "{store}"
  max_memory_store: 256MB
  max_file_store: 2GB
}}
cluster {{
  name: {cluster}
  listen: {address}:{cluster_port}
  routes: [{routes}]
}}
mqtt {{
  listen: {address}:{mqtt}
  stream_replicas: {replicas}
}}
""".format(name=name, address=address, client=CLIENT_PORT, monitor=MONITOR_PORT, store=store_dir,
           cluster=CLUSTER_NAME, cluster_port=CLUSTER_PORT, routes=routes, mqtt=MQTT_PORT,
           replicas=STREAM_REPLICAS)


def _raise_descriptor_limit():
    """A descriptor per client: a plant's node needs more than 1024."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class NatsCluster:
    """Nodes on hosts of their own, made by `hosts` (plant_hosts.Hosts)."""

    def __init__(self, hosts, folder, nodes=3):
        self.hosts = [hosts.add("broker-{}".format(i + 1)) for i in range(nodes)]
        self.folder = folder
        self.processes = [None] * nodes
        self.logs = []
        for i, host in enumerate(self.hosts):
            name = "node-{}".format(i + 1)
            store = os.path.join(folder, name)
            os.makedirs(store, exist_ok=True)
            peers = [other.address for other in self.hosts if other is not host]
            path = os.path.join(folder, name + ".conf")
            with open(path, "w") as file:
                file.write(node_configuration(name, host.address, store, peers))
            self.logs.append(os.path.join(folder, name + ".log"))
        for i in range(nodes):
            self.start(i, wait=False)
        for i in range(nodes):
            self.wait_serving(i)

    def urls(self):
        return ["mqtt://{}:{}".format(host.address, MQTT_PORT) for host in self.hosts]

    def start(self, index, wait=True):
        config = os.path.join(self.folder, "node-{}.conf".format(index + 1))
        with open(self.logs[index], "ab") as log:
            self.processes[index] = self.hosts[index].popen([NATS_SERVER, "-c", config], stdout=log,
                                                            stderr=subprocess.STDOUT,
                                                            preexec_fn=_raise_descriptor_limit)
        if wait:
            self.wait_serving(index)

    def wait_serving(self, index):
        """Until the node says it is healthy: its JetStream is current with
        the cluster's (the MQTT port opens before that, and a client then
        would be refused)."""
        deadline = time.monotonic() + START_WAIT
        health = "http://{}:{}/healthz".format(self.hosts[index].address, MONITOR_PORT)
        while time.monotonic() < deadline:
            if self.processes[index].poll() is not None:
                raise RuntimeError("nats node {} ended: see {}".format(index + 1, self.logs[index]))
            try:
                with urllib.request.urlopen(health, timeout=1) as answer:
                    if answer.status == 200:
                        return
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError("nats node {} is not healthy after {} s".format(index + 1, START_WAIT))

    def kill(self, index):
        """kill -9: no goodbye to the cluster or the clients."""
        process = self.processes[index]
        process.send_signal(signal.SIGKILL)
        process.wait(STOP_WAIT)

    def pids(self):
        return [process.pid for process in self.processes if process and process.poll() is None]

    def stop(self):
        for process in self.processes:
            if process and process.poll() is None:
                process.terminate()
        for process in self.processes:
            if process:
                try:
                    process.wait(STOP_WAIT)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(STOP_WAIT)
