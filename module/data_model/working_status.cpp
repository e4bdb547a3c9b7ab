/*
 * Defines the Python class that gathers the progress of the map, running-mode and relocation
 * commands in one record, with a separate status for each command.
 */
#include "data_model/working_status.hpp"

#include "tolv_interface/working_status.hpp"

namespace tolv_binding {

using tolv_interface::AsyncInterfaceResultStatus;

// Twelve status fields stand beside the header, so one command's state can be read without
// disturbing another's. The fields with all in their names concern a map together with its
// stations, paths and virtual areas; get_png_map_status and its like concern the map alone.
// Reading a field sends no request, so a waiting loop must fetch the record anew each round.
void register_async_interface_result_status(py::module_& m) {
    record_class<AsyncInterfaceResultStatus>(m, "AsyncInterfaceResultStatus")
        .def_readwrite("header", &AsyncInterfaceResultStatus::header)
        .def_readwrite("save_map_status", &AsyncInterfaceResultStatus::save_map_status)
        .def_readwrite("switch_map_status", &AsyncInterfaceResultStatus::switch_map_status)
        .def_readwrite("change_running_mode_status", &AsyncInterfaceResultStatus::change_running_mode_status)
        .def_readwrite("relocation_status", &AsyncInterfaceResultStatus::relocation_status)
        .def_readwrite("get_grid_map_status", &AsyncInterfaceResultStatus::get_grid_map_status)
        .def_readwrite("send_grid_map_status", &AsyncInterfaceResultStatus::send_grid_map_status)
        .def_readwrite("get_png_map_status", &AsyncInterfaceResultStatus::get_png_map_status)
        .def_readwrite("send_png_map_status", &AsyncInterfaceResultStatus::send_png_map_status)
        .def_readwrite("set_png_all_status", &AsyncInterfaceResultStatus::set_png_all_status)
        .def_readwrite("get_png_all_status", &AsyncInterfaceResultStatus::get_png_all_status)
        .def_readwrite("set_grid_all_status", &AsyncInterfaceResultStatus::set_grid_all_status)
        .def_readwrite("get_grid_all_status", &AsyncInterfaceResultStatus::get_grid_all_status);
}

}  // namespace tolv_binding
