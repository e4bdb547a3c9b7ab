#include "journal.hpp"

namespace tolv_sim {

void Journal::record(uint64_t client, std::string method, nlohmann::json params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMaxEntries) {
        entries_.pop_front();
        ++dropped_;
    }
    entries_.push_back(Entry{next_seq_++, client, std::move(method), std::move(params)});
}

nlohmann::json Journal::read(bool clear) {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : entries_) {
        entries.push_back({{"seq", entry.seq}, {"client", entry.client}, {"method", entry.method}, {"params", entry.params}});
    }
    nlohmann::json result{{"entries", std::move(entries)}, {"dropped", dropped_}};
    if (clear) {
        entries_.clear();
        dropped_ = 0;
    }
    return result;
}

}  // namespace tolv_sim
