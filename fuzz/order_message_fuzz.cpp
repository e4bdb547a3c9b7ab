// tolv-vda5050's reading of orders and instant actions, as a fleet manager
// (or anyone with access to the broker) sends them: every input is either a
// message or a rejection, never an exception, a crash or a deep recursion;
// the rejection's error, as the state carries it, is always printable JSON.
//
// Input: the first byte chooses the topic, the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "order_message.hpp"
#include "rejections.hpp"

namespace {

constexpr std::size_t kMaxBytes = 256 * 1024;

const tolv_vda5050::ExpectedHeader kHeader{"Tolv", "tolv-1", "2.1.0"};

// What the vehicle reads of an accepted message's actions.
void read_parameters(const std::vector<tolv_vda5050::Action>& actions) {
    for (const auto& action : actions) {
        for (const char* key : {"x", "mapId", "reason", "lastNodeId"}) action.parameter(key);
    }
}

template <class Message>
void answer(const tolv_vda5050::Parsed<Message>& parsed) {
    if (parsed.message) return;
    const auto error = tolv_vda5050::rejection_error(parsed.rejection, parsed.answered);
    nlohmann::json entry = {{"errorType", error.type}, {"errorDescription", error.description}};
    for (const auto& [key, value] : error.references) entry[key] = value;
    entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const auto parsed = tolv_vda5050::parse_order(payload, kMaxBytes, kHeader);
        if (parsed.message) {
            for (const auto& node : parsed.message->nodes) read_parameters(node.actions);
            for (const auto& edge : parsed.message->edges) read_parameters(edge.actions);
        }
        answer(parsed);
    } else {
        const auto parsed = tolv_vda5050::parse_instant_actions(payload, kMaxBytes, kHeader);
        if (parsed.message) read_parameters(parsed.message->actions);
        answer(parsed);
    }
    return 0;
}
