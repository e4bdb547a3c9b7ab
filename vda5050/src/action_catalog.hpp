#pragma once
// The actions this adapter carries out: where each may be used (instantly,
// on a node, on an edge), its parameters and blocking types. Orders and
// instant actions are checked against it, and the factsheet lists it, so the
// fleet manager is told exactly what is accepted.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "order_message.hpp"

namespace tolv_vda5050 {

enum class ActionScope { kInstant, kNode, kEdge };

// Why `action` cannot be used in `scope` (an orderError), if it cannot.
std::optional<Rejection> check_action(const Action& action, ActionScope scope);

// protocolFeatures.agvActions of the factsheet.
nlohmann::json factsheet_actions();

// The vendor action that sounds and flashes the vehicle's signal for
// kSignalSeconds: how a person on the floor finds a vehicle.
constexpr const char* kSignalAction = "soundLightPrompt";
constexpr double kSignalSeconds = 3.0;

}  // namespace tolv_vda5050
