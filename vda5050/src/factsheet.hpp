#pragma once
// The factsheet body: what the vehicle is and, truthfully, what the adapter
// accepts (actions, optional order fields, limits, timing).
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "controller_link.hpp"

namespace tolv_vda5050 {

nlohmann::json factsheet_body(const Config& config, const VehicleLimits& limits);

}  // namespace tolv_vda5050
