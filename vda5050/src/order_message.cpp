#include "order_message.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "action_catalog.hpp"

namespace tolv_vda5050 {
namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

// Thrown while reading; turned into the Rejection of the message.
struct Refusal {
    Rejection rejection;
};

// Never returns, so the readers can use a value straight after the check that would have refused
// it. `field` is the full path, such as nodes[2].nodePosition.x, and is given both in the text and
// as a reference.
[[noreturn]] void malformed(const std::string& field, const std::string& why) {
    throw Refusal{Rejection{"validationError", field + ": " + why, {{"field", field}}}};
}

// `path` is the prefix with its dot, or empty at the top level: "nodes[0]." and "nodeId" give
// nodes[0].nodeId. The reference returned points into the document and must not outlive it.
const json& member(const json& object, const std::string& key, const std::string& path) {
    auto it = object.find(key);
    if (it == object.end()) malformed(path + key, "missing");
    return *it;
}

std::string text(const json& object, const std::string& key, const std::string& path) {
    const json& value = member(object, key, path);
    if (!value.is_string()) malformed(path + key, "expected a string");
    return value.get<std::string>();
}

std::string id(const json& object, const std::string& key, const std::string& path) {
    std::string value = text(object, key, path);
    if (value.empty()) malformed(path + key, "must not be empty");
    return value;
}

uint32_t counter(const json& object, const std::string& key, const std::string& path) {
    const json& value = member(object, key, path);
    // A value written as 1.0 is refused, as the library stores it as a floating-point number. The
    // range is tested in 64 bits before the narrowing to uint32_t, where 4294967296 would become
    // 0.
    if (!value.is_number_integer() || value.get<long long>() < 0 ||
        value.get<long long>() > std::numeric_limits<uint32_t>::max()) {
        malformed(path + key, "expected an integer from 0 to 4294967295");
    }
    return value.get<uint32_t>();
}

bool flag(const json& object, const std::string& key, const std::string& path) {
    const json& value = member(object, key, path);
    if (!value.is_boolean()) malformed(path + key, "expected true or false");
    return value.get<bool>();
}

double number(const json& value, const std::string& field) {
    if (!value.is_number()) malformed(field, "expected a number");
    return value.get<double>();
}

// Optional means that the key may be absent; a null there is still refused as no number.
std::optional<double> optional_number(const json& object, const std::string& key, const std::string& path) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return number(*it, path + key);
}

std::string optional_text(const json& object, const std::string& key, const std::string& path) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) malformed(path + key, "expected a string");
    return it->get<std::string>();
}

const json& list(const json& object, const std::string& key, const std::string& path) {
    const json& value = member(object, key, path);
    if (!value.is_array()) malformed(path + key, "expected a list");
    return value;
}

std::string major_of(const std::string& version) { return version.substr(0, version.find('.')); }

// A message for another vehicle, or in another major version, on this
// vehicle's topic is someone's mistake: carried out, it would move the wrong
// vehicle or be misread.
void check_header(const json& message, const ExpectedHeader& expected) {
    if (!message.is_object()) malformed("message", "expected a JSON object");
    counter(message, "headerId", "");
    text(message, "timestamp", "");
    if (text(message, "manufacturer", "") != expected.manufacturer) {
        malformed("manufacturer", "expected " + expected.manufacturer + ", the topic's");
    }
    if (text(message, "serialNumber", "") != expected.serial_number) {
        malformed("serialNumber", "expected " + expected.serial_number + ", the topic's");
    }
    if (major_of(text(message, "version", "")) != major_of(expected.version)) {
        malformed("version", "expected a version " + major_of(expected.version) + ".x, the topic's");
    }
}

Action read_action(const json& value, const std::string& path) {
    if (!value.is_object()) malformed(path, "expected an object");
    Action action;
    action.type = id(value, "actionType", path + ".");
    action.id = id(value, "actionId", path + ".");
    action.blocking = text(value, "blockingType", path + ".");
    // The comparison is exact: `hard` in lower case is refused.
    if (action.blocking != "NONE" && action.blocking != "SOFT" && action.blocking != "HARD") {
        malformed(path + ".blockingType", "expected NONE, SOFT or HARD");
    }
    action.description = optional_text(value, "actionDescription", path + ".");
    auto parameters = value.find("actionParameters");
    if (parameters != value.end()) {
        if (!parameters->is_array()) malformed(path + ".actionParameters", "expected a list");
        // An entry must have a text key and a value of whatever type; Action::parameter() relies
        // on this when it reads both with at(), which throws on a missing member.
        for (std::size_t i = 0; i < parameters->size(); ++i) {
            const json& parameter = (*parameters)[i];
            const std::string where = path + ".actionParameters[" + std::to_string(i) + "]";
            if (!parameter.is_object()) malformed(where, "expected an object");
            text(parameter, "key", where + ".");
            member(parameter, "value", where + ".");
        }
        action.parameters = *parameters;
    }
    return action;
}

std::vector<Action> read_actions(const json& owner, const std::string& path, ActionScope scope) {
    std::vector<Action> actions;
    const json& values = list(owner, "actions", path);
    for (std::size_t i = 0; i < values.size(); ++i) {
        actions.push_back(read_action(values[i], path + "actions[" + std::to_string(i) + "]"));
        // The check runs right after each action is read, so the first one refused rejects the
        // whole order and later ones are not read.
        if (auto refused = check_action(actions.back(), scope)) throw Refusal{*refused};
    }
    return actions;
}

NodePosition read_position(const json& value, const std::string& path) {
    if (!value.is_object()) malformed(path, "expected an object");
    NodePosition position;
    position.x = number(member(value, "x", path + "."), path + ".x");
    position.y = number(member(value, "y", path + "."), path + ".y");
    position.map_id = id(value, "mapId", path + ".");
    position.theta = optional_number(value, "theta", path + ".");
    // The 1e-9 leaves room for a pi rounded up in text: 3.1415926536 passes, 3.1416 does not.
    if (position.theta && std::fabs(*position.theta) > kPi + 1e-9) malformed(path + ".theta", "outside -pi to pi");
    // 2.0's schema spelt it allowedDeviationXy.
    for (const char* key : {"allowedDeviationXY", "allowedDeviationXy"}) {
        // If both spellings are given, the second one overwrites the first; with neither, the
        // field keeps its default.
        if (auto deviation = optional_number(value, key, path + ".")) {
            if (*deviation < 0) malformed(path + "." + key, "must not be negative");
            position.allowed_deviation_xy = *deviation;
        }
    }
    if (auto theta = optional_number(value, "allowedDeviationTheta", path + ".")) {
        if (*theta < 0) malformed(path + ".allowedDeviationTheta", "must not be negative");
    }
    optional_text(value, "mapDescription", path + ".");
    return position;
}

Node read_node(const json& value, const std::string& path) {
    if (!value.is_object()) malformed(path, "expected an object");
    Node node;
    node.id = id(value, "nodeId", path + ".");
    node.sequence_id = counter(value, "sequenceId", path + ".");
    node.released = flag(value, "released", path + ".");
    node.description = optional_text(value, "nodeDescription", path + ".");
    auto position = value.find("nodePosition");
    if (position != value.end()) node.position = read_position(*position, path + ".nodePosition");
    node.actions = read_actions(value, path + ".", ActionScope::kNode);
    return node;
}

// What the controller cannot follow: a given trajectory, a corridor, a set
// orientation, heights and a line-guided direction. rotationAllowed false
// cannot be honoured either: the vehicle turns on the spot at corners.
void refuse_unsupported_edge_fields(const json& value, const std::string& edge_id) {
    for (const char* key : {"trajectory", "corridor", "orientation", "orientationType", "direction", "maxHeight",
                            "minHeight"}) {
        // Presence is enough: even a null value refuses the order.
        if (value.contains(key)) {
            throw Refusal{Rejection{"orderError", std::string("edge field '") + key + "' is not supported",
                                    {{"edgeId", edge_id}, {"field", key}}}};
        }
    }
    auto rotation = value.find("rotationAllowed");
    if (rotation != value.end() && rotation->is_boolean() && !rotation->get<bool>()) {
        throw Refusal{Rejection{"orderError", "the vehicle turns on the spot: rotationAllowed false cannot be kept",
                                {{"edgeId", edge_id}, {"field", "rotationAllowed"}}}};
    }
}

Edge read_edge(const json& value, const std::string& path) {
    if (!value.is_object()) malformed(path, "expected an object");
    Edge edge;
    edge.id = id(value, "edgeId", path + ".");
    edge.sequence_id = counter(value, "sequenceId", path + ".");
    edge.released = flag(value, "released", path + ".");
    edge.description = optional_text(value, "edgeDescription", path + ".");
    edge.start_node_id = id(value, "startNodeId", path + ".");
    edge.end_node_id = id(value, "endNodeId", path + ".");
    edge.max_speed = optional_number(value, "maxSpeed", path + ".");
    edge.max_rotation_speed = optional_number(value, "maxRotationSpeed", path + ".");
    for (const auto& [key, cap] : {std::pair{"maxSpeed", edge.max_speed}, {"maxRotationSpeed", edge.max_rotation_speed}}) {
        if (cap && *cap < 0) malformed(path + "." + key, "must not be negative");
        // A cap of 0 would hold the vehicle on the edge for good: refused
        // rather than driven at some other speed.
        if (cap && *cap == 0) {
            throw Refusal{Rejection{"orderError", std::string(key) + " 0 would never let the vehicle leave the edge",
                                    {{"edgeId", edge.id}, {"field", key}}}};
        }
    }
    optional_number(value, "length", path + ".");
    auto rotation = value.find("rotationAllowed");
    if (rotation != value.end() && !rotation->is_boolean()) malformed(path + ".rotationAllowed", "expected true or false");
    refuse_unsupported_edge_fields(value, edge.id);
    edge.actions = read_actions(value, path + ".", ActionScope::kEdge);
    return edge;
}

// An actionId names one action state: two actions of one id would leave one
// of them WAITING for ever.
void check_action_ids(const std::vector<Action>& actions, std::set<std::string>& seen, const char* field) {
    for (const Action& action : actions) {
        if (!seen.insert(action.id).second) {
            throw Refusal{Rejection{"validationError", "actionId " + action.id + " is used twice",
                                    {{"actionId", action.id}, {"field", field}}}};
        }
    }
}

void check_action_count(std::size_t count, std::size_t most, const char* field) {
    if (count > most) {
        malformed(field, std::to_string(count) + " actions, more than the " + std::to_string(most) + " accepted");
    }
}

// Nodes and edges alternate: node i, edge i from node i to node i + 1, with
// sequence ids counting up by one across both; the released ones come first.
void check_structure(const Order& order) {
    if (order.nodes.empty()) malformed("nodes", "an order has one node at least");
    // Checked before the loop, which may then read edges[i] and nodes[i + 1] for each node but the
    // last.
    if (order.edges.size() + 1 != order.nodes.size()) malformed("edges", "expected one edge fewer than nodes");
    const uint32_t first = order.nodes.front().sequence_id;
    bool horizon = false;
    for (std::size_t i = 0; i < order.nodes.size(); ++i) {
        const Node& node = order.nodes[i];
        const std::string where = "nodes[" + std::to_string(i) + "]";
        // Starting at 4, nodes must be 4, 6, 8 and edges 5, 7. The first id need not be 0, since
        // an update starts at its stitching node.
        if (node.sequence_id != first + 2 * i) malformed(where + ".sequenceId", "sequence ids must count up by one");
        // Once set, it stays set: released, released, unreleased passes; released, unreleased,
        // released is refused at the third node.
        if (!node.released) horizon = true;
        if (node.released && horizon) malformed(where + ".released", "a released node follows the horizon");
        if (i == 0 && !node.released) malformed(where + ".released", "the first node must be released");
        // The last node has no edge after it, so the reads below would run past both lists.
        if (i + 1 == order.nodes.size()) break;
        const Edge& edge = order.edges[i];
        const std::string edge_where = "edges[" + std::to_string(i) + "]";
        if (edge.sequence_id != first + 2 * i + 1) {
            malformed(edge_where + ".sequenceId", "sequence ids must count up by one");
        }
        if (edge.start_node_id != node.id || edge.end_node_id != order.nodes[i + 1].id) {
            malformed(edge_where, "must join " + node.id + " and " + order.nodes[i + 1].id);
        }
        if (edge.released && !(node.released && order.nodes[i + 1].released)) {
            malformed(edge_where + ".released", "an edge is released only with both its nodes");
        }
        // Together with the check above, this makes an edge released exactly when its end node is.
        // OrderBook::extend() needs that, as it drops unreleased nodes and edges in separate
        // loops.
        if (!edge.released && order.nodes[i + 1].released) {
            malformed(edge_where + ".released", "a released node follows an unreleased edge");
        }
    }
}

std::optional<uint32_t> header_counter(const json& document, const char* key) {
    auto it = document.find(key);
    if (it == document.end() || !it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    return it->get<uint32_t>();
}

// The fields that identify the message, each where it has the right type,
// though other fields may be wrong.
AnsweredMessage answered_message(const char* topic, const json& document) {
    AnsweredMessage answered{topic, std::nullopt, std::nullopt, std::nullopt};
    if (!document.is_object()) return answered;
    answered.header_id = header_counter(document, "headerId");
    answered.order_update_id = header_counter(document, "orderUpdateId");
    auto order_id = document.find("orderId");
    if (order_id != document.end() && order_id->is_string()) answered.order_id = order_id->get<std::string>();
    return answered;
}

// Parses with the nesting bounded: a value nested deeper than kMaxNesting is
// discarded as it is read (the parser itself does not recurse), and the
// message is refused, so that no deep tree is ever copied, compared or
// printed.
json parse_bounded(const std::string& payload, bool& too_deep) {
    too_deep = false;
    const json::parser_callback_t bound = [&too_deep](int depth, json::parse_event_t event, json&) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= kMaxNesting) too_deep = true;
        return !too_deep;
    };
    return json::parse(payload, bound, false);
}

template <class Message, class Read>
Parsed<Message> parse(const char* topic, const std::string& payload, std::size_t max_bytes,
                      const ExpectedHeader& header, Read read) {
    Parsed<Message> parsed;
    parsed.answered.topic = topic;
    if (payload.size() > max_bytes) {
        parsed.rejection = {"validationError", "the message is longer than " + std::to_string(max_bytes) + " bytes",
                            {}};
        return parsed;
    }
    bool too_deep = false;
    const json document = parse_bounded(payload, too_deep);
    if (too_deep) {
        parsed.rejection = {"validationError",
                            "the message is nested deeper than " + std::to_string(kMaxNesting) + " levels", {}};
        return parsed;
    }
    if (document.is_discarded()) {
        parsed.rejection = {"validationError", "the message is not valid JSON", {}};
        return parsed;
    }
    parsed.answered = answered_message(topic, document);
    try {
        check_header(document, header);
        parsed.message = read(document);
    } catch (const Refusal& refusal) {
        parsed.rejection = refusal.rejection;
    } catch (const json::exception& error) {
        parsed.rejection = {"validationError", error.what(), {}};
    }
    return parsed;
}

}  // namespace

const json* Action::parameter(const std::string& key) const {
    // The first entry wins when a key is given twice. The pointer returned leads into this Action
    // and lives no longer than it.
    for (const auto& entry : parameters) {
        if (entry.at("key") == key) return &entry.at("value");
    }
    return nullptr;
}

Parsed<Order> parse_order(const std::string& payload, std::size_t max_bytes, const ExpectedHeader& header) {
    return parse<Order>("order", payload, max_bytes, header, [](const json& message) {
        Order order;
        order.header_id = counter(message, "headerId", "");
        order.order_id = id(message, "orderId", "");
        order.order_update_id = counter(message, "orderUpdateId", "");
        const json& nodes = list(message, "nodes", "");
        const json& edges = list(message, "edges", "");
        for (std::size_t i = 0; i < nodes.size(); ++i) order.nodes.push_back(read_node(nodes[i], "nodes[" + std::to_string(i) + "]"));
        for (std::size_t i = 0; i < edges.size(); ++i) order.edges.push_back(read_edge(edges[i], "edges[" + std::to_string(i) + "]"));
        check_structure(order);
        std::size_t action_count = 0;
        for (const Node& node : order.nodes) action_count += node.actions.size();
        for (const Edge& edge : order.edges) action_count += edge.actions.size();
        check_action_count(action_count, kMaxOrderActions, "actions");
        std::set<std::string> action_ids;
        for (const Node& node : order.nodes) check_action_ids(node.actions, action_ids, "nodes");
        for (const Edge& edge : order.edges) check_action_ids(edge.actions, action_ids, "edges");
        const std::string zone_set = optional_text(message, "zoneSetId", "");
        if (!zone_set.empty()) {
            throw Refusal{Rejection{"orderError", "zone sets are not supported", {{"zoneSetId", zone_set}}}};
        }
        return order;
    });
}

Parsed<InstantActions> parse_instant_actions(const std::string& payload, std::size_t max_bytes,
                                             const ExpectedHeader& header) {
    return parse<InstantActions>("instantActions", payload, max_bytes, header, [](const json& message) {
        InstantActions instant;
        instant.header_id = counter(message, "headerId", "");
        const json& actions = list(message, "actions", "");
        check_action_count(actions.size(), kMaxInstantActionsPerMessage, "actions");
        for (std::size_t i = 0; i < actions.size(); ++i) {
            instant.actions.push_back(read_action(actions[i], "actions[" + std::to_string(i) + "]"));
        }
        std::set<std::string> action_ids;
        check_action_ids(instant.actions, action_ids, "actions");
        return instant;
    });
}

}  // namespace tolv_vda5050
