#pragma once
// Files that are replaced whole or not at all: the new content goes to a
// temporary file in the same directory, which is flushed to disk, renamed
// over the old file, and the directory is flushed so the rename itself
// survives a crash. A crash at any moment leaves the old or the new file;
// at worst a stray temporary file, which remove_stale_temporaries() clears.
#include <optional>
#include <string>
#include <vector>

namespace tolv_sim {

bool write_file_atomically(const std::string& directory, const std::string& name, const std::string& content);
std::optional<std::string> read_whole_file(const std::string& path);
bool remove_file_durably(const std::string& directory, const std::string& name);
// Names of the regular files in a directory whose names end in `suffix`.
std::vector<std::string> list_files(const std::string& directory, const std::string& suffix);
void remove_stale_temporaries(const std::string& directory);
bool make_directories(const std::string& directory);

}  // namespace tolv_sim
