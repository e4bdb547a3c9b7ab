#pragma once
// The traction battery: state of charge in percent, drained by time and by
// distance driven, raised on the charging board (rates in settings.hpp).
// Voltage runs linearly from kEmptyVolts at 0 % to kFullVolts at 100 %.
#include <algorithm>

#include "storage/settings.hpp"

namespace tolv_sim {

constexpr double kEmptyVolts = 44.0;
constexpr double kFullVolts = 54.0;
constexpr double kChargingAmps = 20.0;
constexpr double kIdleAmps = 2.0;
constexpr double kAmpsPerMetrePerSecond = 8.0;

class Battery {
public:
    double percent() const { return percent_; }
    int cycles() const { return cycles_; }
    bool low(const BatterySettings& s) const { return percent_ <= s.low_threshold; }
    bool high(const BatterySettings& s) const { return percent_ >= s.high_threshold; }
    bool empty() const { return percent_ <= 0.0; }
    double volts() const { return kEmptyVolts + (kFullVolts - kEmptyVolts) * percent_ / 100.0; }

    void drain(double dt, double metres, const BatterySettings& s) {
        percent_ = std::max(0.0, percent_ - s.idle_drain * dt - s.motion_drain * metres);
    }
    void charge(double dt, const BatterySettings& s) {
        const bool was_full = percent_ >= 100.0;
        percent_ = std::min(100.0, percent_ + s.charge_rate * dt);
        if (!was_full && percent_ >= 100.0) ++cycles_;
    }
    void set(double percent) { percent_ = std::clamp(percent, 0.0, 100.0); }

private:
    double percent_ = 100.0;
    int cycles_ = 0;
};

}  // namespace tolv_sim
