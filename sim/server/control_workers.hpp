#pragma once
// The threads that answer the requests of the test-control ports: one pool
// for every vehicle's port, so that a fleet's test control does not take a
// pool of threads per vehicle (cpp-httplib's default). Each port's
// httplib::Server gets a queue (new_queue) that hands its work to the pool.
//
// Threads: kThreads, started by the constructor. A port's stop leaves them
// running (its queue's shutdown() does nothing); shutdown() (also the
// destructor) runs the work already queued and joins them, once every port
// has stopped.
#include <httplib.h>

#include <cstddef>

namespace tolv_sim {

class ControlWorkers {
public:
    // As many as cpp-httplib gives one server on this kind of machine.
    static constexpr std::size_t kThreads = 8;

    ControlWorkers() : pool_(kThreads) {}
    ~ControlWorkers() { shutdown(); }
    ControlWorkers(const ControlWorkers&) = delete;
    ControlWorkers& operator=(const ControlWorkers&) = delete;

    // For httplib::Server::new_task_queue, which owns what it returns.
    httplib::TaskQueue* new_queue() { return new Queue(pool_); }
    // Idempotent.
    void shutdown();

private:
    class Queue : public httplib::TaskQueue {
    public:
        explicit Queue(httplib::ThreadPool& pool) : pool_(pool) {}
        void enqueue(std::function<void()> work) override { pool_.enqueue(std::move(work)); }
        void shutdown() override {}

    private:
        httplib::ThreadPool& pool_;
    };

    httplib::ThreadPool pool_;
    bool shut_down_ = false;
};

}  // namespace tolv_sim
