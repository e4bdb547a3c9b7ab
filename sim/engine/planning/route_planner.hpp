#pragma once
// Shortest routes over the stored path network of a map. A path with
// use_direction is one-way (start to end); any other path runs both ways.
// Paths that pass within `radius` of an obstacle area are left out.
//
// The network is built once per map and radius (each path sampled, the
// stations numbered) and shared by the controllers on the same stored map
// (shared_path_network): a plant's thousands of stations and paths are
// then sampled once, not on every goal of every vehicle.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "planning/geometry.hpp"
#include "planning/world_model.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_sim {

// Metres between the points a stored path is sampled into.
constexpr double kPathSampleStep = 0.05;

// One stored path as driven: its points in the direction of travel.
struct RouteLeg {
    tolv_interface::PathStation path;
    std::vector<Vec2> points;
    std::string to_station_id;
};

class PathNetwork {
public:
    // No map: no stations, no routes.
    PathNetwork() = default;
    PathNetwork(std::shared_ptr<const tolv_interface::MapAllInfo> map, const WorldModel& world, double radius,
                double step);

    // The station of that identifier on the map; null if none.
    const tolv_interface::StationMark* station(const std::string& id) const;
    // Legs from one station to another (no legs when they are the same);
    // empty optional when no route exists or a station is unknown.
    std::optional<std::vector<RouteLeg>> route(const std::string& from, const std::string& to) const;
    // The station nearest to p among those that some path starts or ends
    // at; empty when the map has no paths.
    std::string nearest_station(Vec2 p) const;

private:
    struct Edge {
        std::size_t path;  // index into the map's paths
        bool reversed;     // driven from end to start
        uint32_t to;
        std::vector<Vec2> points;
        double length;
    };
    uint32_t node_of(const std::string& id);

    std::shared_ptr<const tolv_interface::MapAllInfo> map_;
    std::unordered_map<std::string, std::size_t> stations_;  // identifier -> index into the map's stations
    // The stations that paths start or end at, numbered in the order the
    // paths name them.
    std::unordered_map<std::string, uint32_t> nodes_;
    std::vector<std::string> node_ids_;
    std::vector<std::vector<Edge>> edges_;  // leaving each node, in the paths' order
};

// The network of `map` (the world built from it, a vehicle's radius),
// shared with every controller that holds the same stored map. Null map:
// an empty network.
std::shared_ptr<const PathNetwork> shared_path_network(const std::shared_ptr<const tolv_interface::MapAllInfo>& map,
                                                       const WorldModel& world, double radius);

}  // namespace tolv_sim
