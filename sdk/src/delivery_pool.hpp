#pragma once
// The process's delivery threads: a small pool that calls the event and log
// handlers of every client, each client's one at a time and in order.
//
// Thread model. A client's queue (Notifier) asks for a turn when an item
// arrives and it has none; the pool runs the turns in the order asked, each
// on one of its threads. A queue with items left after its turn asks again
// at the back of the line, so a busy client takes turns with the others. A
// queue has at most one turn queued or running, so its handler calls never
// overlap and keep their order. A thread stuck in one client's handler holds
// up only that client: the turns waiting meanwhile go to the other threads,
// started on demand up to kMaxThreads, whatever the number of clients. Only
// kMaxThreads handlers stuck at once hold up every client's deliveries.
//
// Shutdown. The pool is never destroyed and nothing ever joins its threads:
// each is detached, started when a turn finds no thread idle, and ends after
// kIdleLinger without work. A handler may therefore block as long as it
// likes, or destroy its own client. A thread ended inside a handler by
// pthread_exit (CPython does this to threads that take the interpreter lock
// during finalisation) unwinds through the pool, which counts it gone and
// starts another one if turns wait. No lock is held while a turn runs. A
// child made by fork() starts a pool of its own with its first turn
// (process_instance.hpp).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "process_instance.hpp"
#include "ring_queue.hpp"

namespace tolv_interface {

class DeliveryPool {
public:
    static constexpr std::size_t kMaxThreads = 4;
    static constexpr std::chrono::seconds kIdleLinger{30};

    // What takes turns: a client's queue.
    class Queue {
    public:
        // Delivers at most a few items; true when items are left, and the
        // queue goes on to its next turn.
        virtual bool run_turn() = 0;

    protected:
        ~Queue() = default;
    };

    // The process's pool (no thread starts before the first turn).
    static DeliveryPool& shared();

    // Queues a turn for `queue`, which has none queued or running. Never
    // throws for want of a thread: the turn then waits for one that a later
    // request or a finishing turn manages to start.
    void request_turn(std::shared_ptr<Queue> queue);

private:
    friend class ProcessInstance<DeliveryPool>;

    // Turn slots the line keeps between bursts.
    static constexpr std::size_t kInitialSlots = 64;

    DeliveryPool() = default;
    // In a child made by fork(): every queue asks shared() for its turns,
    // so nothing there uses the parent's pool again.
    void left_behind() {}
    void work();
    // Runs one turn; a thread ended inside it is counted out.
    bool run_turn_of(Queue& queue);
    // With mutex_ held and turns waiting: wakes an idle thread, or starts one.
    void wake_or_start_locked();

    std::mutex mutex_;
    std::condition_variable turn_waiting_;
    RingQueue<std::shared_ptr<Queue>> turns_{kInitialSlots};
    std::size_t threads_ = 0;
    std::size_t idle_threads_ = 0;
};

}  // namespace tolv_interface
