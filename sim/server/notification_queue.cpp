#include "notification_queue.hpp"

namespace tolv_sim {

NotificationQueue::NotificationQueue(asio::io_context& io, Deliver deliver) : io_(io), deliver_(std::move(deliver)) {}

void NotificationQueue::push(Message message) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(message));
    if (delivery_posted_) return;
    delivery_posted_ = true;
    asio::post(io_, [this] { deliver_pending(); });
}

bool NotificationQueue::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivery_posted_;
}

void NotificationQueue::deliver_pending() {
    std::vector<Message> batch;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.clear();
            batch.swap(pending_);
            // Cleared only once nothing is left: an answer that found
            // notifications pending went through the I/O thread after this
            // delivery, so it follows every one raised before it.
            if (batch.empty()) {
                delivery_posted_ = false;
                return;
            }
        }
        deliver_(batch);
    }
}

}  // namespace tolv_sim
