#include "planning/route_planner.hpp"

#include <limits>
#include <queue>

#include "planning/map_keyed_cache.hpp"
#include "planning/path_shapes.hpp"

namespace tolv_sim {

using tolv_interface::MapAllInfo;
using tolv_interface::StationMark;

namespace {

// Only obstacle areas are tested here; walls and inflate areas do not drop a stored path.
bool avoids_obstacle_areas(const WorldModel& world, const std::vector<Vec2>& points, double radius) {
    for (const auto& p : points)
        if (world.obstacle_area_distance(p) < radius) return false;
    return true;
}

}  // namespace

PathNetwork::PathNetwork(std::shared_ptr<const MapAllInfo> map, const WorldModel& world, double radius, double step)
    : map_(std::move(map)) {
    // The first of equal identifiers, as a search from the front finds it.
    for (std::size_t i = 0; i < map_->stations.size(); ++i) stations_.emplace(map_->stations[i].header.id, i);
    for (std::size_t i = 0; i < map_->paths.size(); ++i) {
        const auto& path = map_->paths[i];
        const StationMark* a = station(path.start_station_id);
        const StationMark* b = station(path.end_station_id);
        if (!a || !b) continue;
        const uint32_t start = node_of(path.start_station_id), end = node_of(path.end_station_id);
        auto points = sample_path(path, {a->pose.x, a->pose.y}, {b->pose.x, b->pose.y}, step);
        if (points.empty() || !avoids_obstacle_areas(world, points, radius)) continue;
        const double length = polyline_length(points);
        if (!path.use_direction) {
            std::vector<Vec2> back(points.rbegin(), points.rend());
            edges_[end].push_back({i, true, start, std::move(back), length});
        }
        edges_[start].push_back({i, false, end, std::move(points), length});
    }
}

uint32_t PathNetwork::node_of(const std::string& id) {
    const auto [it, added] = nodes_.emplace(id, uint32_t(node_ids_.size()));
    if (added) {
        node_ids_.push_back(id);
        edges_.emplace_back();
    }
    return it->second;
}

const StationMark* PathNetwork::station(const std::string& id) const {
    const auto it = stations_.find(id);
    return it == stations_.end() ? nullptr : &map_->stations[it->second];
}

std::optional<std::vector<RouteLeg>> PathNetwork::route(const std::string& from, const std::string& to) const {
    if (!station(from) || !station(to)) return std::nullopt;
    if (from == to) return std::vector<RouteLeg>{};
    const auto start = nodes_.find(from), goal = nodes_.find(to);
    if (start == nodes_.end() || goal == nodes_.end()) return std::nullopt;
    // Dijkstra; of equal costs the station identifier that sorts first
    // comes first, so that equal routes are chosen the same way always.
    constexpr double kUnreached = std::numeric_limits<double>::infinity();
    std::vector<double> cost(node_ids_.size(), kUnreached);
    std::vector<const Edge*> via(node_ids_.size(), nullptr);
    using Entry = std::pair<double, uint32_t>;
    const auto later = [this](const Entry& a, const Entry& b) {
        return a.first != b.first ? a.first > b.first : node_ids_[a.second] > node_ids_[b.second];
    };
    std::priority_queue<Entry, std::vector<Entry>, decltype(later)> open(later);
    cost[start->second] = 0.0;
    open.push({0.0, start->second});
    while (!open.empty()) {
        const auto [c, node] = open.top();
        open.pop();
        if (c > cost[node]) continue;
        if (node == goal->second) break;
        for (const Edge& e : edges_[node]) {
            const double next = c + e.length;
            if (next < cost[e.to]) {
                cost[e.to] = next;
                via[e.to] = &e;
                open.push({next, e.to});
            }
        }
    }
    if (!via[goal->second]) return std::nullopt;
    std::vector<RouteLeg> legs;
    for (uint32_t node = goal->second; node != start->second;) {
        const Edge* e = via[node];
        const auto& path = map_->paths[e->path];
        legs.push_back({path, e->points, node_ids_[e->to]});
        node = nodes_.at(e->reversed ? path.end_station_id : path.start_station_id);
    }
    return std::vector<RouteLeg>(legs.rbegin(), legs.rend());
}

std::string PathNetwork::nearest_station(Vec2 p) const {
    std::string best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& id : node_ids_) {
        const StationMark* s = station(id);
        const double d = distance(p, {s->pose.x, s->pose.y});
        if (d < best_distance) {
            best_distance = d;
            best = id;
        }
    }
    return best;
}

std::shared_ptr<const PathNetwork> shared_path_network(const std::shared_ptr<const MapAllInfo>& map,
                                                       const WorldModel& world, double radius) {
    static MapKeyedCache<PathNetwork> networks;
    if (!map) return std::make_shared<const PathNetwork>();
    return networks.get(map, radius,
                        [&] { return std::make_shared<const PathNetwork>(map, world, radius, kPathSampleStep); });
}

}  // namespace tolv_sim
