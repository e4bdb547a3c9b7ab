/*
 * Derives the folder, name, serial number and port of a vehicle purely from its position; the
 * texts take a number counted from 1, the port an index counted from 0.
 */
#include "fleet_layout.hpp"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace tolv_sim {

namespace {
const char* const kFolderPrefix = "vehicle-";
const char* const kNamePrefix = "tolv-sim-";
const char* const kSerialFormat = "TOLV-SIM-%04zu";
// Room for the 9-character prefix, the 20 digits of the largest 64-bit number and the terminator,
// 30 bytes in all.
constexpr std::size_t kSerialBytes = 32;
}  // namespace

std::string vehicle_folder(std::size_t number) { return kFolderPrefix + std::to_string(number); }

std::string vehicle_name(std::size_t number) { return kNamePrefix + std::to_string(number); }

std::string vehicle_serial_number(std::size_t number) {
    char serial[kSerialBytes];
    std::snprintf(serial, sizeof serial, kSerialFormat, number);
    return serial;
}

uint16_t vehicle_port(uint16_t first, std::size_t index, const std::string& option) {
    if (first == 0) return 0;
    const std::size_t port = std::size_t(first) + index;
    // Checked before narrowing, which would wrap around: from 65530, index 5 gives 65535, while
    // index 6 is refused as vehicle 7.
    if (port > std::numeric_limits<uint16_t>::max()) {
        throw std::runtime_error(option + " " + std::to_string(first) + " leaves no port for vehicle " +
                                 std::to_string(index + 1) + ": ports end at 65535");
    }
    return static_cast<uint16_t>(port);
}

}  // namespace tolv_sim
