/*
 * Holds the parameters text and turns it into Settings through one table, kKnown, which drives
 * both the writing of the factory copy and the checking of a new text. set() stores a text only
 * once parse() accepts it, while settings() parses the stored text again and dereferences the
 * result unchecked. text_ must therefore parse at all times, so the defaults in Settings have to
 * pass the checks as well.
 */
#include "services/parameters.hpp"

#include <nlohmann/json.hpp>

namespace tolv_sim {

using nlohmann::json;

namespace {

// One row per known setting: where it lives in Settings and its valid range.
struct Known {
    const char* section;
    const char* key;
    // Returns the member's address within the Settings it is given, so the same row serves to read
    // a default and to store a parsed value.
    double* (*member)(Settings&);
    double min, max;
    bool min_exclusive;
};

#define TOLV_SETTING(section, key, group, lo, hi, exclusive) \
    Known { section, #key, [](Settings& s) { return &s.group.key; }, lo, hi, exclusive }

const Known kKnown[] = {
    TOLV_SETTING("vehicle", max_speed, vehicle, 0.0, 5.0, true),
    TOLV_SETTING("vehicle", max_angular, vehicle, 0.0, 10.0, true),
    TOLV_SETTING("vehicle", linear_acceleration, vehicle, 0.0, 10.0, true),
    TOLV_SETTING("vehicle", angular_acceleration, vehicle, 0.0, 20.0, true),
    TOLV_SETTING("vehicle", radius, vehicle, 0.0, 2.0, true),
    TOLV_SETTING("vehicle", planning_margin, vehicle, 0.0, 1.0, false),
    TOLV_SETTING("vehicle", watchdog_timeout, vehicle, 0.0, 10.0, true),
    TOLV_SETTING("vehicle", blocked_timeout, vehicle, 0.0, 600.0, true),
    TOLV_SETTING("battery", idle_drain, battery, 0.0, 10.0, false),
    TOLV_SETTING("battery", motion_drain, battery, 0.0, 10.0, false),
    TOLV_SETTING("battery", charge_rate, battery, 0.0, 100.0, true),
    TOLV_SETTING("battery", low_threshold, battery, 0.0, 100.0, false),
    TOLV_SETTING("battery", high_threshold, battery, 0.0, 100.0, false),
};

#undef TOLV_SETTING

}  // namespace

ParametersFile::ParametersFile() : text_(factory_text()) {}

std::string ParametersFile::factory_text() {
    Settings defaults;
    json file = json::object();
    for (const auto& k : kKnown) file[k.section][k.key] = *k.member(defaults);
    return file.dump(2) + "\n";
}

std::optional<Settings> ParametersFile::parse(const std::string& text) {
    const json file = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!file.is_object()) return std::nullopt;
    Settings settings;
    for (const auto& k : kKnown) {
        // An absent section or key keeps its default. contains() has to come first, because
        // operator[] on a const json is undefined for a missing key.
        if (!file.contains(k.section)) continue;
        const json& section = file[k.section];
        if (!section.is_object()) return std::nullopt;
        if (!section.contains(k.key)) continue;
        const json& value = section[k.key];
        if (!value.is_number()) return std::nullopt;
        const double v = value.get<double>();
        // The negated comparisons would refuse NaN too. A radius of 0 is refused because its
        // minimum is exclusive; a planning_margin of 0 is accepted.
        if (!(v <= k.max) || (k.min_exclusive ? !(v > k.min) : !(v >= k.min))) return std::nullopt;
        *k.member(settings) = v;
    }
    // Checked after the loop, since either value may be a default. A low of 60 and a high of 40
    // each pass their range, but 60 >= 40 refuses the text.
    if (settings.battery.low_threshold >= settings.battery.high_threshold) return std::nullopt;
    return settings;
}

bool ParametersFile::set(const std::string& text) {
    if (!parse(text)) return false;
    text_ = text;
    return true;
}

}  // namespace tolv_sim
