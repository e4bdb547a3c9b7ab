/*
 * Finds the shortest way through a map's stored paths with Dijkstra's algorithm. Each query builds
 * a fresh graph, sampling the paths and dropping the unusable ones, then searches it by length and
 * walks back from the goal to collect the legs. Nothing is kept between calls, so a changed map or
 * world counts from the next query on. The nearest-station lookup reads the map alone, so the
 * station it returns may have no path left in the graph.
 */
#include "planning/route_planner.hpp"

#include <limits>
#include <map>
#include <queue>

#include "planning/path_shapes.hpp"

namespace tolv_sim {

using tolv_interface::MapAllInfo;
using tolv_interface::StationMark;

namespace {

struct Edge {
    size_t path;    // index into map.paths
    bool reversed;  // driven from end to start
    std::string to;
    std::vector<Vec2> points;
    double length;
};

const StationMark* station(const MapAllInfo& map, const std::string& id) {
    for (const auto& s : map.stations)
        if (s.header.id == id) return &s;
    return nullptr;
}

// Only obstacle areas are tested here; walls and inflate areas do not drop a stored path.
bool avoids_obstacle_areas(const WorldModel& world, const std::vector<Vec2>& points, double radius) {
    for (const auto& p : points)
        if (world.obstacle_area_distance(p) < radius) return false;
    return true;
}

std::map<std::string, std::vector<Edge>> build_graph(const MapAllInfo& map, const WorldModel& world, double radius,
                                                   double step) {
    std::map<std::string, std::vector<Edge>> graph;
    for (size_t i = 0; i < map.paths.size(); ++i) {
        const auto& path = map.paths[i];
        const StationMark* a = station(map, path.start_station_id);
        const StationMark* b = station(map, path.end_station_id);
        if (!a || !b) continue;
        auto points = sample_path(path, {a->pose.x, a->pose.y}, {b->pose.x, b->pose.y}, step);
        // No points means the shape is invalid; such a path is left out like a blocked one,
        // without failing the whole query.
        if (points.empty() || !avoids_obstacle_areas(world, points, radius)) continue;
        const double length = polyline_length(points);
        graph[path.start_station_id].push_back({i, false, path.end_station_id, points, length});
        // A two-way path gives two edges with the same index and length; the second holds the
        // points in reverse, so a leg's points run in the direction of travel.
        if (!path.use_direction) {
            std::vector<Vec2> back(points.rbegin(), points.rend());
            graph[path.end_station_id].push_back({i, true, path.start_station_id, std::move(back), length});
        }
    }
    return graph;
}

}  // namespace

std::optional<std::vector<RouteLeg>> plan_path_route(const MapAllInfo& map, const WorldModel& world,
                                                   const std::string& from_station, const std::string& to_station,
                                                   double radius, double step) {
    if (!station(map, from_station) || !station(map, to_station)) return std::nullopt;
    if (from_station == to_station) return std::vector<RouteLeg>{};
    const auto graph = build_graph(map, world, radius, step);
    std::map<std::string, double> cost{{from_station, 0.0}};
    // Holds pointers into the edges of graph, which must therefore stay alive and unchanged until
    // the legs are copied out.
    std::map<std::string, const Edge*> via;
    using Entry = std::pair<double, std::string>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    open.push({0.0, from_station});
    while (!open.empty()) {
        const auto [c, node] = open.top();
        open.pop();
        // A cheaper way to a station is pushed as a new entry and the old one stays queued. If a
        // station was queued at 7 and then at 5, the 5 is handled first and the 7 is skipped here.
        if (c > cost[node]) continue;
        // The goal's cost is final only when it is popped; stopping when it is first pushed could
        // miss a shorter way.
        if (node == to_station) break;
        auto it = graph.find(node);
        if (it == graph.end()) continue;
        for (const Edge& e : it->second) {
            const double next = c + e.length;
            auto known = cost.find(e.to);
            if (known == cost.end() || next < known->second) {
                cost[e.to] = next;
                via[e.to] = &e;
                open.push({next, e.to});
            }
        }
    }
    // The start never gets an entry in via, since no route back to it costs less than 0; this is
    // what ends the walk below.
    if (!via.count(to_station)) return std::nullopt;
    std::vector<RouteLeg> legs;
    for (std::string node = to_station; node != from_station;) {
        const Edge* e = via.at(node);
        legs.push_back({map.paths[e->path], e->points, e->to});
        // The station an edge leaves from is the path's end when the path is driven in reverse.
        node = e->reversed ? map.paths[e->path].end_station_id : map.paths[e->path].start_station_id;
    }
    return std::vector<RouteLeg>(legs.rbegin(), legs.rend());
}

std::string nearest_network_station(const MapAllInfo& map, Vec2 p) {
    std::string best;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& path : map.paths)
        for (const auto& id : {path.start_station_id, path.end_station_id})
            if (const StationMark* s = station(map, id)) {
                const double d = distance(p, {s->pose.x, s->pose.y});
                if (d < best_distance) {
                    best_distance = d;
                    best = id;
                }
            }
    return best;
}

}  // namespace tolv_sim
