/*
 * Keeps the set of active errors, each code with the time it was raised, and turns them into
 * headers for reporting. Texts are looked up when the list is built, so only code and time are
 * stored. Navigation and relocation raise and clear entries here.
 */
#include "controller/error_board.hpp"

namespace tolv_sim {

std::string describe_error(int code) {
    switch (code) {
        case -1: return "no error";
        case error_code::kGoalUnreachable: return "navigation goal unreachable: no route or free way to it";
        case error_code::kBlocked: return "vehicle blocked by an obstacle for too long";
        case error_code::kAdjustOutOfRange: return "secondary adjustment out of its distance or angle limit";
        case error_code::kRelocationFailed: return "relocation failed: pose off the map or inside a wall";
        case error_code::kBatteryLow: return "battery low";
        case error_code::kBatteryEmpty: return "battery empty: motion disabled";
        case error_code::kChargingFailed: return "charging failed: the charging board was not reached";
        case error_code::kSimulationFault: return "simulation step failed unexpectedly: motion stopped (see the log)";
        default: return "unknown error code " + std::to_string(code);
    }
}

// emplace leaves an existing entry alone, so raising an active error again keeps its first time.
// Clearing it first gives it a new one.
void ErrorBoard::raise(int code, int64_t stamp) { active_.emplace(code, stamp); }

// Clearing a code that isn't active does nothing.
void ErrorBoard::clear(int code) { active_.erase(code); }

std::vector<tolv_interface::Header> ErrorBoard::list(const std::string& map_id) const {
    std::vector<tolv_interface::Header> headers;
    // The map is ordered, so headers come out by ascending code.
    for (const auto& [code, stamp] : active_)
        headers.push_back({std::to_string(code), describe_error(code), stamp, map_id, code});
    return headers;
}

}  // namespace tolv_sim
