#pragma once
// The shape of a trajectory as the follower needs it: where it turns too
// sharply to be driven through, and how tightly it curves in between.
//
// A differential-drive vehicle cannot round a sharp corner without leaving
// the line, so the follower stops at every corner sharper than kCornerAngle
// and turns on the spot there. Between corners, the curvature caps the
// speed.
#include <cstddef>
#include <vector>

#include "planning/geometry.hpp"

namespace tolv_sim {

constexpr double kCornerAngle = 0.3;  // rad of heading change at one point

// A stretch of a polyline between two corners (or its ends): points
// first..last; consecutive spans share their corner point.
struct Span {
    size_t first = 0;
    size_t last = 0;
};

// Cuts `points` at each point where the heading changes by more than
// kCornerAngle; one span for a polyline without such corners.
std::vector<Span> split_at_corners(const std::vector<Vec2>& points);

// The curvature (1/m) at each point of `span`, measured as the heading change
// over about 0.2 m either side, without looking past the span's ends; written
// into `curvature` (one value per point of the polyline). `cumulative` is the
// arc length at each point.
void measure_curvature(const std::vector<Vec2>& points, const std::vector<double>& cumulative, Span span,
                      std::vector<double>& curvature);

}  // namespace tolv_sim
