#pragma once
// Checks on a folder tolv-sim keeps data in, made before the folder is used:
// a leftover link or file there is reported by name with what to do about
// it, instead of the system's "cannot create directories: File exists".
#include <filesystem>

namespace tolv_sim {

// Returns if `path` is a folder, a link to one, or nothing at all. Throws
// std::runtime_error naming it if it is a dangling symbolic link or
// something other than a folder (std::filesystem::filesystem_error if it
// cannot be examined).
void require_folder_or_nothing(const std::filesystem::path& path);

// require_folder_or_nothing(), then creates the folder and its parents if
// it is missing.
void ensure_folder(const std::filesystem::path& path);

}  // namespace tolv_sim
