#pragma once
// Files that are replaced whole or not at all: the new content goes to a
// temporary file created exclusively under a fresh name in the same
// directory (never through a link planted there), which is flushed to disk,
// renamed over the old file, and the directory is flushed so the rename
// itself survives a crash. A crash at any moment leaves the old or the new
// file; at worst a stray temporary file, which remove_stale_temporaries()
// clears.
#include <cstddef>
#include <string>
#include <vector>

namespace tolv_sim {

bool write_file_atomically(const std::string& directory, const std::string& name, const std::string& content);

struct FileRead {
    enum class Outcome { kRead, kMissing, kTooLarge, kUnreadable };
    Outcome outcome = Outcome::kUnreadable;
    std::string content;  // when kRead
};
// Reads a regular file of at most `max_bytes`; a larger one is refused from
// its size alone, before anything is read.
FileRead read_whole_file(const std::string& path, std::size_t max_bytes);

bool remove_file_durably(const std::string& directory, const std::string& name);
// Names of the regular files in a directory whose names end in `suffix`.
std::vector<std::string> list_files(const std::string& directory, const std::string& suffix);
// Removes the temporary files a crash may have left, and any link planted
// at such a name, without following links.
void remove_stale_temporaries(const std::string& directory);
bool make_directories(const std::string& directory);

}  // namespace tolv_sim
