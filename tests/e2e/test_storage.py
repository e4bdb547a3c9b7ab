"""tolv-sim's data folder end to end: strings of any bytes survive a restart
of the process, a change that cannot be stored is answered with
STORAGE_FAILED and is gone nowhere else either, files that do not fit are
skipped at start, and goals far off the map are refused at once."""
import json
import os
import tempfile
import unittest

import pykest_tolv_sdk as sdk
from tolvkit import records
from tolvkit.codes import Status
from tolvkit.simulator import Simulator

GiB = 1 << 30
NOT_UTF8_MAP = b"hall-\xff"
NOT_UTF8_STATION = b"dock-\xfe\x80"
NOT_UTF8_NAME = b"agv-\xff"


def room(id, width=40, height=40):
    """A walled room of width x height cells at 10 cm."""
    cells = [100 if r in (0, height - 1) or c in (0, width - 1) else 0 for r in range(height) for c in range(width)]
    grid = sdk.MapInfo()
    grid.header = records.header(id, map_id=id)
    grid.resolution = 0.1
    grid.width, grid.height = width, height
    grid.origin = records.pose(0.0, 0.0)
    grid.format = sdk.MapFormat.OCCUPANCY_GRID
    grid.data = cells
    return grid


def stored_bytes(read):
    """The bytes of the string that `read()` returns. The module cannot make
    a str of bytes that are not UTF-8; its UnicodeDecodeError carries them."""
    try:
        return read().encode("utf-8")
    except UnicodeDecodeError as error:
        return error.object


class StorageTest(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.data_dir = self._folder.name

    def tearDown(self):
        self._folder.cleanup()

    def simulator(self, *extra_args):
        return Simulator(data_dir=self.data_dir, extra_args=list(extra_args))

    def test_bytes_that_are_not_utf8_survive_a_restart(self):
        with self.simulator() as sim:
            client = sim.client()
            self.assertEqual(client.send_grid_map_to_agv(room(NOT_UTF8_MAP)), Status.OK)
            self.assertEqual(client.add_station(records.station(NOT_UTF8_STATION, 1.0, 1.0)), Status.OK)
            self.assertEqual(client.set_agv_name(NOT_UTF8_NAME), Status.OK)
            self.assertEqual(client.add_station(records.station("plain", 2.0, 2.0)), Status.OK)
        with self.simulator() as sim:
            client = sim.client()
            maps = client.get_map_list()
            stations = client.get_all_stations()
            self.assertEqual([stored_bytes(lambda: h.id) for h in maps], [NOT_UTF8_MAP])
            self.assertEqual([stored_bytes(lambda: s.header.id) for s in stations], [NOT_UTF8_STATION, b"plain"])
            self.assertEqual(stored_bytes(lambda: client.get_agv_details().name), NOT_UTF8_NAME)
            # The same bytes name the station; one byte more or less does not.
            self.assertEqual(client.delete_station(records.header(NOT_UTF8_STATION[:-1])), Status.NOT_FOUND)
            self.assertEqual(client.delete_station(records.header(NOT_UTF8_STATION)), Status.OK)

    def test_changes_that_cannot_be_stored_are_refused_and_lost_nowhere(self):
        long_id = "x" * 130  # too long for a file name spelled out in hex
        with self.simulator() as sim:
            client = sim.client()
            self.assertEqual(client.send_grid_map_to_agv(room(long_id)), Status.OK)
            self.assertEqual(client.set_agv_name("kept"), Status.OK)
            os.remove(os.path.join(self.data_dir, "controller.json"))
            os.mkdir(os.path.join(self.data_dir, "controller.json"))
            self.assertEqual(client.set_agv_name("lost"), Status.STORAGE_FAILED)
            self.assertEqual(client.get_agv_details().name, "kept")
            os.rmdir(os.path.join(self.data_dir, "controller.json"))
        with self.simulator() as sim:
            client = sim.client()
            self.assertEqual([h.id for h in client.get_map_list()], [long_id])
            self.assertNotEqual(client.get_agv_details().name, "lost")

    def test_files_that_do_not_fit_are_skipped_and_the_rest_served(self):
        with self.simulator() as sim:
            self.assertEqual(sim.client().send_grid_map_to_agv(room("good")), Status.OK)
        maps = os.path.join(self.data_dir, "maps")
        with open(os.path.join(maps, os.listdir(maps)[0])) as f:
            good = json.load(f)
        wide = dict(good, map=dict(good["map"], width=good["map"]["width"] + 1))
        wide["map"]["header"] = dict(good["map"]["header"], id="wide")
        with open(os.path.join(maps, "map-" + b"wide".hex() + ".json"), "w") as f:
            json.dump(wide, f)
        with open(os.path.join(maps, "map-" + b"huge".hex() + ".json"), "wb") as f:
            f.truncate(GiB)  # sparse: no disk used
        os.symlink(os.path.join(self.data_dir, "nowhere"), os.path.join(maps, "stale.tmp"))
        with self.simulator("--verbose") as sim:  # prints the controller's log lines
            self.assertEqual([h.id for h in sim.client().get_map_list()], ["good"])
            log = sim.error_output()
        self.assertFalse(os.path.lexists(os.path.join(maps, "stale.tmp")))
        for name in ("wide", "huge"):
            self.assertIn("map-" + name.encode().hex() + ".json", log)

    def test_far_goals_are_refused_while_other_clients_are_served(self):
        with Simulator(start_pose=(1.0, 1.0, 0.0)) as sim:
            client, other = sim.client(), sim.client()
            self.assertEqual(client.send_grid_map_to_agv(room("hall")), Status.OK)
            for far in (2.5e6, 1e12, 1e308, -1e308):
                with self.subTest(far=far):
                    self.assertEqual(client.set_nav_goal(records.pose_goal(far, 1.0, 0.0)), Status.INVALID_ARGUMENT)
                    self.assertEqual(client.relocation(records.pose(1.0, far)), Status.INVALID_ARGUMENT)
                    self.assertEqual(other.get_map_list()[0].id, "hall")
            self.assertEqual(client.set_nav_goal(records.pose_goal(2.0, 2.0, 0.0)), Status.OK)


if __name__ == "__main__":
    unittest.main()
