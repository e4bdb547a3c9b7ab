/*
 * Formats a time point as UTC text for message timestamps.
 */
#include "utc_clock.hpp"

#include <cstdio>
#include <ctime>

namespace tolv_vda5050 {

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Milliseconds are split into whole seconds for the calendar and a rest for the fraction: 1500
    // ms after the epoch gives 1970-01-01T00:00:01.500Z.
    const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
    const int millis = static_cast<int>(since_epoch.count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

}  // namespace tolv_vda5050
