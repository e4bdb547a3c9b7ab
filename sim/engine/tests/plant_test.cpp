// A plant is a world a fleet can work in: a controller takes it as it is,
// every vehicle has a parking spot of its own clear of everything, the
// one-way roads take a vehicle from any station to any other, the seed
// alone moves the pick and drop stations, and a vehicle drives from its
// spot to a pick, a drop and a charger, and docks there.
#include <map>
#include <set>

#include "fleet/floor.hpp"
#include "planning/nav_planner.hpp"
#include "plant.hpp"
#include "sim_fixture.hpp"
#include "storage/map_store.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

constexpr double kRadius = 0.3;  // the factory radius
constexpr double kBoardReach = 1.0;  // m: a charger stands this close to its board at most

// The stations reached from `from` along the paths, forward or backward.
std::set<std::string> reached(const MapAllInfo& map, const std::string& from, bool backward) {
    std::multimap<std::string, std::string> next;
    for (const auto& p : map.paths) {
        const auto& [a, b] = backward ? std::pair(p.end_station_id, p.start_station_id)
                                      : std::pair(p.start_station_id, p.end_station_id);
        next.emplace(a, b);
        if (!p.use_direction) next.emplace(b, a);
    }
    std::set<std::string> seen{from};
    std::vector<std::string> open{from};
    while (!open.empty()) {
        const auto at = open.back();
        open.pop_back();
        const auto [first, last] = next.equal_range(at);
        for (auto it = first; it != last; ++it)
            if (seen.insert(it->second).second) open.push_back(it->second);
    }
    return seen;
}

std::map<std::string, const StationMark*> by_id(const MapAllInfo& map) {
    std::map<std::string, const StationMark*> stations;
    for (const auto& s : map.stations) stations[s.header.id] = &s;
    return stations;
}

TEST(Plant, EveryVehicleHasAClearParkingSpotAndEveryStationIsReachable) {
    for (const std::size_t vehicles : {std::size_t(1), std::size_t(50), std::size_t(1000)}) {
        SCOPED_TRACE(vehicles);
        const Plant plant = make_plant(vehicles, kDefaultPlantSeed);
        const MapAllInfo& map = plant.map;
        ASSERT_EQ(validate_map_objects(map), status::kOk);
        ASSERT_TRUE(grid_map_valid(map.map));
        const WorldModel world(map);
        const auto stations = by_id(map);
        ASSERT_EQ(stations.size(), map.stations.size()) << "station identifiers repeat";

        ASSERT_EQ(plant.parking.size(), vehicles);
        std::map<std::string, std::size_t> types;
        for (const auto& s : map.stations) ++types[s.type];
        EXPECT_EQ(types[kPlantParking], vehicles);
        EXPECT_EQ(types[kPlantCharging], plant.chargers);
        EXPECT_EQ(types[kPlantPick], plant.picks);
        EXPECT_EQ(types[kPlantDrop], plant.drops);
        EXPECT_GE(plant.chargers, 2u);
        EXPECT_GE(plant.picks, 4u);
        EXPECT_GE(plant.drops, 2u);

        Floor floor(vehicles);
        for (std::size_t k = 1; k <= vehicles; ++k) {
            const auto* spot = stations.at("park-" + std::to_string(k));
            EXPECT_EQ(spot->type, kPlantParking);
            EXPECT_EQ(spot->pose.x, plant.parking[k - 1].x);
            EXPECT_EQ(spot->pose.y, plant.parking[k - 1].y);
            // Clear of walls, and of every other vehicle parked.
            const Disc body{position(spot->pose), kRadius};
            EXPECT_TRUE(world.clear(body.centre, kRadius, false)) << spot->header.id;
            EXPECT_TRUE(floor.free_for(k - 1, kPlantMapId, body)) << spot->header.id;
            floor.place(k - 1, kPlantMapId, body);
        }
        for (const auto& s : map.stations) {
            EXPECT_TRUE(world.clear(position(s.pose), kRadius, false)) << s.header.id;
            if (s.type == kPlantCharging) {
                const auto board = distance_ahead(world, s.pose, kBoardReach);
                EXPECT_TRUE(board.has_value()) << s.header.id << " faces no board";
            }
        }

        // One-way roads and lanes, yet every station reaches every other.
        const std::string home = map.stations.front().header.id;
        EXPECT_EQ(reached(map, home, false).size(), map.stations.size());
        EXPECT_EQ(reached(map, home, true).size(), map.stations.size());
    }
}

TEST(Plant, TheSameSeedGivesTheSamePlantAndAnotherMovesOnlyPicksAndDrops) {
    const auto layout = [](const Plant& plant) {
        std::map<std::string, std::array<double, 3>> stations;
        for (const auto& s : plant.map.stations) stations[s.header.id] = {s.pose.x, s.pose.y, s.pose.yaw};
        return stations;
    };
    const auto where = [](const Plant& plant, const std::string& type) {
        std::set<std::pair<double, double>> places;
        for (const auto& s : plant.map.stations)
            if (s.type == type) places.insert({s.pose.x, s.pose.y});
        return places;
    };
    const Plant first = make_plant(50, 7), again = make_plant(50, 7), other = make_plant(50, 8);
    EXPECT_EQ(layout(first), layout(again));
    EXPECT_EQ(first.map.map.data, again.map.map.data);
    ASSERT_EQ(first.map.paths.size(), again.map.paths.size());
    for (std::size_t i = 0; i < first.map.paths.size(); ++i) {
        EXPECT_EQ(first.map.paths[i].header.id, again.map.paths[i].header.id);
        EXPECT_EQ(first.map.paths[i].use_direction, again.map.paths[i].use_direction);
    }

    EXPECT_EQ(first.map.map.data, other.map.map.data);
    EXPECT_EQ(where(first, kPlantParking), where(other, kPlantParking));
    EXPECT_EQ(where(first, kPlantCharging), where(other, kPlantCharging));
    EXPECT_NE(where(first, kPlantPick), where(other, kPlantPick));
}

class PlantVehicle : public SimTest {
protected:
    void SetUp() override {
        const Plant plant = make_plant(50, kDefaultPlantSeed);
        ControllerOptions o = options();
        o.start_map = std::make_shared<const MapAllInfo>(plant.map);
        o.start_pose = plant.parking.front();
        make_controller(o);
    }
    void drive_to(const std::string& station) {
        ASSERT_EQ(sim->setNavGoal(path_goal(station)), status::kOk) << station;
        ASSERT_TRUE(run_until([&] { return nav_ended(); }, 600)) << station;
        ASSERT_EQ(nav_status(), FeedbackStatus::FINISHED) << station;
    }
};

TEST_F(PlantVehicle, DrivesFromItsSpotToAPickADropAndDocksAtACharger) {
    EXPECT_EQ(sim->getCurrentMapHeader().id, kPlantMapId);
    drive_to("pick-1");
    drive_to("drop-1");
    drive_to("park-1");
    ASSERT_EQ(sim->forcedAgvToChargingBoard(named("charge"), "99999"), status::kOk);
    ASSERT_TRUE(run_until([&] { return sim->getRunningInfo().running_mode == RunningMode::CHARGING; }, 300));
}

}  // namespace
}  // namespace tolv_sim::testing
