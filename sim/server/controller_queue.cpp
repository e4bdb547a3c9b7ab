/*
 * Feeds operations from many threads to one worker through two structures guarded by mutex_:
 * clients_ keeps the pending operations of each client, and turns_ the order in which clients are
 * served. push() and hold() list a client through offer_turn(); run() takes the front client,
 * executes one operation unlocked and lists the client again at the back. running_ is shared by
 * run() and run_if_idle(), so neither starts an operation while the other is executing one.
 */
#include "controller_queue.hpp"

#include <utility>

namespace tolv_sim {

// thread_ is the last member declared, so the mutex, the condition variable and the queues exist
// before run() touches them.
ControllerQueue::ControllerQueue() : thread_([this] { run(); }) {}

ControllerQueue::~ControllerQueue() { stop(); }

void ControllerQueue::push(uint64_t client, Operation operation) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        auto& queue = clients_[client];
        queue.operations.push_back(std::move(operation));
        offer_turn(client, queue);
    }
    wake_.notify_one();
}

void ControllerQueue::hold(uint64_t client, bool held) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = clients_[client];
        queue.held = held;
        if (!held) offer_turn(client, queue);
        // An entry left behind would make run_if_idle() refuse this client, since it takes a mere
        // entry in clients_ as work pending or held.
        if (!held && queue.operations.empty()) clients_.erase(client);
    }
    wake_.notify_one();
}

void ControllerQueue::forget(uint64_t client) {
    ClientQueue dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = clients_.find(client);
        if (found == clients_.end()) return;
        dropped = std::move(found->second);
        clients_.erase(found);
    }
    // turns_ may still list the client; run() skips a client it does not know.
}

void ControllerQueue::stop() {
    std::map<uint64_t, ClientQueue> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped = std::move(clients_);
        clients_.clear();
        turns_.clear();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

bool ControllerQueue::run_if_idle(uint64_t client, Operation& operation) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || running_ || !turns_.empty() || clients_.count(client) != 0) return false;
        running_ = true;
    }
    operation();
    operation = nullptr;  // ends the request, as run() does
    bool queued;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        queued = !turns_.empty();
    }
    // A push() during the inline operation woke the controller thread while running_ was still
    // true, so it went back to waiting and needs this second wake-up.
    if (queued) wake_.notify_one();
    return true;
}

void ControllerQueue::offer_turn(uint64_t client, ClientQueue& queue) {
    // in_turn stops a burst from listing the client repeatedly: three pushes in a row give one
    // turn, and run() offers the next one.
    if (queue.in_turn || queue.held || queue.operations.empty()) return;
    queue.in_turn = true;
    turns_.push_back(client);
}

void ControllerQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (!turns_.empty() && !running_); });
        if (stopping_) return;
        const uint64_t client = turns_.front();
        turns_.pop_front();
        const auto found = clients_.find(client);
        if (found == clients_.end()) continue;
        ClientQueue& queue = found->second;
        queue.in_turn = false;
        // A client held after it was listed loses this turn; as in_turn is already false,
        // hold(false) can list it again.
        if (queue.held || queue.operations.empty()) continue;
        Operation operation = std::move(queue.operations.front());
        queue.operations.pop_front();
        // With a1 and a2 queued for A and b1 for B, turns_ goes from A, B to B, A here, so the
        // order is a1, b1, a2.
        offer_turn(client, queue);  // its next operation waits behind the others
        // This must follow the last use of queue, which refers into the erased entry.
        if (queue.operations.empty() && !queue.held) clients_.erase(found);
        running_ = true;
        lock.unlock();
        operation();
        operation = nullptr;  // ends the request before the lock is taken again
        lock.lock();
        running_ = false;
    }
}

}  // namespace tolv_sim
