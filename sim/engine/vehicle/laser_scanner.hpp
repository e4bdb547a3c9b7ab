#pragma once
// The laser as clients read it: a scanner that takes a scan at most every
// kLaserScanPeriod of simulated time, and only when someone reads it. A read
// gets the last scan while it is younger than that and was taken of the same
// maps; otherwise a new one is taken. A vehicle nobody reads costs no scan.
#include <cstdint>
#include <vector>

#include "tolv_interface/identity.hpp"

namespace tolv_sim {

constexpr double kLaserScanPeriod = 0.1;  // s: a 10 Hz scanner

class LaserScanner {
public:
    // `now` is the simulated seconds since start (never decreasing),
    // `maps_revision` tells a change of the maps; `scan()` takes a new scan.
    template <class Scan>
    const std::vector<tolv_interface::Point2d>& read(double now, uint64_t maps_revision, Scan&& scan) {
        if (!taken_ || now - taken_at_ >= kLaserScanPeriod || maps_revision != maps_revision_) {
            points_ = scan();
            taken_ = true;
            taken_at_ = now;
            maps_revision_ = maps_revision;
        }
        return points_;
    }

private:
    std::vector<tolv_interface::Point2d> points_;
    bool taken_ = false;
    double taken_at_ = 0.0;
    uint64_t maps_revision_ = 0;
};

}  // namespace tolv_sim
