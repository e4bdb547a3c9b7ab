/*
 * Stores maps, parameters and the controller record as files under one directory and loads them
 * back. Loads go through read() and saves through write(), which log failures, so callers see just
 * an empty optional or false. A file that fails its checks is logged and skipped but stays on
 * disk. When enabled() is false, loads return nothing and saves report success without touching
 * the disk.
 */
#include "storage/data_dir.hpp"

#include <openssl/evp.h>

#include "storage/atomic_file.hpp"
#include "storage/map_store.hpp"
#include "storage/record_json.hpp"
#include "tolv_interface/codes.hpp"
#include "tolv_wire/limits.hpp"

namespace tolv_sim {

using nlohmann::json;

namespace {
constexpr const char* kMapsDirectory = "/maps";
constexpr const char* kParametersFile = "parameters.json";
constexpr const char* kControllerFile = "controller.json";
// Ids up to this length are spelled out in hex: "map-" + 240 + ".json" stays
// within the 255 bytes a file name may have on common file systems.
constexpr size_t kMaxSpelledIdBytes = 120;
// No stored file is larger than a message that could have carried it.
constexpr size_t kMaxFileBytes = tolv_wire::kMaxMessageBytes;

std::string hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0x4f becomes "4f".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return hex(digest, size);
}

// A map fit to serve: the same checks as a map sent by a client.
bool map_consistent(const tolv_interface::MapAllInfo& map) {
    return grid_map_valid(map.map) && map.map.format == tolv_interface::MapFormat::OCCUPANCY_GRID &&
           validate_map_objects(map) == tolv_interface::status::kOk;
}
}  // namespace

std::string map_file_name(const std::string& map_id) {
    // The digest gives 64 hex digits, so this name has 11 + 64 + 5 = 80 characters however long
    // the id. It cannot equal a spelled-out name, because "s" is not a hex digit.
    if (map_id.size() > kMaxSpelledIdBytes) return "map-sha256-" + sha256_hex(map_id) + ".json";
    // Hex keeps characters such as "/" in an id out of the path: the id "A/1" becomes
    // "map-412f31.json". Distinct short ids get distinct names, even on file systems that ignore
    // case.
    return "map-" + hex(reinterpret_cast<const unsigned char*>(map_id.data()), map_id.size()) + ".json";
}

DataDir::DataDir(std::string path, Reporter& reporter) : path_(std::move(path)), reporter_(reporter) {
    if (!enabled()) return;
    // Creates the parent path_ along the way. A failure is logged and not thrown, so the
    // constructor still completes.
    if (!make_directories(path_ + kMapsDirectory)) {
        SIM_LOG(reporter_, LogLevel::kError, "cannot create the data directory " + path_);
        return;
    }
    // Both directories need clearing, since a temporary file is made beside its target. Doing it
    // in the constructor puts it ahead of any write through this object.
    remove_stale_temporaries(path_);
    remove_stale_temporaries(path_ + kMapsDirectory);
}

bool DataDir::write(const std::string& directory, const std::string& name, const std::string& content) {
    if (write_file_atomically(directory, name, content)) return true;
    SIM_LOG(reporter_, LogLevel::kError, "cannot write " + directory + "/" + name);
    return false;
}

std::optional<std::string> DataDir::read(const std::string& path) {
    auto file = read_whole_file(path, kMaxFileBytes);
    switch (file.outcome) {
        case FileRead::Outcome::kRead: return std::move(file.content);
        // Missing is the normal state before a first save, so it is not logged. The caller cannot
        // tell it from the failures below, which are.
        case FileRead::Outcome::kMissing: return std::nullopt;
        case FileRead::Outcome::kTooLarge:
            SIM_LOG(reporter_, LogLevel::kError,
                    "skipping " + path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
            return std::nullopt;
        case FileRead::Outcome::kUnreadable: break;
    }
    SIM_LOG(reporter_, LogLevel::kError, "skipping " + path + ": not a readable file");
    return std::nullopt;
}

std::vector<tolv_interface::MapAllInfo> DataDir::load_maps() {
    std::vector<tolv_interface::MapAllInfo> maps;
    if (!enabled()) return maps;
    const std::string directory = path_ + kMapsDirectory;
    for (const auto& name : list_files(directory, ".json")) {
        const auto text = read(directory + "/" + name);
        if (!text) continue;
        const json parsed = json::parse(*text, nullptr, false);
        tolv_interface::MapAllInfo map{};
        // The order matters: a text that failed to parse must not reach record_from_json, and the
        // id is known only after it. The name check skips a map copied to another file name, so no
        // id loads twice and save_map() later finds the same file by id.
        if (parsed.is_discarded() || !record_from_json(parsed, map) || map_file_name(map.map.header.id) != name) {
            SIM_LOG(reporter_, LogLevel::kError, "skipping unreadable map file " + name);
            continue;
        }
        if (!map_consistent(map)) {
            SIM_LOG(reporter_, LogLevel::kError,
                    "skipping map file " + name + ": its grid, stations, paths or areas are inconsistent");
            continue;
        }
        maps.push_back(std::move(map));
    }
    return maps;
}

std::optional<std::string> DataDir::load_parameters() {
    if (!enabled()) return std::nullopt;
    // The text is returned as stored, without checking that it holds valid parameters.
    return read(path_ + "/" + kParametersFile);
}

std::optional<ControllerRecord> DataDir::load_controller() {
    if (!enabled()) return std::nullopt;
    const auto text = read(path_ + "/" + kControllerFile);
    if (!text) return std::nullopt;
    const json parsed = json::parse(*text, nullptr, false);
    ControllerRecord record;
    // is_object() comes first because value() throws on any other type. An absent key takes the
    // default given here, but one field that cannot be converted rejects the whole record.
    if (!parsed.is_object() || !string_from_json(parsed.value("current_map", json("")), record.current_map) ||
        !string_from_json(parsed.value("name", json("")), record.name) ||
        !record_from_json(parsed.value("leave_board_target", json::object()), record.leave_board_target)) {
        SIM_LOG(reporter_, LogLevel::kError, std::string("skipping unreadable ") + kControllerFile);
        return std::nullopt;
    }
    return record;
}

bool DataDir::save_map(const std::string& map_id, const tolv_interface::MapAllInfo* map) {
    if (!enabled()) return true;
    const std::string directory = path_ + kMapsDirectory;
    // A null map means remove. map_id must equal the id in the map's header, because load_maps()
    // derives the expected file name from that header and skips a mismatch.
    if (map) return write(directory, map_file_name(map_id), record_to_json(*map).dump());
    if (remove_file_durably(directory, map_file_name(map_id))) return true;
    SIM_LOG(reporter_, LogLevel::kError, "cannot remove the file of map '" + map_id + "'");
    return false;
}

bool DataDir::save_parameters(const std::string& text) { return !enabled() || write(path_, kParametersFile, text); }

bool DataDir::save_controller(const ControllerRecord& record) {
    if (!enabled()) return true;
    // These keys must match those in load_controller(): a key renamed on one side only would load
    // as its default, with no error.
    const json object{{"current_map", string_to_json(record.current_map)},
                      {"name", string_to_json(record.name)},
                      {"leave_board_target", record_to_json(record.leave_board_target)}};
    return write(path_, kControllerFile, object.dump(2));
}

}  // namespace tolv_sim
