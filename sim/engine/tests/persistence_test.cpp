// The data directory: what the controller keeps survives a restart, files
// that cannot be read are skipped, and a controller killed while writing
// leaves every map in its old or its new state.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storage/data_dir.hpp"
#include "data_dir_fixture.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

namespace fs = std::filesystem;

using Persistence = DataDirTest;

TEST_F(Persistence, EverythingKeptComesBackAfterARestart) {
    open();
    ASSERT_EQ(sim->sendGridMapToAgv(room("hall", 6, 4)), status::kOk);
    ASSERT_EQ(sim->sendGridMapToAgv(room("yard", 3, 3)), status::kOk);
    ASSERT_EQ(sim->addStations({station("a", 1, 1, 0.5, "charging"), station("b", 4, 2)}), status::kOk);
    ASSERT_EQ(sim->generatePath(path("ab", "a", "b", PathShape::BEZIER, {{2, 3}})), status::kOk);
    ASSERT_EQ(sim->addMapVirtualArea(area("keep-out", MapVirtualAreaType::OBSTACLE, MapVirtualAreaShape::CIRCLE,
                                          {{3, 3}, {3, 3.5f}})),
              status::kOk);
    const std::string params = R"({"vehicle": {"max_speed": 0.9}})";
    ASSERT_EQ(sim->setAgvControllerParametersFile(params), status::kOk);
    ASSERT_EQ(sim->setAgvName("kept"), status::kOk);
    ASSERT_EQ(sim->setLeaveBoardTargetStation(named("b")), status::kOk);
    ASSERT_EQ(sim->switchMap(named("yard")), status::kOk);
    run(1.5);
    ASSERT_EQ(sim->getCurrentMapHeader().id, "yard");
    const MapAllInfo hall = sim->getGridMapAllInfo(named("hall"));

    open();
    EXPECT_EQ(sim->getMapList().size(), 2u);
    EXPECT_EQ(sim->getCurrentMapHeader().id, "yard");
    const MapAllInfo again = sim->getGridMapAllInfo(named("hall"));
    EXPECT_EQ(again.map.data, hall.map.data);
    EXPECT_EQ(again.map.resolution, hall.map.resolution);
    ASSERT_EQ(again.stations.size(), 2u);
    EXPECT_EQ(again.stations[0].type, "charging");
    EXPECT_EQ(again.stations[0].pose.yaw, 0.5);
    ASSERT_EQ(again.paths.size(), 1u);
    EXPECT_EQ(again.paths[0].shape, PathShape::BEZIER);
    EXPECT_EQ(again.paths[0].control_points[0].y, 3.0f);
    ASSERT_EQ(again.virtual_areas.size(), 1u);
    EXPECT_EQ(again.virtual_areas[0].type, MapVirtualAreaType::OBSTACLE);
    EXPECT_EQ(sim->getAgvControllerParametersFile(), params);
    EXPECT_FLOAT_EQ(sim->getAgvDetails().max_speed, 0.9f);
    EXPECT_EQ(sim->getAgvDetails().name, "kept");
    EXPECT_EQ(sim->getLeaveBoardTargetStation().id, "b");

    ASSERT_EQ(sim->deleteMap(named("hall")), status::kOk);
    open();
    EXPECT_EQ(sim->getMapList().size(), 1u);
}

TEST_F(Persistence, IdentifiersNeverNameFilesAndBadFilesAreSkipped) {
    open();
    ASSERT_EQ(sim->sendGridMapToAgv(room("../../escape", 2, 2)), status::kOk);
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find("escape"), std::string::npos) << entry.path();
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "escape"));

    std::ofstream(dir + "/maps/" + map_file_name("torn")) << R"({"map": {"header": {"id": "torn"}, "data": 12)";
    std::ofstream(dir + "/maps/" + map_file_name("../../escape") + ".tmp") << "half a write";
    std::ofstream(dir + "/parameters.json") << "{broken";
    open();
    EXPECT_EQ(sim->getMapList().size(), 1u);
    EXPECT_EQ(sim->getMapList()[0].id, "../../escape");
    EXPECT_FALSE(fs::exists(dir + "/maps/" + map_file_name("../../escape") + ".tmp"));
    EXPECT_EQ(sim->getAgvControllerParametersFile().find("{broken"), std::string::npos);
}

// The child rewrites the map and one station over and over, each version
// tagged with the same number (the station's type) (counting on from `first`); the parent kills
// it at random moments.
[[noreturn]] void rewrite_forever(const std::string& dir, int first) {
    ControllerOptions o;
    o.data_dir = dir;
    Controller c(o, {});
    for (int version = first;; ++version) {
        MapInfo map = room("hall", 5, 5);
        std::fill(map.data.begin(), map.data.end(), int8_t(version % 100));
        c.sendGridMapToAgv(map);
        c.addStation(station("tag", 1, 1, 0, std::to_string(version)));
    }
}

TEST_F(Persistence, AKilledControllerLeavesOldOrNewFilesNeverTornOnes) {
    unsigned seed = 12345;
    int most_versions = 0;  // in one round
    int first = 1;           // each round goes on from the version found on disk
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) rewrite_forever(dir, first);
        usleep(20000 + rand_r(&seed) % 130000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        open();
        const auto maps = sim->getMapList();
        if (maps.empty()) continue;  // killed before the first map was written
        ASSERT_EQ(maps.size(), 1u) << "round " << round;
        const MapInfo map = sim->getGridMapFromAgv(named("hall"));
        ASSERT_EQ(map.data.size(), size_t(map.width) * map.height) << "round " << round;
        ASSERT_TRUE(std::all_of(map.data.begin(), map.data.end(), [&](int8_t v) { return v == map.data[0]; }))
            << "round " << round;
        const auto stations = sim->getAllStations();
        if (!stations.empty()) {
            // The station is written after the grid of the same version.
            const int version = std::stoi(stations[0].type);
            most_versions = std::max(most_versions, version - first + 1);
            first = version + 1;
            EXPECT_TRUE(map.data[0] == version % 100 || map.data[0] == (version + 1) % 100) << "round " << round;
        }
        sim.reset();
    }
    EXPECT_GT(most_versions, 2);  // the kills did land in the middle of rewriting
}

}  // namespace
}  // namespace tolv_sim::testing
