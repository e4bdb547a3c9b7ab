/*
 * Keeps a bounded log of requests in memory: record() stores each one as ready-made JSON text and
 * discards from the front to make room, and read() joins the stored texts into one document.
 * bytes_ has to equal the summed sizes of the members in entries_, so both change together under
 * mutex_.
 */
#include "journal.hpp"

#include <vector>

namespace tolv_sim {

void Journal::record(uint64_t client, const nlohmann::json& method, const nlohmann::json& params) {
    std::string params_text = params.dump();
    // Parameters of 20000000 bytes, above the limit of 16777216, are stored as
    // {"$omitted":20000000}.
    if (params_text.size() > kMaxParamsBytes) params_text = nlohmann::json{{"$omitted", params_text.size()}}.dump();
    auto members = std::make_shared<const std::string>("\"client\":" + std::to_string(client) +
                                                       ",\"method\":" + method.dump() + ",\"params\":" + params_text);
    std::lock_guard<std::mutex> lock(mutex_);
    // The empty check ends the loop when a single entry exceeds the byte budget by itself; it is
    // then stored alone.
    while (!entries_.empty() && (entries_.size() >= kMaxEntries || bytes_ + members->size() > kMaxBytes)) {
        bytes_ -= entries_.front().members->size();
        entries_.pop_front();
        ++dropped_;
    }
    bytes_ += members->size();
    entries_.push_back(Entry{next_seq_++, std::move(members)});
}

std::string Journal::read(bool clear) {
    std::vector<Entry> entries;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries.assign(entries_.begin(), entries_.end());
        dropped = dropped_;
        if (clear) empty_locked();
    }
    // Both allowances cover the fixed text with 20-digit numbers: at most 45 bytes around the list
    // and 30 per entry.
    std::size_t size = 64;
    for (const auto& entry : entries) size += entry.members->size() + 32;
    std::string text;
    text.reserve(size);
    text += "{\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) text += ',';
        text += "{\"seq\":" + std::to_string(entries[i].seq) + ',';
        text += *entries[i].members;
        text += '}';
    }
    text += "],\"dropped\":" + std::to_string(dropped) + '}';
    return text;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    empty_locked();
}

// The caller holds mutex_. next_seq_ is left alone, so sequence numbers are not reused after a
// clear.
void Journal::empty_locked() {
    entries_.clear();
    bytes_ = 0;
    dropped_ = 0;
}

}  // namespace tolv_sim
