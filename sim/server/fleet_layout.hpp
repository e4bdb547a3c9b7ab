#pragma once
// How `tolv-sim --vehicles N` tells its vehicles apart. Vehicle k (1..N)
// listens on the first port + k - 1 (each on a free port when the first is
// 0), likewise for test control, keeps its data in <fleet folder>/vehicle-k,
// and is named tolv-sim-k with the serial number TOLV-SIM-000k (four digits
// at least).
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolv_sim {

constexpr std::size_t kMaxVehicles = 10000;

std::string vehicle_folder(std::size_t number);
std::string vehicle_name(std::size_t number);
std::string vehicle_serial_number(std::size_t number);
// The port of the vehicle at `index` (0-based); throws std::runtime_error
// naming `option` when it would lie beyond 65535.
uint16_t vehicle_port(uint16_t first, std::size_t index, const std::string& option);

}  // namespace tolv_sim
