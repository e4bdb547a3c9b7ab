#pragma once
// Notifications (events, log lines) raised on any thread and delivered by
// the server's I/O thread in batches: everything raised since the last
// delivery goes to each client in one write, and one wake-up of the I/O
// thread serves the whole batch. Order is kept.
#include <asio.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tolv_wire/codec.hpp"

namespace tolv_sim {

class NotificationQueue {
public:
    using Message = std::shared_ptr<const tolv_wire::Buffer>;
    using Deliver = std::function<void(const std::vector<Message>&)>;

    // `deliver` runs on the I/O thread, the thread of `io`.
    NotificationQueue(asio::io_context& io, Deliver deliver);

    // Any thread.
    void push(Message message);
    // Any thread: true while notifications wait for their delivery. An answer
    // written after one of them must not overtake it.
    bool pending() const;

private:
    void deliver_pending();

    asio::io_context& io_;
    Deliver deliver_;
    mutable std::mutex mutex_;
    std::vector<Message> pending_;
    bool delivery_posted_ = false;
};

}  // namespace tolv_sim
