#pragma once
// The largest resident size the process reaches from a chosen moment on,
// above its resident size at that moment. Linux resets the high-water mark
// (VmHWM) on request, so one process can measure one operation after another.
#include <cstdint>

namespace tolv_bench {

class PeakRss {
public:
    // Resets the high-water mark to the present resident size.
    PeakRss();
    // The high-water mark now, less the resident size at construction.
    int64_t bytes() const;

private:
    int64_t start_;
};

}  // namespace tolv_bench
