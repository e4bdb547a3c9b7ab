// The vehicle itself: speed control and its watchdog, what the running
// modes allow, the laser, the battery and charging.
#include "vehicle/laser.hpp"
#include "sim_fixture.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

// Each test starts in a fresh hall of 12 by 8 m whose walls take up the outer 0.05 m, so the inner
// faces lie at 11.95 in x and 7.95 in y. Expected distances below are derived from these numbers.
class Vehicle : public SimTest {
protected:
    void SetUp() override { start(room("hall", 12, 8)); }
    // A mode change is only accepted at first and completes in simulated time, so the helper runs
    // 1 s before it checks the mode. A failed ASSERT here returns from the helper, not from the
    // test that called it.
    void change_mode(RunningMode mode) {
        ASSERT_EQ(sim->changeRunningMode(mode, named("mode")), status::kOk);
        run(1.0);
        ASSERT_EQ(sim->getRunningInfo().running_mode, mode);
    }
};

TEST_F(Vehicle, SpeedCommandsMoveItAndTheWatchdogStopsItWhenTheyStop) {
    // Commands every 0.2 s keep it going.
    for (int i = 0; i < 15; ++i) {
        // 15 commands 0.2 s apart cover 3 s. The gap is shorter than the 0.5 s watchdog, and
        // reaching 0.5 m/s at 0.8 m/s² takes 0.625 s, so the target speed is held well before the
        // check.
        ASSERT_EQ(sim->setControlSpeed({0.5, 0.0}), status::kOk);
        run(0.2);
    }
    EXPECT_NEAR(sim->getRunningInfo().current_speed.v, 0.5, 1e-9);
    EXPECT_GT(sim->getAgvCurrentPose().x, 2.0);
    // Then silence: stopped within the watchdog time and the braking time.
    run(0.5 + 0.5 / 0.8 + 0.1);
    // Exact comparison works because the last ramp step in drive_model.cpp adds the whole
    // remaining difference and lands on 0.0 itself.
    EXPECT_EQ(sim->getRunningInfo().current_speed.v, 0.0);
    EXPECT_TRUE(saw_event(event::kWatchdogStop));
    // Speeds beyond the vehicle's limits are clamped to them.
    for (int i = 0; i < 20; ++i) {
        sim->setControlSpeed({9.0, 9.0});
        run(0.2);
    }
    const auto speed = sim->getRunningInfo().current_speed;
    const auto details = sim->getAgvDetails();
    // The speeds are narrowed to float because EXPECT_FLOAT_EQ compares floats, allowing a few
    // units in the last place.
    EXPECT_FLOAT_EQ(float(speed.v), details.max_speed);
    EXPECT_FLOAT_EQ(float(speed.w), details.max_angular);
    // A NaN is refused with a status here; ramp_speed separately treats a non-finite target as 0.
    EXPECT_EQ(sim->setControlSpeed({NAN, 0.0}), status::kInvalidArgument);
}

TEST_F(Vehicle, WallsStopItAndReportBlocked) {
    sim->relocation({10.5, 4.0, 0.0}, named("r"));
    run(1.5);
    // 6 s at 0.5 m/s would cover almost 3 m, far more than the 1.15 m of free travel, so the wall
    // ends the drive and not the time. Repeating the command keeps the watchdog out of it.
    for (int i = 0; i < 30; ++i) {
        sim->setControlSpeed({0.5, 0.0});
        run(0.2);
    }
    const Pose2d p = sim->getAgvCurrentPose();
    // The lower bound proves it drove on from 10.5 before it was blocked. The upper one is 12.0
    // less the 0.05 m wall and the 0.3 m from centre to front, 11.65.
    EXPECT_GT(p.x, 11.0);
    EXPECT_LT(p.x, 12.0 - 0.05 - 0.3 + 1e-9);  // the footprint stays out of the wall cells
    EXPECT_TRUE(sim->getRunningInfo().blocked);
    EXPECT_TRUE(saw_event(event::kBlocked));
}

TEST_F(Vehicle, RunningModesGateTheCommands) {
    NavGoalType goal{};
    goal.header = named("g");
    goal.type = NavType::FREE_TO_POSE;
    goal.target_pose = {5, 5, 0};
    // One row per mode, with the status expected from each kind of command.
    struct Case {
        RunningMode mode;
        int speed, nav, save_map, calibrate;
    };
    // NAVIGATE must stay last: the goal accepted in its pass is still running when the check after
    // the loop expects kBusy.
    const std::vector<Case> cases = {
        {RunningMode::MAPPING, status::kOk, status::kNotAllowed, status::kOk, status::kNotAllowed},
        {RunningMode::MAINTAIN, status::kOk, status::kNotAllowed, status::kNotAllowed, status::kOk},
        {RunningMode::STOP, status::kNotAllowed, status::kNotAllowed, status::kNotAllowed, status::kNotAllowed},
        {RunningMode::NAVIGATE, status::kOk, status::kBusy, status::kNotAllowed, status::kNotAllowed},
    };
    for (const auto& c : cases) {
        change_mode(c.mode);
        const char* name = c.mode == RunningMode::MAPPING    ? "MAPPING"
                           : c.mode == RunningMode::MAINTAIN ? "MAINTAIN"
                           : c.mode == RunningMode::STOP     ? "STOP"
                                                             : "NAVIGATE";
        EXPECT_EQ(sim->setControlSpeed({0.1, 0.0}), c.speed) << name;
        // In NAVIGATE the speed command just given is in control: goals wait.
        EXPECT_EQ(sim->setNavGoal(goal), c.mode == RunningMode::NAVIGATE ? status::kOk : c.nav) << name;
        EXPECT_EQ(sim->saveMap(named("built")), c.save_map) << name;
        EXPECT_EQ(sim->startCollectCalibrationData(CalibrationType::LASER_ODOM, named("cal")), c.calibrate) << name;
        // An accepted collection is cancelled at once so that it does not reach into the next
        // row's mode.
        if (c.calibrate == status::kOk) sim->cancelCollectCalibrationData(CalibrationType::LASER_ODOM, named("cal"));
        // Outlasts the 0.5 s watchdog and the braking from 0.1 m/s, so the speed command of one
        // row has died out before the next mode change. It also gives an accepted saveMap the same
        // time as in the mapping test.
        run(1.5);
    }
    EXPECT_EQ(sim->setControlSpeed({0.1, 0.0}), status::kBusy);  // a navigation is running
    // These modes cannot be requested, and the answer is kInvalidArgument even though a navigation
    // is running. CHARGING is reached by docking, as the battery test shows.
    for (RunningMode refused : {RunningMode::NONE, RunningMode::START, RunningMode::CHARGING})
        EXPECT_EQ(sim->changeRunningMode(refused, named("m")), status::kInvalidArgument);
}

TEST_F(Vehicle, ModeChangesAndRelocationProgressOverSimulatedTime) {
    ASSERT_EQ(sim->changeRunningMode(RunningMode::MAINTAIN, named("m1")), status::kOk);
    // The second request is turned away and does not replace the first, which is why the status
    // below still carries the id m1.
    EXPECT_EQ(sim->changeRunningMode(RunningMode::STOP, named("m2")), status::kBusy);
    auto st = sim->getAsyncInterfaceResultStatus();
    EXPECT_EQ(st.change_running_mode_status.status, FeedbackStatus::RUNNING);
    EXPECT_EQ(st.change_running_mode_status.header.id, "m1");
    // The old mode stays in force until the change has finished.
    EXPECT_EQ(sim->getRunningInfo().running_mode, RunningMode::NAVIGATE);
    run(1.0);
    EXPECT_EQ(sim->getAsyncInterfaceResultStatus().change_running_mode_status.status, FeedbackStatus::FINISHED);
    EXPECT_EQ(sim->getRunningInfo().running_mode, RunningMode::MAINTAIN);

    // The request itself is accepted; the bad pose shows up only later, as FAILED in the
    // asynchronous status.
    ASSERT_EQ(sim->relocation({0.02, 4.0, 0.0}, named("bad")), status::kOk);  // inside the wall
    run(1.5);
    EXPECT_EQ(sim->getAsyncInterfaceResultStatus().relocation_status.status, FeedbackStatus::FAILED);
    // The loss outlives the failed request and is cleared by the next relocation that succeeds.
    EXPECT_TRUE(sim->getRunningInfo().localization_loss);
    ASSERT_EQ(sim->relocation({5.0, 3.0, 1.0}, named("good")), status::kOk);
    run(1.5);
    EXPECT_EQ(sim->getAsyncInterfaceResultStatus().relocation_status.status, FeedbackStatus::FINISHED);
    EXPECT_FALSE(sim->getRunningInfo().localization_loss);
    EXPECT_EQ(sim->getAgvCurrentPose().x, 5.0);
    EXPECT_TRUE(saw_event(event::kRunningModeChanged));
    EXPECT_NE(sim->getAgvLogMessage().find("relocation 'good' finished"), std::string::npos);
}

TEST_F(Vehicle, MappingBuildsAMapFromWhatTheLaserSees) {
    change_mode(RunningMode::MAPPING);
    // Turning on the spot matters: the scanner covers 270 degrees, so the vehicle must turn at
    // least 90 more for its beams to reach what was behind it.
    for (int i = 0; i < 20; ++i) {
        sim->setControlSpeed({0.0, 1.0});
        run(0.2);
    }
    ASSERT_EQ(sim->saveMap(named("scanned")), status::kOk);
    run(1.5);
    EXPECT_EQ(sim->getAsyncInterfaceResultStatus().save_map_status.status, FeedbackStatus::FINISHED);
    const MapInfo built = sim->getGridMapFromAgv(named("scanned"));
    const MapInfo truth = sim->getGridMapFromAgv(named("hall"));
    // Equal sizes are needed before the loop may use one index for the same cell in both maps.
    ASSERT_EQ(built.data.size(), truth.data.size());
    size_t walls_seen = 0, free_seen = 0, wrong = 0;
    for (size_t i = 0; i < built.data.size(); ++i) {
        if (built.data[i] == 100) ++walls_seen;
        if (built.data[i] == 0) ++free_seen;
        // Negative cells are unknown and are not judged. A known cell is wrong if just one of the
        // two maps has a wall there, for example built 0 against truth 100.
        if (built.data[i] >= 0 && (built.data[i] == 100) != (truth.data[i] == 100)) ++wrong;
    }
    // With 0.05 m cells the hall has 240 x 160 = 38400 cells, 796 of them in the wall ring. The
    // bounds ask for a good part of each, not for full coverage.
    EXPECT_GT(walls_seen, 500u);
    EXPECT_GT(free_seen, 20000u);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Vehicle, TheLaserSeesTheWallAtItsDistance) {
    // In the room's middle facing +x: the wall's inner face is at x = 11.95.
    ASSERT_EQ(sim->relocation({6.0, 4.0, 0.0}, named("r")), status::kOk);
    run(1.5);
    const auto scan = sim->getLaserPointCloud();
    ASSERT_FALSE(scan.empty());
    ASSERT_LE(scan.size(), size_t(kLaserBeams));
    // The beam straight ahead is the middle one; all beams see a wall in this room.
    ASSERT_EQ(scan.size(), size_t(kLaserBeams));
    // scan_laser leaves out beams without a hit, so an index equals a beam number only because the
    // full count was asserted above. Beam 135 points at -135 + 135 = 0 degrees, and 11.95 - 6.0
    // gives 5.95.
    const auto ahead = scan[kLaserBeams / 2];
    EXPECT_NEAR(ahead.x, 5.95, 0.01);
    EXPECT_NEAR(ahead.y, 0.0, 1e-3);
    // Left (+90 degrees) the wall face is at y = 7.95.
    const auto left = scan[kLaserBeams / 2 + 90];
    // Beam 225 points at +90 degrees, and 7.95 - 4.0 gives 3.95.
    EXPECT_NEAR(left.y, 3.95, 0.01);
}

TEST_F(Vehicle, BatteryDrainsAndChargingOnTheBoardRestoresIt) {
    // Charging station 1.5 m in front of the east wall, facing it.
    ASSERT_EQ(sim->relocation({9.0, 4.0, 0.0}, named("r")), status::kOk);
    run(1.5);
    ASSERT_EQ(sim->addCPStationUseChargingBoard(named("cp"), 1.5), status::kOk);
    const StationMark cp = sim->getAllStations().at(0);
    EXPECT_EQ(cp.type, "charging");
    // The station is placed 1.5 m back from the wall face, at 10.45, and not where the vehicle
    // stands at 9.0.
    EXPECT_NEAR(cp.pose.x, 11.95 - 1.5, 0.03);

    const double full = sim->getRunningInfo().remaining_voltage;
    ASSERT_EQ(sim->relocation({2.0, 2.0, 0.0}, named("r2")), status::kOk);
    run(1.5);
    AutoChargingCommand to_board{};
    to_board.header = named("charge");
    to_board.auto_charging_type = AutoChargingType::LOW_POWER_TO_BOARD;
    to_board.cp_station_id = "cp";
    ASSERT_EQ(sim->sendAutoChargingCommand(to_board), status::kOk);  // waits for a low battery
    run(2.0);
    // With the battery still high, the accepted command must not have set the vehicle moving.
    EXPECT_NE(sim->getNavInfo().status, FeedbackStatus::RUNNING);

    // Drain it: parameters make time cost 5 % per second.
    std::string params = sim->getAgvControllerParametersFile();
    // 18 is the length of the text being replaced, so key, spacing and value must match the file
    // exactly. If find misses, it returns npos and replace throws std::out_of_range.
    params.replace(params.find("\"idle_drain\": 0.01"), 18, "\"idle_drain\": 5.0");
    ASSERT_EQ(sim->setAgvControllerParametersFile(params), status::kOk);
    ASSERT_EQ(sim->refreshAgvControllerParametersFile(), status::kOk);
    // At 5 % per second even a full battery is empty after 20 s, so 60 s is ample.
    ASSERT_TRUE(run_until([&] { return sim->getRunningInfo().low_battery; }, 60));
    EXPECT_LT(sim->getRunningInfo().remaining_voltage, full);
    EXPECT_TRUE(saw_event(event::kLowBattery));
    // The normal drain has to return before the trip to the board, or the battery would run flat
    // within seconds.
    ASSERT_EQ(sim->resetAgvControllerParametersFile(), status::kOk);
    ASSERT_EQ(sim->refreshAgvControllerParametersFile(), status::kOk);

    // It goes by itself and docks.
    ASSERT_TRUE(run_until([&] { return sim->getRunningInfo().running_mode == RunningMode::CHARGING; }, 120));
    EXPECT_EQ(sim->getNavInfo().auto_charging_type, AutoChargingType::LOW_POWER_TO_BOARD);
    const Pose2d docked = sim->getAgvCurrentPose();
    // The expected centre is 11.59: the wall face less 0.3 m of vehicle and a 0.06 m gap. The
    // tolerance reaches up to 11.65, where the front would touch the wall.
    EXPECT_NEAR(docked.x, 11.95 - 0.3 - 0.06, 0.06);
    EXPECT_NEAR(docked.y, 4.0, 0.06);
    EXPECT_EQ(sim->getRunningInfo().battery_status, 1);
    EXPECT_GT(sim->getRunningInfo().battery_current, 0.0);
    EXPECT_EQ(sim->setControlSpeed({0.2, 0.0}), status::kNotAllowed);

    // Leave when charged, to a station.
    ASSERT_EQ(sim->addStation(station("park", 3, 6)), status::kOk);
    AutoChargingCommand leave{};
    leave.header = named("leave");
    leave.auto_charging_type = AutoChargingType::HIGH_POWER_LEAVE_BOARD;
    leave.leave_to_station_id = "park";
    ASSERT_EQ(sim->sendAutoChargingCommand(leave), status::kOk);
    const double before = sim->getRunningInfo().remaining_voltage;
    // The return to NAVIGATE marks the moment it leaves the board. The long limit covers the
    // charging, the next wait covers the drive to the station.
    ASSERT_TRUE(run_until([&] { return sim->getRunningInfo().running_mode == RunningMode::NAVIGATE; }, 400));
    // Despite its name the value is on a percent scale: Battery::volts never exceeds 54, so 90
    // could not be volts.
    EXPECT_GE(sim->getRunningInfo().remaining_voltage, 90);
    EXPECT_GT(sim->getRunningInfo().remaining_voltage, before);
    ASSERT_TRUE(run_until([&] { return nav_ended(); }, 120));
    EXPECT_EQ(nav_status(), FeedbackStatus::FINISHED);
    EXPECT_LT(std::hypot(sim->getAgvCurrentPose().x - 3, sim->getAgvCurrentPose().y - 6), 0.05);
    EXPECT_TRUE(saw_event(event::kChargingStarted) && saw_event(event::kChargingLeft));
}

TEST_F(Vehicle, ChargingCommandsRefuseWhatTheyCannotDo) {
    ASSERT_EQ(sim->addStation(station("plain", 3, 3)), status::kOk);
    // One command is reused and changed step by step, so each refusal can be traced to the field
    // just set.
    AutoChargingCommand c{};
    c.header = named("c");
    c.auto_charging_type = AutoChargingType::FORCE_TO_BOARD;
    c.cp_station_id = "missing";
    EXPECT_EQ(sim->sendAutoChargingCommand(c), status::kNotFound);
    c.cp_station_id = "plain";
    EXPECT_EQ(sim->sendAutoChargingCommand(c), status::kInvalidArgument);  // not a charging station
    EXPECT_EQ(sim->forcedAgvToChargingBoard(named("c"), "99999"), status::kNotFound);  // none on the map
    // The vehicle is not on a board, so there is nothing to leave.
    EXPECT_EQ(sim->forcedAgvLeaveChargingBoard(named("c"), "99999"), status::kWrongState);
    c.auto_charging_type = AutoChargingType::NONE;
    EXPECT_EQ(sim->sendAutoChargingCommand(c), status::kInvalidArgument);
    // Facing open space there is no board to make a charging station of.
    ASSERT_EQ(sim->relocation({2.0, 4.0, 0.0}, named("r")), status::kOk);
    run(1.5);
    // The wall is 9.95 m ahead, within the laser's 20 m, yet it does not count as a board. In the
    // battery test a wall 2.95 m ahead did.
    EXPECT_EQ(sim->addCPStationUseChargingBoard(named("cp"), 1.5), status::kNoChargingBoard);
    EXPECT_EQ(sim->setLeaveBoardTargetStation(named("missing")), status::kNotFound);
    EXPECT_EQ(sim->setLeaveBoardTargetStation(named("plain")), status::kOk);
    EXPECT_EQ(sim->getLeaveBoardTargetStation().id, "plain");
}

}  // namespace
}  // namespace tolv_sim::testing
