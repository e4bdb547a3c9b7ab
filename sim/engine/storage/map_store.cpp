#include "storage/map_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>

#include "planning/geometry.hpp"
#include "planning/path_shapes.hpp"
#include "tolv_interface/codes.hpp"
#include "planning/virtual_areas.hpp"
#include "planning/work_bounds.hpp"

namespace tolv_sim {

namespace status = tolv_interface::status;

namespace {

template <typename T>
bool ids_unique_and_named(const std::vector<T>& items) {
    std::set<std::string> seen;
    for (const auto& item : items)
        if (item.header.id.empty() || !seen.insert(item.header.id).second) return false;
    return true;
}

// Inserts or replaces by identifier, keeping the order of first insertion.
template <typename T>
void upsert(std::vector<T>& items, const T& item) {
    for (auto& existing : items)
        if (existing.header.id == item.header.id) {
            existing = item;
            return;
        }
    items.push_back(item);
}

// Returns right after the erase, which invalidates the iterator. Taking only the first match is
// enough because ids are unique within a list.
template <typename T>
bool remove_by_id(std::vector<T>& items, const std::string& id) {
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->header.id == id) {
            items.erase(it);
            return true;
        }
    return false;
}

// The result points into map.stations, so it is good only until that vector changes.
const StationMark* find_station(const MapAllInfo& map, const std::string& id) {
    for (const auto& s : map.stations)
        if (s.header.id == id) return &s;
    return nullptr;
}

// Objects carry the identifier of the map they are on.
template <typename T>
void stamp_map_id(std::vector<T>& items, const std::string& map_id) {
    for (auto& item : items) item.header.map_id = map_id;
}

// Every cell unknown or an occupancy. A map of 16 M cells arrives with every
// send, and the optimiser does not vectorise a byte loop at this level, so
// the cells are compared sixteen at a time in vectors of the compiler's own
// (SSE2 on x86-64, NEON on ARM).
bool cells_valid(const std::vector<int8_t>& cells) {
    using Cells16 = int8_t __attribute__((vector_size(16)));
    // Adding a scalar to a zero vector copies it into all sixteen lanes.
    const Cells16 lowest = Cells16{} + static_cast<int8_t>(kOccupancyUnknown);
    const Cells16 highest = Cells16{} + static_cast<int8_t>(kOccupancyMax);
    const std::size_t vectors = cells.size() / sizeof(Cells16);
    Cells16 outside = {};
    for (std::size_t i = 0; i < vectors; ++i) {
        Cells16 v;
        // memcpy because the vector's storage need not be aligned for a direct Cells16 load.
        std::memcpy(&v, cells.data() + i * sizeof v, sizeof v);
        outside |= (v < lowest) | (v > highest);  // -1 in each lane that is outside
    }
    bool any_outside = false;
    for (std::size_t lane = 0; lane < sizeof(Cells16); ++lane) any_outside |= outside[lane] != 0;
    // The cells left after the last full vector: of 35 cells, two vectors cover 0 to 31 and this
    // loop checks 32 to 34.
    for (std::size_t i = vectors * sizeof(Cells16); i < cells.size(); ++i) {
        any_outside |= cells[i] < kOccupancyUnknown || cells[i] > kOccupancyMax;
    }
    return !any_outside;
}

}  // namespace

bool grid_map_valid(const MapInfo& map) {
    if (map.header.id.empty() || map.width == 0 || map.height == 0) return false;
    if (!std::isfinite(map.resolution) || map.resolution <= 0.0 || !finite_pose(map.origin)) return false;
    // Widened before multiplying: 65536 x 65536 gives 4294967296 and is refused below, where a
    // 32-bit product would wrap to 0.
    const uint64_t cells = uint64_t(map.width) * map.height;
    if (cells > kMaxMapCells || map.data.size() != cells || !grid_within_limits(map)) return false;
    return cells_valid(map.data);
}

// The first fault found decides the code: a path naming a station that is not on the map gives
// kNotFound, every other fault kInvalidArgument. Stations are checked before paths, so the end
// positions passed to path_shape_valid are already finite and within bounds.
int validate_map_objects(const MapAllInfo& map) {
    if (!ids_unique_and_named(map.stations) || !ids_unique_and_named(map.paths) || !ids_unique_and_named(map.virtual_areas))
        return status::kInvalidArgument;
    const WorkBounds bounds = work_bounds(&map.map);
    for (const auto& s : map.stations)
        if (!finite_pose(s.pose) || !bounds.contains(position(s.pose))) return status::kInvalidArgument;
    for (const auto& p : map.paths) {
        if (!bounds.contains_all(to_vec2(p.control_points))) return status::kInvalidArgument;
        const StationMark* start = find_station(map, p.start_station_id);
        const StationMark* end = find_station(map, p.end_station_id);
        if (!start || !end) return status::kNotFound;
        // The finite test is needed besides the comparison, since NaN < 0.0 is false. Zero is
        // accepted.
        if (!std::isfinite(p.max_speed) || p.max_speed < 0.0) return status::kInvalidArgument;
        if (!path_shape_valid(p, {start->pose.x, start->pose.y}, {end->pose.x, end->pose.y}))
            return status::kInvalidArgument;
    }
    for (const auto& a : map.virtual_areas)
        if (!virtual_area_valid(a) || !bounds.contains_all(to_vec2(a.vertex))) return status::kInvalidArgument;
    return status::kOk;
}

void MapStore::restore(MapAllInfo map) { restore(std::make_shared<const MapAllInfo>(std::move(map))); }

void MapStore::restore(std::shared_ptr<const MapAllInfo> map) {
    const std::string id = map->map.header.id;
    maps_[id] = std::move(map);
    ++revision_;
}

// An unknown id is ignored, so the maps must be restored before this is called.
void MapStore::restore_current(const std::string& map_id) {
    if (maps_.count(map_id)) current_ = map_id;
}

// The pointer lasts only while maps_ holds this snapshot: a later commit or erase of the map can
// free it. Use share to keep one longer.
const MapAllInfo* MapStore::find(const std::string& map_id) const {
    auto it = maps_.find(map_id);
    return it == maps_.end() ? nullptr : it->second.get();
}

std::shared_ptr<const MapAllInfo> MapStore::share(const std::string& map_id) const {
    auto it = maps_.find(map_id);
    return it == maps_.end() ? nullptr : it->second;
}

std::vector<Header> MapStore::headers() const {
    std::vector<Header> list;
    for (const auto& [id, map] : maps_) list.push_back(map->map.header);
    return list;
}

// If the edit or the validation fails, the staged copies are simply dropped. Validation waits
// until the whole edit has run, so it judges only the final state.
int MapStore::transact(const std::function<int(const Getter&)>& edit) {
    Staged staged;
    auto get = [&](const std::string& map_id) -> MapAllInfo* {
        const std::string id = resolve(map_id);
        // A map already staged is returned again, so edits add up on one copy. With "m1" current,
        // items naming "" and "m1" both resolve to it. The pointers stay valid as more maps are
        // staged, because std::map does not move its elements.
        if (auto it = staged.find(id); it != staged.end()) return &it->second;
        auto it = maps_.find(id);
        if (it == maps_.end()) return nullptr;
        return &staged.emplace(id, *it->second).first->second;
    };
    if (int rc = edit(get); rc != status::kOk) return rc;
    for (const auto& [id, map] : staged)
        if (int rc = validate_map_objects(map); rc != status::kOk) return rc;
    return commit(staged);
}

int MapStore::commit(Staged& staged) {
    // Every touched map is stored before any changes in memory; when one
    // cannot be, those already stored get their previous content back.
    std::vector<std::string> stored;
    for (auto& [id, map] : staged) {
        // Objects sent with an empty map_id get the resolved id here, before they are stored.
        stamp_map_id(map.stations, id);
        stamp_map_id(map.paths, id);
        stamp_map_id(map.virtual_areas, id);
        if (!store(id, &map)) {
            // maps_ is still untouched, so find gives the previous content, or null for a map that
            // is new, which deletes what was just stored.
            for (const auto& done : stored) store(done, find(done));
            return status::kStorageFailed;
        }
        stored.push_back(id);
    }
    for (auto& [id, map] : staged) {
        // Only the pointer is replaced, so whoever got the old snapshot from share keeps it
        // unchanged.
        maps_[id] = std::make_shared<const MapAllInfo>(std::move(map));
        ++revision_;
    }
    return status::kOk;
}

// Adding a list: every element goes onto its map or the whole request fails.
template <typename T>
int MapStore::add_all(const std::vector<T>& items, std::vector<T> MapAllInfo::*member) {
    // Without this check, upsert would let the later of two items with the same id silently
    // replace the earlier. The ids must be unique over the whole request, even across different
    // maps.
    if (!ids_unique_and_named(items)) return status::kInvalidArgument;
    return transact([&](const Getter& get) {
        for (const auto& item : items) {
            MapAllInfo* map = get(item.header.map_id);
            if (!map) return status::kNotFound;
            upsert(map->*member, item);
        }
        return status::kOk;
    });
}

template <typename T>
int MapStore::delete_all(const std::vector<Header>& headers, std::vector<T> MapAllInfo::*member) {
    return transact([&](const Getter& get) {
        for (const auto& h : headers) {
            MapAllInfo* map = get(h.map_id);
            // A header listed twice fails the second time, as the first pass already removed the
            // item, and then nothing is deleted.
            if (!map || h.id.empty() || !remove_by_id(map->*member, h.id)) return status::kNotFound;
        }
        return status::kOk;
    });
}

int MapStore::addStations(const std::vector<StationMark>& stations) { return add_all(stations, &MapAllInfo::stations); }

int MapStore::deleteStations(const std::vector<Header>& headers) {
    // A path may not lose an end, and it is not deleted along with the
    // station: a station still in use is refused (after unknown ones).
    for (const auto& h : headers) {
        const MapAllInfo* map = find(resolve(h.map_id));
        if (!map || !find_station(*map, h.id)) return status::kNotFound;
    }
    // The loop above has shown that each map exists, so find is not null here. Checking before the
    // deletion also gives kStationInUse, where validation would report the path's lost end as
    // kNotFound.
    for (const auto& h : headers)
        for (const auto& p : find(resolve(h.map_id))->paths)
            if (p.start_station_id == h.id || p.end_station_id == h.id) return status::kStationInUse;
    return delete_all(headers, &MapAllInfo::stations);
}

int MapStore::add_paths(const std::vector<PathStation>& paths) { return add_all(paths, &MapAllInfo::paths); }

int MapStore::deletePaths(const std::vector<Header>& headers) { return delete_all(headers, &MapAllInfo::paths); }

int MapStore::add_areas(const std::vector<MapVirtualArea>& areas) { return add_all(areas, &MapAllInfo::virtual_areas); }

int MapStore::delete_areas(const std::vector<Header>& headers) { return delete_all(headers, &MapAllInfo::virtual_areas); }

int MapStore::put_grid(MapInfo grid) {
    if (!grid_map_valid(grid) || grid.format != tolv_interface::MapFormat::OCCUPANCY_GRID) return status::kInvalidArgument;
    Staged staged;
    // Creates an empty entry, which stays without objects if the map is new.
    MapAllInfo& map = staged[grid.header.id];
    if (auto it = maps_.find(grid.header.id); it != maps_.end()) {
        // What is placed on the map stays; its old grid is replaced, not copied.
        map.stations = it->second->stations;
        map.paths = it->second->paths;
        map.virtual_areas = it->second->virtual_areas;
    }
    // A map's own header names itself as its map. Both ids must be read before the grid is moved.
    grid.header.map_id = grid.header.id;
    map.map = std::move(grid);
    return commit(staged);
}

int MapStore::put_all(MapAllInfo all) {
    if (!grid_map_valid(all.map) || all.map.format != tolv_interface::MapFormat::OCCUPANCY_GRID)
        return status::kInvalidArgument;
    if (int rc = validate_map_objects(all); rc != status::kOk) return rc;
    all.map.header.map_id = all.map.header.id;
    Staged staged;
    // The key is copied before the map is moved from, since a pair builds its first member first.
    staged.emplace(all.map.header.id, std::move(all));
    return commit(staged);
}

int MapStore::erase(const std::string& map_id) {
    if (map_id.empty() || !maps_.count(map_id)) return status::kNotFound;
    // Refusing the current map keeps current_ from naming a map that is gone.
    if (map_id == current_) return status::kNotAllowed;
    if (!store(map_id, nullptr)) return status::kStorageFailed;
    maps_.erase(map_id);
    ++revision_;
    return status::kOk;
}

int MapStore::clear_objects(const std::string& map_id) {
    return transact([&](const Getter& get) {
        // An empty id is refused here; get would resolve it to the current map and clear that one.
        MapAllInfo* map = map_id.empty() ? nullptr : get(map_id);
        if (!map) return status::kNotFound;
        map->stations.clear();
        map->paths.clear();
        map->virtual_areas.clear();
        return status::kOk;
    });
}

int MapStore::make_current(const std::string& map_id) {
    if (map_id.empty() || !maps_.count(map_id)) return status::kNotFound;
    current_ = map_id;
    // No map's content changed, but the bump lets caches that compare the revision notice the
    // switch.
    ++revision_;
    return status::kOk;
}

}  // namespace tolv_sim
