#pragma once
// A lock whose wait can end at a deadline, on a plain mutex and condition
// variable: what std::timed_mutex offers, in a form ThreadSanitizer follows
// (libstdc++'s timed_mutex locks through pthread_mutex_clocklock, which it
// does not see). Usable with std::unique_lock.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolv_interface {

class TurnLock {
public:
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!released_.wait_until(lock, deadline, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }

    bool try_lock() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_) return false;
        held_ = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace tolv_interface
