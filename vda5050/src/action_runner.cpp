#include "action_runner.hpp"

#include <algorithm>

namespace tolv_vda5050 {

// The actions are only recorded here. They cannot start until queue() is given them too.
void ActionRunner::add_waiting(const std::vector<Action>& actions, std::optional<uint32_t> edge_sequence) {
    for (const Action& action : actions) {
        ActionState state;
        state.action = action;
        state.edge_sequence = edge_sequence;
        states_.push_back(std::move(state));
    }
}

bool ActionRunner::room_for_instant() const {
    const auto unfinished = std::count_if(states_.begin(), states_.end(),
                                          [](const ActionState& s) { return s.instant && !s.done(); });
    return static_cast<std::size_t>(unfinished) < kMaxUnfinishedInstant;
}

ActionState& ActionRunner::add_instant(const Action& action, const AnsweredMessage& message) {
    const auto instant_count = std::count_if(states_.begin(), states_.end(), [](const ActionState& s) { return s.instant; });
    if (static_cast<std::size_t>(instant_count) >= kMaxInstantStates) {
        auto oldest = std::find_if(states_.begin(), states_.end(),
                                   [](const ActionState& s) { return s.instant && s.done(); });
        if (oldest != states_.end()) states_.erase(oldest);
    }
    ActionState state;
    state.action = action;
    state.instant = true;
    state.message = message;
    states_.push_back(std::move(state));
    return states_.back();
}

void ActionRunner::clear_for_new_order() {
    // An instant action stays only while INITIALIZING or RUNNING; one still WAITING is dropped
    // along with the order's states.
    states_.erase(std::remove_if(states_.begin(), states_.end(),
                                 [](const ActionState& s) { return !(s.instant && s.active()); }),
                  states_.end());
    pending_.clear();
}

void ActionRunner::queue(const std::vector<Action>& actions) {
    for (const Action& action : actions) pending_.push_back(action.id);
}

std::vector<ActionState*> ActionRunner::next_to_start() {
    std::vector<ActionState*> starting;
    // Both tests look at states_ afresh on each call, because the loop below changes statuses and
    // an action just released must count as running.
    auto running_hard = [this] {
        return std::any_of(states_.begin(), states_.end(),
                           [](const ActionState& s) { return s.active() && s.action.blocking == "HARD"; });
    };
    auto any_running = [this] {
        return std::any_of(states_.begin(), states_.end(), [](const ActionState& s) { return s.active(); });
    };
    // With NONE, SOFT, HARD pending and nothing running, the first call returns the NONE and SOFT
    // actions and leaves the HARD one queued. Once both are done, the next call returns the HARD
    // one alone.
    while (!pending_.empty() && !running_hard()) {
        ActionState* state = find(pending_.front());
        // The id may have been forgotten, failed or started since it was queued; such an entry is
        // dropped so that it does not block those behind it.
        if (state == nullptr || state->status != "WAITING") {
            pending_.pop_front();
            continue;
        }
        const bool hard = state->action.blocking == "HARD";
        // Leaving the loop, instead of looking further, keeps the order: an action queued behind a
        // HARD one does not overtake it.
        if (hard && any_running()) break;
        pending_.pop_front();
        state->status = "INITIALIZING";
        state->started = std::chrono::steady_clock::now();
        starting.push_back(state);
        if (hard) break;
    }
    return starting;
}

bool ActionRunner::holds_vehicle() const {
    // A due action holds the vehicle until it has started, even one with blocking type NONE.
    if (!pending_.empty()) return true;
    return std::any_of(states_.begin(), states_.end(),
                       [](const ActionState& s) { return s.active() && s.action.blocking != "NONE"; });
}

bool ActionRunner::busy() const {
    return std::any_of(states_.begin(), states_.end(), [](const ActionState& s) { return !s.done(); });
}

bool ActionRunner::has_unfinished_order_actions() const {
    return std::any_of(states_.begin(), states_.end(), [](const ActionState& s) { return !s.instant && !s.done(); });
}

ActionState* ActionRunner::find(const std::string& action_id) {
    // The latest with that id: an instant action id may come again.
    for (auto it = states_.rbegin(); it != states_.rend(); ++it) {
        if (it->action.id == action_id) return &*it;
    }
    return nullptr;
}

std::vector<ActionState*> ActionRunner::active() {
    std::vector<ActionState*> running;
    for (auto& state : states_) {
        if (state.active()) running.push_back(&state);
    }
    return running;
}

void ActionRunner::fail(const std::vector<Action>& actions, const std::string& why) {
    for (const Action& action : actions) {
        ActionState* state = find(action.id);
        // Actions already started keep their status; only those still WAITING are failed.
        if (state != nullptr && state->status == "WAITING") {
            state->status = "FAILED";
            state->result = why;
        }
    }
    // Ids that can no longer start leave the queue at once, because holds_vehicle() is true while
    // anything is pending.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [this](const std::string& id) {
                                      const ActionState* state = find(id);
                                      return state == nullptr || state->done();
                                  }),
                   pending_.end());
}

void ActionRunner::fail_waiting_order_actions(const std::string& why) {
    for (auto& state : states_) {
        if (!state.instant && state.status == "WAITING") {
            state.status = "FAILED";
            state.result = why;
        }
    }
    pending_.clear();
}

void ActionRunner::end_edge_actions(uint32_t edge_sequence) {
    for (auto& state : states_) {
        // An empty optional equals no number, so node and instant actions are untouched. Edge
        // actions still WAITING are left as they are.
        if (state.edge_sequence == edge_sequence && state.active()) state.status = "FINISHED";
    }
}

nlohmann::json ActionRunner::states_json() const {
    nlohmann::json states = nlohmann::json::array();
    for (const auto& state : states_) {
        nlohmann::json entry = {
            {"actionId", state.action.id}, {"actionType", state.action.type}, {"actionStatus", state.status}};
        if (!state.action.description.empty()) entry["actionDescription"] = state.action.description;
        if (!state.result.empty()) entry["resultDescription"] = state.result;
        states.push_back(entry);
    }
    return states;
}

}  // namespace tolv_vda5050
