#include "state_budget.hpp"

#include <functional>
#include <vector>

namespace tolv_vda5050 {
namespace {

using nlohmann::json;

std::size_t printed_size(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace).size();
}

// Drops entries of `list` that `droppable` picks, oldest first, until
// `excess` bytes are gone; what each entry costs is measured once.
std::size_t drop_oldest(json& list, std::size_t& excess, const std::function<bool(const json&)>& droppable) {
    if (!list.is_array()) return 0;
    std::vector<bool> dropped(list.size(), false);
    std::size_t count = 0;
    for (std::size_t i = 0; i < list.size() && excess > 0; ++i) {
        if (!droppable(list[i])) continue;
        const std::size_t cost = printed_size(list[i]) + 1;  // and its comma
        excess = cost >= excess ? 0 : excess - cost;
        dropped[i] = true;
        ++count;
    }
    json kept = json::array();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!dropped[i]) kept.push_back(std::move(list[i]));
    }
    list = std::move(kept);
    return count;
}

bool done(const json& action_state) {
    const auto status = action_state.find("actionStatus");
    return status != action_state.end() && (*status == "FINISHED" || *status == "FAILED");
}

}  // namespace

std::size_t fit_state(json& state, std::size_t max_bytes) {
    const std::size_t room = max_bytes > kStateHeaderAllowance ? max_bytes - kStateHeaderAllowance : 0;
    const std::size_t size = printed_size(state);
    if (size <= room) return 0;
    std::size_t excess = size - room;
    std::size_t dropped = 0;
    if (state.contains("actionStates")) dropped += drop_oldest(state["actionStates"], excess, done);
    if (excess > 0 && state.contains("errors")) {
        dropped += drop_oldest(state["errors"], excess, [](const json&) { return true; });
    }
    return dropped;
}

}  // namespace tolv_vda5050
