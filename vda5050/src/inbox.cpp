#include "inbox.hpp"

namespace tolv_vda5050 {

Inbox::Inbox(std::size_t max_messages, std::size_t max_bytes) : max_messages_(max_messages), max_bytes_(max_bytes) {}

bool Inbox::urgent(const InboxMessage& message) {
    if (message.topic != Topic::kInstantActions) return false;
    for (const char* type : {"\"cancelOrder\"", "\"startPause\"", "\"stopPause\""}) {
        if (message.payload.find(type) != std::string::npos) return true;
    }
    return false;
}

bool Inbox::put(InboxMessage message) {
    const bool is_urgent = urgent(message);
    std::lock_guard<std::mutex> lock(mutex_);
    Queue& queue = is_urgent ? urgent_ : regular_;
    if (queue.messages.size() >= max_messages_ || queue.bytes + message.payload.size() > max_bytes_) {
        ++dropped_[message.topic];
        return false;
    }
    queue.bytes += message.payload.size();
    queue.messages.push_back(std::move(message));
    return true;
}

std::vector<InboxMessage> Inbox::take_all() {
    std::deque<InboxMessage> urgent;
    std::deque<InboxMessage> regular;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        urgent.swap(urgent_.messages);
        regular.swap(regular_.messages);
        urgent_.bytes = regular_.bytes = 0;
    }
    std::vector<InboxMessage> all;
    all.reserve(urgent.size() + regular.size());
    for (auto* queue : {&urgent, &regular}) {
        for (auto& message : *queue) all.push_back(std::move(message));
    }
    return all;
}

std::map<Topic, std::size_t> Inbox::take_dropped() {
    std::map<Topic, std::size_t> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(dropped_);
    return dropped;
}

}  // namespace tolv_vda5050
