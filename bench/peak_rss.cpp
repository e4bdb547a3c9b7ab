/*
 * Measures memory growth by resetting the kernel's high-water mark, noting the resident size, and
 * later subtracting that from the mark.
 */
#include "peak_rss.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

namespace tolv_bench {

namespace {
// A "Name:  <n> kB" line of /proc/self/status, in bytes.
int64_t status_bytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    int64_t kib = 0;
    while (status >> key) {
        if (key == name + ":" && status >> kib) return kib * 1024;
        // Drops the rest of the line so that its values are not read as keys.
        status.ignore(1 << 16, '\n');
    }
    throw std::runtime_error("no " + name + " in /proc/self/status");
}
}  // namespace

PeakRss::PeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    // Without the flush, the write would wait in the buffer past this check.
    if (!(clear << "5" << std::flush)) throw std::runtime_error("cannot reset the peak resident size");  // 5: VmHWM
    start_ = status_bytes("VmRSS");
}

int64_t PeakRss::bytes() const { return status_bytes("VmHWM") - start_; }

}  // namespace tolv_bench
