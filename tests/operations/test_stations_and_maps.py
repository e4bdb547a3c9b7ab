"""Station, path, map and virtual-area operations end to end, and whole maps
(MapAllInfo) written by one client and read by another."""
import unittest

from operations_fixture import (DEFAULT_COMMAND_HEADER, FLOOR, Call, FloorTestCase, OperationCallTests,
                                OperationsTestCase, bytes_json, exact, grid_map, header, header_json,
                                make, point, station, to_json)
import pykest_tolv_sdk as sdk
from tolv_testing.polling import wait_until
from tolvkit import maps
from tolvkit.codes import Status


def path(id, shape, start, end, control_points=(), map_id=FLOOR, **fields):
    return make(sdk.PathStation, header=header(id, map_id=map_id), shape=shape, start_station_id=start,
                end_station_id=end, control_points=[point(*p) for p in control_points], **fields)


def area(id, type, shape, width_speed, vertex, map_id=FLOOR):
    return make(sdk.MapVirtualArea, header=header(id, map_id=map_id), type=type, shape=shape,
                width_speed=width_speed, vertex=[point(*p) for p in vertex])


# Every occupancy value once: -1 (unknown) and 0 .. 100.
VALUES = list(range(-1, 101))


def values_map(id):
    return grid_map(id, 17, 6, VALUES, resolution=0.05, origin=(1.5, -2.25, 0.0))


def png_cells(png_map):
    """(width, height, cells) of the picture that a Base64 PNG map carries."""
    return maps.png_to_cells(maps.png_of_base64_map(png_map))


# ---- Native calls

H = header("s1", name="dock", stamp=7, map_id="m1", error_code=0)
H_JSON = header_json("s1", "dock", 7, "m1", 0)
H2 = header("s2")
STATION = station("s1", 1.5, 2.0, 0.5, map_id="m1", type="charging")
STATION2 = station("s2", -1.25, 0.0)
PATH = path("p1", sdk.PathShape.BEZIER, "s1", "s2", [(0.5, 1.0), (1.0, 1.5)], use_direction=True, max_speed=0.5)
PATH2 = path("p2", sdk.PathShape.LINE, "s2", "s1")
AREA = area("a1", sdk.MapVirtualAreaType.SLOW_DOWN, sdk.MapVirtualAreaShape.CIRCLE, 0.3, [(1.0, 1.0), (1.5, 1.0)])
AREA2 = area("a2", sdk.MapVirtualAreaType.OBSTACLE, sdk.MapVirtualAreaShape.POLYGON, 0.0,
             [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)])
GRID = grid_map("m1", 2, 2, [-1, 0, 100, 50])
GRID_JSON = dict(to_json(GRID), data={"$bin": "/wBkMg=="})
INFO = make(sdk.MapAllInfo, map=GRID, stations=[STATION, STATION2], paths=[PATH], virtual_areas=[AREA])


def mutate_all_info(info):
    info.map.header.id = "changed"
    stations = info.stations
    stations[0].pose.x = 9.0
    info.paths = []


class StationsAndMapsCallsTest(OperationCallTests, OperationsTestCase):
    CALLS = [
        Call("get_all_stations", lambda c: c.get_all_stations(), "getAllStations", []),
        Call("add_station", lambda c: c.add_station(STATION), "addStation", [to_json(STATION)]),
        Call("add_stations, empty", lambda c: c.add_stations([]), "addStations", [[]]),
        Call("add_stations, tuple in order", lambda c: c.add_stations((STATION2, STATION)),
             "addStations", [[to_json(STATION2), to_json(STATION)]]),
        Call("add_cp_station_use_charging_board, default distance", lambda c: c.add_cp_station_use_charging_board(H),
             "addCPStationUseChargingBoard", [H_JSON, 1.5]),
        Call("add_cp_station_use_charging_board, int distance", lambda c: c.add_cp_station_use_charging_board(H, 2),
             "addCPStationUseChargingBoard", [H_JSON, 2.0]),
        Call("add_cp_station_use_charging_board, keywords",
             lambda c: c.add_cp_station_use_charging_board(dis_station_board=0.5, station_header=H),
             "addCPStationUseChargingBoard", [H_JSON, 0.5]),
        Call("delete_station", lambda c: c.delete_station(H), "deleteStation", [H_JSON]),
        Call("delete_station, identifier not UTF-8", lambda c: c.delete_station(header(b"\xff-s")),
             "deleteStation", [dict(header_json(), id=bytes_json(b"\xff-s"))]),
        Call("delete_stations, empty", lambda c: c.delete_stations([]), "deleteStations", [[]]),
        Call("delete_stations, tuple in order", lambda c: c.delete_stations(station_headers=(H2, H)),
             "deleteStations", [[header_json("s2"), H_JSON]]),
        Call("get_all_paths", lambda c: c.get_all_paths(), "getAllPaths", []),
        Call("get_current_path", lambda c: c.get_current_path(), "getCurrentPath", []),
        Call("generate_path", lambda c: c.generate_path(PATH), "generatePath", [to_json(PATH)]),
        Call("generate_paths, tuple in order", lambda c: c.generate_paths((PATH2, PATH)),
             "generatePaths", [[to_json(PATH2), to_json(PATH)]]),
        Call("delete_path", lambda c: c.delete_path(path_header=H), "deletePath", [H_JSON]),
        Call("delete_paths, empty", lambda c: c.delete_paths(()), "deletePaths", [[]]),
        Call("get_map_list", lambda c: c.get_map_list(), "getMapList", []),
        Call("get_current_map_header", lambda c: c.get_current_map_header(), "getCurrentMapHeader", []),
        Call("get_grid_map_from_agv", lambda c: c.get_grid_map_from_agv(H), "getGridMapFromAgv", [H_JSON]),
        Call("get_base64_png_map_from_agv", lambda c: c.get_base64_png_map_from_agv(map_header=H),
             "getBase64PngMapFromAgv", [H_JSON]),
        Call("send_grid_map_to_agv, signed cells as bin", lambda c: c.send_grid_map_to_agv(GRID),
             "sendGridMapToAgv", [GRID_JSON]),
        Call("send_grid_map_to_agv, an OccupancyGridMap", lambda c: c.send_grid_map_to_agv(sdk.OccupancyGridMap()),
             "sendGridMapToAgv", [dict(to_json(sdk.MapInfo()), data={"$bin": ""})]),
        Call("send_base64_png_map_to_agv", lambda c: c.send_base64_png_map_to_agv(map=maps.to_base64_png_map(GRID)),
             "sendBase64PngMapToAgv", [to_json(maps.to_base64_png_map(GRID))]),
        Call("save_map", lambda c: c.save_map(H), "saveMap", [H_JSON]),
        Call("switch_map", lambda c: c.switch_map(H), "switchMap", [H_JSON]),
        Call("delete_map", lambda c: c.delete_map(H), "deleteMap", [H_JSON]),
        Call("get_all_map_virtual_area", lambda c: c.get_all_map_virtual_area(), "getAllMapVirtualArea", []),
        Call("add_map_virtual_area", lambda c: c.add_map_virtual_area(AREA), "addMapVirtualArea", [to_json(AREA)]),
        Call("add_map_virtual_areas, list in order", lambda c: c.add_map_virtual_areas([AREA2, AREA]),
             "addMapVirtualAreas", [[to_json(AREA2), to_json(AREA)]]),
        Call("delete_map_virtual_area", lambda c: c.delete_map_virtual_area(H), "deleteMapVirtualArea", [H_JSON]),
        Call("delete_map_virtual_areas", lambda c: c.delete_map_virtual_areas(virtual_areas_header=[H, H2]),
             "deleteMapVirtualAreas", [[H_JSON, header_json("s2")]]),
        Call("get_grid_map_all_info", lambda c: c.get_grid_map_all_info(H), "getGridMapAllInfo", [H_JSON]),
        Call("get_png_map_all_info", lambda c: c.get_png_map_all_info(H), "getPngMapAllInfo", [H_JSON]),
        Call("set_grid_map_all_info, default command header", lambda c: c.set_grid_map_all_info(INFO),
             "setGridMapAllInfo", [dict(to_json(INFO), map=GRID_JSON), DEFAULT_COMMAND_HEADER]),
        Call("set_png_map_all_info, default command header", lambda c: c.set_png_map_all_info(INFO),
             "setPngMapAllInfo", [to_json(INFO), DEFAULT_COMMAND_HEADER]),
        Call("set_png_map_all_info, keywords", lambda c: c.set_png_map_all_info(command_header=H, map_all_info=INFO),
             "setPngMapAllInfo", [to_json(INFO), H_JSON]),
        Call("delete_map_all_info", lambda c: c.delete_map_all_info(H), "deleteMapAllInfo", [H_JSON]),
    ]

    NOT_STATUS_RESULTS = {"getAllStations", "getAllPaths", "getCurrentPath", "getMapList", "getCurrentMapHeader",
                          "getGridMapFromAgv", "getBase64PngMapFromAgv", "getAllMapVirtualArea", "getGridMapAllInfo",
                          "getPngMapAllInfo"}

    MISMATCHES = [
        ("add_station(None)", lambda c: c.add_station(None)),
        ("add_station(Header)", lambda c: c.add_station(H)),
        ("add_station, a list", lambda c: c.add_station([STATION])),
        ("add_stations, a single record", lambda c: c.add_stations(STATION)),
        ("add_stations(None)", lambda c: c.add_stations(None)),
        ("add_stations, None element", lambda c: c.add_stations([STATION, None])),
        ("add_stations, Header element", lambda c: c.add_stations([STATION, H])),
        ("add_stations, a str", lambda c: c.add_stations("s1")),
        ("add_stations, a set", lambda c: c.add_stations({STATION})),
        ("add_stations, an iterator", lambda c: c.add_stations(iter([STATION]))),
        ("add_cp_station_use_charging_board, str distance", lambda c: c.add_cp_station_use_charging_board(H, "1.5")),
        ("add_cp_station_use_charging_board, None distance", lambda c: c.add_cp_station_use_charging_board(H, None)),
        ("add_cp_station_use_charging_board(None)", lambda c: c.add_cp_station_use_charging_board(None)),
        ("add_cp_station_use_charging_board, no header",
         lambda c: c.add_cp_station_use_charging_board(dis_station_board=1.0)),
        ("delete_stations, a single header", lambda c: c.delete_stations(H)),
        ("delete_stations, None element", lambda c: c.delete_stations([H, None])),
        ("delete_stations, str element", lambda c: c.delete_stations([H, "s2"])),
        ("generate_paths, int element", lambda c: c.generate_paths([PATH, 1])),
        ("delete_paths, StationMark element", lambda c: c.delete_paths((H, STATION))),
        ("get_grid_map_from_agv(None)", lambda c: c.get_grid_map_from_agv(None)),
        ("get_grid_map_from_agv(str)", lambda c: c.get_grid_map_from_agv("m1")),
        ("send_grid_map_to_agv, a list", lambda c: c.send_grid_map_to_agv([GRID])),
        ("send_base64_png_map_to_agv, a MapAllInfo", lambda c: c.send_base64_png_map_to_agv(INFO)),
        ("set_grid_map_all_info, a MapInfo", lambda c: c.set_grid_map_all_info(GRID)),
        ("set_grid_map_all_info, None header", lambda c: c.set_grid_map_all_info(INFO, None)),
        ("set_png_map_all_info, str header", lambda c: c.set_png_map_all_info(INFO, command_header="cmd")),
        ("add_map_virtual_areas, PathStation element", lambda c: c.add_map_virtual_areas([AREA, PATH])),
        ("delete_map_virtual_areas(None)", lambda c: c.delete_map_virtual_areas(None)),
    ]

    INDEPENDENT_RESULTS = [
        ("stations", "getAllStations", to_json([STATION, STATION2]), lambda c: c.get_all_stations(),
         lambda r: (setattr(r[0].pose, "x", 9.0), r.append(r[0]))),
        ("map list", "getMapList", to_json([H, H2]), lambda c: c.get_map_list(),
         lambda r: (setattr(r[0], "id", "changed"), r.clear())),
        ("current map header", "getCurrentMapHeader", H_JSON, lambda c: c.get_current_map_header(),
         lambda r: setattr(r, "id", "changed")),
        ("current path", "getCurrentPath", to_json(PATH), lambda c: c.get_current_path(),
         lambda r: setattr(r, "control_points", [])),
        ("virtual areas", "getAllMapVirtualArea", to_json([AREA]), lambda c: c.get_all_map_virtual_area(),
         lambda r: setattr(r[0], "vertex", [])),
        ("map all info", "getGridMapAllInfo", dict(to_json(INFO), map=GRID_JSON),
         lambda c: c.get_grid_map_all_info(H), mutate_all_info),
    ]


class StationsAndMapsStateTest(FloorTestCase):
    """`client` writes, `reader` reads."""

    def map_ids(self):
        return [h.id for h in self.reader.get_map_list()]

    def listed(self, items):
        return {item.header.id: exact(to_json(item)) for item in items}

    def assert_listed(self, sent, got):
        listed = self.listed(got)
        for item in sent:
            self.assertEqual(listed.get(item.header.id), exact(to_json(item)))

    def assert_not_listed(self, ids, got):
        self.assertFalse(set(ids) & set(self.listed(got)))

    def test_grid_map_sent_is_fetched_as_grid_and_as_png(self):
        sent = values_map("ops-values")
        self.assertEqual(self.client.send_grid_map_to_agv(sent), 0)
        self.assertIn("ops-values", self.map_ids())
        got = self.reader.get_grid_map_from_agv(header("ops-values"))
        self.assertEqual(exact(to_json(got)), exact(to_json(sent)))
        png = self.reader.get_base64_png_map_from_agv(header("ops-values"))
        self.assertEqual(png.format, sdk.MapFormat.BASE64_PNG)
        self.assertEqual((png.header.id, png.width, png.height, png.resolution, png.origin.x, png.origin.y),
                         ("ops-values", 17, 6, 0.05, 1.5, -2.25))
        self.assertEqual(png_cells(png), (17, 6, VALUES))

    def test_png_map_sent_is_fetched_as_grid_and_as_png(self):
        sent = maps.to_base64_png_map(values_map("ops-png"))
        self.assertEqual(self.client.send_base64_png_map_to_agv(sent), 0)
        got = self.reader.get_grid_map_from_agv(header("ops-png"))
        self.assertEqual(exact(to_json(got)), exact(to_json(values_map("ops-png"))))
        self.assertEqual(png_cells(self.reader.get_base64_png_map_from_agv(header("ops-png"))), (17, 6, VALUES))
        wrong_size = maps.to_base64_png_map(values_map("ops-png-wrong-size"))
        wrong_size.width = 16
        self.assertEqual(self.client.send_base64_png_map_to_agv(wrong_size), Status.INVALID_ARGUMENT)
        self.assertNotIn("ops-png-wrong-size", self.map_ids())

    def test_stations_added_are_listed_and_deleted_are_gone(self):
        s1, s2, s3 = station("st-1", 0.5, 0.5), station("st-2", 1.0, 0.5, 1.5), station("st-3", 1.0, -0.5)
        self.assertEqual(self.client.add_station(s1), 0)
        self.assertEqual(self.client.add_stations((s2, s3)), 0)
        self.assert_listed([s1, s2, s3], self.reader.get_all_stations())
        self.assertEqual(self.client.add_stations([station("st-4", 0.0, 0.5), station("", 0.0, 0.0)]),
                         Status.INVALID_ARGUMENT)
        self.assert_not_listed(["st-4"], self.reader.get_all_stations())
        self.assertEqual(self.client.delete_station(s1.header), 0)
        self.assertEqual(self.client.delete_stations([s2.header, s3.header]), 0)
        self.assert_not_listed(["st-1", "st-2", "st-3"], self.reader.get_all_stations())

    def test_charging_station_is_made_in_front_of_the_board(self):
        start = self.reader.get_agv_current_pose()
        self.assertEqual((start.x, start.y, start.yaw), (0.0, 0.0, 0.0))
        for id, distance, call in [("cp-default", 1.5, lambda h: self.client.add_cp_station_use_charging_board(h)),
                                   ("cp-near", 1.0, lambda h: self.client.add_cp_station_use_charging_board(h, 1))]:
            with self.subTest(id):
                self.assertEqual(call(header(id)), 0)
                made = {s.header.id: s for s in self.reader.get_all_stations()}[id]
                self.assertEqual(made.type, "charging")
                self.assertAlmostEqual(made.pose.x, 2.0 - distance, delta=0.1)
                self.assertAlmostEqual(made.pose.y, 0.0, delta=1e-9)

    def test_paths_generated_are_listed_and_deleted_are_gone(self):
        self.assertEqual(self.client.add_stations([station("pa", 0.0, 0.5), station("pb", 1.0, 0.5),
                                                   station("pc", 1.0, -0.5)]), 0)
        line = path("line", sdk.PathShape.LINE, "pa", "pb", use_direction=True, max_speed=0.5)
        curve = path("curve", sdk.PathShape.BEZIER, "pb", "pc", [(1.5, 0.0)])
        arc = path("arc", sdk.PathShape.ARC, "pc", "pa", [(0.2, -0.4)])
        self.assertEqual(self.client.generate_path(line), 0)
        self.assertEqual(self.client.generate_paths((curve, arc)), 0)
        self.assert_listed([line, curve, arc], self.reader.get_all_paths())
        self.assertEqual(self.client.generate_paths([path("more", sdk.PathShape.LINE, "pa", "pc"),
                                                     path("nowhere", sdk.PathShape.LINE, "pa", "no-such")]),
                         Status.NOT_FOUND)
        self.assert_not_listed(["more", "nowhere"], self.reader.get_all_paths())
        self.assertEqual(self.client.delete_station(header("pa", map_id=FLOOR)), Status.STATION_IN_USE)
        self.assertIn("pa", self.listed(self.reader.get_all_stations()))
        self.assertEqual(self.client.delete_path(line.header), 0)
        self.assertEqual(self.client.delete_paths([curve.header, arc.header]), 0)
        self.assert_not_listed(["line", "curve", "arc"], self.reader.get_all_paths())

    def test_virtual_areas_added_are_listed_and_deleted_are_gone(self):
        kind, shape = sdk.MapVirtualAreaType, sdk.MapVirtualAreaShape
        polygon = area("va-polygon", kind.OBSTACLE, shape.POLYGON, 0.0, [(1.2, 0.6), (1.6, 0.6), (1.4, 0.8)])
        circle = area("va-circle", kind.SLOW_DOWN, shape.CIRCLE, 0.3, [(0.0, 0.0), (0.5, 0.0)])
        band = area("va-line", kind.INFLATE, shape.LINE, 0.2, [(-0.5, -0.5), (1.5, -0.5)])
        self.assertEqual(self.client.add_map_virtual_area(polygon), 0)
        self.assertEqual(self.client.add_map_virtual_areas((circle, band)), 0)
        self.assert_listed([polygon, circle, band], self.reader.get_all_map_virtual_area())
        self.assertEqual(self.client.delete_map_virtual_area(polygon.header), 0)
        self.assertEqual(self.client.delete_map_virtual_areas([circle.header, band.header]), 0)
        self.assert_not_listed(["va-polygon", "va-circle", "va-line"], self.reader.get_all_map_virtual_area())

    def test_map_all_info_set_by_one_client_is_got_by_the_other(self):
        def all_info(map_id, grid):
            return make(sdk.MapAllInfo, map=grid,
                        stations=[station("a", 0.1, 0.1, map_id=map_id), station("b", 0.6, 0.1, map_id=map_id)],
                        paths=[path("ab", sdk.PathShape.LINE, "a", "b", map_id=map_id)],
                        virtual_areas=[area("slow", sdk.MapVirtualAreaType.SLOW_DOWN, sdk.MapVirtualAreaShape.CIRCLE,
                                            0.4, [(0.3, 0.3), (0.4, 0.3)], map_id=map_id)])

        grid_info = all_info("ops-all", values_map("ops-all"))
        self.assertEqual(self.client.set_grid_map_all_info(grid_info), 0)
        got = self.reader.get_grid_map_all_info(header("ops-all"))
        self.assertEqual(exact(to_json(got)), exact(to_json(grid_info)))
        as_png = self.reader.get_png_map_all_info(header("ops-all"))
        self.assertEqual(png_cells(as_png.map), (17, 6, VALUES))
        self.assertEqual(exact(to_json(as_png.stations + as_png.paths + as_png.virtual_areas)),
                         exact(to_json(grid_info.stations + grid_info.paths + grid_info.virtual_areas)))

        png_info = all_info("ops-all-png", maps.to_base64_png_map(values_map("ops-all-png")))
        self.assertEqual(self.client.set_png_map_all_info(png_info, header("cmd-1", stamp=3)), 0)
        got = self.reader.get_grid_map_all_info(header("ops-all-png"))
        self.assertEqual(exact(to_json(got)), exact(to_json(all_info("ops-all-png", values_map("ops-all-png")))))

        self.assertEqual(self.client.delete_map_all_info(header("ops-all")), 0)
        emptied = self.reader.get_grid_map_all_info(header("ops-all"))
        self.assertEqual((emptied.stations, emptied.paths, emptied.virtual_areas), ([], [], []))
        self.assertEqual(exact(to_json(emptied.map)), exact(to_json(grid_info.map)))
        self.assertEqual(self.client.delete_map(header("ops-all")), 0)
        self.assertNotIn("ops-all", self.map_ids())
        self.assertEqual(self.reader.get_grid_map_from_agv(header("ops-all")).width, 0)

    def test_saved_map_is_listed_and_switched_to(self):
        mode = sdk.RunningMode
        self.assertEqual(self.reader.get_current_map_header().id, FLOOR)
        self.assertEqual(self.client.change_running_mode(mode.MAPPING), 0)
        self.assertTrue(wait_until(lambda: self.reader.get_running_info().running_mode == mode.MAPPING))
        self.assertEqual(self.client.save_map(header("ops-saved")), 0)
        self.assertTrue(wait_until(lambda: "ops-saved" in self.map_ids()))
        self.assertEqual(self.client.change_running_mode(mode.NAVIGATE), 0)
        self.assertTrue(wait_until(lambda: self.reader.get_running_info().running_mode == mode.NAVIGATE))
        for map_id in ("ops-saved", FLOOR):
            self.assertEqual(self.client.switch_map(header(map_id)), 0)
            self.assertTrue(wait_until(lambda: self.reader.get_current_map_header().id == map_id), map_id)
        self.assertEqual(self.client.delete_map(header("ops-saved")), 0)
        self.assertNotIn("ops-saved", self.map_ids())


if __name__ == "__main__":
    unittest.main()
