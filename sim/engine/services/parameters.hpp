#pragma once
// The controller parameters file: a JSON object of sections and settings.
// Known settings (section.key) are checked for type and range; other content
// is kept as it is. setting and resetting change the file; refreshing makes
// the controller run with it. At start the stored file is in force.
//
// {
//   "vehicle": {"max_speed", "max_angular", "linear_acceleration",
//               "angular_acceleration", "radius", "planning_margin",
//               "watchdog_timeout", "blocked_timeout"},
//   "battery": {"idle_drain", "motion_drain", "charge_rate",
//               "low_threshold", "high_threshold"}
// }
// (units and defaults in settings.hpp)
#include <optional>
#include <string>

#include "storage/settings.hpp"

namespace tolv_sim {

class ParametersFile {
public:
    ParametersFile();

    const std::string& text() const { return text_; }
    // The factory copy, with the defaults of settings.hpp.
    static std::string factory_text();
    // The settings the text gives; empty when it is not a valid parameters file.
    static std::optional<Settings> parse(const std::string& text);

    // Replaces the file; refused (false) when the text is not valid.
    bool set(const std::string& text);
    void reset() { text_ = factory_text(); }
    Settings settings() const { return *parse(text_); }

private:
    std::string text_;
};

}  // namespace tolv_sim
