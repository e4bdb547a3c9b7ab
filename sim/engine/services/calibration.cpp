/*
 * Simulates calibration as a state machine that goes from idle to collecting to calibrating and
 * back to idle. Motion recorded while collecting turns into samples, and a run started with enough
 * of them counts down in step() until it reports its end. One info record serves both phases,
 * which is how the sample count reaches the run.
 */
#include "services/calibration.hpp"

#include <cmath>

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using tolv_interface::CalibrationType;
using tolv_interface::FeedbackStatus;
namespace status = tolv_interface::status;

int Calibration::start_collecting(CalibrationType type, const tolv_interface::Header& header) {
    if (type != CalibrationType::LASER_ODOM) return status::kInvalidArgument;
    if (busy()) return status::kBusy;
    phase_ = Phase::kCollecting;
    info_ = {header, type, FeedbackStatus::RUNNING, 0};
    distance_ = angle_ = 0.0;
    SIM_LOG(reporter_, LogLevel::kInfo, "calibration data collection started");
    return status::kOk;
}

int Calibration::cancel_collecting(CalibrationType type, const tolv_interface::Header& header) {
    if (type != CalibrationType::LASER_ODOM) return status::kInvalidArgument;
    if (!collecting()) return status::kWrongState;
    phase_ = Phase::kIdle;
    info_.header = header;
    info_.status = FeedbackStatus::CANCELED;
    SIM_LOG(reporter_, LogLevel::kInfo, "calibration data collection cancelled");
    return status::kOk;
}

int Calibration::startCalibration(CalibrationType type, const tolv_interface::Header& header) {
    if (type != CalibrationType::LASER_ODOM) return status::kInvalidArgument;
    // Only a running calibration counts as busy: a start during collection is accepted and ends
    // the collection.
    if (phase_ == Phase::kCalibrating) return status::kBusy;
    // Cancelling keeps the sample count, so the status is tested as well. After a finished run the
    // count still stands, and another run may start without new data.
    if (info_.collected_data_count < kMinSamples || info_.status == FeedbackStatus::CANCELED)
        return status::kWrongState;
    phase_ = Phase::kCalibrating;
    calibration_left_ = kCalibrationSeconds;
    info_.header = header;
    info_.status = FeedbackStatus::RUNNING;
    SIM_LOG(reporter_, LogLevel::kInfo,
            "calibration started with " + std::to_string(info_.collected_data_count) + " samples");
    return status::kOk;
}

tolv_interface::CalibrationProcessInfo Calibration::info(CalibrationType type) const {
    if (type != CalibrationType::LASER_ODOM) {
        tolv_interface::CalibrationProcessInfo none{};
        none.type = type;
        return none;
    }
    return info_;
}

void Calibration::record_motion(double distance, double angle) {
    if (!collecting()) return;
    distance_ += std::fabs(distance);
    angle_ += std::fabs(angle);
    // Samples are worked out from the running totals, so moves shorter than one sample still add
    // up. 0.12 m and 0.17 rad give 2 + 3 = 5.
    const auto samples = static_cast<uint32_t>(distance_ / kSampleDistance) + static_cast<uint32_t>(angle_ / kSampleAngle);
    info_.collected_data_count = samples;
}

void Calibration::step(double dt) {
    if (phase_ != Phase::kCalibrating) return;
    calibration_left_ -= dt;
    // The tolerance absorbs rounding left by repeated subtraction, which could otherwise cost one
    // more step.
    if (calibration_left_ > 1e-9) return;
    phase_ = Phase::kIdle;
    info_.status = FeedbackStatus::FINISHED;
    SIM_LOG(reporter_, LogLevel::kInfo, "calibration finished");
    reporter_.event(tolv_interface::event::kCalibrationDone);
}

}  // namespace tolv_sim
