#pragma once
// Installed software versions and board firmware (simulated: no file is ever
// read; names are only parsed).
//
// Software: an upgrade pack path must end in "tolv-<version>.tpk", version
// being digits and dots (e.g. /data/upgrade/tolv-1.2.0.tpk); installing it
// adds the version. One version is current (AgvDetails.version); it cannot
// be uninstalled. Switching needs a restart, which the controller performs.
//
// Firmware: the file path must end in "<name>-<N>.bin" with N the new
// firmware version (a positive integer). For each board, UPDATE installs N
// only if it is newer than the board's version, FORCED_UPDATE always,
// NOT_UPDATE and NONE never; at least one board must be asked. The update
// takes kFirmwareSecondsPerBoard per board, with progress 0..100 (%).
#include <optional>
#include <string>
#include <vector>

#include "controller/reporter.hpp"
#include "tolv_interface/device_status.hpp"

namespace tolv_sim {

constexpr double kFirmwareSecondsPerBoard = 3.0;

struct BoardVersions {
    int32_t left_motor = 1;
    int32_t right_motor = 1;
    int32_t master_board = 1;
};

class SoftwareManager {
public:
    explicit SoftwareManager(Reporter& reporter) : reporter_(reporter) {}

    const std::string& current_version() const { return current_; }
    const std::vector<std::string>& versions() const { return installed_; }
    int install(const std::string& upgrade_pack_path);
    // Makes the version current; the caller restarts the controller.
    int switch_to(const std::string& version);
    int uninstall(const std::string& version);

    const BoardVersions& boards() const { return boards_; }
    bool updating_firmware() const { return firmware_left_ > 0.0; }
    int updateFirmware(const tolv_interface::FirmwareUpdateParam& param);
    tolv_interface::FirmwareUpdateProcessInfo firmware_progress() const { return progress_; }
    void step(double dt);

private:
    Reporter& reporter_;
    std::vector<std::string> installed_{"1.0.0"};
    std::string current_ = "1.0.0";
    BoardVersions boards_;
    // The update in progress: the versions it will leave and its duration.
    BoardVersions target_;
    double firmware_total_ = 0.0, firmware_left_ = 0.0;
    tolv_interface::FirmwareUpdateProcessInfo progress_{"idle", 0.0};
};

}  // namespace tolv_sim
