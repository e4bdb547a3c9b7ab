#pragma once
// The errors that answer refused messages. Each names the message it
// answers (topic, headerId, orderId, orderUpdateId: each where the message
// had it) and then the offending fields, so that a fleet manager can tell
// which of its messages was refused and why. A new rejection replaces the
// earlier ones of its type that answered another message: an error in the
// state is never read as the answer to a message it does not answer.
#include <string>
#include <vector>

#include "order_message.hpp"
#include "state_message.hpp"

namespace tolv_vda5050 {

// The error that answers `message` with `rejection`.
ErrorEntry rejection_error(const Rejection& rejection, const AnsweredMessage& message);

class Rejections {
public:
    void add(const Rejection& rejection, const AnsweredMessage& message);
    // An order was accepted: the rejections before it are answered.
    void clear() { entries_.clear(); }
    std::vector<ErrorEntry> errors() const;

private:
    struct Entry {
        AnsweredMessage message;
        ErrorEntry error;
    };
    std::vector<Entry> entries_;
};

}  // namespace tolv_vda5050
