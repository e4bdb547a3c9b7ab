#pragma once
// The one instance of a class whose threads serve the whole process (the
// Reactor, the DeliveryPool): made on first use, never destroyed, since its
// detached threads use it until the process ends.
//
// A child made by fork() has none of the parent's threads. There the
// parent's instance is left behind: T::left_behind() is called on it in the
// child, right after the fork, and the child's first use makes an instance
// of its own. So a client opened in a child is served as in any process.
#include <pthread.h>

#include <atomic>
#include <mutex>

namespace tolv_interface {

template <class T>
class ProcessInstance {
public:
    // Throws what T's constructor throws; the next call tries again.
    static T& get() {
        if (T* made = current_.load(std::memory_order_acquire)) return *made;
        std::call_once(watching_forks_, [] { ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child); });
        std::lock_guard<std::mutex> lock(making_);
        T* made = current_.load(std::memory_order_relaxed);
        if (made == nullptr) {
            made = new T;
            current_.store(made, std::memory_order_release);
        }
        return *made;
    }

private:
    // No instance is half made while the process forks.
    static void before_fork() { making_.lock(); }
    static void after_fork_in_parent() { making_.unlock(); }
    // The child runs this thread alone.
    static void after_fork_in_child() {
        if (T* parents = current_.exchange(nullptr)) parents->left_behind();
        making_.unlock();
    }

    static inline std::atomic<T*> current_{nullptr};
    static inline std::mutex making_;
    static inline std::once_flag watching_forks_;
};

}  // namespace tolv_interface
