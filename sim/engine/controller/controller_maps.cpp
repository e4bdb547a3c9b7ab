// Stations, paths, maps, virtual areas and whole map contents.
#include <cmath>

#include "controller/controller_state.hpp"
#include "planning/nav_planner.hpp"
#include "storage/base64.hpp"
#include "storage/png_map.hpp"
#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {

Grid grid_of(const MapInfo& map) { return {map.width, map.height, map.data}; }

// Takes its own copy, since stored maps are shared and must not change. The cells are encoded
// before the text overwrites them; header and size stay as they were.
MapInfo as_png(MapInfo map) {
    const std::string text = encode_base64(encode_png(grid_of(map)));
    map.format = MapFormat::BASE64_PNG;
    map.data.assign(text.begin(), text.end());
    return map;
}

// The grid a BASE64_PNG map carries; empty if its data is not a Base64 PNG
// or does not match a stated size.
std::optional<MapInfo> from_png(const MapInfo& map) {
    if (map.format != MapFormat::BASE64_PNG) return std::nullopt;
    const auto bytes = decode_base64(std::string(map.data.begin(), map.data.end()));
    if (!bytes) return std::nullopt;
    // The cell limit is handed to the decoder, so an image beyond it is refused there instead of
    // after it has been unpacked.
    const auto grid = decode_png(*bytes, kMaxMapCells);
    if (!grid) return std::nullopt;
    // A size of 0 means "not stated". Width 0 with height 200 accepts an image of any width that
    // is 200 high.
    if ((map.width != 0 && map.width != grid->width) || (map.height != 0 && map.height != grid->height))
        return std::nullopt;
    // Starts from the received map to keep its header and other fields; format, size and data are
    // then replaced by what the image holds.
    MapInfo result = map;
    result.format = MapFormat::OCCUPANCY_GRID;
    result.width = grid->width;
    result.height = grid->height;
    result.data = grid->cells;
    return result;
}

}  // namespace

// ---- Stations

std::vector<StationMark> Controller::getAllStations() {
    const MapAllInfo* map = state_->maps.current();
    return map ? map->stations : std::vector<StationMark>{};
}

// The single forms wrap their argument in a list, so one item and many pass the same checks.
int Controller::addStation(const StationMark& station) { return addStations({station}); }

int Controller::addStations(const std::vector<StationMark>& stations) { return state_->maps.addStations(stations); }

int Controller::addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_board) {
    State& s = *state_;
    // At a distance up to the radius, the vehicle's body would touch the board while standing at
    // the station. Beyond kBoardSearchRange, go_to_board would not find the board from the
    // station.
    if (station_header.id.empty() || !std::isfinite(dis_station_board) ||
        dis_station_board <= s.settings.vehicle.radius || dis_station_board > kBoardSearchRange)
        return status::kInvalidArgument;
    if (!s.maps.current()) return status::kNotFound;
    // Measured from the vehicle along its heading, so it has to face the board when this is
    // called.
    const auto board = distance_ahead(s.world(), s.pose, kBoardSearchRange);
    if (!board) return status::kNoChargingBoard;
    // The station is where the vehicle's centre stands dis_station_board in
    // front of the board, facing it.
    const double back = *board - dis_station_board;
    StationMark station{};
    station.header = station_header;
    // Whatever map the request names, the station belongs to the current one, where the board was
    // measured.
    station.header.map_id = s.maps.current_id();
    station.type = kChargingStationType;
    // A board 1.5 ahead and a wanted distance of 1.0 put the station 0.5 in front of the vehicle;
    // a board 0.8 ahead puts it 0.2 behind. The vehicle's yaw is kept, so the station faces the
    // board.
    station.pose = {s.pose.x + back * std::cos(s.pose.yaw), s.pose.y + back * std::sin(s.pose.yaw), s.pose.yaw};
    return s.maps.addStations({station});
}

int Controller::deleteStation(const Header& station_header) { return deleteStations({station_header}); }

int Controller::deleteStations(const std::vector<Header>& station_headers) {
    return state_->maps.deleteStations(station_headers);
}

// ---- Paths

std::vector<PathStation> Controller::getAllPaths() {
    const MapAllInfo* map = state_->maps.current();
    return map ? map->paths : std::vector<PathStation>{};
}

PathStation Controller::getCurrentPath() {
    // Null when there is no current path; the caller then gets an empty one.
    const PathStation* path = state_->navigation.current_path();
    if (path) return *path;
    return PathStation{};
}

int Controller::generatePath(const PathStation& path_station) { return generatePaths({path_station}); }

int Controller::generatePaths(const std::vector<PathStation>& paths_station) {
    return state_->maps.add_paths(paths_station);
}

int Controller::deletePath(const Header& path_header) { return deletePaths({path_header}); }

int Controller::deletePaths(const std::vector<Header>& paths_header) { return state_->maps.deletePaths(paths_header); }

// ---- Maps

std::vector<Header> Controller::getMapList() { return state_->maps.headers(); }

Header Controller::getCurrentMapHeader() {
    const MapAllInfo* map = state_->maps.current();
    if (map) return map->map.header;
    return Header{};
}

namespace {
// The map a request names; an empty identifier means the current map.
std::shared_ptr<const MapAllInfo> requested(const MapStore& maps, const Header& h) {
    return maps.share(h.id.empty() ? maps.current_id() : h.id);
}

// The answer to a get for an unknown map: the requested header and no cells.
MapInfo missing_map(const Header& h) {
    MapInfo none{};
    none.header = h;
    return none;
}

// The map a get names, with the transfer reported; null if unknown.
std::shared_ptr<const MapAllInfo> fetch(Controller::State& s, const Header& h, AsyncKind kind) {
    // The map itself is returned at once. Only the reported transfer takes kMapTransferSeconds,
    // and with nullptr it has no work to do at its end.
    auto map = requested(s.maps, h);
    if (map) s.async.start(kind, h, kMapTransferSeconds, nullptr);
    else s.async.fail(kind, h);
    return map;
}
}  // namespace

// Dereferencing is fine for an unknown map too, as share_grid_map then returns a placeholder, not
// null.
MapInfo Controller::getGridMapFromAgv(const Header& map_header) { return *share_grid_map(map_header); }

std::shared_ptr<const MapInfo> Controller::share_grid_map(const Header& map_header) {
    auto map = fetch(*state_, map_header, AsyncKind::kGetGridMap);
    if (!map) return std::make_shared<const MapInfo>(missing_map(map_header));
    // The pointer leads to the grid but owns the whole MapAllInfo, so the grid stays valid for as
    // long as the caller holds it, with no copy.
    return {map, &map->map};  // shares the stored map's ownership
}

MapInfo Controller::getBase64PngMapFromAgv(const Header& map_header) {
    const auto map = fetch(*state_, map_header, AsyncKind::kGetPngMap);
    return map ? as_png(map->map) : missing_map(map_header);
}

namespace {
// Stores a map, moved in, and reports the transfer; the first map ever
// becomes current. `header` is the map's own.
int store_grid(Controller::State& s, std::optional<MapInfo> grid, const Header& header, AsyncKind kind) {
    // An empty `grid` is a PNG that did not decode; it is refused without touching the store. Once
    // the grid is moved out, only `header` still names the map, hence the separate parameter.
    const int rc = grid ? s.maps.put_grid(std::move(*grid)) : status::kInvalidArgument;
    if (rc != status::kOk) {
        s.async.fail(kind, header);
        return rc;
    }
    // Only after the map is stored, so a refused one cannot become current.
    s.adopt_first_map(header.id);
    s.async.start(kind, header, kMapTransferSeconds, nullptr);
    return rc;
}
}  // namespace

int Controller::sendGridMapToAgv(const MapInfo& map) { return take_grid_map(map); }

int Controller::take_grid_map(MapInfo map) {
    // Copied first, because the map is moved away in the call below.
    const Header header = map.header;
    return store_grid(*state_, std::move(map), header, AsyncKind::kSendGridMap);
}

int Controller::sendBase64PngMapToAgv(const MapInfo& map) {
    return store_grid(*state_, from_png(map), map.header, AsyncKind::kSendPngMap);
}

// Returns once the saving has begun; the map enters the store when kSaveMapSeconds have passed.
// The grid is copied now, so what mapping adds after this call is not in the saved map.
int Controller::saveMap(const Header& map_header) {
    State& s = *state_;
    if (s.mode != RunningMode::MAPPING) return status::kNotAllowed;
    if (map_header.id.empty()) return status::kInvalidArgument;
    if (s.async.running(AsyncKind::kSaveMap)) return status::kBusy;
    const MapAllInfo* frame = s.maps.current();  // MAPPING began on it: its geometry frames the new map
    if (!frame) return status::kNotFound;
    MapInfo built = frame->map;
    built.header = map_header;
    built.header.map_id = map_header.id;
    built.header.stamp = s.now();
    built.data = s.mapping_grid;
    // `built` is captured by value because it must outlive this call. `s` can be a reference,
    // since the state holds `async` itself. A store that refuses the map makes the callback return
    // false.
    s.async.start(AsyncKind::kSaveMap, map_header, kSaveMapSeconds,
                  [&s, built] { return s.maps.put_grid(built) == status::kOk; });
    return status::kOk;
}

int Controller::switchMap(const Header& map_header) {
    State& s = *state_;
    if (s.mode != RunningMode::NAVIGATE && s.mode != RunningMode::MAINTAIN && s.mode != RunningMode::STOP)
        return status::kNotAllowed;
    if (!s.maps.find(map_header.id)) return status::kNotFound;
    if (s.moving() || s.async.running(AsyncKind::kSwitchMap)) return status::kBusy;
    // The callback runs after this call has returned, so it needs its own copy of the identifier.
    const std::string id = map_header.id;
    // The checks above hold for the start only. The map and the floor are tested again when the
    // time is up, and until then the old map stays current.
    s.async.start(AsyncKind::kSwitchMap, map_header, kSwitchMapSeconds, [&s, id] {
        // Another vehicle may stand on the new map where this one stands.
        if (!s.maps.find(id) || !s.free_on_floor(id, position(s.pose))) return false;
        return s.change_controller_record([&](ControllerRecord& record) { record.current_map = id; }) == status::kOk;
    });
    return status::kOk;
}

int Controller::deleteMap(const Header& map_header) {
    // Refuses to delete any map during a switch, so the one being switched to cannot vanish.
    if (state_->async.running(AsyncKind::kSwitchMap)) return status::kBusy;
    // The identifier is passed on as it is: unlike in the gets, an empty one is not replaced here
    // by the current map's.
    return state_->maps.erase(map_header.id);
}

// ---- Virtual areas

std::vector<MapVirtualArea> Controller::getAllMapVirtualArea() {
    const MapAllInfo* map = state_->maps.current();
    return map ? map->virtual_areas : std::vector<MapVirtualArea>{};
}

int Controller::addMapVirtualArea(const MapVirtualArea& map_virtual_area) {
    return addMapVirtualAreas({map_virtual_area});
}

int Controller::addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas) {
    return state_->maps.add_areas(map_virtual_areas);
}

int Controller::deleteMapVirtualArea(const Header& virtual_area_header) {
    return deleteMapVirtualAreas({virtual_area_header});
}

int Controller::deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header) {
    return state_->maps.delete_areas(virtual_areas_header);
}

// ---- A map with all of its stations, paths and areas

namespace {
MapAllInfo missing_all(const Header& h) {
    MapAllInfo none{};
    none.map = missing_map(h);
    return none;
}

// Stores a map with everything on it, moved in, and reports the transfer;
// the first map ever becomes current. Nothing (a PNG that did not decode) is
// refused.
int store_all(Controller::State& s, std::optional<MapAllInfo> all, const Header& h, AsyncKind kind) {
    // Read before the move below empties `all`. It is the map's own identifier, whereas `h` may be
    // the header of the command, under which the transfer is reported.
    const std::string id = all ? all->map.header.id : std::string();
    const int rc = all ? s.maps.put_all(std::move(*all)) : status::kInvalidArgument;
    if (rc != status::kOk) {
        s.async.fail(kind, h);
        return rc;
    }
    s.adopt_first_map(id);
    s.async.start(kind, h, kMapTransferSeconds, nullptr);
    return rc;
}
}  // namespace

MapAllInfo Controller::getGridMapAllInfo(const Header& map_header) { return *share_grid_map_all_info(map_header); }

std::shared_ptr<const MapAllInfo> Controller::share_grid_map_all_info(const Header& map_header) {
    auto map = fetch(*state_, map_header, AsyncKind::kGetGridAll);
    // Hands out the stored object itself, without a copy; an unknown map gets a placeholder, so
    // the result is not null.
    return map ? map : std::make_shared<const MapAllInfo>(missing_all(map_header));
}

MapAllInfo Controller::getPngMapAllInfo(const Header& map_header) {
    const auto map = fetch(*state_, map_header, AsyncKind::kGetPngAll);
    if (!map) return missing_all(map_header);
    // Only the grid is turned into text; stations, paths and areas are copied from the stored map.
    return {as_png(map->map), map->stations, map->paths, map->virtual_areas};
}

// The client's map is const, so it is copied into the parameter here; the server avoids that copy
// by calling take_grid_map_all_info itself.
int Controller::setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) {
    return take_grid_map_all_info(map_all_info, command_header);
}

int Controller::take_grid_map_all_info(MapAllInfo map_all_info, Header command_header) {
    return store_all(*state_, std::move(map_all_info), command_header, AsyncKind::kSetGridAll);
}

int Controller::setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) {
    std::optional<MapAllInfo> all;
    // If the image does not decode, `all` stays empty and store_all refuses it and reports the
    // failed transfer; the stations, paths and areas sent along are then not stored either.
    if (auto grid = from_png(map_all_info.map)) {
        all = MapAllInfo{std::move(*grid), map_all_info.stations, map_all_info.paths, map_all_info.virtual_areas};
    }
    return store_all(*state_, std::move(all), command_header, AsyncKind::kSetPngAll);
}

int Controller::deleteMapAllInfo(const Header& map_header) {
    return state_->maps.clear_objects(map_header.id);
}

}  // namespace tolv_sim
