#pragma once
// Every map the controller keeps, each with its stations, paths and virtual
// areas, and which one is current. Each operation validates the whole
// request first and changes nothing when it refuses (status codes of
// tolv_interface/codes.hpp). Objects name their map in header.map_id; an
// empty map_id means the current map.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tolv_interface/maps.hpp"

namespace tolv_sim {

using tolv_interface::Header;
using tolv_interface::MapAllInfo;
using tolv_interface::MapInfo;
using tolv_interface::MapVirtualArea;
using tolv_interface::PathStation;
using tolv_interface::StationMark;

// Occupancy values: -1 unknown, 0 (free) to 100 (occupied).
constexpr int kOccupancyUnknown = -1;
constexpr int kOccupancyMax = 100;
// Largest grid accepted, in cells.
constexpr uint64_t kMaxMapCells = 4096ull * 4096ull;

// The grid part of a map: its values may not be outside -1..100, the data
// length must be width x height, and the grid lies within kMaxCoordinate
// (work_bounds.hpp).
bool grid_map_valid(const MapInfo& map);

class MapStore {
public:
    // Stores a changed map (null: the map is deleted) and says whether it
    // was stored. Called before the change is made in memory: a change that
    // could not be stored is not made, and its request answers
    // kStorageFailed.
    using Storer = std::function<bool(const std::string& map_id, const MapAllInfo* map)>;
    void set_storer(Storer storer) { store_ = std::move(storer); }

    // Loading at start, without notifying the listener.
    void restore(MapAllInfo map);
    void restore(std::shared_ptr<const MapAllInfo> map);
    void restore_current(const std::string& map_id);

    const std::string& current_id() const { return current_; }
    const MapAllInfo* current() const { return find(current_); }
    const MapAllInfo* find(const std::string& map_id) const;
    // The map itself, shared: it stays as it is while the holder keeps it,
    // whatever changes after (changes store new maps). Null if unknown.
    std::shared_ptr<const MapAllInfo> share(const std::string& map_id) const;
    // Bumped on every change of any map: caches compare it.
    uint64_t revision() const { return revision_; }
    std::vector<Header> headers() const;

    int addStations(const std::vector<StationMark>& stations);
    int deleteStations(const std::vector<Header>& headers);
    int add_paths(const std::vector<PathStation>& paths);
    int deletePaths(const std::vector<Header>& headers);
    int add_areas(const std::vector<MapVirtualArea>& areas);
    int delete_areas(const std::vector<Header>& headers);

    // Stores the grid of a map, creating the map or keeping what is placed on it.
    int put_grid(MapInfo grid);
    // Replaces a map and everything on it, creating it if new.
    int put_all(MapAllInfo all);
    int erase(const std::string& map_id);
    // Removes the stations, paths and areas of a map, keeping its grid.
    int clear_objects(const std::string& map_id);
    int make_current(const std::string& map_id);

private:
    using Staged = std::map<std::string, MapAllInfo>;
    // Gives the working copy of a map (null if unknown) inside a transaction.
    using Getter = std::function<MapAllInfo*(const std::string& map_id)>;
    std::string resolve(const std::string& map_id) const { return map_id.empty() ? current_ : map_id; }
    // Runs `edit` on copies of the maps it touches and keeps them only when it
    // returns kOk and every touched map is still consistent.
    int transact(const std::function<int(const Getter&)>& edit);
    template <typename T>
    int add_all(const std::vector<T>& items, std::vector<T> MapAllInfo::*member);
    template <typename T>
    int delete_all(const std::vector<Header>& headers, std::vector<T> MapAllInfo::*member);
    int commit(Staged& staged);
    bool store(const std::string& map_id, const MapAllInfo* map) const { return !store_ || store_(map_id, map); }

    // Immutable once stored, so that a get can share one without a copy.
    std::map<std::string, std::shared_ptr<const MapAllInfo>> maps_;
    std::string current_;
    uint64_t revision_ = 0;
    Storer store_;
};

// Checks that ids are non-empty and unique, that every path joins two
// stations of the map along a valid shape, that every area is valid and
// that everything lies within the map's work bounds (work_bounds.hpp).
int validate_map_objects(const MapAllInfo& map);

}  // namespace tolv_sim
