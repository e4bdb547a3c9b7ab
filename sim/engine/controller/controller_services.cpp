// Network, software, firmware and calibration.
#include "controller/controller_state.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

// ---- Network

std::vector<std::string> Controller::getWifiList() { return state_->network.ssids(); }

int Controller::connectWifi(const std::string& ssid, const std::string& password) {
    return state_->network.connect(ssid, password);
}

int Controller::enableHotspot(const std::string& password) { return state_->network.enableHotspot(password); }

std::vector<IpAddressInfo> Controller::getIpAddressList() { return state_->network.addresses(); }

// ---- Software and firmware

int Controller::updateSoftware(const std::string& upgrade_pack_path) {
    // Unlike switchSoftwareVersion, installing neither restarts the vehicle nor requires it to
    // stand still.
    if (state_->mode == RunningMode::START) return status::kNotAllowed;
    return state_->software.install(upgrade_pack_path);
}

std::vector<std::string> Controller::getSoftwareVersionList() { return state_->software.versions(); }

int Controller::switchSoftwareVersion(const std::string& software_version) {
    State& s = *state_;
    if (s.mode == RunningMode::START) return status::kNotAllowed;
    // Success ends in a restart, so the switch waits until the vehicle is at rest and no firmware
    // update is running.
    if (s.moving() || s.software.updating_firmware()) return status::kBusy;
    const int rc = s.software.switch_to(software_version);
    // The restart follows only a successful switch, and its result becomes the answer. A failed
    // switch returns its own code and the vehicle keeps running.
    return rc == status::kOk ? restartAgv() : rc;
}

int Controller::uninstallSoftware(const std::string& software_version) {
    return state_->software.uninstall(software_version);
}

int Controller::updateFirmware(const FirmwareUpdateParam& update_firmware) {
    State& s = *state_;
    if (s.mode != RunningMode::MAINTAIN) return status::kNotAllowed;
    if (s.moving()) return status::kBusy;
    const int rc = s.software.updateFirmware(update_firmware);
    // Motion is halted only once the update has been accepted, so a rejected request changes
    // nothing. While it runs, setControlSpeed answers kBusy.
    if (rc == status::kOk) s.halt_motion();
    return rc;
}

FirmwareUpdateProcessInfo Controller::getUpdateFirmwareProcess() { return state_->software.firmware_progress(); }

// ---- Calibration

int Controller::startCollectCalibrationData(const CalibrationType& type, const Header& command_header) {
    // The data comes from driving: step_vehicle passes the distance and angle of each step to the
    // calibration. MAINTAIN allows speed commands but not setNavGoal, so the vehicle is driven by
    // hand meanwhile.
    if (state_->mode != RunningMode::MAINTAIN) return status::kNotAllowed;
    return state_->calibration.start_collecting(type, command_header);
}

// Has no mode check, unlike the start, so a collection can still be cancelled after the vehicle
// has left MAINTAIN.
int Controller::cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header) {
    return state_->calibration.cancel_collecting(type, command_header);
}

int Controller::startCalibration(const CalibrationType& type, const Header& command_header) {
    if (state_->mode != RunningMode::MAINTAIN) return status::kNotAllowed;
    return state_->calibration.startCalibration(type, command_header);
}

// Can be asked in any mode, so progress stays readable after a mode change.
CalibrationProcessInfo Controller::getCalibrationProcessInfo(const CalibrationType& type) {
    return state_->calibration.info(type);
}

}  // namespace tolv_sim
