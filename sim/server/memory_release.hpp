#pragma once
// The memory of large buffers (map cells, their messages): kept for the next
// transfer while clients are connected, given back to the system when a
// client that used much of it leaves, so that the simulator's size returns
// after clients sent or fetched large maps or left with a huge message half
// sent.
//
// Why kept: every fresh page costs a fault, and a map's worth of faults costs
// more than moving the map (a 1024 x 1024 map sent over and over spent most
// of its time faulting in a new mapping for each copy). Why given back at
// the end: glibc otherwise keeps freed memory in its pools for good.
#include <cstddef>

namespace tolv_sim {

// A client that held or queued this much gives the pools' free pages back
// when it leaves.
constexpr std::size_t kLargeBufferBytes = 1024u * 1024u;

// Once, at start: blocks up to glibc's largest threshold come from its pools
// and are reused, and freeing one does not shrink the pools on its own.
// Larger ones (the largest messages) are mapped on their own, and unmapped
// when freed.
void keep_large_buffers_for_reuse();

// When a client left that held or queued `largest_bytes` at once: from
// kLargeBufferBytes on, returns the free pages of every pool to the system.
void return_freed_memory(std::size_t largest_bytes);

}  // namespace tolv_sim
