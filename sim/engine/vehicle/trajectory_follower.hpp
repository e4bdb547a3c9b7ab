#pragma once
// Drives the vehicle along a planned trajectory: pure pursuit along each run
// (a stretch driven in one direction, forward or backward), stopping at the
// end of each run, then the end rotation and the secondary adjustment.
//
// The vehicle keeps to the trajectory's lines and curves: it stops at every
// corner sharper than kCornerAngle (trajectory_corners.hpp) and turns there
// on the spot, starts each stretch facing along it, slows down where the
// trajectory curves, and looks ahead less the slower it goes.
//
// Tolerances: a run ends within kArrivalTolerance of its last point, a corner
// within kCornerTolerance; the end rotation within kYawTolerance; the
// secondary adjustment brings the vehicle within kFinePosition and kFineYaw,
// moving at kFineSpeed, provided the error before it does not exceed
// AdjustParam.max_distance (m) and max_angle (rad); a limit of 0 means no
// limit.
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "planning/geometry.hpp"
#include "storage/settings.hpp"
#include "tolv_interface/navigation.hpp"
#include "vehicle/trajectory_corners.hpp"

namespace tolv_sim {

constexpr double kArrivalTolerance = 0.05;
constexpr double kCornerTolerance = 0.02;
constexpr double kYawTolerance = 0.02;
constexpr double kFinePosition = 0.01;
constexpr double kFineYaw = 0.005;
constexpr double kFineSpeed = 0.1;

struct TrajectoryRun {
    std::vector<Vec2> points;
    std::vector<double> speed_cap;  // per point, m/s; infinity: none
    std::vector<int> leg;           // per point: index into NavPlan::paths, or -1
    bool backward = false;
    // Appends a stretch, dropping its first point when it repeats the last.
    void append(const std::vector<Vec2>& stretch, double cap, int leg_index);
};

struct NavPlan {
    std::vector<TrajectoryRun> runs;
    std::optional<double> final_yaw;           // end rotation, if asked for
    tolv_interface::AdjustParam adjust{};      // secondary adjustment
    tolv_interface::Speed max_vel{};           // 0 components: no cap
    std::vector<tolv_interface::PathStation> paths;  // stored paths the route uses
};

class TrajectoryFollower {
public:
    enum class Outcome { kNone, kArrived, kAdjustOutOfRange };

    void start(NavPlan plan);
    void clear();
    bool active() const { return phase_ != Phase::kIdle; }
    Outcome outcome() const { return outcome_; }

    // The speed cap of the slow-down areas at a point (infinity if none).
    using SpeedCap = std::function<double(Vec2)>;
    // The speed to command now; advances the phases.
    tolv_interface::Speed update(const tolv_interface::Pose2d& pose, const VehicleSettings& limits,
                                 const SpeedCap& cap_at);

    // The rest of the trajectory, every 0.2 m or so.
    std::vector<tolv_interface::Point2d> remaining() const;
    // The stored path being driven, if any.
    const tolv_interface::PathStation* current_path() const;

private:
    enum class Phase { kIdle, kFollow, kRotate, kAdjustTurn, kAdjustDrive, kAdjustYaw, kDone };
    tolv_interface::Speed follow(const tolv_interface::Pose2d& pose, const VehicleSettings& limits,
                                 const SpeedCap& cap_at);
    tolv_interface::Speed finish(const tolv_interface::Pose2d& pose, const VehicleSettings& limits,
                                 const SpeedCap& cap_at);
    double capped_angular(const VehicleSettings& limits) const;
    double capped_linear(const VehicleSettings& limits) const;
    Vec2 goal() const { return plan_.runs.back().points.back(); }

    // A run cut at its sharp corners; the vehicle stops at the end of each.
    struct Stretch {
        size_t run = 0;
        Span span;
        bool ends_at_corner = false;
    };
    size_t run() const { return stretches_[stretch_].run; }

    // The steps of follow(), in order: find the progress along the stretch;
    // at its end go on to the next stretch or to the end phases; else brake
    // for what lies ahead and steer towards a look-ahead point.
    void advance_progress(const Stretch& stretch, Vec2 here);
    tolv_interface::Speed end_stretch(const tolv_interface::Pose2d& pose, const VehicleSettings& limits,
                                     const SpeedCap& cap_at);
    double braking_speed(const Stretch& stretch, Vec2 here, const VehicleSettings& limits,
                        const SpeedCap& cap_at) const;
    tolv_interface::Speed steer(const Stretch& stretch, const tolv_interface::Pose2d& pose, double to_end, double v,
                                double max_w);

    NavPlan plan_;
    std::vector<std::vector<double>> cumulative_;  // arc length per point of each run
    std::vector<std::vector<double>> curvature_;   // 1/m per point of each run
    std::vector<Stretch> stretches_;
    Phase phase_ = Phase::kIdle;
    Outcome outcome_ = Outcome::kNone;
    size_t stretch_ = 0, index_ = 0;  // index_: the point of run() nearest to the vehicle
    bool aligning_ = false;           // turning to face along a stretch before driving it
};

}  // namespace tolv_sim
