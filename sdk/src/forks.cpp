#include "forks.hpp"

#include <pthread.h>

#include <atomic>

namespace tolv_interface::forks {

namespace {

std::atomic<std::uint64_t> generation_{0};

// The child runs this alone, right after the fork, before any of its code.
void count_fork_in_child() { generation_.fetch_add(1, std::memory_order_relaxed); }

// At load, so before any link exists that a child could inherit.
[[maybe_unused]] const int registered = ::pthread_atfork(nullptr, nullptr, &count_fork_in_child);

}  // namespace

std::uint64_t generation() { return generation_.load(std::memory_order_relaxed); }

}  // namespace tolv_interface::forks
