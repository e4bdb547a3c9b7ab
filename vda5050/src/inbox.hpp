#pragma once
// The messages a vehicle has been sent and not yet handled. The MQTT loop
// puts them in, the vehicle's strand takes them all at once. Both the count
// and the bytes waiting are bounded, so a fleet manager that floods one
// vehicle costs a bounded amount of memory: what does not fit is dropped and
// counted, and the vehicle reports the count.
//
// Messages that may hold a cancelOrder, startPause or stopPause wait in a
// queue of their own, bounded apart and taken first: a flood of other
// messages neither delays nor crowds them out. Telling them apart reads the
// payload's text only (the strand parses it): a message that merely names
// such an action is taken early, which changes nothing but its turn.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mqtt_hub.hpp"

namespace tolv_vda5050 {

struct InboxMessage {
    Topic topic;
    std::string payload;
    bool retained = false;
};

class Inbox {
public:
    // Each of the two queues holds at most `max_messages` messages and
    // `max_bytes` of payload.
    Inbox(std::size_t max_messages, std::size_t max_bytes);

    // Any thread. True if the message was kept, false if it was dropped.
    bool put(InboxMessage message);
    // The strand. Urgent ones first, each queue in the order received.
    std::vector<InboxMessage> take_all();
    // The strand. Messages dropped since the last call, by topic.
    std::map<Topic, std::size_t> take_dropped();

    static bool urgent(const InboxMessage& message);

private:
    struct Queue {
        std::deque<InboxMessage> messages;
        std::size_t bytes = 0;
    };

    const std::size_t max_messages_;
    const std::size_t max_bytes_;
    std::mutex mutex_;
    Queue urgent_;
    Queue regular_;
    std::map<Topic, std::size_t> dropped_;
};

}  // namespace tolv_vda5050
