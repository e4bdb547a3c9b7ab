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
//
// The bodies are kept in square cells of kFloorCellSize by map, so a
// question about one spot looks at the vehicles near it only: its cost
// does not grow with the fleet, and placing N vehicles costs N questions.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "planning/geometry.hpp"
#include "tolv_interface/identity.hpp"

namespace tolv_sim {

// Metres a safety field keeps between two vehicles' footprints.
constexpr double kVehicleGap = 0.1;
// Metres on a side of the floor's cells: about a footprint, so that a
// question about one body looks at a few cells.
constexpr double kFloorCellSize = 1.0;

// A vehicle of a fleet without a start pose found its map full at start:
// the fleet needs start poses, or a bigger map.
class NoStartSpot : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    // How many vehicles but `index` stand on `map_id`.
    std::size_t count_on(const std::string& map_id, std::size_t index) const;

private:
    struct Place {
        bool placed = false;
        uint32_t map = 0;  // map_numbers_'s number of its map
        Disc body;
    };
    struct CellKey {
        uint32_t map;
        int32_t col, row;
        bool operator==(const CellKey& other) const {
            return map == other.map && col == other.col && row == other.row;
        }
    };
    struct CellHash {
        std::size_t operator()(const CellKey& key) const;
    };

    // With mutex_ held.
    uint32_t map_number(const std::string& map_id);
    std::optional<uint32_t> known_map_number(const std::string& map_id) const;
    CellKey cell_of(uint32_t map, Vec2 p) const;
    void put_locked(std::size_t index, uint32_t map, const Disc& body);
    // Calls visit(index, body) for every vehicle but `index` on `map` whose
    // centre may lie within `reach` of `centre`, until it returns false;
    // whether it ran to the end.
    template <typename Visit>
    bool each_near(std::size_t index, uint32_t map, Vec2 centre, double reach, Visit visit) const;
    bool free_locked(std::size_t index, uint32_t map, const Disc& body) const;
    // The claim memo after a claim that knew the first `known` candidates
    // taken and found the first `taken` so.
    void remember_taken(uint32_t map, double radius, const std::vector<tolv_interface::Pose2d>& candidates,
                        std::size_t known, std::size_t taken);

    mutable std::mutex mutex_;
    std::vector<Place> places_;
    std::unordered_map<std::string, uint32_t> map_numbers_;
    std::unordered_map<CellKey, std::vector<std::size_t>, CellHash> cells_;
    double largest_radius_ = 0.0;  // of every body ever placed: how far a question must look
    // The candidates that the last claim on `map` found taken, and took:
    // the vehicles of a fleet claim from the same list one after the
    // other, and each one's claim starts where the last one's ended instead
    // of asking again about every spot before it. Valid while no body has
    // left that map's spots (bodies only added keep every taken spot taken),
    // so a vehicle that moves there forgets it.
    struct ClaimMemo {
        uint32_t map = 0;
        double radius = 0.0;
        std::vector<tolv_interface::Pose2d> taken;
    };
    std::optional<ClaimMemo> claim_memo_;
};

// The clearance of a footprint centred at `p` from the nearest of `others`,
// less kVehicleGap: below the vehicle's radius, it is closer to one of them
// than a safety field lets it come.
double clearance_from(const std::vector<Disc>& others, Vec2 p);

}  // namespace tolv_sim
