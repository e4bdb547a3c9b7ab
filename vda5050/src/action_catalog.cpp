#include "action_catalog.hpp"

#include <algorithm>
#include <vector>

namespace tolv_vda5050 {
namespace {

struct Parameter {
    const char* key;
    const char* data_type;  // factsheet valueDataType
    bool optional;
};

// One row of the table. The scopes and blocking types are the complete sets accepted; a value not
// listed is refused.
struct ActionKind {
    const char* type;
    std::vector<ActionScope> scopes;
    std::vector<Parameter> parameters;
    std::vector<const char*> blocking;
    const char* description;
};

// The table is built on the first call and lives until the program ends, so references and
// iterators into it stay valid for callers.
const std::vector<ActionKind>& catalog() {
    static const std::vector<ActionKind> kinds = {
        {"startPause", {ActionScope::kInstant}, {}, {"NONE", "SOFT", "HARD"}, "holds the vehicle where it is"},
        {"stopPause", {ActionScope::kInstant}, {}, {"NONE", "SOFT", "HARD"}, "lets the vehicle drive on"},
        {"cancelOrder", {ActionScope::kInstant}, {}, {"NONE", "SOFT", "HARD"},
         "stops the vehicle and drops the rest of the order"},
        {"startCharging", {ActionScope::kInstant, ActionScope::kNode}, {}, {"HARD"},
         "docks on the nearest charging board and charges"},
        {"stopCharging", {ActionScope::kInstant, ActionScope::kNode}, {}, {"HARD"},
         "leaves the charging board to its charging station"},
        {"initPosition",
         {ActionScope::kInstant, ActionScope::kNode},
         {{"x", "NUMBER", false},
          {"y", "NUMBER", false},
          {"theta", "NUMBER", false},
          {"mapId", "STRING", false},
          {"lastNodeId", "STRING", true}},
         {"HARD"},
         "sets the vehicle's pose on the map"},
        {"stateRequest", {ActionScope::kInstant}, {}, {"NONE", "SOFT", "HARD"}, "sends a state at once"},
        {"factsheetRequest", {ActionScope::kInstant}, {}, {"NONE", "SOFT", "HARD"}, "sends the factsheet at once"},
        {"logReport", {ActionScope::kInstant}, {{"reason", "STRING", false}}, {"NONE", "SOFT", "HARD"},
         "writes the reason and the controller's recent log lines to the adapter's log"},
        {kSignalAction,
         {ActionScope::kInstant, ActionScope::kNode, ActionScope::kEdge},
         {},
         {"NONE", "SOFT", "HARD"},
         "sounds and flashes the vehicle's signal for 3 s"},
    };
    return kinds;
}

const char* scope_name(ActionScope scope) {
    switch (scope) {
        case ActionScope::kInstant: return "INSTANT";
        case ActionScope::kNode: return "NODE";
        case ActionScope::kEdge: return "EDGE";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so
    // compilers can warn when a new scope lacks a name.
    return "";
}

// A type name other than these two matches no value. A table row with a new data type therefore
// needs a branch here, or each action giving that parameter is refused.
bool has_type(const nlohmann::json& value, const std::string& data_type) {
    if (data_type == "NUMBER") return value.is_number();
    if (data_type == "STRING") return value.is_string();
    return false;
}

// `field`: the offending field of the action, if one is.
Rejection refuse(const Action& action, const std::string& why, std::optional<Reference> field = std::nullopt) {
    Rejection rejection{"orderError", why, {{"actionId", action.id}, {"actionType", action.type}}};
    if (field) rejection.references.push_back(std::move(*field));
    return rejection;
}

}  // namespace

std::optional<Rejection> check_action(const Action& action, ActionScope scope) {
    const auto& kinds = catalog();
    const auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const ActionKind& k) { return k.type == action.type; });
    if (kind == kinds.end()) return refuse(action, "action type '" + action.type + "' is not supported");
    if (std::find(kind->scopes.begin(), kind->scopes.end(), scope) == kind->scopes.end()) {
        return refuse(action, action.type + " cannot be used as " + std::string(scope_name(scope)));
    }
    if (std::find(kind->blocking.begin(), kind->blocking.end(), action.blocking) == kind->blocking.end()) {
        return refuse(action, action.type + " cannot have blockingType " + action.blocking,
                      Reference{"blockingType", action.blocking});
    }
    for (const auto& given : action.parameters) {
        const std::string key = given.at("key").get<std::string>();
        const auto known = std::find_if(kind->parameters.begin(), kind->parameters.end(),
                                        [&](const Parameter& p) { return key == p.key; });
        if (known == kind->parameters.end()) {
            return refuse(action, action.type + " has no parameter '" + key + "'",
                          Reference{"actionParameter", key});
        }
        if (!has_type(given.at("value"), known->data_type)) {
            return refuse(action, "parameter '" + key + "' must be a " + known->data_type,
                          Reference{"actionParameter", key});
        }
    }
    for (const auto& parameter : kind->parameters) {
        if (!parameter.optional && action.parameter(parameter.key) == nullptr) {
            return refuse(action, action.type + " needs the parameter '" + parameter.key + "'",
                          Reference{"actionParameter", parameter.key});
        }
    }
    return std::nullopt;
}

nlohmann::json factsheet_actions() {
    nlohmann::json actions = nlohmann::json::array();
    for (const auto& kind : catalog()) {
        nlohmann::json scopes = nlohmann::json::array();
        for (ActionScope scope : kind.scopes) scopes.push_back(scope_name(scope));
        // No blockingTypes: the published 2.1.0 schema declares it an array
        // whose value must be one of the strings, which no value passes, and
        // strict fleet managers drop a factsheet that fails the schema. The
        // description names them instead.
        std::string blocking;
        // The separator goes in front of every type but the first, giving for example "NONE, SOFT,
        // HARD".
        for (const char* type : kind.blocking) blocking += (blocking.empty() ? "" : ", ") + std::string(type);
        nlohmann::json entry = {{"actionType", kind.type},
                                {"actionDescription", std::string(kind.description) + " (blocking: " + blocking + ")"},
                                {"actionScopes", scopes}};
        // An action without parameters gets no actionParameters member at all, rather than an
        // empty array.
        if (!kind.parameters.empty()) {
            nlohmann::json parameters = nlohmann::json::array();
            for (const auto& parameter : kind.parameters) {
                parameters.push_back(
                    {{"key", parameter.key}, {"valueDataType", parameter.data_type}, {"isOptional", parameter.optional}});
            }
            entry["actionParameters"] = parameters;
        }
        actions.push_back(entry);
    }
    return actions;
}

}  // namespace tolv_vda5050
