#pragma once
// The bodies of the messages a vehicle sends (the hub adds the header): the
// state, the visualization and the connection state, from what the adapter
// knows of the order and read from the controller. Only fields of the
// configured protocol version appear: strict fleet managers drop a whole
// message for one field they do not know.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "action_runner.hpp"
#include "controller_link.hpp"
#include "order_book.hpp"

namespace tolv_vda5050 {

struct ErrorEntry {
    std::string type;
    std::string level;  // WARNING or FATAL
    std::string description;
    std::vector<Reference> references;
};

struct StateInputs {
    const OrderBook& book;
    const ActionRunner& actions;
    const ControllerView& view;
    const std::vector<ErrorEntry>& errors;
    std::string vda_map_id;
    bool driving = false;
    bool paused = false;
};

nlohmann::json state_body(const StateInputs& inputs);
nlohmann::json visualization_body(const ControllerView& view, const std::string& vda_map_id);
nlohmann::json connection_body(const char* connection_state);

// The parts of a state that change continuously (position, velocity,
// battery): a change in the rest is an event that is sent at once.
nlohmann::json without_continuous_fields(nlohmann::json state);

// The controller's active error codes as errors.
std::vector<ErrorEntry> controller_errors(const std::vector<tolv_interface::Header>& codes);

const char* operating_mode(tolv_interface::RunningMode mode);

}  // namespace tolv_vda5050
