"""A plant run on hosts of its own (tests/plant): one tolv-sim host for the
whole plant, S adapter shards, three NATS nodes and the master control
(examples/fleet/plant_control.py) dispatching, then the faults, each timed.

    sudo /usr/bin/python3 bench/plant.py --vehicles N --shards S [--build build] [--window 30] [--active A]

The plant is tolv-sim --plant's for N vehicles, each starting on its own
parking spot; the master control sends transport orders (pick, drop, back
to the spot) to at most A vehicles at a time (default N / 10).

Measures, in this order:
- over a window of dispatching: the shards' CPU per vehicle and second,
  each broker node's CPU and memory, the messages per second through the
  cluster (the nodes' own counters), order acceptance (from an order's
  publication to the first state that shows it, over the start and the
  window) p50 / p99, order-to-motion (from the first message that
  releases an edge to the first state driving that order) p50 / p99;
- startPause to PAUSE vehicles driving: the time until a state shows each
  standing and paused, p50 / p99; then stopPause;
- kill -9 of one broker node: the time until every vehicle takes orders
  again (each is sent an order or update at the kill, and resent what no
  state shows), orders lost, orders carried out twice; then the node
  restarted and the time until it is healthy in the cluster again;
- a 20 s partition (nftables) between one shard's host and the brokers:
  orders lost of that shard's vehicles, and the time until each takes
  orders again;
- kill -9 of one shard: the time until the master control has every one of
  its vehicles lost, and back after its restart.
Deadlocks count the vehicles the master control reports waiting longer
than its bound (30 s) for a reservation, over the whole run (faults
included: lost, paused and partitioned vehicles keep what they hold) and
within the window; of those, waiting_in_a_ring the ones in a ring of
vehicles each waiting for the next (a gridlock that no time resolves) when
reported. The least
distance between two vehicles is the master control's, from the states
(a standing vehicle against any state, two driving ones only when their
states are at most 0.2 s apart), over the whole run.

The last line is one JSON object with the fields vehicles, shards,
broker_nodes, order_p99_ms, pause_p99_ms, node_kill_recovery_s, orders_lost,
orders_twice, shard_kill_detect_s, partition_orders_lost, deadlocks,
min_distance_m, adapter_cpu_ms_per_vehicle_s; a figure this run could not
measure is null. Needs root."""
import argparse
import json
import math
import os
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path[:0] = [os.path.join(SOURCE, "tests", "plant"), os.path.join(SOURCE, "tests", "vda5050"),
                os.path.join(SOURCE, "python"), os.path.join(SOURCE, "examples", "fleet")]

from nats_cluster import MONITOR_PORT  # noqa: E402
from plant_run import Plant  # noqa: E402

KEEP_ALIVE = 5            # s, the adapters' MQTT keep-alive
STATE_INTERVAL = 1.0      # s between two states of a vehicle
STATE_TIMEOUT = 3.0       # s without a state: lost
PARTITION = 20.0          # s the shard is cut off
RECOVERY_WAIT = 120.0     # s any recovery may take before it counts as failed
START_WAIT_PER_VEHICLE = 0.1
PAUSE = 50                # vehicles paused at once
PAUSE_WAIT = 10.0         # s for them all to stand
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def percentile(values, share):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(math.ceil(share * len(ordered))) - 1)]


def cpu_seconds(pid):
    with open("/proc/{}/stat".format(pid)) as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_mb(pid):
    with open("/proc/{}/status".format(pid)) as file:
        for line in file:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def node_messages(plant):
    total = 0
    for host in plant.cluster.hosts:
        with urllib.request.urlopen("http://{}:{}/varz".format(host.address, MONITOR_PORT), timeout=5) as answer:
            varz = json.loads(answer.read().decode())
        total += varz["in_msgs"]
    return total


def take_orders_again(plant, serials, since):
    """Seconds from `since` until every one of `serials` had an order sent
    after `since` shown by a state, or None."""
    if not plant.wait_events(lambda events: plant.taking_orders(since) >= set(serials), RECOVERY_WAIT):
        return None
    return max(min(e["t"] for e in plant.since("accepted", since) if e["serial"] == serial
                   and e["t"] - e["after"] >= since) for serial in serials) - since


def lost_orders(plant, serials=None):
    """Orders sent and never shown by a state, leaving out those a later
    order of the same vehicle replaced before that."""
    last, replaced = {}, set()
    for event in plant.since("dispatched", 0):
        if serials is not None and event["serial"] not in serials:
            continue
        if event["serial"] in last:
            replaced.add(last[event["serial"]])
        last[event["serial"]] = event["orderId"]
    dispatched = {order for order in last.values()} | replaced
    accepted = {event["orderId"] for event in plant.since("accepted", 0)}
    return len(dispatched - accepted - replaced)


def run(args, folder):
    build = os.path.abspath(args.build)
    figures = {}
    with Plant(folder, os.path.join(build, "sim", "server", "tolv-sim"), os.path.join(build, "vda5050", "tolv-vda5050"),
               os.path.join(build, "sim", "warehouse", "tolv-sim-warehouse"), args.vehicles, args.shards,
               time_scale=1.0, state_interval=STATE_INTERVAL, keep_alive=KEEP_ALIVE, state_timeout=STATE_TIMEOUT,
               active=args.active or max(1, args.vehicles // 10), controller_poll=args.controller_poll) as plant:
        started = time.monotonic()
        if not plant.wait_online(60 + START_WAIT_PER_VEHICLE * args.vehicles):
            raise RuntimeError("not every vehicle came ONLINE")
        figures["start_s"] = time.monotonic() - started
        time.sleep(3.0)   # past the start's burst

        shard_pids = [shard[1].pid for shard in plant.shards]
        node_pids = plant.cluster.pids()
        cpu_before = [cpu_seconds(pid) for pid in shard_pids + node_pids]
        messages_before, window_start = node_messages(plant), time.monotonic()
        time.sleep(args.window)
        cpu_after = [cpu_seconds(pid) for pid in shard_pids + node_pids]
        elapsed = time.monotonic() - window_start
        figures["messages_per_s"] = (node_messages(plant) - messages_before) / elapsed
        used = [after - before for before, after in zip(cpu_before, cpu_after)]
        shard_cpu = sum(used[:len(shard_pids)])
        figures["adapter_cpu_ms_per_vehicle_s"] = 1000.0 * shard_cpu / elapsed / args.vehicles
        figures["adapter_rss_mb_per_vehicle"] = sum(rss_mb(pid) for pid in shard_pids) / args.vehicles
        figures["broker_cpu_percent_per_node"] = [round(100.0 * cpu / elapsed, 1) for cpu in used[len(shard_pids):]]
        figures["broker_rss_mb_per_node"] = [round(rss_mb(pid), 1) for pid in node_pids]
        # From the start on: a plant whose vehicles all wait for
        # reservations dispatches nothing new within the window.
        accepted = [1000.0 * e["after"] for e in plant.since("accepted", 0)]
        figures["order_accept_p50_ms"] = percentile(accepted, 0.5)
        figures["order_accept_p99_ms"] = percentile(accepted, 0.99)
        moving = [1000.0 * e["after"] for e in plant.since("moving", 0)]
        figures["order_to_motion_p50_ms"] = percentile(moving, 0.5)
        figures["order_to_motion_p99_ms"] = percentile(moving, 0.99)
        figures["orders_finished_in_window"] = len(plant.since("finished", window_start))
        waiting = [e for e in plant.since("waiting", window_start) if e["t"] <= window_start + elapsed]
        figures["deadlocks_in_window"] = len({e["serial"] for e in waiting})
        figures["waiting_in_a_ring_in_window"] = len({e["serial"] for e in waiting if e.get("cycle")})

        paused_at = time.monotonic()
        plant.tell_master("pause {}".format(PAUSE))
        time.sleep(0.5)
        pausing = {e["serial"] for e in plant.since("pausing", paused_at)}
        plant.wait_events(lambda events: {e["serial"] for e in plant.since("paused", paused_at)} >= pausing,
                          PAUSE_WAIT)
        stops = [1000.0 * e["after"] for e in plant.since("paused", paused_at)]
        figures["paused"] = "{} of {}".format(len(stops), len(pausing))
        figures["pause_p50_ms"] = percentile(stops, 0.5)
        figures["pause_p99_ms"] = percentile(stops, 0.99) if len(stops) == len(pausing) else None
        plant.tell_master("resume")

        killed = time.monotonic()
        plant.cluster.kill(0)
        plant.tell_master("probe")
        figures["node_kill_recovery_s"] = take_orders_again(plant, plant.serials, killed)
        # The master control is a client too: until it is back on a node,
        # no order reaches anyone.
        reconnected = plant.since("connected", killed)
        figures["master_reconnect_s"] = reconnected[0]["t"] - killed if reconnected else None
        rejoin = time.monotonic()
        plant.cluster.start(0)
        figures["node_rejoin_s"] = time.monotonic() - rejoin
        figures["orders_lost"] = lost_orders(plant)
        figures["orders_twice"] = len(plant.since("twice", 0))

        cut_serials = plant.shard_serials(0)
        plant.partition_shard(0)
        time.sleep(PARTITION)
        healed = time.monotonic()
        plant.heal_shard(0)
        plant.tell_master("probe")
        figures["partition_back_s"] = take_orders_again(plant, cut_serials, healed)
        figures["partition_orders_lost"] = lost_orders(plant, set(cut_serials))

        shard = plant.shard_serials(args.shards - 1)
        cut = time.monotonic()
        plant.kill_shard(args.shards - 1)
        plant.wait_events(lambda events: {e["serial"] for e in events if e["event"] == "lost" and e["t"] >= cut}
                          >= set(shard), RECOVERY_WAIT)
        lost = [e["t"] for e in plant.since("lost", cut) if e["serial"] in shard]
        figures["shard_kill_detect_s"] = max(lost) - cut if len(lost) >= len(shard) else None
        restarted = time.monotonic()
        plant.start_shard(args.shards - 1)
        back = plant.wait_events(lambda events: {e["serial"] for e in events if e["event"] == "back"
                                                 and e["t"] >= restarted} >= set(shard), RECOVERY_WAIT)
        figures["shard_back_s"] = time.monotonic() - restarted if back else None
        figures["deadlocks"] = len({e["serial"] for e in plant.since("waiting", 0)})
        figures["waiting_in_a_ring"] = len({e["serial"] for e in plant.since("waiting", 0) if e.get("cycle")})
        figures["orders_accepted"] = len(plant.since("accepted", 0))
        figures["orders_finished"] = len(plant.since("finished", 0))
        closest = [e["distance"] for e in plant.since("closest", 0)]
        figures["min_distance_m"] = min(closest) if closest else None
        if args.events:
            with open(args.events, "w") as file:
                file.writelines(json.dumps(event) + "\n" for event in plant.events)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vehicles", type=int, required=True)
    parser.add_argument("--shards", type=int, required=True)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--window", type=float, default=30.0, help="s of dispatching measured")
    parser.add_argument("--active", type=int, help="orders under way at most (default: vehicles / 10)")
    parser.add_argument("--events", help="a file for the master control's event lines")
    parser.add_argument("--controller-poll", type=float,
                        help="the shards' intervals.controllerPoll in s (default: the adapter's)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        parser.error("the plant's hosts are network namespaces: run as root")
    with tempfile.TemporaryDirectory(prefix="tolv-plant-bench-") as folder:
        figures = run(args, folder)
    for key, value in figures.items():
        print("{}: {}".format(key, value))
    print(json.dumps({
        "vehicles": args.vehicles, "shards": args.shards, "broker_nodes": 3,
        "order_p99_ms": figures["order_to_motion_p99_ms"], "pause_p99_ms": figures["pause_p99_ms"],
        "node_kill_recovery_s": figures["node_kill_recovery_s"], "orders_lost": figures["orders_lost"],
        "orders_twice": figures["orders_twice"], "shard_kill_detect_s": figures["shard_kill_detect_s"],
        "partition_orders_lost": figures["partition_orders_lost"], "deadlocks": figures["deadlocks_in_window"],
        "min_distance_m": figures["min_distance_m"], "adapter_cpu_ms_per_vehicle_s": figures["adapter_cpu_ms_per_vehicle_s"],
    }))


if __name__ == "__main__":
    main()
