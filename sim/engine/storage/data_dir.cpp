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

std::string mapFileName(const std::string& map_id) {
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
    if (!makeDirectories(path_ + kMapsDirectory)) {
        SIM_LOG(reporter_, LogLevel::kError, "cannot create the data directory " + path_);
        return;
    }
    removeStaleTemporaries(path_);
    removeStaleTemporaries(path_ + kMapsDirectory);
}

void DataDir::write(const std::string& directory, const std::string& name, const std::string& content) {
    if (!writeFileAtomically(directory, name, content))
        SIM_LOG(reporter_, LogLevel::kError, "cannot write " + directory + "/" + name);
}

std::vector<tolv_interface::MapAllInfo> DataDir::loadMaps() {
    std::vector<tolv_interface::MapAllInfo> maps;
    if (!enabled()) return maps;
    const std::string directory = path_ + kMapsDirectory;
    for (const auto& name : listFiles(directory, ".json")) {
        const auto text = readWholeFile(directory + "/" + name);
        const json parsed = text ? json::parse(*text, nullptr, false) : json();
        tolv_interface::MapAllInfo map{};
        if (parsed.is_discarded() || !fromJson(parsed, map) || mapFileName(map.map.header.id) != name) {
            SIM_LOG(reporter_, LogLevel::kError, "skipping unreadable map file " + name);
            continue;
        }
        maps.push_back(std::move(map));
    }
    return maps;
}

std::optional<std::string> DataDir::loadParameters() {
    if (!enabled()) return std::nullopt;
    return readWholeFile(path_ + "/" + kParametersFile);
}

std::optional<ControllerRecord> DataDir::loadController() {
    if (!enabled()) return std::nullopt;
    const auto text = readWholeFile(path_ + "/" + kControllerFile);
    if (!text) return std::nullopt;
    const json parsed = json::parse(*text, nullptr, false);
    ControllerRecord record;
    if (!parsed.is_object() || !parsed.value("current_map", json("")).is_string() ||
        !parsed.value("name", json("")).is_string() ||
        !fromJson(parsed.value("leave_board_target", json::object()), record.leave_board_target)) {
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
        if (!removeFileDurably(directory, mapFileName(map_id)))
            SIM_LOG(reporter_, LogLevel::kError, "cannot remove the file of map '" + map_id + "'");
        return;
    }
    write(directory, mapFileName(map_id), toJson(*map).dump());
}

void DataDir::saveParameters(const std::string& text) {
    if (enabled()) write(path_, kParametersFile, text);
}

void DataDir::saveController(const ControllerRecord& record) {
    if (!enabled()) return;
    const json object{{"current_map", record.current_map},
                      {"name", record.name},
                      {"leave_board_target", toJson(record.leave_board_target)}};
    write(path_, kControllerFile, object.dump(2));
}

}  // namespace tolv_sim
