#include "order_book.hpp"

namespace tolv_vda5050 {

OrderBook::Decision OrderBook::decide(const Order& order, bool actions_busy,
                                      const std::function<bool(const Node&)>& reachable) const {
    // The offending fields; the order's own references are the vehicle's to add.
    const auto refuse = [](const char* type, const std::string& why, std::vector<Reference> fields = {}) {
        return Decision{Verdict::kReject, Rejection{type, why, std::move(fields)}};
    };
    if (order.order_id != order_id_) {
        if (!idle() || actions_busy) {
            return refuse("orderError", "the vehicle is still busy with order " + order_id_);
        }
        if (!reachable(order.nodes.front())) {
            return refuse("noRouteError", "the vehicle is not on the first node " + order.nodes.front().id,
                          {{"nodeId", order.nodes.front().id}});
        }
        return Decision{Verdict::kAcceptNew, {}};
    }
    if (order.order_update_id < order_update_id_) {
        return refuse("orderUpdateError", "orderUpdateId " + std::to_string(order.order_update_id) +
                                              " is older than the current " + std::to_string(order_update_id_));
    }
    if (order.order_update_id == order_update_id_) return Decision{Verdict::kIgnore, {}};
    // The decision point: the last released node ahead or, with none ahead,
    // the node the vehicle stands on.
    std::string decision_id = last_node_.id;
    uint32_t decision_sequence = last_node_.sequence_id;
    for (const Node& node : nodes_) {
        if (!node.released) break;
        decision_id = node.id;
        decision_sequence = node.sequence_id;
    }
    const Node& stitch = order.nodes.front();
    if (stitch.id != decision_id || stitch.sequence_id != decision_sequence) {
        return refuse("orderUpdateError",
                      "the update starts at " + stitch.id + "/" + std::to_string(stitch.sequence_id) +
                          ", not at the decision point " + decision_id + "/" + std::to_string(decision_sequence),
                      {{"nodeId", stitch.id}, {"sequenceId", std::to_string(stitch.sequence_id)}});
    }
    return Decision{Verdict::kAcceptUpdate, {}};
}

Node OrderBook::start(Order order) {
    order_id_ = order.order_id;
    order_update_id_ = order.order_update_id;
    nodes_.assign(order.nodes.begin() + 1, order.nodes.end());
    edges_.assign(order.edges.begin(), order.edges.end());
    last_node_ = order.nodes.front();
    return last_node_;
}

std::vector<Action> OrderBook::extend(Order update) {
    std::vector<Action> dropped;
    // The horizon sits at the back, so popping stops at the last released node. An edge and its
    // end node are released together, so both queues lose the same number.
    while (!nodes_.empty() && !nodes_.back().released) {
        dropped.insert(dropped.end(), nodes_.back().actions.begin(), nodes_.back().actions.end());
        nodes_.pop_back();
    }
    while (!edges_.empty() && !edges_.back().released) {
        dropped.insert(dropped.end(), edges_.back().actions.begin(), edges_.back().actions.end());
        edges_.pop_back();
    }
    // The stitching node stays as it was: its content cannot change.
    nodes_.insert(nodes_.end(), update.nodes.begin() + 1, update.nodes.end());
    edges_.insert(edges_.end(), update.edges.begin(), update.edges.end());
    order_update_id_ = update.order_update_id;
    return dropped;
}

// The order's ids and the last node stay, so the same orderId and orderUpdateId sent again are
// still ignored.
std::vector<Action> OrderBook::cancel() {
    std::vector<Action> dropped;
    for (const Node& node : nodes_) dropped.insert(dropped.end(), node.actions.begin(), node.actions.end());
    for (const Edge& edge : edges_) dropped.insert(dropped.end(), edge.actions.begin(), edge.actions.end());
    nodes_.clear();
    edges_.clear();
    return dropped;
}

// The pointer leads into the queue: reach_next(), cancel() or start() ends its life.
const Node* OrderBook::next_target() const {
    if (nodes_.empty() || edges_.empty() || !nodes_.front().released || !edges_.front().released) return nullptr;
    return &nodes_.front();
}

const Edge* OrderBook::next_edge() const { return edges_.empty() ? nullptr : &edges_.front(); }

// Needs something ahead: front() on an empty deque is undefined, so call this only after
// next_target() gave a node.
Node OrderBook::reach_next() {
    Node node = std::move(nodes_.front());
    nodes_.pop_front();
    edges_.pop_front();
    last_node_ = node;
    return node;
}

void OrderBook::set_last_node(std::string node_id, uint32_t sequence_id) {
    // Starts from a blank node so that the old one's position and actions do not cling to the new
    // id.
    last_node_ = Node{};
    last_node_.id = std::move(node_id);
    last_node_.sequence_id = sequence_id;
}

}  // namespace tolv_vda5050
