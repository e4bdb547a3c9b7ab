"""A small plant on hosts of its own: three NATS nodes, two adapter shards,
20 vehicles of one tolv-sim --plant, each from its own parking spot, and the
master control dispatching transport orders. Then one
broker node is killed (every vehicle ONLINE and taking orders again, no
order lost or carried out twice) and one shard (the master control sees its
vehicles lost within 1.5 keep-alives). Needs root: it makes network
namespaces and a bridge, and removes them."""
import os
import tempfile
import time
import unittest

from plant_run import Plant

VEHICLES, SHARDS = 20, 2
ACTIVE = 10               # orders under way at most: half the plant drives
KEEP_ALIVE = 5            # s, the adapters' MQTT keep-alive
STATE_INTERVAL = 1.0      # s between two states of a vehicle
STATE_TIMEOUT = 3.0       # s without a state: the master control has the vehicle lost
TIME_SCALE = 5.0          # simulated seconds per wall second
START_WAIT = 60.0         # s for every vehicle to be ONLINE
DISPATCH_WATCH = 10.0     # s of dispatching before the faults
# Bounds for this loaded test machine; bench/plant.py measures the goals.
RECOVERY_WAIT = 40.0      # s for every vehicle to take orders again after a node dies
SETTLE = 3.0              # s for the last in-flight messages before counting


@unittest.skipUnless(os.geteuid() == 0, "makes network namespaces: needs root")
class PlantTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="tolv-plant-")
        cls.plant = Plant(cls.folder.name, os.environ["TOLV_SIM"], os.environ["TOLV_VDA5050"],
                          os.environ["TOLV_SIM_WAREHOUSE"], VEHICLES, SHARDS, time_scale=TIME_SCALE,
                          state_interval=STATE_INTERVAL, keep_alive=KEEP_ALIVE, state_timeout=STATE_TIMEOUT,
                          active=ACTIVE)
        try:
            cls.plant.__enter__()
        except BaseException:
            cls.folder.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.plant.close()
        cls.folder.cleanup()

    def accepted_by_all(self, since):
        return self.plant.taking_orders(since) >= set(self.plant.serials)

    def test_the_plant_rides_out_a_dead_node_and_a_dead_shard(self):
        plant = self.plant
        self.assertTrue(plant.wait_online(START_WAIT), "every vehicle ONLINE")
        time.sleep(DISPATCH_WATCH)
        self.assertTrue(plant.since("accepted", 0), "the master control dispatches")
        self.assertTrue(plant.since("moving", 0), "vehicles drive their orders")

        killed = time.monotonic()
        plant.cluster.kill(0)
        plant.tell_master("probe")
        self.assertTrue(plant.wait_events(lambda events: self.accepted_by_all(killed), RECOVERY_WAIT),
                        "every vehicle takes orders again after the node's loss")
        time.sleep(SETTLE)
        dispatched = {event["orderId"] for event in plant.since("dispatched", 0)}
        accepted = {event["orderId"] for event in plant.since("accepted", 0)}
        replaced = self.replaced_before_acceptance()
        self.assertEqual(set(), dispatched - accepted - replaced, "orders lost")
        self.assertEqual([], plant.since("twice", 0), "orders carried out twice")

        shard = plant.shard_serials(1)
        cut = time.monotonic()
        plant.kill_shard(1)
        bound = 1.5 * KEEP_ALIVE
        seen_lost = plant.wait_events(
            lambda events: {e["serial"] for e in events if e["event"] == "lost" and e["t"] >= cut} >= set(shard),
            bound + SETTLE)
        self.assertTrue(seen_lost, "the dead shard's vehicles seen lost")
        detect = max(e["t"] for e in plant.since("lost", cut) if e["serial"] in shard) - cut
        self.assertLessEqual(detect, bound)
        others = {e["serial"] for e in plant.since("lost", cut)} - set(shard)
        self.assertEqual(set(), others, "only the dead shard's vehicles are lost")

    def replaced_before_acceptance(self):
        """Orders that a later order of the same vehicle replaced before any
        state showed them (a probe superseded by a dispatch): not lost."""
        replaced, last = set(), {}
        for event in self.plant.since("dispatched", 0):
            previous = last.get(event["serial"])
            if previous is not None:
                replaced.add(previous)
            last[event["serial"]] = event["orderId"]
        return replaced


if __name__ == "__main__":
    unittest.main()
