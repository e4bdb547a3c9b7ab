// The sample warehouse is a world the vehicle can work in: a tour along its
// paths reaches every stop, and it docks at its charger.
#include "sample_warehouse.hpp"
#include "sim_fixture.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

class Warehouse : public SimTest {
protected:
    // The controller has to exist before the warehouse can be installed into it. If the ASSERT
    // fails, GoogleTest skips the test body.
    void SetUp() override {
        make_controller({});
        ASSERT_EQ(install_sample_warehouse(*sim), status::kOk);
    }
};

TEST_F(Warehouse, StartsAtTheChargerAndToursItsPathNetwork) {
    const Pose2d start = sim->getAgvCurrentPose();
    EXPECT_NEAR(start.x, 1.6, 1e-9);
    EXPECT_GE(sim->getAllStations().size(), 12u);
    for (const char* stop : {"P1", "P2", "E3", "dispatch", "P4", "W1", "charger"}) {
        ASSERT_EQ(sim->setNavGoal(path_goal(stop)), status::kOk) << stop;
        ASSERT_TRUE(run_until([&] { return nav_ended(); }, 300)) << stop;
        ASSERT_EQ(nav_status(), FeedbackStatus::FINISHED) << stop;
        const auto s = sim->getNavInfo().goal_station.pose;
        const Pose2d p = sim->getAgvCurrentPose();
        EXPECT_LT(std::hypot(p.x - s.x, p.y - s.y), 0.05) << stop;
        run(1.0);
    }
    ASSERT_EQ(sim->forcedAgvToChargingBoard(named("charge"), "99999"), status::kOk);
    ASSERT_TRUE(run_until([&] { return sim->getRunningInfo().running_mode == RunningMode::CHARGING; }, 120));
    EXPECT_NEAR(sim->getAgvCurrentPose().x, 0.1 + 0.3 + 0.06, 0.06);
}

}  // namespace
}  // namespace tolv_sim::testing
