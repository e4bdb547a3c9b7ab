#pragma once
// Orders and instant actions as the fleet manager sends them, read from JSON
// into plain records. Reading checks types and structure (a failure is a
// `validationError`) and what this vehicle can honour (an `orderError` that
// names the offending fields), so that nothing half-understood is accepted.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolv_vda5050 {

using Reference = std::pair<std::string, std::string>;  // referenceKey, referenceValue

// A message refused: the error it is reported with and the offending
// fields (rejections.hpp adds the references to the message).
struct Rejection {
    std::string type;  // validationError, orderError, orderUpdateError, noRouteError, noOrderToCancel
    std::string description;
    std::vector<Reference> references;
};

// What a received message says of itself, as far as it could be read:
// what its rejections refer to.
struct AnsweredMessage {
    std::string topic;  // order or instantActions
    std::optional<uint32_t> header_id;
    std::optional<std::string> order_id;
    std::optional<uint32_t> order_update_id;
};

struct Action {
    std::string type;
    std::string id;
    std::string blocking;  // NONE, SOFT, HARD
    std::string description;
    nlohmann::json parameters = nlohmann::json::array();  // [{key, value}]

    const nlohmann::json* parameter(const std::string& key) const;
};

struct NodePosition {
    double x = 0;
    double y = 0;
    std::optional<double> theta;
    double allowed_deviation_xy = 0;  // 0: the vehicle's own tolerance
    std::string map_id;
};

struct Node {
    std::string id;
    uint32_t sequence_id = 0;
    bool released = false;
    std::string description;
    std::optional<NodePosition> position;
    std::vector<Action> actions;
};

struct Edge {
    std::string id;
    uint32_t sequence_id = 0;
    bool released = false;
    std::string description;
    std::string start_node_id;
    std::string end_node_id;
    std::optional<double> max_speed;
    std::optional<double> max_rotation_speed;
    std::vector<Action> actions;
};

struct Order {
    uint32_t header_id = 0;
    std::string order_id;
    uint32_t order_update_id = 0;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
};

struct InstantActions {
    uint32_t header_id = 0;
    std::vector<Action> actions;
};

// What the header of a message on this vehicle's topics must say: the
// topic's own levels. Another minor version of the same major is accepted.
struct ExpectedHeader {
    std::string manufacturer;
    std::string serial_number;
    std::string version;  // the configured one; only its major must match
};

// What one message may hold, so that neither the parse nor the states it
// leaves grow without bound: JSON nested deeper is refused while it is read
// (before anything copies it), and more actions than these are refused.
constexpr int kMaxNesting = 32;
constexpr std::size_t kMaxInstantActionsPerMessage = 64;
constexpr std::size_t kMaxOrderActions = 256;

// Either the message or why it is refused.
template <class Message>
struct Parsed {
    std::optional<Message> message;
    Rejection rejection;
    AnsweredMessage answered;  // whether read or refused
};

Parsed<Order> parse_order(const std::string& payload, std::size_t max_bytes, const ExpectedHeader& header);
Parsed<InstantActions> parse_instant_actions(const std::string& payload, std::size_t max_bytes,
                                             const ExpectedHeader& header);

}  // namespace tolv_vda5050
