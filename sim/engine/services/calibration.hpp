#pragma once
// Laser-odometry calibration (the only CalibrationType the controller has).
// Collecting counts one sample per kSampleDistance metres or kSampleAngle
// radians that the vehicle moves; a calibration run needs kMinSamples and
// takes kCalibrationSeconds. Progress follows FeedbackStatus: RUNNING while
// collecting or calibrating, CANCELED after a cancelled collection, FINISHED
// after a run.
#include "controller/reporter.hpp"
#include "tolv_interface/device_status.hpp"

namespace tolv_sim {

constexpr double kSampleDistance = 0.05;
constexpr double kSampleAngle = 0.05;
constexpr uint32_t kMinSamples = 100;
constexpr double kCalibrationSeconds = 5.0;

class Calibration {
public:
    explicit Calibration(Reporter& reporter) : reporter_(reporter) {}

    bool collecting() const { return phase_ == Phase::kCollecting; }
    bool busy() const { return phase_ != Phase::kIdle; }
    int start_collecting(tolv_interface::CalibrationType type, const tolv_interface::Header& header);
    int cancel_collecting(tolv_interface::CalibrationType type, const tolv_interface::Header& header);
    int startCalibration(tolv_interface::CalibrationType type, const tolv_interface::Header& header);
    tolv_interface::CalibrationProcessInfo info(tolv_interface::CalibrationType type) const;

    // The vehicle moved by this distance and turned by this angle.
    void record_motion(double distance, double angle);
    void step(double dt);

private:
    enum class Phase { kIdle, kCollecting, kCalibrating };

    Reporter& reporter_;
    Phase phase_ = Phase::kIdle;
    tolv_interface::CalibrationProcessInfo info_{{"", "", 0, "", -1}, tolv_interface::CalibrationType::LASER_ODOM,
                                                 tolv_interface::FeedbackStatus::NONE, 0};
    double distance_ = 0.0, angle_ = 0.0, calibration_left_ = 0.0;
};

}  // namespace tolv_sim
