#pragma once
// The controller's system clock: simulated time plus an offset that
// setSystemClock moves. Stamps are nanoseconds since the Unix epoch (UTC).
//
// setSystemClock accepts "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS"
// (UTC, optional fraction of a second) or a decimal count of seconds since
// the epoch; anything else is refused.
#include <cstdint>
#include <optional>
#include <string>

namespace tolv_sim {

// 2026-01-01T00:00:00Z: where a controller's clock starts unless told otherwise.
constexpr int64_t kDefaultClockStartNs = 1767225600LL * 1000000000LL;

std::optional<int64_t> parse_clock_stamp(const std::string& stamp);
std::string format_clock_stamp(int64_t ns);

class ControllerClock {
public:
    explicit ControllerClock(int64_t start_ns) : offset_ns_(start_ns) {}
    void advance(double seconds) { elapsed_ns_ += static_cast<int64_t>(seconds * 1e9 + 0.5); }
    int64_t now() const { return offset_ns_ + elapsed_ns_; }
    void set(int64_t ns) { offset_ns_ = ns - elapsed_ns_; }

private:
    int64_t offset_ns_;
    int64_t elapsed_ns_ = 0;
};

}  // namespace tolv_sim
