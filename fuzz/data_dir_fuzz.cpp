// The controller's data folder as a previous run (or a damaged disk) left it:
// a controller starts on it and a client reads back what it loaded, as it
// would first thing after connecting. Whatever the files hold, the start
// must skip what it cannot use and serve the rest.
//
// Input: the map file, controller.json and parameters.json, separated by
// lines of "%%" (storage/data_dir.hpp describes the files). The map file is
// named after the identifier it holds, as the controller names it, so that
// the loader reads it rather than skip it for its name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/controller.hpp"
#include "storage/data_dir.hpp"
#include "storage/map_store.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparator = "\n%%\n";
constexpr std::size_t kFileCount = 3;

fs::path data_dir;

// Up to kFileCount parts; missing ones are absent files.
std::vector<std::string> split_files(std::string_view input) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < kFileCount) {
        const auto end = input.find(kSeparator);
        if (end == std::string_view::npos) break;
        parts.emplace_back(input.substr(0, end));
        input.remove_prefix(end + kSeparator.size());
    }
    parts.emplace_back(input);
    return parts;
}

std::string map_id_in(const std::string& map_file) {
    const auto parsed = nlohmann::json::parse(map_file, nullptr, false);
    const auto pointer = nlohmann::json::json_pointer("/map/header/id");
    if (parsed.is_object() && parsed.contains(pointer) && parsed[pointer].is_string()) {
        return parsed[pointer].get<std::string>();
    }
    return "";
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/tolv-data-dir-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    data_dir = folder;
    // The process ends through exit() when the fuzzing time is up.
    std::atexit([] { fs::remove_all(data_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto files = split_files(std::string_view(reinterpret_cast<const char*>(data), size));
    fs::remove_all(data_dir);
    fs::create_directories(data_dir / "maps");
    write_file(data_dir / "maps" / tolv_sim::map_file_name(map_id_in(files[0])), files[0]);
    if (files.size() > 1) write_file(data_dir / "controller.json", files[1]);
    if (files.size() > 2) write_file(data_dir / "parameters.json", files[2]);

    tolv_sim::ControllerOptions options;
    options.data_dir = data_dir.string();
    tolv_sim::Controller controller(options, tolv_sim::ControllerSinks{});
    // The loader serves only maps that pass a client's checks, so every map
    // it lists can be read back, also as a PNG picture.
    for (const auto& header : controller.getMapList()) controller.getPngMapAllInfo(header);
    controller.getAgvCurrentPose();
    controller.getLaserPointCloud();
    controller.getAgvControllerParametersFile();
    return 0;
}
