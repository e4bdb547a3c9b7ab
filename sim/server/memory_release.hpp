#pragma once
// Giving the memory of large buffers back to the system once they are freed,
// so that the simulator's size returns after a client sent or fetched large
// maps or left with a huge message half sent. glibc keeps freed memory in its
// pools otherwise, and raises its threshold for mapping large blocks on its
// own after the first ones are freed.
#include <cstddef>

namespace tolv_sim {

// Blocks from this size on are freed at once, or given back by
// return_freed_memory().
constexpr std::size_t kLargeBufferBytes = 1024u * 1024u;

// Once, at start: large blocks are always mapped on their own, so that
// freeing one unmaps it.
void map_large_buffers_separately();

// After `freed_bytes` were freed: from kLargeBufferBytes on, returns free
// pages of every pool to the system.
void return_freed_memory(std::size_t freed_bytes);

}  // namespace tolv_sim
