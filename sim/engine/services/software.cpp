/*
 * Keeps the list of installed software versions and simulates a timed firmware update of three
 * boards. current_ is in installed_ at all times: it starts there, switch_to() accepts only listed
 * versions and uninstall() refuses the current one. updateFirmware() works out the final versions
 * in target_ and sets the time left; step() counts that down and copies target_ to boards_ only at
 * the end, so boards() gives the old versions until then.
 */
#include "services/software.hpp"

#include <algorithm>
#include <regex>

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using tolv_interface::FirmwareUpdateMode;
namespace status = tolv_interface::status;

namespace {

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> pack_version(const std::string& path) {
    // One to four groups of digits. regex_match must cover the whole base name, so tolv-1.2.0.tpk
    // gives 1.2.0 while tolv-1.2.0.tpk.bak gives nothing.
    static const std::regex pattern(R"(tolv-([0-9]{1,6}(\.[0-9]{1,6}){0,3})\.tpk)");
    std::smatch match;
    const std::string name = base_name(path);
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    return match[1].str();
}

std::optional<int32_t> firmware_version(const std::string& path) {
    static const std::regex pattern(R"([A-Za-z0-9_.]+-([0-9]{1,9})\.bin)");
    std::smatch match;
    const std::string name = base_name(path);
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    // With nine digits at most, the largest value is 999999999, which fits int32_t, and stol
    // cannot overflow. Zero, as in fw-0.bin, is refused next.
    const long version = std::stol(match[1].str());
    if (version <= 0) return std::nullopt;
    return static_cast<int32_t>(version);
}

bool valid(FirmwareUpdateMode mode) {
    // A value outside these modes is refused here; plan() would otherwise quietly treat it as no
    // update.
    return mode == FirmwareUpdateMode::NONE || mode == FirmwareUpdateMode::UPDATE ||
           mode == FirmwareUpdateMode::FORCED_UPDATE || mode == FirmwareUpdateMode::NOT_UPDATE;
}

// The version a board ends with, and whether it is being written.
bool plan(FirmwareUpdateMode mode, int32_t current, int32_t offered, int32_t& result) {
    // In UPDATE mode an offered 3 replaces 2 but not 3 or 4. A board that is not written gets its
    // current version as result, so target_ is complete for all three.
    const bool write = mode == FirmwareUpdateMode::FORCED_UPDATE || (mode == FirmwareUpdateMode::UPDATE && offered > current);
    result = write ? offered : current;
    return write;
}

}  // namespace

int SoftwareManager::install(const std::string& upgrade_pack_path) {
    const auto version = pack_version(upgrade_pack_path);
    if (!version) return status::kInvalidArgument;
    // Installing a listed version again succeeds without a second entry, so the single erase in
    // uninstall() removes it entirely.
    if (std::find(installed_.begin(), installed_.end(), *version) == installed_.end()) installed_.push_back(*version);
    SIM_LOG(reporter_, LogLevel::kInfo, "software " + *version + " installed");
    return status::kOk;
}

int SoftwareManager::switch_to(const std::string& version) {
    if (std::find(installed_.begin(), installed_.end(), version) == installed_.end()) return status::kNotFound;
    current_ = version;
    SIM_LOG(reporter_, LogLevel::kInfo, "software " + version + " is now current");
    return status::kOk;
}

int SoftwareManager::uninstall(const std::string& version) {
    auto it = std::find(installed_.begin(), installed_.end(), version);
    if (it == installed_.end()) return status::kNotFound;
    if (version == current_) return status::kNotAllowed;
    installed_.erase(it);
    SIM_LOG(reporter_, LogLevel::kInfo, "software " + version + " uninstalled");
    return status::kOk;
}

int SoftwareManager::updateFirmware(const tolv_interface::FirmwareUpdateParam& param) {
    // Must come before plan(), which overwrites the target_ that a running update still needs.
    if (updating_firmware()) return status::kBusy;
    const auto offered = firmware_version(param.firmware_file_path);
    if (!offered || !valid(param.left_motor) || !valid(param.right_motor) || !valid(param.master_board))
        return status::kInvalidArgument;
    auto asked = [](FirmwareUpdateMode m) {
        return m == FirmwareUpdateMode::UPDATE || m == FirmwareUpdateMode::FORCED_UPDATE;
    };
    if (!asked(param.left_motor) && !asked(param.right_motor) && !asked(param.master_board))
        return status::kInvalidArgument;
    // The calls are added rather than joined with ||, which would stop at the first true and leave
    // later targets unset. The sum is the number of boards to write.
    const int boards = plan(param.left_motor, boards_.left_motor, *offered, target_.left_motor) +
                       plan(param.right_motor, boards_.right_motor, *offered, target_.right_motor) +
                       plan(param.master_board, boards_.master_board, *offered, target_.master_board);
    // firmware_left_ stays 0 here, so step() does nothing and no kFirmwareUpdateDone event
    // follows.
    if (boards == 0) {
        progress_ = {"up to date: no board needs version " + std::to_string(*offered), 100.0};
        return status::kOk;
    }
    // Two boards give 6 seconds. boards is at least 1 here, so step() never divides by zero.
    firmware_total_ = firmware_left_ = boards * kFirmwareSecondsPerBoard;
    progress_ = {"updating " + std::to_string(boards) + " board(s) to version " + std::to_string(*offered), 0.0};
    SIM_LOG(reporter_, LogLevel::kInfo, progress_.update_info);
    return status::kOk;
}

void SoftwareManager::step(double dt) {
    if (!updating_firmware()) return;
    firmware_left_ -= dt;
    // With a total of 6 and 1.5 seconds gone, this is 100 * (1 - 4.5 / 6) = 25. A step that
    // overshoots the end counts as 0 left.
    progress_.update_progress = std::min(100.0, 100.0 * (1.0 - std::max(firmware_left_, 0.0) / firmware_total_));
    if (firmware_left_ > 1e-9) return;
    // updating_firmware() tests for more than 0, so a tiny remainder would keep refusing new
    // updates.
    firmware_left_ = 0.0;
    boards_ = target_;
    progress_ = {"finished", 100.0};
    SIM_LOG(reporter_, LogLevel::kInfo, "firmware update finished");
    reporter_.event(tolv_interface::event::kFirmwareUpdateDone);
}

}  // namespace tolv_sim
