#include "user_data_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "data_folder_lock.hpp"
#include "folder_checks.hpp"

namespace tolv_sim {

namespace fs = std::filesystem;

namespace {

// Relative to the directory of the installed executable (bin/).
const char* const kInstalledWarehouse = "../share/tolv-sim/warehouse";
const char* const kUserFolder = "tolv-sim";
const char* const kUserWarehouse = "warehouse";
const char* const kUserFleet = "fleet";
const char* const kDefaultDataHome = ".local/share";  // under $HOME
// A data directory holds a warehouse once its controller file exists.
const char* const kControllerFile = "controller.json";

bool holds_warehouse(const fs::path& dir) {
    std::error_code error;
    return fs::is_regular_file(dir / kControllerFile, error);
}

bool is_empty_folder(const fs::path& dir) {
    std::error_code error;
    return fs::is_directory(dir, error) && fs::is_empty(dir, error) && !error;
}

}  // namespace

fs::path sample_warehouse_dir() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = (executable.parent_path() / kInstalledWarehouse).lexically_normal();
        if (holds_warehouse(installed)) return installed;
    }
    const fs::path built = TOLV_SIM_BUILD_WAREHOUSE_DIR;
    if (holds_warehouse(built)) return built;
    throw std::runtime_error("the sample warehouse is not installed: give --data-dir or --empty");
}

fs::path user_data_home(const char* xdg_data_home, const char* home) {
    if (xdg_data_home && fs::path(xdg_data_home).is_absolute()) return xdg_data_home;
    if (home && *home) return fs::path(home) / kDefaultDataHome;
    throw std::runtime_error("neither XDG_DATA_HOME (an absolute path) nor HOME is set: give --data-dir or --empty");
}

fs::path prepare_user_warehouse(const fs::path& data_home, const std::function<fs::path()>& sample) {
    const fs::path folder = data_home / kUserFolder;
    ensure_folder(folder);
    return seed_with_sample(folder / kUserWarehouse, sample);
}

fs::path seed_with_sample(const fs::path& target, const std::function<fs::path()>& sample) {
    require_folder_or_nothing(target);
    const bool exists = fs::exists(target);
    if (exists && !is_empty_folder(target)) return target;

    // An empty folder is replaced where it really is, a link to one
    // included: rename() takes an empty folder's place, not a link's.
    const fs::path place = exists ? fs::canonical(target) : target;
    const fs::path source = sample();
    const fs::path partial = place.parent_path() / ("." + target.filename().string() + "-" + std::to_string(::getpid()));
    fs::remove_all(partial);
    try {
        fs::copy(source, partial, fs::copy_options::recursive);
        // A sample that a simulator once served holds its lock file; the
        // copy starts without one.
        fs::remove(partial / DataFolderLock::kFileName);
        fs::rename(partial, place);
    } catch (const fs::filesystem_error&) {
        fs::remove_all(partial);
        if (!holds_warehouse(target)) throw;
    }
    return target;
}

fs::path user_fleet_dir() {
    const fs::path folder = user_data_home(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")) / kUserFolder / kUserFleet;
    ensure_folder(folder);
    return folder;
}

fs::path user_warehouse_dir() {
    return prepare_user_warehouse(user_data_home(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")),
                                  sample_warehouse_dir);
}

}  // namespace tolv_sim
