/*
 * Casts rays through the world's grid and turns the hits into scan points or map cells. cast_ray
 * walks one ray from cell to cell; scan_laser calls it per beam and lets a nearer body replace the
 * wall hit, while record_scan uses the visit callback to paint the crossed cells. Both take their
 * directions from beam_angle, so a scan and a map update at the same pose look along the same
 * rays.
 */
#include "vehicle/laser.hpp"

#include <cmath>
#include <limits>

namespace tolv_sim {

using tolv_interface::Point2d;
using tolv_interface::Pose2d;

std::optional<double> cast_ray(const WorldModel& world, Vec2 from, double angle, double max_range,
                              const std::function<void(Cell)>& visit) {
    if (world.empty()) return std::nullopt;
    // Amanatides & Woo grid traversal.
    const double res = world.resolution();
    const Vec2 dir{std::cos(angle), std::sin(angle)};
    Cell cell = world.cell_at(from);
    const Vec2 corner = world.center_of(cell) - Vec2{res / 2.0, res / 2.0};
    const int step_col = dir.x > 0 ? 1 : -1, step_row = dir.y > 0 ? 1 : -1;
    const double inf = std::numeric_limits<double>::infinity();
    const double delta_x = dir.x != 0.0 ? res / std::fabs(dir.x) : inf;
    const double delta_y = dir.y != 0.0 ? res / std::fabs(dir.y) : inf;
    // next_x and next_y hold the distance along the ray to the next column and row border. Facing
    // +x from 0.02 m inside a 0.05 m cell, next_x is 0.03, then 0.08; an axis the ray never
    // crosses stays at infinity.
    double next_x = dir.x != 0.0 ? ((dir.x > 0 ? corner.x + res : corner.x) - from.x) / dir.x : inf;
    double next_y = dir.y != 0.0 ? ((dir.y > 0 ? corner.y + res : corner.y) - from.y) / dir.y : inf;
    double travelled = 0.0;
    while (travelled <= max_range) {
        if (!world.inside(cell)) return std::nullopt;
        // travelled is the distance at which the ray entered this cell, so a ray that starts
        // inside a wall returns 0.
        if (world.occupied(cell)) return travelled;
        if (visit) visit(cell);
        if (next_x < next_y) {
            travelled = next_x;
            next_x += delta_x;
            cell.col += step_col;
        } else {
            travelled = next_y;
            next_y += delta_y;
            cell.row += step_row;
        }
    }
    return std::nullopt;
}

namespace {
// Dividing by one less than the beam count puts beams on both edges: 0 is -135 degrees, 135 is 0
// and 270 is +135.
double beam_angle(int beam) { return -kLaserFieldOfView / 2.0 + kLaserFieldOfView * beam / (kLaserBeams - 1); }
}  // namespace

std::vector<Point2d> scan_laser(const WorldModel& world, const Pose2d& pose, const std::vector<Disc>& bodies) {
    std::vector<Point2d> points;
    for (int beam = 0; beam < kLaserBeams; ++beam) {
        const double local = beam_angle(beam);
        auto range = cast_ray(world, {pose.x, pose.y}, pose.yaw + local, kLaserMaxRange);
        const Vec2 dir{std::cos(pose.yaw + local), std::sin(pose.yaw + local)};
        for (const auto& body : bodies) {
            const auto entry = ray_to_disc(position(pose), dir, body);
            if (entry && *entry <= kLaserMaxRange && (!range || *entry < *range)) range = entry;
        }
        // Hits that are too close are dropped like misses, so a point's index need not be its beam
        // number.
        if (range && *range >= kLaserMinRange)
            points.push_back({float(*range * std::cos(local)), float(*range * std::sin(local))});
    }
    return points;
}

void record_scan(const WorldModel& world, const Pose2d& pose, std::vector<int8_t>& grid) {
    const size_t width = world.width();
    // There is no bounds check here: cast_ray visits only cells inside the world, the hit is
    // tested below, and grid must already have the world's size.
    auto mark = [&](Cell c, int8_t value) { grid[size_t(c.row) * width + c.col] = value; };
    for (int beam = 0; beam < kLaserBeams; ++beam) {
        const double angle = pose.yaw + beam_angle(beam);
        const auto range = cast_ray(world, {pose.x, pose.y}, angle, kLaserMaxRange, [&](Cell c) { mark(c, 0); });
        if (range) {
            // The extra 1e-6 m carries the point over the border into the wall cell; right on the
            // border, rounding could pick the free cell before it.
            const Cell hit = world.cell_at(Vec2{pose.x, pose.y} + Vec2{std::cos(angle), std::sin(angle)} * (*range + 1e-6));
            if (world.inside(hit)) mark(hit, 100);
        }
    }
}

}  // namespace tolv_sim
