#pragma once
// Stations, paths, maps, virtual areas and a map with all of them.
#include "client/client_class.hpp"
#include "client/default_arguments.hpp"

namespace tolv_binding {

void register_station_path_map_operations(ClientClass& cls, const DefaultArguments& defaults);

}  // namespace tolv_binding
