/*
 * Writes one line to standard error under a process-wide mutex, so concurrent callers' lines stay
 * whole.
 */
#include "server_log.hpp"

#include <iostream>
#include <mutex>

namespace tolv_sim {

void server_log(const char* level, const std::string& text) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << "tolv-sim: " << level << ": " << text << std::endl;
}

}  // namespace tolv_sim
