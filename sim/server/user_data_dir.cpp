#include "user_data_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tolv_sim {

namespace fs = std::filesystem;

namespace {

// Relative to the directory of the installed executable (bin/).
const char* const kInstalledWarehouse = "../share/tolv-sim/warehouse";
const char* const kUserWarehouse = "tolv-sim/warehouse";
// A data directory holds a warehouse once its controller file exists.
const char* const kControllerFile = "controller.json";

bool holds_warehouse(const fs::path& dir) {
    std::error_code error;
    return fs::is_regular_file(dir / kControllerFile, error);
}

fs::path user_data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local/share";
    throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set: give --data-dir or --empty");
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

fs::path user_warehouse_dir() {
    const fs::path target = user_data_home() / kUserWarehouse;
    if (fs::exists(target)) return target;

    // Copied under a name of its own and renamed into place, so that an
    // interrupted copy is never taken for the warehouse, and of two
    // simulators starting at once the second simply uses the first one's.
    const fs::path sample = sample_warehouse_dir();
    fs::create_directories(target.parent_path());
    const fs::path partial = target.parent_path() / (".warehouse-" + std::to_string(::getpid()));
    fs::remove_all(partial);
    try {
        fs::copy(sample, partial, fs::copy_options::recursive);
        fs::rename(partial, target);
    } catch (const fs::filesystem_error&) {
        fs::remove_all(partial);
        if (!fs::exists(target)) throw;
    }
    return target;
}

}  // namespace tolv_sim
