#pragma once
// Where tolv-sim keeps its data when started without --data-dir or --empty:
// a copy of the sample warehouse in the user's data folder, made on first
// start, so that a plain `tolv-sim` has a map to drive on and keeps what is
// changed on it.
#include <filesystem>
#include <functional>

namespace tolv_sim {

// The sample warehouse shipped with tolv-sim: <executable's
// directory>/../share/tolv-sim/warehouse when installed, else the one the
// build wrote. Throws std::runtime_error if neither holds a warehouse.
std::filesystem::path sample_warehouse_dir();

// The user's data folder from the values of XDG_DATA_HOME and HOME (null
// when unset): XDG_DATA_HOME if it is an absolute path (a relative one is
// ignored, as the XDG base-directory convention says), else
// $HOME/.local/share. Throws std::runtime_error if neither gives one.
std::filesystem::path user_data_home(const char* xdg_data_home, const char* home);

// Fills `target` with a copy of sample() if it is missing or an empty
// folder; a folder with anything in it is served as it is. Throws
// std::runtime_error naming the path if it is a dangling symbolic link or
// not a folder, and std::filesystem::filesystem_error if the copy fails.
// The copy is made under a name of its own and renamed into place, so that
// an interrupted copy is never taken for the warehouse and, of two
// simulators starting at once, the second uses the first one's.
std::filesystem::path seed_with_sample(const std::filesystem::path& target,
                                       const std::function<std::filesystem::path()>& sample);

// seed_with_sample() at <data_home>/tolv-sim/warehouse; the same errors for
// tolv-sim there.
std::filesystem::path prepare_user_warehouse(const std::filesystem::path& data_home,
                                             const std::function<std::filesystem::path()>& sample);

// prepare_user_warehouse() in the user's data folder, from the sample
// warehouse.
std::filesystem::path user_warehouse_dir();

// <user's data folder>/tolv-sim/fleet, the folder of a fleet's vehicle
// folders when no --data-dir is given, made if it is missing (the
// errors of ensure_folder, folder_checks.hpp).
std::filesystem::path user_fleet_dir();

}  // namespace tolv_sim
