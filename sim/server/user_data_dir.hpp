#pragma once
// Where tolv-sim keeps its data when started without --data-dir or --empty:
// a copy of the sample warehouse in the user's data folder, made on first
// start, so that a plain `tolv-sim` has a map to drive on and keeps what is
// changed on it.
#include <filesystem>

namespace tolv_sim {

// The sample warehouse shipped with tolv-sim: <executable's
// directory>/../share/tolv-sim/warehouse when installed, else the one the
// build wrote. Throws std::runtime_error if neither holds a warehouse.
std::filesystem::path sample_warehouse_dir();

// ${XDG_DATA_HOME:-$HOME/.local/share}/tolv-sim/warehouse, copied from
// sample_warehouse_dir() if it does not exist yet. Throws std::runtime_error
// (or std::filesystem::filesystem_error) if there is no home or the copy
// fails; a failed copy leaves no half-made folder behind.
std::filesystem::path user_warehouse_dir();

}  // namespace tolv_sim
