/*
 * Adds the station, path, map and virtual-area methods to the Python client class, each a direct
 * binding of one TolvInterface member with no code in between. A Python call has its arguments
 * converted to native values, runs the member, and has the result converted back. Where a
 * signature uses standard containers, pybind11/stl.h supplies the conversion by copying, so
 * appending to a returned list changes nothing on the native side. Without that include such
 * bindings would still compile, but calling them would raise a TypeError.
 */
#include "client/stations_and_maps.hpp"

#include <pybind11/stl.h>

namespace tolv_binding {

namespace py = pybind11;
using tolv_interface::TolvInterface;

// pybind11 evaluates default values while def runs, so defaults.command_header must already be
// convertible to Python when this function is called; the stored object then serves the calls that
// omit the argument. In the same way, add_cp_station_use_charging_board(header) passes 1.5 for
// dis_station_board. The py::arg names are part of the Python interface, since programs may pass
// them as keywords, and their plurals differ: station_headers, but paths_header and
// virtual_areas_header.
void register_station_path_map_operations(ClientClass& cls, const DefaultArguments& defaults) {
    // Stations
    cls.def("get_all_stations", &TolvInterface::getAllStations)
        .def("add_station", &TolvInterface::addStation, py::arg("station"))
        .def("add_stations", &TolvInterface::addStations, py::arg("stations"))
        .def("add_cp_station_use_charging_board", &TolvInterface::addCPStationUseChargingBoard,
             py::arg("station_header"), py::arg("dis_station_board") = 1.5)
        .def("delete_station", &TolvInterface::deleteStation, py::arg("station_header"))
        .def("delete_stations", &TolvInterface::deleteStations, py::arg("station_headers"));
    // Paths
    cls.def("get_all_paths", &TolvInterface::getAllPaths)
        .def("get_current_path", &TolvInterface::getCurrentPath)
        .def("generate_path", &TolvInterface::generatePath, py::arg("path_station"))
        .def("generate_paths", &TolvInterface::generatePaths, py::arg("paths_station"))
        .def("delete_path", &TolvInterface::deletePath, py::arg("path_header"))
        .def("delete_paths", &TolvInterface::deletePaths, py::arg("paths_header"));
    // Maps
    cls.def("get_map_list", &TolvInterface::getMapList)
        .def("get_current_map_header", &TolvInterface::getCurrentMapHeader)
        .def("get_grid_map_from_agv", &TolvInterface::getGridMapFromAgv, py::arg("map_header"))
        .def("get_base64_png_map_from_agv", &TolvInterface::getBase64PngMapFromAgv, py::arg("map_header"))
        .def("send_grid_map_to_agv", &TolvInterface::sendGridMapToAgv, py::arg("map"))
        .def("send_base64_png_map_to_agv", &TolvInterface::sendBase64PngMapToAgv, py::arg("map"))
        .def("save_map", &TolvInterface::saveMap, py::arg("map_header"))
        .def("switch_map", &TolvInterface::switchMap, py::arg("map_header"))
        .def("delete_map", &TolvInterface::deleteMap, py::arg("map_header"));
    // Virtual areas
    cls.def("get_all_map_virtual_area", &TolvInterface::getAllMapVirtualArea)
        .def("add_map_virtual_area", &TolvInterface::addMapVirtualArea, py::arg("map_virtual_area"))
        .def("add_map_virtual_areas", &TolvInterface::addMapVirtualAreas, py::arg("map_virtual_areas"))
        .def("delete_map_virtual_area", &TolvInterface::deleteMapVirtualArea, py::arg("virtual_area_header"))
        .def("delete_map_virtual_areas", &TolvInterface::deleteMapVirtualAreas, py::arg("virtual_areas_header"));
    // A map with all of its stations, paths and virtual areas
    cls.def("get_grid_map_all_info", &TolvInterface::getGridMapAllInfo, py::arg("map_header"))
        .def("get_png_map_all_info", &TolvInterface::getPngMapAllInfo, py::arg("map_header"))
        .def("set_grid_map_all_info", &TolvInterface::setGridMapAllInfo, py::arg("map_all_info"),
             py::arg("command_header") = defaults.command_header)
        .def("set_png_map_all_info", &TolvInterface::setPngMapAllInfo, py::arg("map_all_info"),
             py::arg("command_header") = defaults.command_header)
        .def("delete_map_all_info", &TolvInterface::deleteMapAllInfo, py::arg("map_header"));
}

}  // namespace tolv_binding
