#pragma once
// Message timestamps: ISO 8601 in UTC with milliseconds
// ("2026-01-01T12:00:00.123Z"), a form every fleet manager parses.
#include <chrono>
#include <string>

namespace tolv_vda5050 {

std::string utc_timestamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace tolv_vda5050
