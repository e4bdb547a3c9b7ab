#pragma once
// Files that are replaced whole or not at all: the new content goes to a
// temporary file in the same directory, which is flushed to disk, renamed
// over the old file, and the directory is flushed so the rename itself
// survives a crash. A crash at any moment leaves the old or the new file;
// at worst a stray temporary file, which removeStaleTemporaries() clears.
#include <optional>
#include <string>
#include <vector>

namespace tolv_sim {

bool writeFileAtomically(const std::string& directory, const std::string& name, const std::string& content);
std::optional<std::string> readWholeFile(const std::string& path);
bool removeFileDurably(const std::string& directory, const std::string& name);
// Names of the regular files in a directory whose names end in `suffix`.
std::vector<std::string> listFiles(const std::string& directory, const std::string& suffix);
void removeStaleTemporaries(const std::string& directory);
bool makeDirectories(const std::string& directory);

}  // namespace tolv_sim
