#pragma once
// Maps and the objects placed on them, and the module aliases of MapInfo.
#include <pybind11/pybind11.h>

namespace tolv_binding {

void register_map_info(pybind11::module_& m);
void register_map_info_aliases(pybind11::module_& m);
void register_map_all_info(pybind11::module_& m);
void register_station_mark(pybind11::module_& m);
void register_path_station(pybind11::module_& m);
void register_map_virtual_area(pybind11::module_& m);

}  // namespace tolv_binding
