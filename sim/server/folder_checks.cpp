/*
 * Examines a path twice, first the entry itself and then what it leads to, so that a missing path,
 * which is fine, can be told from a link whose target is missing.
 */
#include "folder_checks.hpp"

#include <stdexcept>
#include <system_error>

namespace tolv_sim {

namespace fs = std::filesystem;

void require_folder_or_nothing(const fs::path& path) {
    std::error_code error;
    const fs::file_status entry = fs::symlink_status(path, error);
    // Tested before error, which may be set for a missing path too.
    if (entry.type() == fs::file_type::not_found) return;
    if (error) throw fs::filesystem_error("cannot examine the data folder", path, error);

    const fs::file_status target = fs::status(path, error);
    // The entry exists, so not found can now only concern the target of a link.
    if (target.type() == fs::file_type::not_found) {
        throw std::runtime_error(path.string() + " is a symbolic link to " + fs::read_symlink(path).string() +
                                 ", which does not exist: remove the link or point it at a folder");
    }
    if (error) throw fs::filesystem_error("cannot examine the data folder", path, error);
    if (!fs::is_directory(target)) throw std::runtime_error(path.string() + " is not a folder: move it out of the way");
}

void ensure_folder(const fs::path& path) {
    require_folder_or_nothing(path);
    fs::create_directories(path);
}

}  // namespace tolv_sim
