#pragma once
// The controller's data directory (ControllerOptions::data_dir):
//   maps/map-<hex of the map id>.json   one MapAllInfo per map (record_json.hpp)
//   maps/map-sha256-<hex>.json          the same, for an id too long to spell
//                                       out in a file name (the id is inside)
//   parameters.json                      the parameters file, as set
//   controller.json                      {"current_map", "name", "leave_board_target"}
// Map identifiers are encoded in file names, so no identifier can name a
// path of its own. Every file is replaced atomically (atomic_file.hpp), and
// every save reports whether it reached the disk: callers change nothing in
// memory when it did not. Files that cannot be read, are larger than a
// message may be, or hold an inconsistent map are reported and skipped,
// never half-loaded.
#include <optional>
#include <string>
#include <vector>

#include "controller/reporter.hpp"
#include "tolv_interface/maps.hpp"

namespace tolv_sim {

struct ControllerRecord {
    std::string current_map;
    std::string name;
    tolv_interface::Header leave_board_target{};
};

class DataDir {
public:
    // An empty path keeps everything in memory.
    DataDir(std::string path, Reporter& reporter);

    bool enabled() const { return !path_.empty(); }
    std::vector<tolv_interface::MapAllInfo> load_maps();
    std::optional<std::string> load_parameters();
    std::optional<ControllerRecord> load_controller();

    // Each returns false, after a log line, when the disk was not changed as
    // asked; always true in memory-only mode.
    bool save_map(const std::string& map_id, const tolv_interface::MapAllInfo* map);  // null: delete
    bool save_parameters(const std::string& text);
    bool save_controller(const ControllerRecord& record);

private:
    bool write(const std::string& directory, const std::string& name, const std::string& content);
    // The content of a file, or empty (after a log line unless it is missing).
    std::optional<std::string> read(const std::string& path);

    std::string path_;
    Reporter& reporter_;
};

std::string map_file_name(const std::string& map_id);

}  // namespace tolv_sim
