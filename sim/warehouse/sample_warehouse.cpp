/*
 * Builds the sample warehouse as plain data and installs it in a controller. The small helpers
 * fill in the records for the grid, stations, paths and areas, and sample_warehouse() assembles
 * them in one frame of metres with its origin at the grid's corner. install_sample_warehouse()
 * hands the result to the controller, then switches to the map if it is not the current one.
 */
#include "sample_warehouse.hpp"

#include <array>
#include <cmath>

#include "tolv_interface/codes.hpp"

namespace tolv_sim {

using namespace tolv_interface;

namespace {

constexpr double kResolution = 0.05;
// Extent in metres. Racks, stations, paths and areas are given in the same frame, so a change here
// must keep them inside it.
constexpr double kWidth = 40.0, kHeight = 24.0;
constexpr double kPi = 3.14159265358979323846;

// Racks: x0, y0, x1, y1 in metres. Aisles between them run along y = 8.1
// and y = 13.1.
constexpr std::array<std::array<double, 4>, 6> kRacks = {{
    {8, 5, 16, 6.2}, {20, 5, 28, 6.2},      //
    {8, 10, 16, 11.2}, {20, 10, 28, 11.2},  //
    {8, 15, 16, 16.2}, {20, 15, 28, 16.2},  //
}};

tolv_interface::Header header(const std::string& id) {
    tolv_interface::Header h{};
    h.id = id;
    h.name = "sample";
    h.map_id = kSampleWarehouseId;
    h.error_code = -1;
    return h;
}

tolv_interface::MapInfo grid() {
    tolv_interface::MapInfo m{};
    m.header = header(kSampleWarehouseId);
    m.resolution = kResolution;
    // Rounded rather than truncated, because 0.05 has no exact binary form and a quotient just
    // below a whole number would lose a column. The grid is 800 by 480 cells.
    m.width = static_cast<uint32_t>(std::lround(kWidth / kResolution));
    m.height = static_cast<uint32_t>(std::lround(kHeight / kResolution));
    m.origin = {0.0, 0.0, 0.0};
    m.format = tolv_interface::MapFormat::OCCUPANCY_GRID;
    m.data.assign(size_t(m.width) * m.height, 0);
    for (uint32_t r = 0; r < m.height; ++r)
        for (uint32_t c = 0; c < m.width; ++c) {
            // The cell's centre decides whether it belongs to a rack. For a rack from x = 8 to 16,
            // column 159 has its centre at 7.975 and stays free, while columns 160 to 319 are
            // filled.
            const double x = (c + 0.5) * kResolution, y = (r + 0.5) * kResolution;
            // Written as r + 2 >= height, not r >= height - 2, so the unsigned arithmetic cannot
            // wrap below zero on a tiny grid.
            bool wall = r < 2 || c < 2 || r + 2 >= m.height || c + 2 >= m.width;  // 10 cm outer walls
            for (const auto& rack : kRacks) wall |= x >= rack[0] && x <= rack[2] && y >= rack[1] && y <= rack[3];
            // Cells are stored row by row from y = 0 upwards. The cast comes before the
            // multiplication so that the index is computed in size_t.
            if (wall) m.data[size_t(r) * m.width + c] = 100;
        }
    return m;
}

tolv_interface::StationMark station(const std::string& id, double x, double y, double yaw,
                                    const std::string& type = "") {
    return {header(id), type, {x, y, yaw}};
}

// The path's id is made from its ends, for example W1-W2, so a second path between the same
// stations in the same direction would get the same id. By default a path is a straight line, open
// both ways, with a max_speed of 0.
tolv_interface::PathStation path(const std::string& from, const std::string& to,
                                 tolv_interface::PathShape shape = tolv_interface::PathShape::LINE,
                                 std::vector<tolv_interface::Point2d> control = {}, bool one_way = false,
                                 double max_speed = 0.0) {
    // `control` was taken by value, so it can be moved into the result without another copy.
    return {header(from + "-" + to), shape, one_way, max_speed, from, to, std::move(control)};
}

tolv_interface::MapVirtualArea area(const std::string& id, tolv_interface::MapVirtualAreaType type,
                                    std::vector<tolv_interface::Point2d> vertex, double width_speed) {
    return {header(id), type, tolv_interface::MapVirtualAreaShape::POLYGON, width_speed, std::move(vertex)};
}

}  // namespace

// Paths refer to stations by id, so renaming a station means changing the paths that name it as
// well. Yaw is in radians: kPi / 2 faces along +y and kPi along -x.
tolv_interface::MapAllInfo sample_warehouse() {
    using tolv_interface::PathShape;
    tolv_interface::MapAllInfo all{};
    all.map = grid();
    // The charging station stands 1.5 m in front of the west wall, facing it.
    all.stations = {
        station("charger", 1.6, 12.0, kPi, "charging"),
        station("W1", 4, 3, kPi / 2),   station("W2", 4, 8.1, kPi / 2),  station("W3", 4, 13.1, kPi / 2),
        station("W4", 4, 18.6, 0),      station("P1", 12, 8.1, 0),       station("P2", 24, 8.1, 0),
        station("P3", 12, 13.1, 0),     station("P4", 24, 13.1, 0),      station("E1", 32, 3, kPi / 2),
        station("E2", 32, 8.1, kPi / 2), station("E3", 32, 13.1, kPi / 2), station("E4", 32, 18.6, 0),
        station("dispatch", 36.5, 21.5, kPi / 2),
    };
    // The control points depend on the shape: lines have none, the curve from the charger has one,
    // the one from W4 to E4 has two, and the arc has one.
    all.paths = {
        path("charger", "W3", PathShape::BEZIER, {{3.0f, 12.0f}}, false, 0.5),
        path("W1", "W2"), path("W2", "W3"), path("W3", "W4"),
        path("E1", "E2"), path("E2", "E3"), path("E3", "E4"),
        path("W1", "E1"),
        path("W2", "P1"), path("P1", "P2"), path("P2", "E2"),
        // The middle aisle is one-way, eastbound.
        path("W3", "P3", PathShape::LINE, {}, true), path("P3", "P4", PathShape::LINE, {}, true),
        path("P4", "E3", PathShape::LINE, {}, true),
        path("W4", "E4", PathShape::BEZIER, {{12.0f, 21.0f}, {24.0f, 21.0f}}),
        path("E4", "dispatch", PathShape::ARC, {{35.2f, 19.4f}}),
    };
    // The slow area covers the charger and the start of its path up to x = 3.5. The obstacle
    // begins at x = 35, 3 m east of the E stations, so no path runs through it.
    all.virtual_areas = {
        area("charger-approach", tolv_interface::MapVirtualAreaType::SLOW_DOWN, {{0, 10}, {3.5f, 10}, {3.5f, 14}, {0, 14}},
             0.3),
        area("maintenance-pit", tolv_interface::MapVirtualAreaType::OBSTACLE,
             {{35, 6}, {38, 6}, {38, 10}, {35, 10}}, 0.0),
    };
    return all;
}

// Returns the first status that is not kOk, so a refused map is never switched to. Running it
// again when the sample is already the current map updates the map and skips the switch.
int install_sample_warehouse(Controller& controller) {
    tolv_interface::Header command{};
    command.id = "install-sample-warehouse";
    command.error_code = -1;
    if (const int rc = controller.setGridMapAllInfo(sample_warehouse(), command); rc != tolv_interface::status::kOk)
        return rc;
    if (controller.getCurrentMapHeader().id == kSampleWarehouseId) return tolv_interface::status::kOk;
    if (const int rc = controller.switchMap(header(kSampleWarehouseId)); rc != tolv_interface::status::kOk) return rc;
    // The function advances the time itself, so the switch can finish before it returns, without a
    // tick thread. Two seconds leave a margin over the one that is needed.
    controller.step(2.0);  // the switch takes a second of simulated time
    // An accepted switch is not yet a finished one, so success is judged by the map the controller
    // now reports.
    return controller.getCurrentMapHeader().id == kSampleWarehouseId ? tolv_interface::status::kOk
                                                                     : tolv_interface::status::kInternalError;
}

}  // namespace tolv_sim
