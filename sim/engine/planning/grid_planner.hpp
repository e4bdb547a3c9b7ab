#pragma once
// Free-space planning on the current map: A* over the grid's cells (8
// neighbours) through cells where a disc of the planning radius is clear of
// walls (inflated by inflate areas) and of obstacle areas, then shortened by
// cutting corners wherever the straight line stays clear. A start inside the
// keep-out margin (a vehicle parked close to a wall) may leave it: cells
// within `escape` metres of the start need only be free of walls and areas.
#include <optional>
#include <vector>

#include "planning/geometry.hpp"
#include "planning/world_model.hpp"

namespace tolv_sim {

struct PlanRequest {
    Vec2 start;
    Vec2 goal;
    double radius = 0.0;  // clearance the route keeps
    double escape = 0.0;
};

// The route from start to goal sampled every `step` metres; empty optional
// when no route exists.
std::optional<std::vector<Vec2>> plan_free_route(const WorldModel& world, const PlanRequest& request, double step);

// Whether the straight segment keeps the clearance (sampled each half cell).
bool segment_clear(const WorldModel& world, Vec2 a, Vec2 b, double radius);

}  // namespace tolv_sim
