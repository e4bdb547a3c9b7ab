"""tolv-sim killed with SIGKILL while clients write maps and stations, many
times over: after each restart every map and station is in a state that was
written, whole, and no older than the last write the controller confirmed."""
import os
import random
import re
import tempfile
import threading
import time
import unittest

import pykest_tolv_sdk as tolv

import scenario_maps as maps
from tolv_testing.scenario import scenario_simulator

ROUNDS = 25
MAPS = ("persist-0", "persist-1", "persist-2")
STATION_MAP, LIVE_STATION = "stations", "live"
CELLS = 150                   # a side of each grid: files of some 30 kB
KILL_AFTER = (0.02, 0.4)      # wall seconds of writing before the kill
WRITER_JOIN_TIMEOUT = 30.0


def versioned_map(map_id, version):
    """A map whose every part says `version`: its name, each grid cell
    (modulo 101) and its one station's x."""
    info = tolv.MapAllInfo()
    grid = tolv.MapInfo()
    grid.header = maps.header(map_id, map_id)
    grid.header.name = "v{}".format(version)
    grid.resolution = 0.05
    grid.width = grid.height = CELLS
    grid.format = tolv.MapFormat.OCCUPANCY_GRID
    grid.data = [version % 101] * (CELLS * CELLS)
    info.map = grid
    station = maps.station("s", float(version), 1.0)
    station.header.map_id = map_id
    info.stations = [station]
    return info


def live_station(version):
    station = maps.station(LIVE_STATION, float(version), 2.0)
    station.header.map_id = STATION_MAP
    return station


class Ledger:
    """For each object, the versions sent and confirmed; shared with the
    writer thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.sent = {}
        self.confirmed = {}

    def write(self, key, version, call):
        with self.lock:
            self.sent[key] = version
        if call() != 0:
            return False
        with self.lock:
            self.confirmed[key] = version
        return True

    def window(self, key):
        with self.lock:
            return self.confirmed[key], self.sent[key]


class PersistenceTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory(prefix="tolv-persist-")
        self.addCleanup(directory.cleanup)
        self.data_dir = directory.name
        self.ledger = Ledger()
        self.version = 0

    def next_version(self):
        self.version += 1
        return self.version

    def write_all(self, client):
        """One version of every object; False once a write fails."""
        version = self.next_version()
        for map_id in MAPS:
            if not self.ledger.write(map_id, version, lambda: client.set_grid_map_all_info(versioned_map(map_id, version))):
                return False
        return self.ledger.write(LIVE_STATION, version, lambda: client.add_station(live_station(version)))

    def writer(self, client, stop):
        while not stop.is_set() and self.write_all(client):
            pass

    def test_every_map_and_station_is_old_or_new_after_sigkill(self):
        rng = random.Random(20260101)
        with scenario_simulator(self.data_dir) as sim:
            client = sim.client()
            station_map = maps.room(2.0, 2.0)
            station_map.map.header.id = STATION_MAP
            self.assertEqual(client.set_grid_map_all_info(station_map), 0)
            self.assertTrue(self.write_all(client))

        for round_number in range(ROUNDS):
            sim = scenario_simulator(self.data_dir)
            try:
                self.check_state(sim.client(), round_number)
                stop = threading.Event()
                thread = threading.Thread(target=self.writer, args=(sim.client(), stop))
                thread.start()
                time.sleep(rng.uniform(*KILL_AFTER))
                sim.kill()
                stop.set()
                thread.join(WRITER_JOIN_TIMEOUT)
                self.assertFalse(thread.is_alive(), "the writer hung after the kill")
            finally:
                sim.stop()

        with scenario_simulator(self.data_dir) as sim:
            self.check_state(sim.client(), ROUNDS)
        self.assertGreater(self.version, ROUNDS, "the rounds wrote too little to test anything")

    def check_state(self, client, round_number):
        where = "after kill {}".format(round_number)
        ids = {h.id for h in client.get_map_list()}
        self.assertEqual(ids, set(MAPS) | {STATION_MAP}, where)
        for map_id in MAPS:
            info = client.get_grid_map_all_info(maps.header(map_id))
            version = int(info.map.header.name[1:])
            # One whole version: grid and station agree with the name.
            self.assertEqual(set(info.map.data), {version % 101}, "{}: {}".format(where, map_id))
            self.assertEqual([(s.header.id, s.pose.x) for s in info.stations], [("s", float(version))], where)
            self.assertVersionIn(version, map_id, where)
        stations = client.get_grid_map_all_info(maps.header(STATION_MAP)).stations
        live = [s.pose.x for s in stations if s.header.id == LIVE_STATION]
        self.assertEqual(len(live), 1, where)
        self.assertVersionIn(int(live[0]), LIVE_STATION, where)
        # Temporary files of interrupted writes are gone at start.
        leftovers = [name for name in os.listdir(os.path.join(self.data_dir, "maps"))
                     if not re.fullmatch(r"map-[0-9a-f]+\.json", name)]
        self.assertEqual(leftovers, [], where)

    def assertVersionIn(self, version, key, where):
        confirmed, sent = self.ledger.window(key)
        self.assertTrue(confirmed <= version <= sent, "{}: {} holds version {}, written {} to {}".format(
            where, key, version, confirmed, sent))


if __name__ == "__main__":
    unittest.main()
