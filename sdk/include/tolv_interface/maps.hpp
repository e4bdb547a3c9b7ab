/*
 * Describes a map and what lies on it: the image or grid itself, stations, the paths that join
 * them and virtual areas. MapAllInfo gathers the four kinds into one value, while the other
 * records also travel singly or in vectors through TolvInterface. Paths refer to stations by
 * string identifier and not by pointer, so the records can be copied freely, but nothing here
 * checks that a named station exists. Copies are deep and include the map bytes, which is why the
 * operations take these records by const reference.
 */
#pragma once
// Maps and the objects placed on them.
#include <cstdint>
#include <string>
#include <vector>

#include "tolv_interface/enums.hpp"
#include "tolv_interface/identity.hpp"

namespace tolv_interface {

// One type serves both map formats, and only the format field tells them apart. The compiler
// therefore cannot catch a PNG map handed to the grid operation, so set format to match data.
struct MapInfo {
    Header header;
    double resolution;
    uint32_t width;
    uint32_t height;
    Pose2d origin;
    MapFormat format;
    // The elements are signed: a byte 0xC8 reads as -56, not 200. Cast to uint8_t before treating
    // the contents as raw bytes.
    std::vector<int8_t> data;
};

struct StationMark {
    Header header;
    std::string type;
    Pose2d pose;
};

// The start and end are named by station identifier, so deleting or renaming a station affects a
// path without touching this record. The controller has the code kStationInUse for a station that
// a path still needs.
struct PathStation {
    Header header;
    PathShape shape;
    bool use_direction;
    double max_speed;
    std::string start_station_id;
    std::string end_station_id;
    // Point2d holds floats, whereas station poses hold doubles. Near 1000 m neighbouring floats
    // are about 0.00006 m apart, so a station coordinate copied into a control point may not
    // compare equal to the original.
    std::vector<Point2d> control_points;
};

// The same layout is used for every type and shape, so vertex has no fixed length and the record
// does not check that the number of points suits the shape.
struct MapVirtualArea {
    Header header;
    MapVirtualAreaType type;
    MapVirtualAreaShape shape;
    double width_speed;
    std::vector<Point2d> vertex;
};

// An aggregate that owns everything it holds: copying it copies the map data and all three
// vectors. The same type is returned by both get...AllInfo operations and accepted by both
// set...AllInfo operations, with map.format as the only mark of which kind it is.
struct MapAllInfo {
    MapInfo map;
    std::vector<StationMark> stations;
    std::vector<PathStation> paths;
    std::vector<MapVirtualArea> virtual_areas;
};

}  // namespace tolv_interface
