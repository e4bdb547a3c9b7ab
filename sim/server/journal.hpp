#pragma once
// The journal of requests that the server received (test control only):
// method and arguments as they arrived, in JSON (json_values.hpp). Login
// passwords are never kept: null stands in their place.
//
// Written by the I/O thread, read by the control port's threads.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tolv_sim {

class Journal {
public:
    // The oldest entries make room for new ones beyond this.
    static constexpr std::size_t kMaxEntries = 10000;

    void record(uint64_t client, std::string method, nlohmann::json params);

    // {"entries": [{"seq", "client", "method", "params"}...], "dropped": n};
    // with `clear`, the journal is emptied in the same step.
    nlohmann::json read(bool clear);

private:
    struct Entry {
        uint64_t seq;
        uint64_t client;
        std::string method;
        nlohmann::json params;
    };

    std::mutex mutex_;
    std::deque<Entry> entries_;
    uint64_t next_seq_ = 1;
    uint64_t dropped_ = 0;
};

}  // namespace tolv_sim
