#pragma once
// One simulator per data folder. Two controllers on one folder would each
// write their own state over the other's, so tolv-sim holds an advisory lock
// (flock) on <folder>/.tolv-sim.lock for as long as it runs. The kernel
// drops the lock when the process ends in any way, a crash or SIGKILL
// included, so a dead simulator never blocks the next start; the file stays,
// holding the PID of the last simulator that locked the folder, which names
// the holder to a simulator that is refused.
#include <filesystem>
#include <string>

namespace tolv_sim {

class DataFolderLock {
public:
    static constexpr const char* kFileName = ".tolv-sim.lock";

    // Creates the folder if it is missing (folder_checks.hpp) and locks it.
    // Throws std::runtime_error naming the folder, and the holder's PID, if
    // another process holds the lock. A folder that cannot be written to
    // is served unlocked: nothing in it can be changed, by this simulator
    // or another.
    explicit DataFolderLock(const std::filesystem::path& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace tolv_sim
