#include "rejections.hpp"

#include <algorithm>

namespace tolv_vda5050 {
namespace {

// A message with more refused parts than this is answered with its first ones.
constexpr std::size_t kMaxRejections = 16;

// Only its headerId tells one message from another of the same topic.
bool same_message(const AnsweredMessage& a, const AnsweredMessage& b) {
    return a.topic == b.topic && a.header_id && a.header_id == b.header_id;
}

}  // namespace

ErrorEntry rejection_error(const Rejection& rejection, const AnsweredMessage& message) {
    std::vector<Reference> references{{"topic", message.topic}};
    if (message.header_id) references.emplace_back("headerId", std::to_string(*message.header_id));
    if (message.order_id) references.emplace_back("orderId", *message.order_id);
    if (message.order_update_id) references.emplace_back("orderUpdateId", std::to_string(*message.order_update_id));
    for (const Reference& field : rejection.references) {
        if (std::find(references.begin(), references.end(), field) == references.end()) references.push_back(field);
    }
    return ErrorEntry{rejection.type, "WARNING", rejection.description, std::move(references)};
}

void Rejections::add(const Rejection& rejection, const AnsweredMessage& message) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) {
                                      return entry.error.type == rejection.type &&
                                             !same_message(entry.message, message);
                                  }),
                   entries_.end());
    if (entries_.size() < kMaxRejections) entries_.push_back({message, rejection_error(rejection, message)});
}

std::vector<ErrorEntry> Rejections::errors() const {
    std::vector<ErrorEntry> errors;
    for (const Entry& entry : entries_) errors.push_back(entry.error);
    return errors;
}

}  // namespace tolv_vda5050
