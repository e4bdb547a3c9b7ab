/*
 * Turns JSON entries into scripted responses and keeps a queue of them per method, filled at the
 * back by add and emptied from the front by take. parse touches no shared state and needs no lock;
 * the other methods hold mutex_ throughout, as they are called from different threads.
 */
#include "script_book.hpp"

#include <stdexcept>

#include "json_values.hpp"

namespace tolv_sim {

ScriptedResponse ScriptBook::parse(const nlohmann::json& entry) {
    if (!entry.is_object()) throw std::invalid_argument("a scripted response is an object");
    ScriptedResponse response;
    for (const auto& [key, value] : entry.items()) {
        if (key == "delay_ms") {
            // Compared as a 64-bit number, so a value too large for int is refused before the
            // narrowing below: 600000 passes, 600001 throws.
            if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > kMaxDelayMs) {
                throw std::invalid_argument("delay_ms is an integer 0.." + std::to_string(kMaxDelayMs));
            }
            response.delay_ms = value.get<int>();
        } else if (key == "status") {
            if (!value.is_number_integer()) throw std::invalid_argument("status is an integer");
            response.status = value.get<int>();
        } else if (key == "result") {
            // Converted now, so that a bad special form is refused here and
            // not when the answer is due.
            tolv_wire::Buffer scratch;
            tolv_wire::Packer packer(scratch);
            pack_json(packer, value);
            response.result = value;
        } else if (key == "fault") {
            const std::string fault = value.is_string() ? value.get<std::string>() : "";
            if (fault == "drop") {
                response.fault = ScriptedResponse::Fault::kDrop;
            } else if (fault == "garbage") {
                response.fault = ScriptedResponse::Fault::kGarbage;
            } else if (fault == "malformed") {
                response.fault = ScriptedResponse::Fault::kMalformed;
            } else {
                throw std::invalid_argument("fault is one of drop, garbage, malformed");
            }
        } else {
            throw std::invalid_argument("unknown key " + key + " in a scripted response");
        }
    }
    // Each kind of answer that is present counts as 1: a status with a result makes 2 and throws,
    // a delay alone makes 0 and passes.
    const int answers = (response.fault != ScriptedResponse::Fault::kNone) + response.status.has_value() +
                        response.result.has_value();
    if (answers > 1) throw std::invalid_argument("give at most one of fault, status and result");
    return response;
}

void ScriptBook::add(const std::string& method, std::deque<ScriptedResponse> responses) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the queue on first use; later calls append behind the responses still waiting.
    auto& queue = queues_[method];
    for (auto& response : responses) queue.push_back(std::move(response));
}

std::optional<ScriptedResponse> ScriptBook::take(std::string_view method) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The map's std::less<> lets a string_view be looked up without building a std::string.
    auto queue = queues_.find(method);
    // A queue that has run empty stays in the map, so both cases mean that nothing is scripted.
    if (queue == queues_.end() || queue->second.empty()) return std::nullopt;
    ScriptedResponse next = std::move(queue->second.front());
    queue->second.pop_front();
    return next;
}

void ScriptBook::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.clear();
}

}  // namespace tolv_sim
