// System control, script, parameters, network, software, firmware and
// calibration.
#include "controller/controller_clock.hpp"
#include "sim_fixture.hpp"

namespace tolv_sim::testing {

using namespace tolv_interface;
namespace {

class Services : public SimTest {
protected:
    // Each test starts with a fresh controller whose current map is a 6 x 6 m walled room. A test
    // that needs other options builds a second controller over it with make_controller, and that
    // one has no map sent to it here.
    void SetUp() override { start(room("hall", 6, 6)); }
};

// One controller goes through the whole table, so each row starts from the state the row before it
// left. Moving or inserting a row changes what the later ones expect.
TEST_F(Services, TheScriptFollowsItsStateMachine) {
    using S = ScriptRuntimeState;
    // `after` is compared whether or not the command was accepted, so a refused command must also
    // leave the state alone.
    struct Step {
        std::function<int(Controller&)> command;
        int status;
        S after;
    };
    // The state is captured by value because the returned command runs later, from the table, when
    // the argument no longer exists.
    auto set = [](S s) { return [s](Controller& c) { return c.setScriptStatus(s); }; };
    auto pause = [](Controller& c) { return c.scriptPaused(); };
    auto resume = [](Controller& c) { return c.scriptResume(); };
    auto stop = [](Controller& c) { return c.scriptStop(); };
    // Pausing needs RUNNING, resuming needs PAUSED, and stopping a STOPPED script is still kOk.
    // ABORTING cannot be asked for, and neither can 42, which stands for a number outside the
    // states. Stopping the paused script gives ABORTING, and until that is over a new start is
    // answered with kBusy.
    const std::vector<Step> steps = {
        {pause, status::kWrongState, S::STOPPED},  {resume, status::kWrongState, S::STOPPED},
        {stop, status::kOk, S::STOPPED},           {set(S::RUNNING), status::kOk, S::RUNNING},
        {resume, status::kWrongState, S::RUNNING}, {pause, status::kOk, S::PAUSED},
        {resume, status::kOk, S::RUNNING},         {set(S::PAUSED), status::kOk, S::PAUSED},
        {set(S::ABORTING), status::kInvalidArgument, S::PAUSED},
        {set(static_cast<S>(42)), status::kInvalidArgument, S::PAUSED},
        {stop, status::kOk, S::ABORTING},          {set(S::RUNNING), status::kBusy, S::ABORTING},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].command(*sim), steps[i].status) << "step " << i;
        EXPECT_EQ(sim->getScriptStatus(), steps[i].after) << "step " << i;
    }
    // ABORTING ends by itself, but only as simulated time passes; no command is needed to reach
    // STOPPED.
    run(1.0);
    EXPECT_EQ(sim->getScriptStatus(), S::STOPPED);
    EXPECT_TRUE(saw_event(event::kScriptStateChanged));
}

// The text is stored and handed back unchanged, while the values in it take effect separately, at
// a refresh. The test follows both through set, refresh and reset.
TEST_F(Services, AParametersFileThatDoesNotFitIsRefusedAndTheOldOneKept) {
    const std::string factory = sim->getAgvControllerParametersFile();
    const std::string faster = R"({"vehicle": {"max_speed": 0.7}, "site": {"note": "kept as is"}})";
    // The cases fail at different depths: not JSON, JSON but no object, a value of the wrong type,
    // a negative speed, a section that is no object, and two thresholds that are each a number but
    // contradict each other, 95 as low against 90 as high.
    for (const char* bad : {"not json", "[1, 2]", R"({"vehicle": {"max_speed": "fast"}})",
                            R"({"vehicle": {"max_speed": -1}})", R"({"vehicle": 3})",
                            R"({"battery": {"low_threshold": 95, "high_threshold": 90}})"}) {
        EXPECT_EQ(sim->setAgvControllerParametersFile(bad), status::kInvalidArgument) << bad;
        EXPECT_EQ(sim->getAgvControllerParametersFile(), factory) << bad;
    }
    ASSERT_EQ(sim->setAgvControllerParametersFile(faster), status::kOk);
    // The text comes back character for character, the extra "site" section included; it is not
    // rebuilt from the parsed values.
    EXPECT_EQ(sim->getAgvControllerParametersFile(), faster);
    EXPECT_FLOAT_EQ(sim->getAgvDetails().max_speed, 1.2f);  // not in force before a refresh
    ASSERT_EQ(sim->refreshAgvControllerParametersFile(), status::kOk);
    EXPECT_FLOAT_EQ(sim->getAgvDetails().max_speed, 0.7f);
    ASSERT_EQ(sim->resetAgvControllerParametersFile(), status::kOk);
    EXPECT_EQ(sim->getAgvControllerParametersFile(), factory);
}

TEST_F(Services, ClockNameRestartAndPrompt) {
    const int64_t before = sim->getRunningInfo().header.stamp;
    // No step has run yet, so the clock still shows its starting value.
    EXPECT_EQ(before, kDefaultClockStartNs);
    // The last three are near misses: month 13, text after a complete time, and a date with no
    // time. A parser that stopped at the first part it understood would let the last two through
    // or read them wrongly.
    for (const char* bad : {"", "yesterday", "2026-13-01 00:00:00", "2026-01-01 00:00:00 extra", "2026-01-01"})
        EXPECT_EQ(sim->setSystemClock(bad), status::kInvalidArgument) << bad;
    ASSERT_EQ(sim->setSystemClock("2030-06-01T12:00:00.5Z"), status::kOk);
    // Noon UTC on 1 June 2030 is 1906545600 s after the epoch. The half second is added as 500 ms,
    // and the sum is turned into nanoseconds in integers so that the comparison is exact.
    EXPECT_EQ(sim->getRunningInfo().header.stamp, (1906545600LL * 1000 + 500) * 1000000LL);
    // The same moment is also accepted as plain seconds. It has no fraction, so the half second
    // set before must be gone, and 20 steps of 50 ms must then add exactly one second.
    ASSERT_EQ(sim->setSystemClock("1906545600"), status::kOk);
    run(1.0);
    EXPECT_EQ(sim->getRunningInfo().header.stamp, 1906545601LL * 1000000000LL);

    EXPECT_EQ(sim->setAgvName(""), status::kInvalidArgument);
    EXPECT_EQ(sim->setAgvName("bad\nname"), status::kInvalidArgument);
    ASSERT_EQ(sim->setAgvName("forklift-7"), status::kOk);
    EXPECT_EQ(sim->getAgvDetails().name, "forklift-7");

    ASSERT_EQ(sim->restartAgv(), status::kOk);
    EXPECT_EQ(sim->getRunningInfo().running_mode, RunningMode::START);
    // While the controller is in START it refuses to be driven. The 3.5 s that follow are enough
    // for it to reach NAVIGATE by itself.
    EXPECT_EQ(sim->setControlSpeed({0.1, 0}), status::kNotAllowed);
    run(3.5);
    EXPECT_EQ(sim->getRunningInfo().running_mode, RunningMode::NAVIGATE);
    EXPECT_TRUE(saw_event(event::kRestarted));
    EXPECT_EQ(sim->soundLightPrompt(), status::kOk);
    EXPECT_EQ(sim->errorCodeDecoder(777), "unknown error code 777");
}

TEST_F(Services, WifiChecksThePasswordWithoutEverTellingIt) {
    ControllerOptions o = options();
    o.wifi_networks = {{"plant", "s3cret-pass"}, {"open", ""}};
    make_controller(o);
    EXPECT_EQ(sim->getWifiList(), (std::vector<std::string>{"plant", "open"}));
    EXPECT_EQ(sim->connectWifi("plant", "wrong"), status::kWrongPassword);
    // This guess is the right password without its last character, so a comparison that accepts a
    // matching beginning would fail here.
    EXPECT_EQ(sim->connectWifi("plant", "s3cret-pas"), status::kWrongPassword);
    EXPECT_EQ(sim->connectWifi("elsewhere", ""), status::kNotFound);
    // The failed attempts must add no address. The one entry was there before any network was
    // joined, and the successful connection below adds the second.
    EXPECT_EQ(sim->getIpAddressList().size(), 1u);
    ASSERT_EQ(sim->connectWifi("plant", "s3cret-pass"), status::kOk);
    auto addresses = sim->getIpAddressList();
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[1].name, "plant");
    EXPECT_EQ(sim->enableHotspot("short"), status::kInvalidArgument);
    ASSERT_EQ(sim->enableHotspot("hotspot-secret"), status::kOk);
    addresses = sim->getIpAddressList();
    EXPECT_EQ(addresses.back().ipv4_method, "shared");
    // The search is for a part of the password, so it finds the full one as well as the shortened
    // guess, in any line logged since the test began.
    for (const auto& line : logs) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("hotspot-secret"), std::string::npos) << line;
    }
    EXPECT_EQ(sim->getAgvLogMessage().find("s3cret"), std::string::npos);
}

TEST_F(Services, SoftwareVersionsInstallSwitchAndUninstall) {
    EXPECT_EQ(sim->updateSoftware("/data/upgrade/tolv-1.2.0.tpk"), status::kOk);
    // Refused are a different product name, a different extension, a name with a path inside it,
    // and an empty one. The list checked next shows that none of them left an entry behind.
    for (const char* bad : {"/data/upgrade/other-1.2.0.tpk", "tolv-1.2.0.zip", "tolv-../x.tpk", ""})
        EXPECT_EQ(sim->updateSoftware(bad), status::kInvalidArgument) << bad;
    EXPECT_EQ(sim->getSoftwareVersionList(), (std::vector<std::string>{"1.0.0", "1.2.0"}));
    EXPECT_EQ(sim->switchSoftwareVersion("9.9.9"), status::kNotFound);
    ASSERT_EQ(sim->switchSoftwareVersion("1.2.0"), status::kOk);
    EXPECT_EQ(sim->getAgvDetails().version, "1.2.0");
    EXPECT_EQ(sim->getRunningInfo().running_mode, RunningMode::START);
    // The version in use cannot be removed. After the switch that is 1.2.0, so 1.0.0 may go, and
    // removing it a second time finds nothing.
    EXPECT_EQ(sim->uninstallSoftware("1.2.0"), status::kNotAllowed);
    EXPECT_EQ(sim->uninstallSoftware("1.0.0"), status::kOk);
    EXPECT_EQ(sim->uninstallSoftware("1.0.0"), status::kNotFound);
    EXPECT_EQ(sim->getSoftwareVersionList(), std::vector<std::string>{"1.2.0"});
}

TEST_F(Services, FirmwareUpdatesProgressOverSimulatedTime) {
    // The first and third boards are to be updated and the second is left out. The new version
    // number comes from the file name, the 3 in boards-3, which is why a name without a number is
    // refused below.
    FirmwareUpdateParam p{FirmwareUpdateMode::UPDATE, FirmwareUpdateMode::NOT_UPDATE,
                          FirmwareUpdateMode::FORCED_UPDATE, "/fw/boards-3.bin"};
    EXPECT_EQ(sim->updateFirmware(p), status::kNotAllowed);  // only in MAINTAIN
    ASSERT_EQ(sim->changeRunningMode(RunningMode::MAINTAIN, named("m")), status::kOk);
    run(1.0);
    FirmwareUpdateParam nothing{FirmwareUpdateMode::NOT_UPDATE, FirmwareUpdateMode::NONE, FirmwareUpdateMode::NONE,
                                "/fw/boards-3.bin"};
    EXPECT_EQ(sim->updateFirmware(nothing), status::kInvalidArgument);
    FirmwareUpdateParam bad_name = p;
    bad_name.firmware_file_path = "/fw/boards.bin";
    EXPECT_EQ(sim->updateFirmware(bad_name), status::kInvalidArgument);
    ASSERT_EQ(sim->updateFirmware(p), status::kOk);
    // The accepted update holds the controller: a second update and, further down, a speed command
    // are both answered with kBusy until it is over.
    EXPECT_EQ(sim->updateFirmware(p), status::kBusy);
    run(3.0);  // two boards at 3 s each: half way
    EXPECT_NEAR(sim->getUpdateFirmwareProcess().update_progress, 50.0, 1.0);
    EXPECT_EQ(sim->setControlSpeed({0.1, 0}), status::kBusy);
    // 3.0 s and 3.5 s make 6.5 s, just past the 6 s that two boards take.
    run(3.5);
    EXPECT_EQ(sim->getUpdateFirmwareProcess().update_progress, 100.0);
    EXPECT_EQ(sim->getUpdateFirmwareProcess().update_info, "finished");
    const auto d = sim->getAgvDetails();
    EXPECT_EQ(d.left_motor_firmware_version, 3);
    EXPECT_EQ(d.right_motor_firmware_version, 1);
    EXPECT_EQ(d.master_board_firmware_version, 3);
    EXPECT_TRUE(saw_event(event::kFirmwareUpdateDone));
}

TEST_F(Services, CalibrationCollectsWhileMovingThenRuns) {
    ASSERT_EQ(sim->changeRunningMode(RunningMode::MAINTAIN, named("m")), status::kOk);
    run(1.0);
    EXPECT_EQ(sim->startCollectCalibrationData(CalibrationType::NONE, named("c")), status::kInvalidArgument);
    ASSERT_EQ(sim->startCollectCalibrationData(CalibrationType::LASER_ODOM, named("c")), status::kOk);
    EXPECT_EQ(sim->startCalibration(CalibrationType::LASER_ODOM, named("c")), status::kWrongState);  // too few
    // 30 rounds of 0.2 s are 6 s of turning on the spot, or 120 steps of 50 ms, which must yield
    // at least 100 samples. The speed is sent again in each round.
    for (int i = 0; i < 30; ++i) {
        sim->setControlSpeed({0.0, 1.0});
        run(0.2);
    }
    auto info = sim->getCalibrationProcessInfo(CalibrationType::LASER_ODOM);
    EXPECT_EQ(info.status, FeedbackStatus::RUNNING);
    EXPECT_GE(info.collected_data_count, 100u);
    ASSERT_EQ(sim->startCalibration(CalibrationType::LASER_ODOM, named("run")), status::kOk);
    run(5.5);
    info = sim->getCalibrationProcessInfo(CalibrationType::LASER_ODOM);
    EXPECT_EQ(info.status, FeedbackStatus::FINISHED);
    // The process now reports the id given to startCalibration, no longer the "c" of the
    // collection.
    EXPECT_EQ(info.header.id, "run");
    ASSERT_EQ(sim->startCollectCalibrationData(CalibrationType::LASER_ODOM, named("c2")), status::kOk);
    ASSERT_EQ(sim->cancelCollectCalibrationData(CalibrationType::LASER_ODOM, named("c2")), status::kOk);
    EXPECT_EQ(sim->getCalibrationProcessInfo(CalibrationType::LASER_ODOM).status, FeedbackStatus::CANCELED);
    // The first cancel ended the collection, so there is nothing left to cancel.
    EXPECT_EQ(sim->cancelCollectCalibrationData(CalibrationType::LASER_ODOM, named("c2")), status::kWrongState);
}

}  // namespace
}  // namespace tolv_sim::testing
