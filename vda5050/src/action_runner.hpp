#pragma once
// The action states of one vehicle (every action of the current order and
// each instant action since) and the order in which node and edge actions
// start: NONE and SOFT ones start together, a HARD one waits for those
// running and then runs alone; SOFT and HARD ones hold the vehicle while they
// run. Which controller call an action makes is the vehicle's business: the
// runner only says what may start and keeps the states.
#include <chrono>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "order_message.hpp"

namespace tolv_vda5050 {

struct ActionState {
    Action action;
    std::string status = "WAITING";  // WAITING INITIALIZING RUNNING FINISHED FAILED
    std::string result;
    bool instant = false;
    std::optional<uint32_t> edge_sequence;  // an edge action, which ends with its edge
    std::chrono::steady_clock::time_point started;
    std::string command_id;  // the controller command that carries it out, if any
    AnsweredMessage message;  // an instant action's instantActions message

    bool done() const { return status == "FINISHED" || status == "FAILED"; }
    bool active() const { return status == "INITIALIZING" || status == "RUNNING"; }
};

class ActionRunner {
public:
    // The actions of an accepted order or update, WAITING.
    void add_waiting(const std::vector<Action>& actions, std::optional<uint32_t> edge_sequence = std::nullopt);
    ActionState& add_instant(const Action& action, const AnsweredMessage& message);
    // Whether another instant action may run: the states of those not done
    // cannot be trimmed, so their number is bounded.
    bool room_for_instant() const;

    // A new order: forget every state but running instant actions.
    void clear_for_new_order();

    // Node or edge actions now due, in their order.
    void queue(const std::vector<Action>& actions);
    // What may start now; each is INITIALIZING when returned.
    std::vector<ActionState*> next_to_start();
    bool holds_vehicle() const;
    // An action neither FINISHED nor FAILED.
    bool busy() const;
    bool has_unfinished_order_actions() const;

    ActionState* find(const std::string& action_id);
    std::vector<ActionState*> active();
    void fail(const std::vector<Action>& actions, const std::string& why);
    // cancelOrder: every order action not started yet fails.
    void fail_waiting_order_actions(const std::string& why);
    // The vehicle left this edge: its running actions end.
    void end_edge_actions(uint32_t edge_sequence);

    nlohmann::json states_json() const;

private:
    // Instant action states kept besides the order's; the oldest finished
    // ones go first.
    static constexpr std::size_t kMaxInstantStates = 64;
    static constexpr std::size_t kMaxUnfinishedInstant = kMaxInstantStates;

    std::deque<ActionState> states_;
    std::deque<std::string> pending_;
};

}  // namespace tolv_vda5050
