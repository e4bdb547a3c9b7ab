/*
 * Plans a route in stages: a straight line when that is clear, otherwise A* over the cells, then
 * corner cutting, then sampling of the remaining legs. segment_clear decides both the early exit
 * and each cut. Costs and parents sit in arrays indexed by cell number, and the route is read back
 * through the parents from the goal. A stretch that the sampler refuses as too long makes the plan
 * fail.
 */
#include "planning/grid_planner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace tolv_sim {

bool segment_clear(const WorldModel& world, Vec2 a, Vec2 b, double radius) {
    const double step = world.empty() ? 0.05 : world.resolution() / 2.0;
    const auto points = sample_line(a, b, step);
    if (points.empty()) return false;  // too long to check: not known to be clear
    for (const Vec2& p : points)
        if (!world.clear(p, radius, true)) return false;
    return true;
}

namespace {

// Holds references only, so the world and the request must outlive it.
struct Search {
    const WorldModel& world;
    const PlanRequest& request;

    bool passable(Cell c) const {
        if (!world.inside(c)) return false;
        const Vec2 p = world.center_of(c);
        if (world.clear(p, request.radius, true)) return true;
        // Near the start only the cell's centre has to be free, which lets a vehicle that lacks
        // full clearance find its way out.
        return distance(p, request.start) <= request.escape && world.clear(p, 0.0, false);
    }

    // Row-major numbering, undone elsewhere with % and /: at width 100, column 3 of row 2 is 203.
    size_t index(Cell c) const { return size_t(c.row) * world.width() + c.col; }
};

// Drops every intermediate point that the straight line from the last kept
// point can skip without losing clearance.
std::vector<Vec2> shortcut(const WorldModel& world, const std::vector<Vec2>& route, double radius) {
    std::vector<Vec2> kept{route.front()};
    size_t i = 0;
    while (i + 1 < route.size()) {
        // The next point is accepted unchecked, so the loop advances even through escape cells,
        // where no segment may be clear at the full radius.
        size_t next = i + 1;
        // The farthest point is tried first, so the first hit skips the most.
        for (size_t j = route.size() - 1; j > i + 1; --j)
            if (segment_clear(world, route[i], route[j], radius)) {
                next = j;
                break;
            }
        kept.push_back(route[next]);
        i = next;
    }
    return kept;
}

// A route, or none when the sampler refused the stretch as too long.
std::optional<std::vector<Vec2>> non_empty(std::vector<Vec2> points) {
    if (points.empty()) return std::nullopt;
    return points;
}

}  // namespace

std::optional<std::vector<Vec2>> plan_free_route(const WorldModel& world, const PlanRequest& request, double step) {
    if (world.empty()) {
        // Without a map there is nothing to avoid but nothing to check either.
        return non_empty(sample_line(request.start, request.goal, step));
    }
    // A goal without full clearance is accepted only within the escape distance of the start.
    if (!world.clear(request.goal, request.radius, true) && distance(request.goal, request.start) > request.escape)
        return std::nullopt;
    if (segment_clear(world, request.start, request.goal, request.radius) ||
        (distance(request.goal, request.start) <= request.escape &&
         segment_clear(world, request.start, request.goal, 0.0)))
        return non_empty(sample_line(request.start, request.goal, step));

    Search search{world, request};
    const Cell start = world.cell_at(request.start), goal = world.cell_at(request.goal);
    // The start cell need not be passable, since the vehicle already stands there.
    if (!world.inside(start) || !search.passable(goal)) return std::nullopt;
    const size_t cells = size_t(world.width()) * world.height();
    std::vector<float> cost(cells, std::numeric_limits<float>::infinity());
    std::vector<int32_t> parent(cells, -1);
    using Entry = std::pair<float, int32_t>;  // estimated total, cell index
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    // Costs and estimates are in cells, not metres. The straight distance never exceeds the cost
    // of a path of straight and diagonal steps, so the estimate does not hide a shorter route.
    auto heuristic = [&](Cell c) { return float(std::hypot(c.col - goal.col, c.row - goal.row)); };
    cost[search.index(start)] = 0.0f;
    open.push({heuristic(start), int32_t(search.index(start))});
    bool found = false;
    while (!open.empty()) {
        const auto [estimate, current] = open.top();
        open.pop();
        const Cell c{int(current % world.width()), int(current / world.width())};
        // The queue cannot lower an entry, so a cheaper path pushes a second one. If a cell was
        // queued at cost 5 and later at 4.41, the older entry is dropped here; the tolerance
        // absorbs float rounding.
        if (estimate - heuristic(c) > cost[current] + 1e-3f) continue;  // stale entry
        if (c.col == goal.col && c.row == goal.row) {
            found = true;
            break;
        }
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const Cell n{c.col + dc, c.row + dr};
                if ((dr == 0 && dc == 0) || !search.passable(n)) continue;
                const float next = cost[current] + ((dr != 0 && dc != 0) ? 1.41421356f : 1.0f);
                const size_t ni = search.index(n);
                if (next < cost[ni]) {
                    cost[ni] = next;
                    parent[ni] = current;
                    open.push({next + heuristic(n), int32_t(ni)});
                }
            }
    }
    if (!found) return std::nullopt;
    // The exact goal and start replace the centres of their cells. When both share one cell the
    // goal has no parent, the loop does nothing, and the route is just the two points.
    std::vector<Vec2> route{request.goal};
    for (int32_t i = parent[search.index(goal)]; i >= 0 && i != int32_t(search.index(start)); i = parent[i])
        route.push_back(world.center_of({int(i % world.width()), int(i / world.width())}));
    route.push_back(request.start);
    std::reverse(route.begin(), route.end());
    const auto corners = shortcut(world, route, request.radius);
    std::vector<Vec2> sampled{corners.front()};
    for (size_t i = 1; i < corners.size(); ++i) {
        auto leg = sample_line(corners[i - 1], corners[i], step);
        if (leg.empty()) return std::nullopt;
        // The first point of a leg repeats the last one of the leg before, so it is left out.
        sampled.insert(sampled.end(), leg.begin() + 1, leg.end());
    }
    return sampled;
}

}  // namespace tolv_sim
