#include "storage/data_dir.hpp"

#include "storage/atomic_file.hpp"
#include "storage/record_json.hpp"

namespace tolv_sim {

using nlohmann::json;

namespace {
constexpr const char* kMapsDirectory = "/maps";
constexpr const char* kParametersFile = "parameters.json";
constexpr const char* kControllerFile = "controller.json";
}  // namespace

std::string map_file_name(const std::string& map_id) {
    static const char digits[] = "0123456789abcdef";
    std::string name = "map-";
    for (unsigned char c : map_id) {
        name += digits[c >> 4];
        name += digits[c & 15];
    }
    return name + ".json";
}

DataDir::DataDir(std::string path, Reporter& reporter) : path_(std::move(path)), reporter_(reporter) {
    if (!enabled()) return;
    if (!make_directories(path_ + kMapsDirectory)) {
        SIM_LOG(reporter_, LogLevel::kError, "cannot create the data directory " + path_);
        return;
    }
    remove_stale_temporaries(path_);
    remove_stale_temporaries(path_ + kMapsDirectory);
}

void DataDir::write(const std::string& directory, const std::string& name, const std::string& content) {
    if (!write_file_atomically(directory, name, content))
        SIM_LOG(reporter_, LogLevel::kError, "cannot write " + directory + "/" + name);
}

std::vector<tolv_interface::MapAllInfo> DataDir::load_maps() {
    std::vector<tolv_interface::MapAllInfo> maps;
    if (!enabled()) return maps;
    const std::string directory = path_ + kMapsDirectory;
    for (const auto& name : list_files(directory, ".json")) {
        const auto text = read_whole_file(directory + "/" + name);
        const json parsed = text ? json::parse(*text, nullptr, false) : json();
        tolv_interface::MapAllInfo map{};
        if (parsed.is_discarded() || !record_from_json(parsed, map) || map_file_name(map.map.header.id) != name) {
            SIM_LOG(reporter_, LogLevel::kError, "skipping unreadable map file " + name);
            continue;
        }
        maps.push_back(std::move(map));
    }
    return maps;
}

std::optional<std::string> DataDir::load_parameters() {
    if (!enabled()) return std::nullopt;
    return read_whole_file(path_ + "/" + kParametersFile);
}

std::optional<ControllerRecord> DataDir::load_controller() {
    if (!enabled()) return std::nullopt;
    const auto text = read_whole_file(path_ + "/" + kControllerFile);
    if (!text) return std::nullopt;
    const json parsed = json::parse(*text, nullptr, false);
    ControllerRecord record;
    if (!parsed.is_object() || !parsed.value("current_map", json("")).is_string() ||
        !parsed.value("name", json("")).is_string() ||
        !record_from_json(parsed.value("leave_board_target", json::object()), record.leave_board_target)) {
        SIM_LOG(reporter_, LogLevel::kError, std::string("skipping unreadable ") + kControllerFile);
        return std::nullopt;
    }
    record.current_map = parsed.value("current_map", "");
    record.name = parsed.value("name", "");
    return record;
}

void DataDir::saveMap(const std::string& map_id, const tolv_interface::MapAllInfo* map) {
    if (!enabled()) return;
    const std::string directory = path_ + kMapsDirectory;
    if (!map) {
        if (!remove_file_durably(directory, map_file_name(map_id)))
            SIM_LOG(reporter_, LogLevel::kError, "cannot remove the file of map '" + map_id + "'");
        return;
    }
    write(directory, map_file_name(map_id), record_to_json(*map).dump());
}

void DataDir::save_parameters(const std::string& text) {
    if (enabled()) write(path_, kParametersFile, text);
}

void DataDir::save_controller(const ControllerRecord& record) {
    if (!enabled()) return;
    const json object{{"current_map", record.current_map},
                      {"name", record.name},
                      {"leave_board_target", record_to_json(record.leave_board_target)}};
    write(path_, kControllerFile, object.dump(2));
}

}  // namespace tolv_sim
