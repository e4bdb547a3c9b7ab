#include "worker_pool.hpp"

#include "log.hpp"

namespace tolv_vda5050 {

WorkerPool::WorkerPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(const std::shared_ptr<Strand>& strand, Strand::Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
    }
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(strand->mutex_);
        strand->tasks_.push_back(std::move(task));
        if (!strand->queued_) strand->queued_ = schedule = true;
    }
    if (!schedule) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(strand);
    }
    wake_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::shared_ptr<Strand> strand;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopping_ && ready_.empty()) wake_.wait_for(lock, kIdleCheck);
            if (stopping_) return;
            strand = std::move(ready_.front());
            ready_.pop_front();
        }
        Strand::Task task;
        {
            std::lock_guard<std::mutex> lock(strand->mutex_);
            task = std::move(strand->tasks_.front());
            strand->tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // The tasks report their own faults (Vehicle::post); this only
            // keeps the thread alive should one slip through.
            log_line("", "a worker task failed");
        }
        bool again = false;
        {
            std::lock_guard<std::mutex> lock(strand->mutex_);
            again = !strand->tasks_.empty();
            if (!again) strand->queued_ = false;
        }
        if (again) {
            // To the back of the line: a vehicle with much to do takes turns
            // with the others.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_.push_back(std::move(strand));
            }
            wake_.notify_one();
        }
    }
}

void WorkerPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        ready_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

}  // namespace tolv_vda5050
