#include "memory_release.hpp"

#include <malloc.h>

namespace tolv_sim {

void map_large_buffers_separately() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes)); }

void return_freed_memory(std::size_t freed_bytes) {
    if (freed_bytes >= kLargeBufferBytes) malloc_trim(0);
}

}  // namespace tolv_sim
