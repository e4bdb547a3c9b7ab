#include "data_model/maps.hpp"

#include "exposure.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_binding {

using namespace tolv_interface;

void register_map_info(py::module_& m) {
    record_class<MapInfo>(m, "MapInfo")
        .def_readwrite("header", &MapInfo::header)
        .def_readwrite("resolution", &MapInfo::resolution)
        .def_readwrite("width", &MapInfo::width)
        .def_readwrite("height", &MapInfo::height)
        .def_readwrite("origin", &MapInfo::origin)
        .def_readwrite("format", &MapInfo::format)
        .def_readwrite("data", &MapInfo::data);
}

// Both names are the MapInfo class itself; which encoding a map holds is told
// by its format field.
void register_map_info_aliases(py::module_& m) {
    m.attr("OccupancyGridMap") = m.attr("MapInfo");
    m.attr("Base64PngMap") = m.attr("MapInfo");
}

// Registered before the element types of its lists; their signature lines
// therefore show the native names, while conversion at run time finds them.
void register_map_all_info(py::module_& m) {
    auto cls = record_class<MapAllInfo>(m, "MapAllInfo");
    cls.def_readwrite("map", &MapAllInfo::map);
    def_record_list(cls, "stations", &MapAllInfo::stations);
    def_record_list(cls, "paths", &MapAllInfo::paths);
    def_record_list(cls, "virtual_areas", &MapAllInfo::virtual_areas);
}

void register_station_mark(py::module_& m) {
    record_class<StationMark>(m, "StationMark")
        .def_readwrite("header", &StationMark::header)
        .def_readwrite("type", &StationMark::type)
        .def_readwrite("pose", &StationMark::pose);
}

void register_path_station(py::module_& m) {
    auto cls = record_class<PathStation>(m, "PathStation");
    cls.def_readwrite("header", &PathStation::header)
        .def_readwrite("shape", &PathStation::shape)
        .def_readwrite("use_direction", &PathStation::use_direction)
        .def_readwrite("max_speed", &PathStation::max_speed)
        .def_readwrite("start_station_id", &PathStation::start_station_id)
        .def_readwrite("end_station_id", &PathStation::end_station_id);
    def_record_list(cls, "control_points", &PathStation::control_points);
}

void register_map_virtual_area(py::module_& m) {
    auto cls = record_class<MapVirtualArea>(m, "MapVirtualArea");
    cls.def_readwrite("header", &MapVirtualArea::header)
        .def_readwrite("type", &MapVirtualArea::type)
        .def_readwrite("shape", &MapVirtualArea::shape)
        .def_readwrite("width_speed", &MapVirtualArea::width_speed);
    def_record_list(cls, "vertex", &MapVirtualArea::vertex);
}

}  // namespace tolv_binding
