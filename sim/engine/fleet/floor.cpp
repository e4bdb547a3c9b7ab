#include "fleet/floor.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tolv_sim {

Floor::Floor(std::size_t vehicles) : places_(vehicles) {}

std::size_t Floor::CellHash::operator()(const CellKey& key) const {
    const uint64_t cell = (uint64_t(uint32_t(key.col)) << 32) | uint32_t(key.row);
    return std::hash<uint64_t>()(cell) ^ (std::hash<uint32_t>()(key.map) * 0x9e3779b97f4a7c15ull);
}

uint32_t Floor::map_number(const std::string& map_id) {
    return map_numbers_.emplace(map_id, uint32_t(map_numbers_.size())).first->second;
}

std::optional<uint32_t> Floor::known_map_number(const std::string& map_id) const {
    const auto it = map_numbers_.find(map_id);
    return it == map_numbers_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
}

Floor::CellKey Floor::cell_of(uint32_t map, Vec2 p) const {
    // Work bounds keep every placed pose within 100 km: the cell numbers fit.
    return {map, int32_t(std::floor(p.x / kFloorCellSize)), int32_t(std::floor(p.y / kFloorCellSize))};
}

void Floor::put_locked(std::size_t index, uint32_t map, const Disc& body) {
    Place& place = places_.at(index);
    if (place.placed && claim_memo_ && claim_memo_->map == place.map) claim_memo_.reset();
    if (place.placed) {
        // An emptied cell goes: the cells a vehicle drove through are not kept.
        const auto old_cell = cells_.find(cell_of(place.map, place.body.centre));
        auto& indices = old_cell->second;
        indices.erase(std::find(indices.begin(), indices.end(), index));
        if (indices.empty()) cells_.erase(old_cell);
    }
    place.placed = true;
    place.map = map;
    place.body = body;
    cells_[cell_of(map, body.centre)].push_back(index);
    largest_radius_ = std::max(largest_radius_, body.radius);
}

template <typename Visit>
bool Floor::each_near(std::size_t index, uint32_t map, Vec2 centre, double reach, Visit visit) const {
    const CellKey low = cell_of(map, centre - Vec2{reach, reach});
    const CellKey high = cell_of(map, centre + Vec2{reach, reach});
    for (int32_t row = low.row; row <= high.row; ++row)
        for (int32_t col = low.col; col <= high.col; ++col) {
            const auto cell = cells_.find({map, col, row});
            if (cell == cells_.end()) continue;
            for (const std::size_t other : cell->second)
                if (other != index && !visit(places_[other].body)) return false;
        }
    return true;
}

void Floor::place(std::size_t index, const std::string& map_id, const Disc& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    put_locked(index, map_number(map_id), body);
}

bool Floor::free_for(std::size_t index, const std::string& map_id, const Disc& body) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto map = known_map_number(map_id);
    return !map || free_locked(index, *map, body);
}

bool Floor::free_locked(std::size_t index, uint32_t map, const Disc& body) const {
    return each_near(index, map, body.centre, body.radius + largest_radius_ + kVehicleGap, [&](const Disc& other) {
        return distance(other.centre, body.centre) >= other.radius + body.radius + kVehicleGap;
    });
}

void Floor::others_near(std::size_t index, const std::string& map_id, Vec2 centre, double range,
                        std::vector<Disc>& out) const {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto map = known_map_number(map_id);
    if (!map) return;
    each_near(index, *map, centre, range + largest_radius_, [&](const Disc& other) {
        if (distance(other.centre, centre) - other.radius <= range) out.push_back(other);
        return true;
    });
}

std::optional<tolv_interface::Pose2d> Floor::claim_first_free(std::size_t index, const std::string& map_id,
                                                              const std::vector<tolv_interface::Pose2d>& candidates,
                                                              double radius) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t map = map_number(map_id);
    const Place& claimant = places_.at(index);
    // The claimant's own body may be what took a remembered spot.
    const bool claimant_there = claimant.placed && claimant.map == map;
    const auto same = [](const tolv_interface::Pose2d& a, const tolv_interface::Pose2d& b) {
        return a.x == b.x && a.y == b.y && a.yaw == b.yaw;
    };
    std::size_t first = 0;
    if (claim_memo_ && !claimant_there && claim_memo_->map == map && claim_memo_->radius == radius &&
        claim_memo_->taken.size() <= candidates.size() &&
        std::equal(claim_memo_->taken.begin(), claim_memo_->taken.end(), candidates.begin(), same)) {
        first = claim_memo_->taken.size();
    }
    for (std::size_t i = first; i < candidates.size(); ++i) {
        const Disc body{position(candidates[i]), radius};
        if (!free_locked(index, map, body)) continue;
        put_locked(index, map, body);
        remember_taken(map, radius, candidates, first, i + 1);
        return candidates[i];
    }
    remember_taken(map, radius, candidates, first, candidates.size());
    return std::nullopt;
}

void Floor::remember_taken(uint32_t map, double radius, const std::vector<tolv_interface::Pose2d>& candidates,
                           std::size_t known, std::size_t taken) {
    // Appended to what is remembered already, if the claim started there.
    if (known == 0) claim_memo_ = ClaimMemo{map, radius, {}};
    claim_memo_->taken.insert(claim_memo_->taken.end(), candidates.begin() + std::ptrdiff_t(known),
                              candidates.begin() + std::ptrdiff_t(taken));
}

std::size_t Floor::count_on(const std::string& map_id, std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto map = known_map_number(map_id);
    std::size_t count = 0;
    for (std::size_t other = 0; map && other < places_.size(); ++other)
        count += other != index && places_[other].placed && places_[other].map == *map;
    return count;
}

double clearance_from(const std::vector<Disc>& others, Vec2 p) {
    double nearest = std::numeric_limits<double>::infinity();
    // Negative when p lies inside another body or its gap; infinity when there are no others.
    for (const auto& other : others) nearest = std::min(nearest, distance(other.centre, p) - other.radius - kVehicleGap);
    return nearest;
}

}  // namespace tolv_sim
