"""Hosts for a plant run: network namespaces on a bridge of their own, each
with an address from 198.18.0.0/15 (the benchmarking range, which no real
network uses), so that every part of a plant talks to the others over a
network as it would between machines, and a partition is a firewall rule.

    with Hosts() as hosts:
        broker = hosts.add("broker-1")          # a Host: .name, .address
        process = broker.popen(["nats-server", ...])
        hosts.partition(adapter, [broker])      # nftables in the adapter's namespace
        hosts.heal(adapter)

Every name starts with a prefix that holds the owning process's id, so that
what a killed run left behind is recognised and removed by the next run (its
owner is gone), and two runs at the same time never touch each other's.
Everything is removed when the `with` ends, whatever happens, and at exit
on SIGTERM. Needs root (ip, nft). Nothing outside loopback and these hosts'
addresses is ever a target: the namespaces have no route beyond their
bridge, and the bridge forwards nowhere.

Python 3 standard library only."""
import fcntl
import ipaddress
import os
import re
import signal
import subprocess
import sys

PREFIX = "tolvp"                      # every namespace of a plant run
LINK_PREFIX = "tp"                    # and every link: names hold 15 characters at most
RANGE = ipaddress.ip_network("198.18.0.0/15")
SUBNET_PREFIX = 24                    # one /24 of RANGE per run: up to 253 hosts
LOCK_FILE = "/run/lock/tolv-plant-hosts.lock"   # one run picks its subnet at a time
COMMAND_TIMEOUT = 30                  # s for one ip or nft command
PARTITION_TABLE = "tolv_plant_partition"
_NAME = re.compile(r"^{}(\d+)-".format(PREFIX))
_LINK = re.compile(r"^{}(\d+)[bh]\d*$".format(LINK_PREFIX))


def _run(*command, stdin=None, check=True):
    return subprocess.run(list(command), input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=COMMAND_TIMEOUT, check=check)


def _alive(pid):
    return os.path.exists("/proc/{}".format(pid))


def remove_leftovers():
    """Removes the namespaces and links of plant runs whose process is gone."""
    for line in _run("ip", "netns", "list").stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        match = _NAME.match(name)
        if match and not _alive(int(match.group(1))):
            _kill_namespace_processes(name)
            _run("ip", "netns", "delete", name, check=False)
    for line in _run("ip", "-o", "link", "show").stdout.splitlines():
        link = line.split(":")[1].strip().split("@")[0]
        match = _LINK.match(link)
        if match and not _alive(int(match.group(1))):
            _run("ip", "link", "delete", link, check=False)


def _kill_namespace_processes(namespace):
    pids = _run("ip", "netns", "pids", namespace, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass


class Host:
    """One namespace on the bridge: `name` (of the namespace), `address`."""

    def __init__(self, namespace, address):
        self.name, self.address = namespace, address

    def command(self, argv):
        """argv run inside this host (ip netns exec executes it in place:
        the process id is the program's own, for kill -9)."""
        return ["ip", "netns", "exec", self.name] + list(argv)

    def popen(self, argv, **options):
        return subprocess.Popen(self.command(argv), **options)

    def __repr__(self):
        return "Host({}, {})".format(self.name, self.address)


class Hosts:
    """The bridge and the hosts of one run; a context manager."""

    def __init__(self):
        self.run_id = "{}{}".format(PREFIX, os.getpid())
        self.link_id = "{}{}".format(LINK_PREFIX, os.getpid())
        self.bridge = self.link_id + "b"
        self.hosts = []
        self.network = None
        self._previous_term = None

    def __enter__(self):
        self._previous_term = signal.signal(signal.SIGTERM, self._terminated)
        try:
            with open(LOCK_FILE, "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                remove_leftovers()
                self.network = self._free_subnet()
                _run("ip", "link", "add", self.bridge, "type", "bridge")
                gateway = "{}/{}".format(self.network[1], self.network.prefixlen)
                _run("ip", "addr", "add", gateway, "dev", self.bridge)
                _run("ip", "link", "set", self.bridge, "up")
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _terminated(self, signum, frame):
        self.close()
        sys.exit(128 + signum)

    def _free_subnet(self):
        """The first /24 of the range that no link of this machine uses."""
        used = set()
        for line in _run("ip", "-o", "-4", "addr", "show").stdout.split("\n"):
            for text in re.findall(r"inet (\S+)", line):
                used.add(ipaddress.ip_interface(text).network)
        for subnet in RANGE.subnets(new_prefix=SUBNET_PREFIX):
            if not any(subnet.overlaps(network) for network in used):
                return subnet
        raise RuntimeError("no free /{} left in {}".format(SUBNET_PREFIX, RANGE))

    @property
    def gateway(self):
        """The bridge's own address: how this process reaches the hosts."""
        return str(self.network[1])

    def add(self, role):
        """A new host, named after its role (letters, digits and -)."""
        index = len(self.hosts) + 1
        address = self.network[index + 1]
        if address == self.network.broadcast_address:
            raise RuntimeError("a plant run holds {} hosts at most".format(index - 1))
        namespace = "{}-{}".format(self.run_id, role)
        outside = "{}h{}".format(self.link_id, index)
        _run("ip", "netns", "add", namespace)
        host = Host(namespace, str(address))
        self.hosts.append(host)
        _run("ip", "link", "add", outside, "type", "veth", "peer", "name", "eth0", "netns", namespace)
        _run("ip", "link", "set", outside, "master", self.bridge, "up")
        inside = ["ip", "netns", "exec", namespace, "ip"]
        _run(*inside, "addr", "add", "{}/{}".format(address, self.network.prefixlen), "dev", "eth0")
        _run(*inside, "link", "set", "eth0", "up")
        _run(*inside, "link", "set", "lo", "up")
        return host

    def partition(self, host, others):
        """Drops every packet between `host` and `others` (both ways), as
        a cut cable would: nothing is refused, it just never arrives."""
        addresses = ", ".join(other.address for other in others)
        rules = ("table inet {t} {{\n"
                 " chain input {{ type filter hook input priority 0; ip saddr {{ {a} }} drop; }}\n"
                 " chain output {{ type filter hook output priority 0; ip daddr {{ {a} }} drop; }}\n"
                 "}}\n").format(t=PARTITION_TABLE, a=addresses)
        _run(*host.command(["nft", "-f", "-"]), stdin=rules)

    def heal(self, host):
        _run(*host.command(["nft", "delete", "table", "inet", PARTITION_TABLE]))

    def close(self):
        """Kills what still runs on the hosts and removes them and the bridge."""
        for host in reversed(self.hosts):
            _kill_namespace_processes(host.name)
            _run("ip", "netns", "delete", host.name, check=False)
        self.hosts = []
        _run("ip", "link", "delete", self.bridge, check=False)
        if self._previous_term is not None:
            signal.signal(signal.SIGTERM, self._previous_term)
            self._previous_term = None
