#include "delivery_pool.hpp"

#include <cxxabi.h>
#include <system_error>
#include <thread>
#include <utility>

namespace tolv_interface {

DeliveryPool& DeliveryPool::shared() { return ProcessInstance<DeliveryPool>::get(); }

void DeliveryPool::request_turn(std::shared_ptr<Queue> queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    turns_.push_back(std::move(queue));
    wake_or_start_locked();
}

void DeliveryPool::wake_or_start_locked() {
    if (idle_threads_ > 0) {
        turn_waiting_.notify_one();
        return;
    }
    if (threads_ >= kMaxThreads) return;  // a busy thread takes the turn when it is done
    try {
        std::thread([this] { work(); }).detach();
        ++threads_;
    } catch (const std::system_error&) {
        // Out of threads for now: the turn waits in line.
    }
}

void DeliveryPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (turns_.empty()) {
            ++idle_threads_;
            const bool woken = turn_waiting_.wait_for(lock, kIdleLinger, [this] { return !turns_.empty(); });
            --idle_threads_;
            if (!woken) break;
        }
        std::shared_ptr<Queue> queue = turns_.pop_front();
        turns_.shrink_if_empty();
        // The turns behind this one go to another thread meanwhile.
        if (!turns_.empty()) wake_or_start_locked();
        lock.unlock();
        const bool again = run_turn_of(*queue);
        // A queue whose client is gone may be released here: never under the lock.
        if (!again) queue.reset();
        lock.lock();
        if (queue) turns_.push_back(std::move(queue));
    }
    --threads_;
}

bool DeliveryPool::run_turn_of(Queue& queue) {
    try {
        return queue.run_turn();
    } catch (const abi::__forced_unwind&) {
        std::lock_guard<std::mutex> lock(mutex_);
        --threads_;
        if (!turns_.empty()) wake_or_start_locked();
        throw;  // the thread is being ended: let it unwind
    }
}

}  // namespace tolv_interface
