#pragma once
// One vehicle's order: what is ahead of it (nodeStates, edgeStates: the base
// and the horizon), the last node it passed, and the rules for taking a new
// order or an update. Pure bookkeeping, no controller: the vehicle asks it
// what to do with an order and where to drive next, and tells it what was
// reached.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "order_message.hpp"

namespace tolv_vda5050 {

class OrderBook {
public:
    enum class Verdict { kAcceptNew, kAcceptUpdate, kIgnore, kReject };
    struct Decision {
        Verdict verdict;
        Rejection rejection;  // kReject only
    };

    // The five cases: a new orderId (refused while busy or when its first
    // node cannot be reached), an older update (orderUpdateError), the same
    // update again (ignored), a newer one (accepted only if it starts at the
    // decision point). `actions_busy`: an action neither FINISHED nor FAILED.
    Decision decide(const Order& order, bool actions_busy, const std::function<bool(const Node&)>& reachable) const;

    // A new order: its first node counts as reached at once and is returned.
    Node start(Order order);
    // An accepted update: the old horizon goes (its actions are returned,
    // they fail), the update's nodes after the stitching node and its edges
    // are appended.
    std::vector<Action> extend(Order update);
    // cancelOrder: nothing is ahead any more; returns the actions dropped.
    std::vector<Action> cancel();

    // The next node to drive to and the edge there, if both are released.
    const Node* next_target() const;
    const Edge* next_edge() const;
    // The next target was reached: it becomes the last node and is returned.
    Node reach_next();

    // initPosition: the vehicle now stands at (or near) this node.
    void set_last_node(std::string node_id, uint32_t sequence_id);

    bool idle() const { return nodes_.empty(); }
    const std::string& order_id() const { return order_id_; }
    uint32_t order_update_id() const { return order_update_id_; }
    const std::string& last_node_id() const { return last_node_.id; }
    uint32_t last_node_sequence_id() const { return last_node_.sequence_id; }
    // The node passed last or stood on (only its id when set by initPosition).
    const Node& last_node_passed() const { return last_node_; }
    const std::deque<Node>& nodes_ahead() const { return nodes_; }
    const std::deque<Edge>& edges_ahead() const { return edges_; }

private:
    std::string order_id_;
    uint32_t order_update_id_ = 0;
    Node last_node_;
    std::deque<Node> nodes_;
    std::deque<Edge> edges_;
};

}  // namespace tolv_vda5050
