#pragma once
// The journal of requests that the server received (test control only):
// method and arguments as they arrived, in JSON (json_values.hpp). Secrets
// are masked before they get here (journal_secrets.hpp).
//
// Each entry is serialised once, when it is recorded, outside the lock; a
// read only copies pointers under the lock and writes its answer after
// releasing it, so that a large journal never holds up the I/O thread, which
// records every request.
//
// Written by the I/O thread, read by the control port's threads.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tolv_sim {

class Journal {
public:
    // The oldest entries make room for new ones beyond either budget.
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::size_t kMaxBytes = 64u * 1024u * 1024u;
    // Arguments whose JSON is larger than this are left out of their entry:
    // {"$omitted": <bytes of their JSON>} stands in their place.
    static constexpr std::size_t kMaxParamsBytes = 16u * 1024u * 1024u;

    // With `show_controller_secrets`, the secrets of controller operations
    // are recorded (journal_secrets.hpp).
    explicit Journal(bool show_controller_secrets) : show_controller_secrets_(show_controller_secrets) {}
    bool shows_controller_secrets() const { return show_controller_secrets_; }

    // `method` is the JSON form of the method name (a string, or {"$bytes"}).
    void record(uint64_t client, const nlohmann::json& method, const nlohmann::json& params);

    // The JSON text {"entries": [{"seq", "client", "method", "params"}...],
    // "dropped": n}; with `clear`, the journal is emptied in the same step.
    std::string read(bool clear);
    void clear();

private:
    struct Entry {
        uint64_t seq;
        // "client", "method" and "params" as JSON object members, shared
        // with the reads that are writing it out.
        std::shared_ptr<const std::string> members;
    };

    void empty_locked();

    const bool show_controller_secrets_;
    std::mutex mutex_;
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;  // of the entries' members
    uint64_t next_seq_ = 1;
    uint64_t dropped_ = 0;
};

}  // namespace tolv_sim
