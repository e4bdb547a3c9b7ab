// Stations, paths, virtual areas and maps: round trips, and refusals that
// leave everything as it was.
#include "sim_fixture.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

// Exercises the controller's stored stations, paths, virtual areas and maps by sending requests
// and reading the result back through the getters. Every test starts from the same hall, with
// three stations joined by two paths, and works on the shared sim controller. Expected ids and
// indexes below rest on that starting set and on its order. Refusals are checked twice over: by
// the status returned, and by reading the stored objects again to see that no part of the request
// was kept.
class MapObjects : public SimTest {
protected:
    void SetUp() override {
        // The order matters: stations take the current map's id, so the map comes first, and a
        // path naming a station that is not stored is refused, so the paths come last.
        start(room("hall", 10, 8));
        ASSERT_EQ(sim->addStations({station("a", 2, 2), station("b", 6, 2), station("c", 6, 6)}), status::kOk);
        ASSERT_EQ(sim->generatePaths({path("ab", "a", "b"), path("bc", "b", "c")}), status::kOk);
    }
    // Keeps the order in which the controller lists them, so comparing with a vector checks the
    // order as well as the membership.
    std::vector<std::string> station_ids() {
        std::vector<std::string> ids;
        for (const auto& s : sim->getAllStations()) ids.push_back(s.header.id);
        return ids;
    }
    std::vector<std::string> path_ids() {
        std::vector<std::string> ids;
        for (const auto& p : sim->getAllPaths()) ids.push_back(p.header.id);
        return ids;
    }
};

TEST_F(MapObjects, WhatIsAddedIsListedOnItsMapAndWhatIsDeletedIsGone) {
    const auto stations = sim->getAllStations();
    ASSERT_EQ(stations.size(), 3u);
    EXPECT_EQ(stations[1].pose.x, 6.0);
    EXPECT_EQ(stations[1].header.map_id, "hall");
    EXPECT_EQ(sim->addStation(station("b", 7, 3)), status::kOk);  // same id: replaced in place
    EXPECT_EQ(sim->getAllStations()[1].pose.x, 7.0);

    // Path bc has to go before station c, because a station that a path still uses cannot be
    // deleted.
    EXPECT_EQ(sim->deletePath(named("bc")), status::kOk);
    EXPECT_EQ(path_ids(), std::vector<std::string>{"ab"});
    EXPECT_EQ(sim->deleteStation(named("c")), status::kOk);
    EXPECT_EQ(station_ids(), (std::vector<std::string>{"a", "b"}));

    // The trailing 0.3 is the area's speed; the same kind of area with 0.0 is refused in the test
    // below.
    ASSERT_EQ(sim->addMapVirtualAreas({area("slow", MapVirtualAreaType::SLOW_DOWN, MapVirtualAreaShape::CIRCLE,
                                            {{5, 5}, {5, 6}}, 0.3)}),
              status::kOk);
    EXPECT_EQ(sim->getAllMapVirtualArea().size(), 1u);
    EXPECT_EQ(sim->deleteMapVirtualArea(named("slow")), status::kOk);
    EXPECT_TRUE(sim->getAllMapVirtualArea().empty());
}

TEST_F(MapObjects, RefusedRequestsChangeNothing) {
    // Acceptable by itself. It is sent ahead of a two-vertex polygon, so an area list that stays
    // empty shows the whole batch was dropped, not just the bad item.
    const auto area_ok = area("ok", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::POLYGON, {{1, 1}, {2, 1}, {2, 2}});
    struct Case {
        const char* what;
        std::function<int()> request;
        int expected;
    };
    // Several cases put a good item before the bad one to catch a request applied halfway. Station
    // a is in use by path ab, yet deleting it along with the unknown x expects kNotFound, so a
    // missing id is reported ahead of a station in use. The refused arc runs from (2, 2) to (6, 2)
    // through (4, 2): all three points lie on y = 2, which fixes no circle.
    const std::vector<Case> cases = {
        {"station without id", [&] { return sim->addStations({station("d", 1, 1), station("", 2, 2)}); },
         status::kInvalidArgument},
        {"duplicate ids in one request", [&] { return sim->addStations({station("d", 1, 1), station("d", 2, 2)}); },
         status::kInvalidArgument},
        {"station on an unknown map",
         [&] {
             // Only this station names another map; e before it is on the current one and must not
             // be stored either.
             auto s = station("d", 1, 1);
             s.header.map_id = "nowhere";
             return sim->addStations({station("e", 1, 1), s});
         },
         status::kNotFound},
        {"non-finite pose", [&] { return sim->addStation(station("d", NAN, 1)); }, status::kInvalidArgument},
        {"path to a missing station", [&] { return sim->generatePaths({path("ca", "c", "a"), path("cx", "c", "x")}); },
         status::kNotFound},
        {"line with control points",
         [&] { return sim->generatePath(path("ca", "c", "a", PathShape::LINE, {{1, 1}})); }, status::kInvalidArgument},
        {"arc through a collinear point",
         [&] { return sim->generatePath(path("ca", "a", "b", PathShape::ARC, {{4, 2}})); }, status::kInvalidArgument},
        {"bezier without control points",
         [&] { return sim->generatePath(path("ca", "c", "a", PathShape::BEZIER)); }, status::kInvalidArgument},
        {"path without a shape", [&] { return sim->generatePath(path("ca", "c", "a", PathShape::NONE)); },
         status::kInvalidArgument},
        {"deleting a missing station with a present one", [&] { return sim->deleteStations({named("a"), named("x")}); },
         status::kNotFound},
        {"deleting a station a path still uses", [&] { return sim->deleteStations({named("c")}); },
         status::kStationInUse},
        {"deleting with an empty id", [&] { return sim->deletePaths({named("ab"), named("")}); }, status::kNotFound},
        {"polygon of two vertices",
         [&] {
             return sim->addMapVirtualAreas(
                 {area_ok, area("bad", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::POLYGON, {{1, 1}, {2, 2}})});
         },
         status::kInvalidArgument},
        {"slow-down area without a speed",
         [&] {
             return sim->addMapVirtualArea(
                 area("bad", MapVirtualAreaType::SLOW_DOWN, MapVirtualAreaShape::CIRCLE, {{1, 1}, {2, 2}}, 0.0));
         },
         status::kInvalidArgument},
        {"deleting the current map", [&] { return sim->deleteMap(named("hall")); }, status::kNotAllowed},
        {"deleting an unknown map", [&] { return sim->deleteMap(named("nowhere")); }, status::kNotFound},
    };
    // All cases run on one controller without a restart, so the full lists are compared after each
    // one, and the label tells which request first changed something.
    for (const auto& c : cases) {
        EXPECT_EQ(c.request(), c.expected) << c.what;
        EXPECT_EQ(station_ids(), (std::vector<std::string>{"a", "b", "c"})) << c.what;
        EXPECT_EQ(path_ids(), (std::vector<std::string>{"ab", "bc"})) << c.what;
        EXPECT_TRUE(sim->getAllMapVirtualArea().empty()) << c.what;
    }
}

TEST_F(MapObjects, ArcAndBezierPathsAreKeptWithTheirControlPoints) {
    // The arc's point (3.5, 5) lies off the straight line from a (2, 2) to c (6, 6), so a circle
    // exists. One Bezier control point makes a quadratic curve, two make a cubic.
    ASSERT_EQ(sim->generatePaths({path("arc", "a", "c", PathShape::ARC, {{3.5f, 5.0f}}),
                                  path("quad", "c", "a", PathShape::BEZIER, {{2, 6}}),
                                  path("cubic", "b", "a", PathShape::BEZIER, {{5, 0.5f}, {3, 0.5f}})}),
              status::kOk);
    const auto paths = sim->getAllPaths();
    // Two paths from SetUp plus three new ones appended in request order: index 2 is the arc and
    // index 4 the cubic.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[2].shape, PathShape::ARC);
    EXPECT_EQ(paths[4].control_points.size(), 2u);
}

TEST_F(MapObjects, GridMapsMustHaveOneValueInRangePerCell) {
    auto map = room("small", 2, 1);
    // Each entry breaks one rule. At 0.05 m per cell the 2 m x 1 m room has 40 x 20 = 800 cells,
    // so one column more claims 820, and one cell removed leaves 799. The value 101 is one above
    // the highest allowed.
    const std::vector<std::function<void(MapInfo&)>> breakages = {
        [](MapInfo& m) { m.data.pop_back(); }, [](MapInfo& m) { m.width += 1; }, [](MapInfo& m) { m.data[0] = 101; },
        [](MapInfo& m) { m.resolution = 0.0; }, [](MapInfo& m) { m.header.id.clear(); }};
    for (const auto& broken : breakages) {
        // A fresh copy each time, so that one breakage cannot hide whether the next is caught.
        auto bad = map;
        broken(bad);
        EXPECT_EQ(sim->sendGridMapToAgv(bad), status::kInvalidArgument);
    }
    EXPECT_EQ(sim->getMapList().size(), 1u);
    EXPECT_EQ(sim->sendGridMapToAgv(map), status::kOk);
    EXPECT_EQ(sim->getMapList().size(), 2u);
    EXPECT_EQ(sim->getGridMapFromAgv(named("small")).data, map.data);
    // Storing a second map does not switch the vehicle to it.
    EXPECT_EQ(sim->getCurrentMapHeader().id, "hall");
}

// Cells are checked many at a time: a bad one must be found wherever it
// lies, in a full block or in the few cells after the last one.
TEST_F(MapObjects, EveryCellIsCheckedWhereverItLies) {
    // With blocks of 8 or 16 cells, 21 leaves five over, at indexes 16 to 20: positions 0 and 9
    // then fall in full blocks and 20 in the remainder.
    const auto map = room("odd", 0.35, 0.15);  // 7 x 3 cells
    ASSERT_EQ(map.data.size(), 21u);
    for (const std::size_t at : {std::size_t{0}, std::size_t{9}, map.data.size() - 1}) {
        // -2 and 101 sit just outside the valid range of -1 to 100; -128 and 127 are the ends of
        // int8_t, where offset arithmetic on 8-bit values could wrap round.
        for (const int value : {-128, -2, 101, 127}) {
            auto bad = map;
            bad.data[at] = static_cast<int8_t>(value);
            EXPECT_EQ(sim->sendGridMapToAgv(bad), status::kInvalidArgument) << value << " at " << at;
        }
        // Both ends of the range are valid. The map keeps its id throughout, so this also sends a
        // stored map again.
        for (const int value : {-1, 100}) {
            auto edge = map;
            edge.data[at] = static_cast<int8_t>(value);
            EXPECT_EQ(sim->sendGridMapToAgv(edge), status::kOk) << value << " at " << at;
        }
    }
}

TEST_F(MapObjects, MapAllInfoIsKeptPerMapAndReplacedWhole) {
    MapAllInfo other{};
    other.map = room("dock", 4, 4);
    other.stations = {station("d1", 1, 1), station("d2", 3, 3)};
    other.paths = {path("d12", "d1", "d2", PathShape::BEZIER, {{1, 3}})};
    ASSERT_EQ(sim->setGridMapAllInfo(other, named("cmd")), status::kOk);

    const auto got = sim->getGridMapAllInfo(named("dock"));
    EXPECT_EQ(got.map.data, other.map.data);
    ASSERT_EQ(got.stations.size(), 2u);
    EXPECT_EQ(got.stations[1].header.map_id, "dock");
    EXPECT_EQ(got.paths[0].control_points.size(), 1u);
    EXPECT_EQ(sim->getAllStations().size(), 3u);  // the current map keeps its own

    // The added path names a station absent from the request. The earlier dock must survive whole,
    // with one path and not two.
    auto broken = other;
    broken.paths.push_back(path("dx", "d1", "missing"));
    EXPECT_EQ(sim->setGridMapAllInfo(broken, named("cmd")), status::kNotFound);
    EXPECT_EQ(sim->getGridMapAllInfo(named("dock")).paths.size(), 1u);

    // This clears the objects but keeps the grid, hence the unchanged width; deleteMap then
    // removes the grid too, and an unknown map reads back with width 0.
    EXPECT_EQ(sim->deleteMapAllInfo(named("dock")), status::kOk);
    const auto cleared = sim->getGridMapAllInfo(named("dock"));
    EXPECT_TRUE(cleared.stations.empty());
    EXPECT_EQ(cleared.map.width, other.map.width);
    EXPECT_EQ(sim->deleteMap(named("dock")), status::kOk);
    EXPECT_EQ(sim->getGridMapAllInfo(named("dock")).map.width, 0u);
}

TEST_F(MapObjects, PngMapsTravelAsBase64AndComeBackAsTheSameGrid) {
    const MapInfo png = sim->getBase64PngMapFromAgv(named("hall"));
    EXPECT_EQ(png.format, MapFormat::BASE64_PNG);
    // A new id makes the controller store a second map, so the decoded grid is compared with the
    // untouched hall.
    MapInfo renamed = png;
    renamed.header = named("copy");
    ASSERT_EQ(sim->sendBase64PngMapToAgv(renamed), status::kOk);
    EXPECT_EQ(sim->getGridMapFromAgv(named("copy")).data, sim->getGridMapFromAgv(named("hall")).data);

    MapAllInfo all = sim->getPngMapAllInfo(named("hall"));
    // Only the map's header is renamed; the three stations read from hall must still be stored
    // under copy2.
    all.map.header = named("copy2");
    ASSERT_EQ(sim->setPngMapAllInfo(all, named("cmd")), status::kOk);
    EXPECT_EQ(sim->getGridMapAllInfo(named("copy2")).stations.size(), 3u);

    // The stated width no longer matches the image inside the data.
    MapInfo wrong_size = renamed;
    wrong_size.width += 1;
    EXPECT_EQ(sim->sendBase64PngMapToAgv(wrong_size), status::kInvalidArgument);
    MapInfo not_base64 = renamed;
    // An asterisk is not in the Base64 alphabet.
    not_base64.data[3] = '*';
    EXPECT_EQ(sim->sendBase64PngMapToAgv(not_base64), status::kInvalidArgument);
}

TEST_F(MapObjects, MapTransfersShowInTheAsynchronousStatuses) {
    // Called only for its effect on the status: the map is returned at once, but the transfer
    // counts as running until simulated time has passed.
    sim->getGridMapFromAgv(named("hall"));
    EXPECT_EQ(sim->getAsyncInterfaceResultStatus().get_grid_map_status.status, FeedbackStatus::RUNNING);
    run(0.5);
    const auto done = sim->getAsyncInterfaceResultStatus();
    EXPECT_EQ(done.get_grid_map_status.status, FeedbackStatus::FINISHED);
    EXPECT_EQ(done.get_grid_map_status.header.id, "hall");
    // An unknown map fails at once, without a step in between.
    sim->getGridMapFromAgv(named("nowhere"));
    EXPECT_EQ(sim->getAsyncInterfaceResultStatus().get_grid_map_status.status, FeedbackStatus::FAILED);
    EXPECT_TRUE(saw_event(event::kAsyncCommandFinished));
    EXPECT_TRUE(saw_event(event::kAsyncCommandFailed));
}

}  // namespace
}  // namespace tolv_sim::testing
