#pragma once
// The floor that the vehicles of one tolv-sim share. Each vehicle stands on
// its current map; vehicles whose current maps have the same identifier
// stand in one warehouse, and each one's body is an obstacle to the others
// there: their lasers see it and their safety fields stop before it
// (kVehicleGap short of it). Vehicles on other maps never meet.
//
// The vehicles are ticked one after the other, and each publishes where it
// stands after its step; a vehicle checks its next step against where the
// others stand now, so two bodies never come closer than the gap by motion.
//
// Thread-safe: every member takes the floor's own lock for a copy of a few
// numbers and calls out to nothing, so a controller calls it under its own
// lock (lock order: a controller's lock, then the floor's).
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/identity.hpp"

namespace tolv_sim {

// Metres a safety field keeps between two vehicles' footprints.
constexpr double kVehicleGap = 0.1;

class Floor {
public:
    explicit Floor(std::size_t vehicles);

    std::size_t size() const { return places_.size(); }

    // Vehicle `index` stands with `body` on the map `map_id` ("" for none).
    void place(std::size_t index, const std::string& map_id, const Disc& body);
    // Whether `body` on `map_id` keeps kVehicleGap from every vehicle but `index`.
    bool free_for(std::size_t index, const std::string& map_id, const Disc& body) const;
    // Fills `out` with the bodies of the other vehicles on `map_id` whose
    // footprints come within `range` of `centre`.
    void others_near(std::size_t index, const std::string& map_id, Vec2 centre, double range,
                     std::vector<Disc>& out) const;
    // Places vehicle `index` at the first of `candidates` where a body of
    // `radius` is free (free_for), in one step, so that vehicles placed at
    // once never take the same spot; that pose, or none (and nothing placed)
    // when every candidate is taken.
    std::optional<tolv_interface::Pose2d> claim_first_free(std::size_t index, const std::string& map_id,
                                                           const std::vector<tolv_interface::Pose2d>& candidates,
                                                           double radius);

private:
    struct Place {
        bool placed = false;
        std::string map_id;
        Disc body;
    };

    // With mutex_ held.
    bool free_locked(std::size_t index, const std::string& map_id, const Disc& body) const;

    mutable std::mutex mutex_;
    std::vector<Place> places_;
};

// The clearance of a footprint centred at `p` from the nearest of `others`,
// less kVehicleGap: below the vehicle's radius, it is closer to one of them
// than a safety field lets it come.
double clearance_from(const std::vector<Disc>& others, Vec2 p);

}  // namespace tolv_sim
