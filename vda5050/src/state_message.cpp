/*
 * Turns the order book, the action states and the last controller reading into JSON message
 * bodies. state_body() builds the full state, and position() and velocity() are shared with the
 * visualization, so both messages report them alike. without_continuous_fields() cuts a state down
 * to what counts as an event when two states are compared. controller_errors() prepares controller
 * codes as entries that the caller merges into the errors handed to state_body(). Nothing here
 * keeps state between calls.
 */
#include "state_message.hpp"

#include <algorithm>
#include <cmath>

namespace tolv_vda5050 {
namespace {

using nlohmann::json;
using tolv_interface::RunningMode;

constexpr double kPi = 3.14159265358979323846;
constexpr double kPercentPerUnit = 100.0;
constexpr int8_t kBatteryCharging = 1;
constexpr int8_t kBatteryFullOnBoard = 2;
// Controller error codes after which the vehicle cannot go on without a
// person: an empty battery, a failed simulation step.
constexpr int kBatteryEmpty = 3002;
constexpr int kStepFailed = 9001;

// remainder() brings the angle into [-pi, pi]: a yaw of 3*pi/2 becomes -pi/2.
double wrapped_angle(double angle) { return std::remainder(angle, 2.0 * kPi); }

json position(const ControllerView& view, const std::string& vda_map_id) {
    // The controller scores in percent, the message in 0..1: 85 becomes 0.85, and a reading of 104
    // is capped at 1.
    const double score = std::clamp(static_cast<double>(view.info.location_score) / kPercentPerUnit, 0.0, 1.0);
    return {{"x", view.pose.x},
            {"y", view.pose.y},
            {"theta", wrapped_angle(view.pose.yaw)},
            {"mapId", vda_map_id},
            {"positionInitialized", !view.info.localization_loss},
            {"localizationScore", score}};
}

json velocity(const ControllerView& view) {
    return {{"vx", view.info.current_speed.v}, {"vy", 0.0}, {"omega", view.info.current_speed.w}};
}

json references_json(const std::vector<Reference>& references) {
    // Starting from an array makes an empty list go out as [] and not as null.
    json list = json::array();
    for (const auto& [key, value] : references) list.push_back({{"referenceKey", key}, {"referenceValue", value}});
    return list;
}

}  // namespace

const char* operating_mode(RunningMode mode) {
    switch (mode) {
        case RunningMode::NAVIGATE:
        case RunningMode::CHARGING: return "AUTOMATIC";
        case RunningMode::MAPPING: return "TEACHIN";
        case RunningMode::MAINTAIN: return "SERVICE";
        default: return "MANUAL";  // stopped or restarting: the fleet manager is not in control
    }
}

// Builds the body from the inputs alone. Optional fields (descriptions, node position, theta,
// error references) are left out when they have no value, not sent empty, while nodeStates,
// edgeStates and errors are present even as empty arrays.
json state_body(const StateInputs& in) {
    json nodes = json::array();
    for (const Node& node : in.book.nodes_ahead()) {
        json entry = {{"nodeId", node.id}, {"sequenceId", node.sequence_id}, {"released", node.released}};
        if (!node.description.empty()) entry["nodeDescription"] = node.description;
        if (node.position) {
            json where = {{"x", node.position->x}, {"y", node.position->y}, {"mapId", node.position->map_id}};
            if (node.position->theta) where["theta"] = *node.position->theta;
            entry["nodePosition"] = where;
        }
        nodes.push_back(entry);
    }
    json edges = json::array();
    for (const Edge& edge : in.book.edges_ahead()) {
        json entry = {{"edgeId", edge.id}, {"sequenceId", edge.sequence_id}, {"released", edge.released}};
        if (!edge.description.empty()) entry["edgeDescription"] = edge.description;
        edges.push_back(entry);
    }
    json errors = json::array();
    for (const auto& error : in.errors) {
        json entry = {{"errorType", error.type}, {"errorLevel", error.level}, {"errorDescription", error.description}};
        if (!error.references.empty()) entry["errorReferences"] = references_json(error.references);
        errors.push_back(entry);
    }
    const auto& info = in.view.info;
    return {{"orderId", in.book.order_id()},
            {"orderUpdateId", in.book.order_update_id()},
            {"lastNodeId", in.book.last_node_id()},
            {"lastNodeSequenceId", in.book.last_node_sequence_id()},
            {"nodeStates", nodes},
            {"edgeStates", edges},
            {"driving", in.driving},
            {"paused", in.paused},
            {"actionStates", in.actions.states_json()},
            {"batteryState",
             {{"batteryCharge", std::clamp(static_cast<double>(info.remaining_voltage), 0.0, 100.0)},
              {"batteryVoltage", info.battery_voltage},
              {"charging", info.battery_status == kBatteryCharging || info.battery_status == kBatteryFullOnBoard}}},
            {"operatingMode", operating_mode(info.running_mode)},
            {"errors", errors},
            {"safetyState", {{"eStop", info.emergency_stop ? "MANUAL" : "NONE"}, {"fieldViolation", info.blocked}}},
            {"agvPosition", position(in.view, in.vda_map_id)},
            {"velocity", velocity(in.view)}};
}

json visualization_body(const ControllerView& view, const std::string& vda_map_id) {
    return {{"agvPosition", position(view, vda_map_id)}, {"velocity", velocity(view)}};
}

json connection_body(const char* connection_state) { return {{"connectionState", connection_state}}; }

// Works on its own copy, so the caller's state stays whole. It expects a body from state_body():
// batteryState must be an object for the erase to work. The charging flag stays in, so plugging in
// or out counts as an event while a falling charge does not.
json without_continuous_fields(json state) {
    state.erase("agvPosition");
    state.erase("velocity");
    state["batteryState"].erase("batteryCharge");
    state["batteryState"].erase("batteryVoltage");
    return state;
}

std::vector<ErrorEntry> controller_errors(const std::vector<tolv_interface::Header>& codes) {
    std::vector<ErrorEntry> errors;
    for (const auto& code : codes) {
        // Code 3002 or 9001 gives FATAL, any other code WARNING. The number itself travels as a
        // reference, since the description holds just the name.
        const bool fatal = code.error_code == kBatteryEmpty || code.error_code == kStepFailed;
        errors.push_back(ErrorEntry{"controllerError", fatal ? "FATAL" : "WARNING", code.name,
                                    {{"controllerErrorCode", std::to_string(code.error_code)}}});
    }
    return errors;
}

}  // namespace tolv_vda5050
