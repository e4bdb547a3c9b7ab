// Vehicles on one floor (fleet/floor.hpp): each one's laser sees the others,
// their safety fields keep them apart whatever they are told, a vehicle held
// up by another reports it as any obstacle and drives on once the way is
// clear, and they start on spots of their own.
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <stdexcept>

#include "fleet/floor.hpp"
#include "sample_warehouse.hpp"
#include "sim_fixture.hpp"
#include "vehicle/laser.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

constexpr double kTick = 0.05;  // s, as tolv-sim ticks by default
constexpr double kRadius = 0.3;  // the factory radius
constexpr double kPi = 3.14159265358979323846;

double apart(Controller& a, Controller& b) {
    const auto pa = a.getAgvCurrentPose(), pb = b.getAgvCurrentPose();
    return std::hypot(pa.x - pb.x, pa.y - pb.y);
}

// Two vehicles on one floor, in a 12 m x 4 m hall, ticked one after the
// other as tolv-sim's scheduler ticks them.
class TwoVehicles : public ::testing::Test {
protected:
    void place(std::array<Pose2d, 2> poses) {
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            ControllerOptions options;
            options.floor = floor;
            options.floor_place = i;
            options.start_pose = poses[i];
            vehicles[i] = std::make_unique<Controller>(options, ControllerSinks{[this, i](int e) { events[i].push_back(e); }, {}});
            ASSERT_EQ(vehicles[i]->sendGridMapToAgv(room("hall", 12, 4)), status::kOk);
        }
    }
    // Ticks both until `done` or `seconds`; false if they ever came closer
    // than their footprints allow.
    bool tick_until(const std::function<bool()>& done, double seconds, const std::function<void()>& each_tick = {}) {
        for (double t = 0.0; t < seconds && !done(); t += kTick) {
            if (each_tick) each_tick();
            for (auto& vehicle : vehicles) vehicle->step(kTick);
            closest = std::min(closest, apart(*vehicles[0], *vehicles[1]));
        }
        return done();
    }
    bool saw(std::size_t vehicle, int event) const {
        return std::find(events[vehicle].begin(), events[vehicle].end(), event) != events[vehicle].end();
    }

    std::shared_ptr<Floor> floor = std::make_shared<Floor>(2);
    std::array<std::unique_ptr<Controller>, 2> vehicles;
    std::array<std::vector<int>, 2> events;
    double closest = 1e9;
};

TEST_F(TwoVehicles, EachLaserSeesTheOtherVehicleWhereItsBodyBegins) {
    place({Pose2d{2.0, 2.0, 0.0}, Pose2d{5.0, 2.0, kPi}});
    for (std::size_t i = 0; i < 2; ++i) {
        const auto scan = vehicles[i]->getLaserPointCloud();
        ASSERT_EQ(scan.size(), std::size_t(kLaserBeams));
        const auto ahead = scan[kLaserBeams / 2];
        EXPECT_NEAR(ahead.x, 3.0 - kRadius, 0.01) << "vehicle " << i;
        EXPECT_NEAR(ahead.y, 0.0, 0.01);
    }
    // Beside the other vehicle, the beam goes on to the wall.
    const auto left = vehicles[0]->getLaserPointCloud()[kLaserBeams / 2 + 90];
    EXPECT_NEAR(left.y, 4.0 - 0.05 - 2.0, 0.03);
}

// Head-on along one line, told by navigation or by speed commands: both
// stop short of each other (every tick checked), both report the obstacle,
// and one drives on once the other is moved off the line.
TEST_F(TwoVehicles, HeadOnBothStopApartReportBlockedAndOneDrivesOnWhenTheOtherLeaves) {
    enum class Told { kNavigation, kSpeed };
    for (const Told told : {Told::kNavigation, Told::kSpeed}) {
        SCOPED_TRACE(told == Told::kNavigation ? "navigation" : "speed commands");
        floor = std::make_shared<Floor>(2);
        events = {};
        closest = 1e9;
        place({Pose2d{2.0, 2.0, 0.0}, Pose2d{10.0, 2.0, kPi}});
        std::function<void()> drive;
        if (told == Told::kNavigation) {
            ASSERT_EQ(vehicles[0]->setNavGoal(pose_goal(10.0, 2.0, 0.0)), status::kOk);
            ASSERT_EQ(vehicles[1]->setNavGoal(pose_goal(2.0, 2.0, kPi)), status::kOk);
        } else {
            drive = [this] {
                for (auto& vehicle : vehicles) vehicle->setControlSpeed({1.0, 0.0});
            };
        }
        const bool both_blocked = tick_until(
            [this] { return vehicles[0]->getRunningInfo().blocked && vehicles[1]->getRunningInfo().blocked; }, 15.0,
            drive);
        ASSERT_TRUE(both_blocked);
        tick_until([] { return false; }, 1.0, drive);  // pushing on changes nothing
        EXPECT_GE(closest, 2 * kRadius + kVehicleGap - 0.03);
        EXPECT_LE(apart(*vehicles[0], *vehicles[1]), 2 * kRadius + kVehicleGap + 0.1);
        EXPECT_TRUE(saw(0, event::kBlocked));
        EXPECT_TRUE(saw(1, event::kBlocked));

        // The second one leaves the line; the first one drives on.
        ASSERT_EQ(vehicles[1]->cancelNavigation(), status::kOk);
        tick_until([] { return false; }, 1.0);  // speed commands, if any, run out
        ASSERT_EQ(vehicles[1]->relocation({6.0, 3.4, 0.0}, named("aside")), status::kOk);
        const double x_before = vehicles[0]->getAgvCurrentPose().x;
        const bool drove_on = tick_until([&] { return vehicles[0]->getAgvCurrentPose().x > x_before + 1.0; }, 4.0,
                                         told == Told::kSpeed ? std::function<void()>([this] {
                                             vehicles[0]->setControlSpeed({1.0, 0.0});
                                         })
                                                              : std::function<void()>());
        EXPECT_TRUE(drove_on);
        EXPECT_FALSE(vehicles[0]->getRunningInfo().blocked);
        EXPECT_GE(closest, 2 * kRadius + kVehicleGap - 0.03);
        if (told == Told::kNavigation) {
            EXPECT_TRUE(tick_until([this] { return vehicles[0]->getNavInfo().status == FeedbackStatus::FINISHED; },
                                   15.0));
        }
    }
}

TEST_F(TwoVehicles, ARelocationOntoAnotherVehicleFails) {
    place({Pose2d{2.0, 2.0, 0.0}, Pose2d{6.0, 2.0, 0.0}});
    ASSERT_EQ(vehicles[1]->relocation({2.3, 2.0, 0.0}, named("onto")), status::kOk);
    tick_until([] { return false; }, 1.5);
    EXPECT_EQ(vehicles[1]->getAgvCurrentPose().x, 6.0);
    EXPECT_TRUE(vehicles[1]->getRunningInfo().localization_loss);
}

// Without start poses, the vehicles of a fleet take the map's charging
// station, then its other stations, each one a spot no other body takes;
// a start pose that another vehicle already stands on is refused.
TEST(FleetStart, VehiclesTakeDistinctStartSpotsAndATakenStartPoseIsRefused) {
    auto floor = std::make_shared<Floor>(3);
    std::vector<std::unique_ptr<Controller>> fleet;
    for (std::size_t i = 0; i < 3; ++i) {
        ControllerOptions options;
        options.floor = floor;
        options.floor_place = i;
        fleet.push_back(std::make_unique<Controller>(options, ControllerSinks{}));
        ASSERT_EQ(install_sample_warehouse(*fleet.back()), status::kOk);
    }
    const auto stations = sample_warehouse().stations;  // charger, W1, W2, ...
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        const auto pose = fleet[i]->getAgvCurrentPose();
        EXPECT_NEAR(pose.x, stations[i].pose.x, 1e-9) << "vehicle " << i;
        EXPECT_NEAR(pose.y, stations[i].pose.y, 1e-9) << "vehicle " << i;
    }

    auto shared = std::make_shared<Floor>(2);
    ControllerOptions first;
    first.floor = shared;
    first.start_pose = Pose2d{1.0, 1.0, 0.0};
    Controller standing(first, {});
    ControllerOptions second = first;
    second.floor_place = 1;
    second.start_pose = Pose2d{1.5, 1.0, 0.0};
    EXPECT_THROW(Controller(second, {}), std::runtime_error);
}

// A fleet bigger than its map's start spots is refused at start, with the
// number that fits: a 3 m x 2 m room has a spot a metre apart for six.
TEST(FleetStart, AFleetBeyondItsMapsRoomIsRefusedNamingTheRoom) {
    char pattern[] = "/tmp/tolv-sim-room-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        ControllerOptions alone;
        alone.data_dir = dir;
        alone.name.clear();  // each vehicle shows its own
        Controller writer(alone, {});
        ASSERT_EQ(writer.sendGridMapToAgv(room("small", 3, 2)), status::kOk);
    }
    constexpr std::size_t kRoom = 6;
    auto floor = std::make_shared<Floor>(kRoom + 1);
    std::vector<std::unique_ptr<Controller>> fleet;
    std::string refusal;
    for (std::size_t i = 0; i <= kRoom && refusal.empty(); ++i) {
        ControllerOptions options;
        options.data_dir = dir;  // read at start only: the vehicles may share it here
        options.floor = floor;
        options.floor_place = i;
        options.name = "v" + std::to_string(i + 1);
        try {
            fleet.push_back(std::make_unique<Controller>(options, ControllerSinks{}));
        } catch (const NoStartSpot& e) {
            refusal = e.what();
        }
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(fleet.size(), kRoom);
    EXPECT_NE(refusal.find("map 'small' has room for 6 vehicles"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("vehicle 'v7'"), std::string::npos) << refusal;
}

}  // namespace
}  // namespace tolv_sim::testing
