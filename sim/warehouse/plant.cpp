#include "plant.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>

#include "storage/map_store.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {

// The plan, in metres (docs/simulator.md, "Plant"). East-west lanes are
// stacked from the south: parking lanes, charging lanes, aisles between
// rack rows, and the dock. North-south roads cross them every kBlock
// metres; between two roads lie the spots, racks and boards of a block.
constexpr double kResolution = 0.1;  // m per cell
constexpr double kWall = 0.2;        // the outer walls' thickness
constexpr double kEdgeMargin = 1.5;  // the outer roads to the west and east walls
constexpr int kBlock = 27;           // road to road
constexpr int kFirstSlot = 2;        // metres east of a road: the first place for a spot or a pick
constexpr int kLastSlot = 25;
constexpr std::size_t kSlots = kLastSlot - kFirstSlot + 1;  // places per block and side of a lane
constexpr double kSpotOffset = 1.2;  // a lane to the spots beside it: 0.6 m between footprints
constexpr double kEndGap = 1.5;      // a road to the ends of the racks and boards beside it
constexpr double kZoneGap = 0.5;     // between the parking, charging, rack and dock zones
constexpr double kParkingHalf = 1.8;  // a parking lane's half width: spots 1.2 m off, 0.3 m body, 0.3 m
constexpr double kChargingHalf = 2.4;
constexpr double kBoardFace = 2.1;  // a charging lane to the face of its boards: 0.6 m before a charger
constexpr double kBoardDepth = 0.2;
constexpr double kRackFace = 1.0;        // an aisle to the faces of its racks
constexpr double kAisleHalf = 1.6;       // two aisles share the 1.2 m rack row between them
constexpr double kOuterAisleHalf = 2.2;  // the outer rack rows are as deep
constexpr double kDockBelow = 1.8;
constexpr double kDockAbove = 2.5;  // the dock lane to the north wall
constexpr std::size_t kVehiclesPerCharger = 10, kVehiclesPerPick = 10, kVehiclesPerDrop = 40;
constexpr std::size_t kMinChargers = 2, kMinPicks = 4, kMinDrops = 2, kMinAisles = 2;
constexpr std::size_t kAisleSlotsPerPick = 3;  // an aisle's places are a third pick stations at most
constexpr double kMaxSide = 4096 * kResolution;  // the largest grid a controller takes (kMaxMapCells)
constexpr double kPi = 3.14159265358979323846;

enum class Zone { kParking, kCharging, kAisle, kDock };

// A station on a lane; the plain ones are named once all are known.
struct LaneNode {
    std::string id;
    bool added = false;  // to the map's stations
};

struct Lane {
    Zone zone = Zone::kParking;
    double y = 0.0, below = 0.0, above = 0.0;
    std::map<int, LaneNode> nodes;  // by metres east of the first road
};

struct Sizing {
    std::size_t blocks = 1, parking = 0, charging = 0, aisles = 0;
    std::size_t chargers = 0, picks = 0, drops = 0;
};

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

Sizing size_for(std::size_t vehicles, std::size_t blocks) {
    Sizing s;
    s.blocks = blocks;
    const std::size_t per_lane = 2 * kSlots * blocks;
    s.parking = ceil_div(vehicles, per_lane);
    s.chargers = std::max(kMinChargers, ceil_div(vehicles, kVehiclesPerCharger));
    s.charging = ceil_div(s.chargers, per_lane);
    s.picks = std::max(kMinPicks, ceil_div(vehicles, kVehiclesPerPick));
    s.aisles = std::max(kMinAisles, ceil_div(s.picks * kAisleSlotsPerPick, kSlots * blocks));
    s.drops = std::min(std::max(kMinDrops, ceil_div(vehicles, kVehiclesPerDrop)), kSlots * blocks);
    // An even number of lanes, with an even number of roads, lets the
    // one-way lanes and roads alternate round a loop at the plant's edge.
    if ((s.parking + s.charging + s.aisles + 1) % 2 == 1) ++s.parking;
    return s;
}

// The lanes from the south, and the plant's height.
std::vector<Lane> lay_out_lanes(const Sizing& s, double& height) {
    std::vector<Lane> lanes;
    double y = kWall + kZoneGap;
    const auto add = [&](Zone zone, double below, double above) {
        Lane lane;
        lane.zone = zone;
        lane.below = below;
        lane.above = above;
        lane.y = (y += below);
        y += above;
        lanes.push_back(lane);
    };
    for (std::size_t i = 0; i < s.parking; ++i) add(Zone::kParking, kParkingHalf, kParkingHalf);
    y += kZoneGap;
    for (std::size_t i = 0; i < s.charging; ++i) add(Zone::kCharging, kChargingHalf, kChargingHalf);
    y += kZoneGap;
    for (std::size_t i = 0; i < s.aisles; ++i)
        add(Zone::kAisle, i == 0 ? kOuterAisleHalf : kAisleHalf, i + 1 == s.aisles ? kOuterAisleHalf : kAisleHalf);
    y += kZoneGap;
    add(Zone::kDock, kDockBelow, kDockAbove);
    height = y + kWall;
    return lanes;
}

double plant_width(std::size_t blocks) { return 2.0 * (kWall + kEdgeMargin) + double(blocks * kBlock); }

// The number of blocks (odd: the roads are even in number) that makes the
// plant most nearly square.
Sizing best_sizing(std::size_t vehicles) {
    std::optional<Sizing> best;
    double best_skew = std::numeric_limits<double>::infinity();
    for (std::size_t blocks = 1; plant_width(blocks) <= kMaxSide; blocks += 2) {
        const Sizing s = size_for(vehicles, blocks);
        double height = 0.0;
        lay_out_lanes(s, height);
        const double skew = std::abs(height - plant_width(blocks));
        if (height <= kMaxSide && skew < best_skew) {
            best = s;
            best_skew = skew;
        }
    }
    if (!best) throw std::invalid_argument("no plant fits " + std::to_string(vehicles) + " vehicles");
    return *best;
}

// splitmix64: the same numbers from the same seed on every platform, which
// the standard library's distributions do not promise.
class SeededDraw {
public:
    explicit SeededDraw(uint64_t seed) : state_(seed) {}
    std::size_t below(std::size_t n) {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return std::size_t((z ^ (z >> 31)) % n);
    }

private:
    uint64_t state_;
};

// `count` of the numbers 0..from-1, drawn without repeats, in order.
std::vector<std::size_t> choose(std::size_t count, std::size_t from, SeededDraw& draw) {
    std::vector<std::size_t> all(from);
    std::iota(all.begin(), all.end(), std::size_t(0));
    for (std::size_t i = 0; i < count; ++i) std::swap(all[i], all[i + draw.below(from - i)]);
    all.resize(count);
    std::sort(all.begin(), all.end());
    return all;
}

// The places of a lane's spots and picks, in metres east of the first
// road, west to east.
std::vector<int> slots(std::size_t blocks) {
    std::vector<int> places;
    for (std::size_t b = 0; b < blocks; ++b)
        for (int k = kFirstSlot; k <= kLastSlot; ++k) places.push_back(int(b) * kBlock + k);
    return places;
}

class PlantBuilder {
public:
    PlantBuilder(std::size_t vehicles, uint64_t seed) : sizing_(best_sizing(vehicles)), draw_(seed) {
        lanes_ = lay_out_lanes(sizing_, height_);
        width_ = plant_width(sizing_.blocks);
        x0_ = kWall + kEdgeMargin;
        plant_.map.map = grid();
        // Parking first: a fleet served from a plant in a data folder takes
        // the map's parking stations, in order, as its start spots.
        place_beside(Zone::kParking, vehicles, "park-", kPlantParking, [](bool north) { return north ? -kPi / 2 : kPi / 2; });
        for (const auto& spot : plant_.map.stations) plant_.parking.push_back(spot.pose);
        plant_.chargers = place_beside(Zone::kCharging, sizing_.chargers, "charge-", kPlantCharging,
                                       [](bool north) { return north ? kPi / 2 : -kPi / 2; });
        place_picks();
        place_drops();
        join_lanes_and_roads();
        plant_.lanes = lanes_.size();
        plant_.roads = sizing_.blocks + 1;
    }

    Plant take() { return std::move(plant_); }

private:
    Header header(const std::string& id) const {
        Header h{};
        h.id = id;
        h.name = kPlantMapId;
        h.map_id = kPlantMapId;
        h.error_code = -1;
        return h;
    }

    double x_at(int metres) const { return x0_ + metres; }
    static bool eastbound(std::size_t lane) { return lane % 2 == 0; }
    static bool southbound(std::size_t road) { return road % 2 == 0; }
    std::string lane_number(std::size_t lane) const { return std::to_string(lane + 1); }

    MapInfo grid() const {
        MapInfo m{};
        m.header = header(kPlantMapId);
        m.resolution = kResolution;
        m.width = static_cast<uint32_t>(std::lround(width_ / kResolution));
        m.height = static_cast<uint32_t>(std::lround(height_ / kResolution));
        m.origin = {0.0, 0.0, 0.0};
        m.format = MapFormat::OCCUPANCY_GRID;
        m.data.assign(std::size_t(m.width) * m.height, 0);
        const auto fill = [&](double x0, double y0, double x1, double y1) {
            const auto first_col = uint32_t(std::max(0L, std::lround(x0 / kResolution)));
            const auto first_row = uint32_t(std::max(0L, std::lround(y0 / kResolution)));
            const auto end_col = uint32_t(std::min(long(m.width), std::lround(x1 / kResolution)));
            const auto end_row = uint32_t(std::min(long(m.height), std::lround(y1 / kResolution)));
            for (uint32_t r = first_row; r < end_row; ++r)
                for (uint32_t c = first_col; c < end_col; ++c) m.data[std::size_t(r) * m.width + c] = kOccupancyMax;
        };
        fill(0, 0, width_, kWall);
        fill(0, height_ - kWall, width_, height_);
        fill(0, 0, kWall, height_);
        fill(width_ - kWall, 0, width_, height_);
        for (const Lane& lane : lanes_)
            for (std::size_t b = 0; b < sizing_.blocks; ++b) {
                const double west = x_at(int(b) * kBlock) + kEndGap, east = x_at(int(b + 1) * kBlock) - kEndGap;
                if (lane.zone == Zone::kAisle) {
                    fill(west, lane.y - lane.below, east, lane.y - kRackFace);
                    fill(west, lane.y + kRackFace, east, lane.y + lane.above);
                } else if (lane.zone == Zone::kCharging) {
                    fill(west, lane.y - kBoardFace - kBoardDepth, east, lane.y - kBoardFace);
                    fill(west, lane.y + kBoardFace, east, lane.y + kBoardFace + kBoardDepth);
                }
            }
        return m;
    }

    void add_station(const std::string& id, const std::string& type, double x, double y, double yaw) {
        plant_.map.stations.push_back({header(id), type, {x, y, yaw}});
    }

    void add_path(const std::string& from, const std::string& to, bool one_way) {
        plant_.map.paths.push_back({header(from + "--" + to), PathShape::LINE, one_way, 0.0, from, to, {}});
    }

    // `count` spots named prefix-1.. on both sides of the lanes of `zone`,
    // west to east, the south side first, lane after lane from the south;
    // each joined to a lane station beside it. Returns how many.
    template <typename Heading>
    std::size_t place_beside(Zone zone, std::size_t count, const std::string& prefix, const char* type,
                             Heading heading) {
        std::size_t placed = 0;
        for (std::size_t i = 0; i < lanes_.size() && placed < count; ++i) {
            if (lanes_[i].zone != zone) continue;
            for (const int k : slots(sizing_.blocks))
                for (const bool north : {false, true}) {
                    if (placed == count) break;
                    const std::string id = prefix + std::to_string(++placed);
                    const double y = lanes_[i].y + (north ? kSpotOffset : -kSpotOffset);
                    add_station(id, type, x_at(k), y, heading(north));
                    lanes_[i].nodes[k];
                    spurs_.push_back({i, k, id});
                }
        }
        return placed;
    }

    // Pick stations on the aisles themselves, beside the racks, where the
    // seed says.
    void place_picks() {
        std::vector<std::pair<std::size_t, int>> places;  // (lane, metres)
        for (std::size_t i = 0; i < lanes_.size(); ++i)
            if (lanes_[i].zone == Zone::kAisle)
                for (const int k : slots(sizing_.blocks)) places.push_back({i, k});
        for (const std::size_t chosen : choose(sizing_.picks, places.size(), draw_)) {
            const auto [i, k] = places[chosen];
            const std::string id = "pick-" + std::to_string(++plant_.picks);
            add_station(id, kPlantPick, x_at(k), lanes_[i].y, eastbound(i) ? 0.0 : kPi);
            lanes_[i].nodes[k] = {id, true};
        }
    }

    // Drop stations north of the dock lane, facing the dock wall, where the
    // seed says.
    void place_drops() {
        const std::size_t dock = lanes_.size() - 1;
        const auto places = slots(sizing_.blocks);
        for (const std::size_t chosen : choose(sizing_.drops, places.size(), draw_)) {
            const int k = places[chosen];
            const std::string id = "drop-" + std::to_string(++plant_.drops);
            add_station(id, kPlantDrop, x_at(k), lanes_[dock].y + kSpotOffset, kPi / 2);
            lanes_[dock].nodes[k];
            spurs_.push_back({dock, k, id});
        }
    }

    // Names the lane stations (cross-LANE-ROAD where a road crosses,
    // lane-LANE-METRES elsewhere), then joins them: one-way along each lane
    // and road, both ways along each spur.
    void join_lanes_and_roads() {
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            Lane& lane = lanes_[i];
            for (std::size_t road = 0; road <= sizing_.blocks; ++road)
                lane.nodes[int(road) * kBlock].id = "cross-" + lane_number(i) + "-" + std::to_string(road + 1);
            for (auto& [k, node] : lane.nodes) {
                if (node.added) continue;
                const bool crossing = k % kBlock == 0;
                if (node.id.empty()) node.id = "lane-" + lane_number(i) + "-" + std::to_string(k);
                add_station(node.id, crossing ? kPlantJunction : kPlantWaypoint, x_at(k), lane.y,
                            eastbound(i) ? 0.0 : kPi);
                node.added = true;
            }
            for (auto it = lane.nodes.begin(); std::next(it) != lane.nodes.end(); ++it) {
                const auto& west = it->second.id;
                const auto& east = std::next(it)->second.id;
                if (eastbound(i)) {
                    add_path(west, east, true);
                } else {
                    add_path(east, west, true);
                }
            }
        }
        for (std::size_t road = 0; road <= sizing_.blocks; ++road)
            for (std::size_t i = 0; i + 1 < lanes_.size(); ++i) {
                const auto& south = lanes_[i].nodes.at(int(road) * kBlock).id;
                const auto& north = lanes_[i + 1].nodes.at(int(road) * kBlock).id;
                if (southbound(road)) {
                    add_path(north, south, true);
                } else {
                    add_path(south, north, true);
                }
            }
        for (const auto& spur : spurs_) add_path(lanes_[spur.lane].nodes.at(spur.metres).id, spur.station, false);
    }

    struct Spur {
        std::size_t lane;
        int metres;
        std::string station;
    };

    Sizing sizing_;
    SeededDraw draw_;
    std::vector<Lane> lanes_;
    double width_ = 0.0, height_ = 0.0, x0_ = 0.0;
    std::vector<Spur> spurs_;
    Plant plant_;
};

}  // namespace

Plant make_plant(std::size_t vehicles, uint64_t seed) {
    if (vehicles == 0) throw std::invalid_argument("a plant is made for one vehicle at least");
    return PlantBuilder(vehicles, seed).take();
}

std::string describe(const Plant& plant) {
    const auto& grid = plant.map.map;
    const auto metres = [&](uint32_t cells) { return std::to_string(std::lround(cells * grid.resolution)); };
    return metres(grid.width) + " m x " + metres(grid.height) + " m, " + std::to_string(plant.lanes) + " lanes, " +
           std::to_string(plant.roads) + " roads, " + std::to_string(plant.parking.size()) + " parking spots, " +
           std::to_string(plant.chargers) + " chargers, " + std::to_string(plant.picks) + " pick and " +
           std::to_string(plant.drops) + " drop stations, " + std::to_string(plant.map.stations.size()) +
           " stations and " + std::to_string(plant.map.paths.size()) + " paths in all";
}

}  // namespace tolv_sim
