#include "memory_release.hpp"

#include <malloc.h>

namespace tolv_sim {

namespace {
// glibc's largest M_MMAP_THRESHOLD on 64-bit systems.
constexpr int kLargestPooledBytes = 32 * 1024 * 1024;
// Free memory at the top of a pool that free() leaves alone: clients' maps
// come and go in it, and return_freed_memory() gives it back.
constexpr int kKeptFreeBytes = 256 * 1024 * 1024;
}  // namespace

void keep_large_buffers_for_reuse() {
    mallopt(M_MMAP_THRESHOLD, kLargestPooledBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

void return_freed_memory(std::size_t largest_bytes) {
    if (largest_bytes >= kLargeBufferBytes) malloc_trim(0);
}

}  // namespace tolv_sim
