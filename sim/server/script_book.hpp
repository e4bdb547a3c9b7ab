#pragma once
// Scripted responses (test control only): the next requests of a method are
// answered as scripted instead of by the controller, one script per request,
// in the order given.
//
// Written by the control port's threads, consumed by the I/O thread.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolv_sim {

struct ScriptedResponse {
    enum class Fault {
        kNone,
        kDrop,       // close the connection without answering
        kGarbage,    // send a byte that is not MessagePack: the client must drop the stream
        kMalformed,  // answer with a nil result, the wrong shape for every method
    };

    int delay_ms = 0;                     // wait this long first
    Fault fault = Fault::kNone;
    std::optional<int> status;            // answer with this status code
    std::optional<nlohmann::json> result; // answer with this result (json_values.hpp forms)
    // With no fault, status or result, the controller answers (after the delay).
};

class ScriptBook {
public:
    static constexpr int kMaxDelayMs = 600000;

    // Reads one scripted response; throws std::invalid_argument naming what
    // is wrong with it.
    static ScriptedResponse parse(const nlohmann::json& entry);

    void add(const std::string& method, std::deque<ScriptedResponse> responses);
    std::optional<ScriptedResponse> take(std::string_view method);
    void clear();

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<ScriptedResponse>, std::less<>> queues_;
};

}  // namespace tolv_sim
