/*
 * Keeps one slot per vehicle with the body and map it last reported, and answers clearance
 * questions by scanning the slots under a single mutex. A slot counts for the others only once it
 * has been placed and while its map identifier equals the one asked about. free_for and
 * others_near only read, so their answer can be outdated by a later place; claim_first_free tests
 * and writes under one lock.
 */
#include "fleet/floor.hpp"

#include <algorithm>
#include <limits>

namespace tolv_sim {

Floor::Floor(std::size_t vehicles) : places_(vehicles) {}

void Floor::place(std::size_t index, const std::string& map_id, const Disc& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index at or beyond the count given to the constructor throws std::out_of_range here.
    Place& place = places_.at(index);
    place.placed = true;
    place.map_id = map_id;
    place.body = body;
}

bool Floor::free_for(std::size_t index, const std::string& map_id, const Disc& body) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_locked(index, map_id, body);
}

bool Floor::free_locked(std::size_t index, const std::string& map_id, const Disc& body) const {
    for (std::size_t other = 0; other < places_.size(); ++other) {
        const Place& place = places_[other];
        if (other == index || !place.placed || place.map_id != map_id) continue;
        // Bodies exactly the gap apart still count as free. With radii 0.3 and 0.4 the centres
        // must be at least 0.3 + 0.4 + 0.1 = 0.8 m apart.
        if (distance(place.body.centre, body.centre) < place.body.radius + body.radius + kVehicleGap) return false;
    }
    return true;
}

void Floor::others_near(std::size_t index, const std::string& map_id, Vec2 centre, double range,
                        std::vector<Disc>& out) const {
    out.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t other = 0; other < places_.size(); ++other) {
        const Place& place = places_[other];
        if (other == index || !place.placed || place.map_id != map_id) continue;
        // Range is measured to the other body's edge: one of radius 0.5 centred 2.4 m away is 1.9
        // m off and counts for a range of 2.0.
        if (distance(place.body.centre, centre) - place.body.radius <= range) out.push_back(place.body);
    }
}

std::optional<tolv_interface::Pose2d> Floor::claim_first_free(std::size_t index, const std::string& map_id,
                                                              const std::vector<tolv_interface::Pose2d>& candidates,
                                                              double radius) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& pose : candidates) {
        const Disc body{position(pose), radius};
        // free_for would lock mutex_ a second time, which std::mutex does not allow.
        if (!free_locked(index, map_id, body)) continue;
        Place& place = places_.at(index);
        place.placed = true;
        place.map_id = map_id;
        place.body = body;
        return pose;
    }
    return std::nullopt;
}

double clearance_from(const std::vector<Disc>& others, Vec2 p) {
    double nearest = std::numeric_limits<double>::infinity();
    // Negative when p lies inside another body or its gap; infinity when there are no others.
    for (const auto& other : others) nearest = std::min(nearest, distance(other.centre, p) - other.radius - kVehicleGap);
    return nearest;
}

}  // namespace tolv_sim
