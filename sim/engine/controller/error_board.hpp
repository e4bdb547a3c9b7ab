#pragma once
// The controller's own error codes (the numbers of Header.error_code in
// getCurrentErrorCodes and NavInfo, decoded by errorCodeDecoder), and which
// of them are active now.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tolv_interface/identity.hpp"

namespace tolv_sim {

namespace error_code {
constexpr int kGoalUnreachable = 2001;      // no route or free way to the navigation goal
constexpr int kBlocked = 2002;              // an obstacle blocked the vehicle too long
constexpr int kAdjustOutOfRange = 2003;     // the secondary adjustment would exceed its limits
constexpr int kRelocationFailed = 2101;     // the relocation pose is off the map or inside a wall
constexpr int kBatteryLow = 3001;           // battery at or below the low threshold
constexpr int kBatteryEmpty = 3002;         // battery empty: the vehicle cannot move
constexpr int kChargingFailed = 3003;       // the vehicle could not reach the charging board
constexpr int kSimulationFault = 9001;      // a simulation step failed unexpectedly; motion was stopped
}  // namespace error_code

// The text of an error code; unknown codes say so.
std::string describe_error(int code);

class ErrorBoard {
public:
    void raise(int code, int64_t stamp);
    void clear(int code);
    bool active(int code) const { return active_.count(code) != 0; }
    bool any() const { return !active_.empty(); }
    // One header per active error: id and error_code the code, name its text.
    std::vector<tolv_interface::Header> list(const std::string& map_id) const;

private:
    std::map<int, int64_t> active_;  // code -> when it was raised
};

}  // namespace tolv_sim
