/*
 * Converts between text stamps and nanoseconds since the Unix epoch, always in UTC. Parsing
 * accepts a plain count of seconds or a date with a time, and yields nothing for other text.
 * Formatting cuts to whole milliseconds, and its output can be parsed again.
 */
#include "controller/controller_clock.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace tolv_sim {

namespace {

// Days since the epoch of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day comes last and shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool all_digits(const std::string& s) {
    if (s.empty() || s.size() > 12) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::optional<int64_t> parse_clock_stamp(const std::string& stamp) {
    if (all_digits(stamp)) return std::stoll(stamp) * 1000000000LL;
    int year, month, day, hour, minute, second, consumed = 0;
    char separator;
    // %n is not counted among the seven results; it gives the index where a fraction may begin.
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &separator, &hour, &minute,
                    &second, &consumed) != 7)
        return std::nullopt;
    if (separator != ' ' && separator != 'T') return std::nullopt;
    if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    int64_t fraction_ns = 0;
    size_t i = static_cast<size_t>(consumed);
    if (i < stamp.size() && stamp[i] == '.') {
        // ".25" gives 2 * 100000000 + 5 * 10000000 = 250000000 ns. From the tenth digit on, scale
        // is 0 and digits add nothing.
        int64_t scale = 100000000;
        for (++i; i < stamp.size() && std::isdigit(static_cast<unsigned char>(stamp[i])); ++i, scale /= 10)
            fraction_ns += (stamp[i] - '0') * scale;
    }
    if (i < stamp.size() && stamp[i] == 'Z') ++i;
    if (i != stamp.size()) return std::nullopt;
    const int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return seconds * 1000000000LL + fraction_ns;
}

std::string format_clock_stamp(int64_t ns) {
    const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000LL);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((ns / 1000000) % 1000));
    return text;
}

}  // namespace tolv_sim
