#pragma once
// A fixed pool of threads that runs the vehicles' work: every call to a
// controller blocks until it answers or times out, so none runs on the MQTT
// loop. Each vehicle has a Strand, its own queue: its tasks run one at a
// time, in order, so a vehicle's state needs no lock; different vehicles run
// in parallel, and a slow controller holds up only its own vehicle's queue
// (and one thread while it is being waited for).
//
// Thread model: the pool owns its threads, started by the constructor and
// joined by stop() (or the destructor). A stopped pool drops what is posted.
// Every wait is bounded: idle threads look at the stop request every
// kIdleCheck.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolv_vda5050 {

class WorkerPool;

class Strand {
public:
    using Task = std::function<void()>;

private:
    friend class WorkerPool;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool queued_ = false;  // in the pool's ready list or running
};

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` after the strand's earlier tasks. Any thread. The strand
    // must outlive its tasks (the pool keeps a shared reference).
    void post(const std::shared_ptr<Strand>& strand, Strand::Task task);

    // Finishes the tasks running now, drops the rest and joins the threads.
    void stop();

    std::size_t thread_count() const { return threads_.size(); }

private:
    static constexpr std::chrono::milliseconds kIdleCheck{500};

    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Strand>> ready_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tolv_vda5050
